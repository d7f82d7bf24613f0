// The head of one HTTP answer as the download engine reads it, and the rule
// that decides whether its body may reach a data processor.
//
// HttpWebRequest feeds the header lines curl hands over into an
// HttpResponseHead and judges the final answer with JudgeResponseHead; both
// are plain values and functions, usable on any thread and without a network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HttpResponseHead {
    long status = 0;             // of the latest status line; 0 before one or when unreadable
    int64_t contentLength = -1;  // -1 when absent or not a plain number
    std::string contentRange;    // the Content-Range value, trimmed
    bool hasLocation = false;    // a non-empty Location line

    // Takes one line as curl passes it: not zero-terminated, line break
    // included. A status line ("HTTP/...") begins a new answer and forgets
    // the fields of the one before (an interim answer or a redirect). True
    // for the blank line that ends a head.
    bool ReadLine(const char* data, size_t size);

    // True when another head follows this one: a 1xx answer, or a redirect
    // with a Location when redirects are followed.
    bool IsFollowedByAnotherHead(bool followsRedirects) const;
};

// "bytes <first>-<last>/<total or *>" naming exactly the bytes first..last.
bool ContentRangeMatches(const std::string& value, int64_t first, int64_t last);

// The result of a final head: 200 when its body is to be read (206 counts
// as 200), otherwise the HTTP status. A ranged request (first..last) reads
// only a 206 whose Content-Range names exactly that range; any other success
// answers -3 and sets `rangeRejected`, since its bytes would land at the
// wrong offsets.
int JudgeResponseHead(const HttpResponseHead& head, bool ranged, int64_t first, int64_t last,
                      bool& rangeRejected);
