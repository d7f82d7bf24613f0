/*
 * Reads the header lines of an HTTP response one at a time into an HttpResponseHead and judges
 * whether the answer suits the request. Each status line resets the per-head fields, so after
 * interim or redirect heads only the last head counts. IsFollowedByAnotherHead tells the caller
 * whether more heads follow. JudgeResponseHead turns 206 into 200 and, for a ranged request,
 * demands a 206 whose Content-Range names exactly the bytes asked for.
 */
#include "QVLauncher/download/HttpResponseHead.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "QVLauncher/util/StringHelper.h"

namespace {

constexpr int kErrorNetwork = -3;

bool StartsWithNoCase(const char* data, size_t size, const char* prefix) {
    size_t n = std::strlen(prefix);
    // Only the first strlen(prefix) bytes are compared, case-insensitively.
    return size >= n && EqualsNoCase(std::string_view(data, n), prefix);
}

std::string TrimValue(const char* data, size_t size) {
    size_t b = 0;
    while (b < size && (data[b] == ' ' || data[b] == '\t')) ++b;
    size_t e = size;
    // Trailing CR, LF, spaces and tabs go; only spaces and tabs are stripped in front.
    while (e > b && (data[e - 1] == '\r' || data[e - 1] == '\n' || data[e - 1] == ' ' || data[e - 1] == '\t'))
        --e;
    return std::string(data + b, e - b);
}

// A plain decimal number up to the 64-bit signed limit: a larger one would
// turn negative where it is used (a negative length skips the check that
// the whole body arrived).
bool ParseUnsigned(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Rejects any step past INT64_MAX: with v = 922337203685477580, digit 7 gives exactly
        // INT64_MAX, while digit 8 fails because (INT64_MAX - 8) / 10 is 922337203685477579.
        if (v > (uint64_t{INT64_MAX} - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// The number after the first space of a status line. curl has checked the
// line already; anything that is not a three-digit status reads as none.
long ParseStatus(const char* data, size_t size) {
    const char* space = static_cast<const char*>(std::memchr(data, ' ', size));
    if (space == nullptr) return 0;
    // The line is not zero-terminated: read from a copy.
    const std::string rest(space + 1, data + size);
    const long status = std::strtol(rest.c_str(), nullptr, 10);
    // A status past 999, a negative one or no number at all reads as 0.
    return status >= 0 && status <= 999 ? status : 0;
}

}  // namespace

bool HttpResponseHead::ReadLine(const char* data, size_t size) {
    if (StartsWithNoCase(data, size, "HTTP/")) {
        status = ParseStatus(data, size);
        // A new head starts: fields of an earlier interim or redirect head must not carry over.
        contentLength = -1;
        contentRange.clear();
        hasLocation = false;
    } else if (StartsWithNoCase(data, size, "Content-Length:")) {
        uint64_t v = 0;
        // 15 is the length of "Content-Length:"; a value that does not parse leaves the length
        // unknown (-1).
        contentLength = ParseUnsigned(TrimValue(data + 15, size - 15), v) ? static_cast<int64_t>(v) : -1;
    } else if (StartsWithNoCase(data, size, "Content-Range:")) {
        contentRange = TrimValue(data + 14, size - 14);
    } else if (StartsWithNoCase(data, size, "Location:")) {
        hasLocation = !TrimValue(data + 9, size - 9).empty();
    } else if (size <= 2 && (size == 0 || data[0] == '\r' || data[0] == '\n')) {
        return true;
    }
    return false;
}

bool HttpResponseHead::IsFollowedByAnotherHead(bool followsRedirects) const {
    const bool interim = status >= 100 && status < 200;
    const bool redirect = followsRedirects && status >= 300 && status < 400 && hasLocation;
    return interim || redirect;
}

bool ContentRangeMatches(const std::string& value, int64_t first, int64_t last) {
    // Needs the "bytes" unit and at least one more character.
    if (value.size() < 6 || !EqualsNoCase(std::string_view(value).substr(0, 5), "bytes")) return false;
    std::string rest = TrimValue(value.data() + 5, value.size() - 5);
    size_t dash = rest.find('-');
    size_t slash = rest.find('/');
    if (dash == std::string::npos || slash == std::string::npos || slash < dash) return false;
    uint64_t a = 0, b = 0;
    if (!ParseUnsigned(TrimValue(rest.data(), dash), a) ||
        !ParseUnsigned(TrimValue(rest.data() + dash + 1, slash - dash - 1), b))
        return false;
    // For example, "bytes 0-99/1000" matches first 0 and last 99; the total after the slash is
    // never checked.
    return static_cast<int64_t>(a) == first && static_cast<int64_t>(b) == last;
}

int JudgeResponseHead(const HttpResponseHead& head, bool ranged, int64_t first, int64_t last,
                      bool& rangeRejected) {
    // 206 counts as success; every other status is returned unchanged.
    const int result = head.status == 206 ? 200 : static_cast<int>(head.status);
    if (result != 200) return result;
    // A ranged request answered with a plain 200 (the whole body) or a mismatched range is
    // rejected as a network error.
    if (ranged && (head.status != 206 || !ContentRangeMatches(head.contentRange, first, last))) {
        rangeRejected = true;
        return kErrorNetwork;
    }
    return 200;
}
