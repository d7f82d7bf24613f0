// One blocking HTTP GET or POST, whole or for one byte range, with a fixed
// number of attempts, streaming the body into a DownloadDataProcessor.
//
// libcurl is the transport. Every attempt uses a fresh easy handle and its own
// connection, closed before the next attempt; nothing stays open between
// attempts or requests. The header lines are sent exactly as listed, and curl
// adds nothing that changes what the server sees (no Expect, no User-Agent of
// its own). The processor sees, per attempt: BeginData once for a 200 (206
// counts as 200), WriteData in blocks of at most 1024 bytes, EndData always.
// A ranged request succeeds only on a 206 whose Content-Range is the range
// asked for, and every request only when the whole body arrived. Each attempt
// of a ranged request starts where the bytes the processor keeps end
// (DownloadDataProcessor::GetKeptBytes); with all of them kept it makes no
// request and only lets the processor complete.
//
// Every failed attempt (not a cancelled one) is logged and reported to the
// context's observer before its pause. Attempt limits (HttpAttempt.h) end the
// retries early for a cause that will not pass in seconds. With the context's limiter, every body
// block waits for the shared cap before it reaches the processor, and curl
// reads in pieces of about a tenth of a second at that cap.
//
// Threads: Request runs on the calling (worker) thread and blocks it. Cancel
// may come from any thread. Everything else (headers, attempts) is set before
// Request runs, on the owner's thread; the timings, the cap and the observer
// come with construction (EngineContext). The processor is not owned.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "QVLauncher/download/EngineContext.h"

struct curl_slist;
class DownloadDataProcessor;

class HttpWebRequest {
public:
    enum Verb : int { kVerbPost = 0, kVerbGet = 1 };

    enum Result : int {
        kOk = 200,
        kErrorNoRequest = -1,  // no processor, bad URL, no attempt made
        kErrorCancelled = -2,
        kErrorNetwork = -3,    // transport failure, incomplete body, EndData refused
        kErrorWriteData = -4,
        kErrorBeginData = -5,
    };

    static constexpr int kMaxRedirects = 10;

    // Takes the pauses, time-outs, cap and observer of `context`; makes
    // `attempts` attempts per Request until SetAttempts (the context's
    // attempts field is the download workers', not a bare request's).
    explicit HttpWebRequest(const EngineContext& context = {}, int attempts = 1);
    ~HttpWebRequest();
    HttpWebRequest(const HttpWebRequest&) = delete;
    HttpWebRequest& operator=(const HttpWebRequest&) = delete;

    void SetFormHeaders();
    void SetJsonHeaders();
    void SetAttempts(int attempts);
    // For the following Request calls (HttpAttempt.h); default: no limits.
    void SetAttemptLimits(const AttemptLimits& limits) { m_limits = limits; }

    // Stops the reading at the next block and ends the retries (-2). The pause
    // between attempts is not cut short. A Cancel before Request has no effect.
    void Cancel();

    // verb: kVerbPost or kVerbGet (any other number answers -1 without an
    // attempt). body: sent for POST only. rangeStart < 0: the whole resource;
    // otherwise bytes rangeStart .. rangeStart + rangeLength - 1.
    int Request(const std::string& url, DownloadDataProcessor* processor, int verb, const std::string& body,
                int64_t rangeStart, uint64_t rangeLength);

    // The time-stamp rule: "?t=", "t=" or "&t=" and the seconds, appended to
    // a URL whose backslashes are already slashes.
    static std::string AppendTimeStamp(const std::string& url, int64_t seconds);

private:
    struct Attempt;
    struct Target;
    static std::string TransportReason(int curlCode, const Attempt& a);

    // `reason` gets why a failed attempt failed, in a few words.
    int RunAttempt(const Target& target, DownloadDataProcessor* processor, int verb, const std::string& body,
                   int64_t rangeStart, uint64_t rangeLength, std::string& diagnostic, std::string& reason);
    void PrepareAttempt(Attempt& a, DownloadDataProcessor* processor, int verb, int64_t rangeStart,
                        uint64_t rangeLength) const;
    int PerformAttempt(const Target& target, Attempt& a, int verb, const std::string& body,
                       curl_slist* headers) const;
    static int ConcludeAttempt(const Attempt& a, int curlCode, uint64_t rangeLength, std::string& diagnostic,
                               std::string& reason);

    std::vector<std::string> m_headerLines;
    std::atomic<int> m_cancel{0};
    int m_attempts;
    AttemptLimits m_limits;
    const EngineContext m_context;
};
