/*
 * Paces all download workers to one byte rate by handing out time slots. Under the lock, Acquire
 * moves the shared due time m_next forward by the block's share of a second, starting from now
 * when the limiter was idle or behind; it then sleeps outside the lock until its own slot's end,
 * in slices of at most 50 ms so a cancel is seen. ReadSizeFor and ParseRate only read the rate or
 * their arguments.
 */
#include "QVLauncher/download/BandwidthLimiter.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace {

// A cancel is noticed within this long while a worker waits.
constexpr std::chrono::milliseconds kWaitSlice{50};

}  // namespace

// A rate of 0 is taken as 1, so the division in Acquire never divides by zero.
BandwidthLimiter::BandwidthLimiter(uint64_t bytesPerSecond) : m_bytesPerSecond(std::max<uint64_t>(bytesPerSecond, 1)) {}

bool BandwidthLimiter::Acquire(uint64_t bytes, const std::atomic<int>* cancel) {
    Clock::time_point until;
    {
        qv::MutexLock lock(&m_mutex);
        const Clock::time_point now = Clock::now();
        // An idle limiter saves no credit: a pause is never made up for by a burst.
        if (!m_started || m_next < now) m_next = now;
        m_started = true;
        const long double seconds = static_cast<long double>(bytes) / static_cast<long double>(m_bytesPerSecond);
        // At 1 MiB per second a 1024-byte block moves the due time by about 0.98 ms.
        m_next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<long double>(seconds));
        // The block is handed on once it is paid for, not before.
        until = m_next;
    }
    for (;;) {
        if (cancel != nullptr && cancel->load() != 0) return false;
        const Clock::time_point now = Clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kWaitSlice));
    }
}

long BandwidthLimiter::ReadSizeFor(long minimum, long maximum) const {
    // At 100 KiB per second a tenth is 10240 bytes, returned when it lies within the bounds.
    const uint64_t tenth = m_bytesPerSecond / 10;
    if (tenth < static_cast<uint64_t>(minimum)) return minimum;
    if (tenth > static_cast<uint64_t>(maximum)) return maximum;
    return static_cast<long>(tenth);
}

bool BandwidthLimiter::ParseRate(const std::string& text, uint64_t& bytesPerSecond) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    // Nineteen digits always fit in 64 bits, so stoull cannot overflow; a leading sign or space
    // gives no digits and is refused.
    if (digits == 0 || digits > 19) return false;
    uint64_t value = std::stoull(text.substr(0, digits));
    const std::string suffix = text.substr(digits);
    int shift = 0;
    if (suffix.empty()) {
        shift = 0;
    } else if (suffix.size() == 1) {
        // Only one suffix letter is accepted: "512K" is 524288, while "5KB" is refused.
        switch (std::toupper(static_cast<unsigned char>(suffix[0]))) {
            case 'K': shift = 10; break;
            case 'M': shift = 20; break;
            case 'G': shift = 30; break;
            default: return false;
        }
    } else {
        return false;
    }
    // The value must still fit once shifted: anything above UINT64_MAX >> 30 is refused with G.
    if (value == 0 || value > (UINT64_MAX >> shift)) return false;
    bytesPerSecond = value << shift;
    return true;
}
