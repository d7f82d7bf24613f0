// The progress of one batch: bytes written and bytes expected, reported at
// most every 50 ms and always for the byte that completes the batch.
//
// Bytes come in 1 KiB blocks, about a million per GiB, and every report
// crosses to the UI thread as a message of its own; a few dozen a second
// keep the bar and the speed current. The counters are atomic (a lock shared
// by the workers for every block was a contended hot spot of an install), and
// of the workers that find a report due one sends it. Reports are made one
// at a time, each with the counters as they stand at its turn, so they never
// go backwards and the last one holds the final count.
//
// Threads: Reset and AddExpected on the thread that starts a batch, before
// its workers run; AddWritten, TakeKept and Report from any worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "QVLauncher/util/Mutex.h"

class ProgressThrottle {
public:
    static constexpr std::chrono::milliseconds kInterval{50};

    // A new batch: nothing written, nothing expected.
    void Reset();
    void AddExpected(int64_t bytes) { m_expected += bytes; }
    // Counts `count` more bytes written; true when a report is due now.
    bool AddWritten(int64_t count);
    // Bytes a file took over from an earlier run are no longer to be fetched:
    // they come off the expected total (counting them as fetched would make
    // the speed jump). True when a report is due now.
    bool TakeKept(int64_t count);

    // Calls report(written, expected) with the counters as they stand at its
    // turn, one caller at a time. `report` must not call back into whatever
    // owns the throttle.
    template <typename Report>
    void Deliver(Report&& report) EXCLUDES(m_turn) {
        qv::MutexLock turn(&m_turn);
        report(m_written.load(), m_expected.load());
    }

private:
    bool IsDue(int64_t written);

    std::atomic<int64_t> m_written{0};
    std::atomic<int64_t> m_expected{0};
    // When the next report is due, in steady_clock ticks.
    std::atomic<std::chrono::steady_clock::rep> m_next{0};
    // Held while a report is delivered: the one lock held across a call out
    // of the engine, and only to keep the reports in order.
    qv::Mutex m_turn;
};
