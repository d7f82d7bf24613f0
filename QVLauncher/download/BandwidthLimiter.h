// A cap on the bytes per second that all download workers receive together
// (the player's LIMIT_RATE). One limiter is shared by every request of the
// CDN downloader; each body block asks it for permission before it is handed
// on, and waits until the cap allows it. The schedule is exact rather than
// bursty: the bytes handed on by any moment never exceed the cap times the
// time since the limiter started, so a measured rate stays at or under it.
//
// Threads: Acquire is called from any number of download workers at once;
// everything else is read-only after construction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "QVLauncher/util/Mutex.h"

class BandwidthLimiter {
public:
    using Clock = std::chrono::steady_clock;

    explicit BandwidthLimiter(uint64_t bytesPerSecond);

    // Blocks until `bytes` more may be handed on, in short sleeps that end
    // early when `cancel` becomes non-zero. False when cancelled.
    bool Acquire(uint64_t bytes, const std::atomic<int>* cancel) EXCLUDES(m_mutex);

    // The read size that keeps the waits short at this cap (about a tenth of
    // a second of data, within [minimum, maximum]).
    long ReadSizeFor(long minimum, long maximum) const;

    // LIMIT_RATE's value: bytes per second as "<digits>[K|M|G]", the suffix
    // 1024-based and in either case. False for anything else, for zero and
    // for a value beyond 64 bits.
    static bool ParseRate(const std::string& text, uint64_t& bytesPerSecond);

private:
    const uint64_t m_bytesPerSecond;
    qv::Mutex m_mutex;
    bool m_started GUARDED_BY(m_mutex) = false;
    Clock::time_point m_next GUARDED_BY(m_mutex);  // when the bytes granted so far have been paid for
};
