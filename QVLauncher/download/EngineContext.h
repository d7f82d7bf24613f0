// EngineContext: what the objects of the download engine share, handed to
// each at construction: the timings (EngineOptions), the bandwidth cap of
// LIMIT_RATE and where failed attempts are reported.
//
// The engine has no globals and no setters for these. Whoever makes the
// engine (the product's services, a test, a benchmark) builds one context
// and passes it to the object it makes; every object copies it and passes it
// on to the objects it creates (downloader → dispatcher → worker → request,
// notice request → worker → request), so one value reaches the whole engine
// and never changes under a running worker. A context converts from an
// EngineOptions value, so code that only shortens timings passes those.
//
// Threads: a plain value. The limiter is shared by every request made with
// copies of one context (it is safe from any thread); the observer is called
// on worker threads, from several at once. Neither is owned by the engine in
// any other sense: the limiter lives as long as the last copy of the context,
// and the observer's captures must stay valid as long as the engine runs.
#pragma once

#include <memory>
#include <utility>

#include "QVLauncher/download/EngineOptions.h"
#include "QVLauncher/download/HttpAttempt.h"

class BandwidthLimiter;

struct EngineContext {
    EngineContext() = default;
    // Only timings: no cap, no observer.
    EngineContext(EngineOptions engineOptions) : options(std::move(engineOptions)) {}  // NOLINT: implicit by design

    EngineOptions options;
    // Caps all requests made with this context together; null: no cap.
    std::shared_ptr<BandwidthLimiter> limiter;
    // Told of every failed attempt (not a cancelled one); empty: nobody.
    HttpAttemptObserver attemptObserver;
};
