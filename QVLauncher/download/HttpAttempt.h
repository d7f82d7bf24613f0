// A failed attempt of an HTTP request, as a fact: which address, why, and
// which attempt of how many. A request reports each failed attempt (not a
// cancelled one) to the observer of its EngineContext, before its pause, and
// writes it to the log.
//
// The observer runs on the worker thread of the request, from several
// workers at once; it must be safe there and must not call into the engine.
#pragma once

#include <functional>
#include <string>

struct HttpAttemptFailure {
    std::string url;     // without query or fragment
    std::string reason;  // "HTTP 404", "host unreachable", "no data for 30 s", ...
    int status = 0;      // the HTTP status when the server answered with one, else 0
    int attempt = 0;     // 1-based
    int attempts = 0;    // attempts the request makes in all
    // The cause does not pass in seconds: the host refused the connection or
    // is unknown, or the server has no such file (404, 410). The request
    // still makes its attempts; a caller may give the step up after them.
    bool lasting = false;
};

using HttpAttemptObserver = std::function<void(const HttpAttemptFailure&)>;

// When a request gives up before its attempts are used: after this many
// attempts that failed for the cause (0: it keeps every attempt). Its last
// failure then reports the attempts it made as all it makes, and no pause
// follows.
struct AttemptLimits {
    // The host refused the connection or is unknown: another server may be
    // asked sooner (a CDN when another is listed).
    int unreachableHost = 0;
    // The server has no such file (404, 410): a file that is being published
    // may appear in a moment, but not after many.
    int missingFile = 0;
};
