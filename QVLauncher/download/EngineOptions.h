// EngineOptions: the download engine's timings (pauses, time-outs, attempts)
// as one value.
//
// The defaults are the product's and nothing in the product changes them; a
// test or a benchmark builds one value with the fields it shortens and hands
// it to the engine object it makes, as (or in) its EngineContext, which
// reaches the whole engine at construction (EngineContext.h).
//
// Threads: a plain value. The sleep functions, when set, run on the worker
// thread that pauses and must be safe there.
#pragma once

#include <chrono>
#include <functional>

struct EngineOptions {
    using SleepFunction = std::function<void(std::chrono::milliseconds)>;

    // Attempts per segment of a download worker. The notice request names its
    // own number; a bare HttpWebRequest starts with one attempt.
    int attempts = 10;
    // The sleep of a worker before each segment.
    std::chrono::milliseconds segmentPause{100};
    // The pause after every failed attempt, the last one included.
    std::chrono::milliseconds retryPause{5000};
    // An attempt fails when no byte of the answer arrives for this long.
    std::chrono::milliseconds stallTimeout{30000};
    // An attempt fails when the request body makes no progress for this long.
    std::chrono::milliseconds sendTimeout{3000};
    // Long enough for a slow mobile or overseas link to the CDN (curl's own
    // default is 300 s).
    std::chrono::milliseconds connectTimeout{60000};
    // Download workers of the CDN downloader's dispatcher.
    int threadLimit = 3;

    // Replace the sleeping of the segment pause and of the retry pause (tests
    // count pauses or hold a worker there); empty: the thread sleeps.
    SleepFunction segmentSleep{};
    SleepFunction retrySleep{};
};
