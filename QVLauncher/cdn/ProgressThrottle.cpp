/*
 * Counts one batch's bytes written and expected in atomics and decides when a progress report is
 * due. AddWritten and TakeKept both end in IsDue, which lets one caller claim each 50 ms slot by a
 * compare-exchange on the next due time; reaching the expected total is always due.
 */
#include "QVLauncher/cdn/ProgressThrottle.h"

#include <algorithm>

void ProgressThrottle::Reset() {
    m_expected = 0;
    m_written = 0;
    m_next = 0;
}

bool ProgressThrottle::AddWritten(int64_t count) { return IsDue(m_written.fetch_add(count) + count); }

bool ProgressThrottle::TakeKept(int64_t count) {
    int64_t expected = m_expected.load();
    // The total drops by at most what is left: 100 expected and 150 kept leaves 0, never a
    // negative total.
    while (!m_expected.compare_exchange_weak(expected, expected - std::min(count, expected))) {
    }
    return IsDue(m_written.load());
}

bool ProgressThrottle::IsDue(int64_t written) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto next = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(kInterval).count();
    // The report that completes the batch always goes out.
    if (written >= m_expected.load()) {
        m_next = next;
        return true;
    }
    auto due = m_next.load(std::memory_order_relaxed);
    // Of workers that find the slot due at once, only the one whose exchange succeeds gets true.
    return now >= due && m_next.compare_exchange_strong(due, next);
}
