/*
 * Checks how the limiter reads rates and how it paces requests. ParseRate must accept a positive
 * integer with an optional K, M or G suffix in either case, and must leave its output untouched
 * when it refuses. Acquire must spread grants out to the cap and return false once the cancel flag
 * is set.
 */
#include "QVLauncher/download/BandwidthLimiter.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

TEST(BandwidthLimiterTest, ParsesRatesWithBinarySuffixes) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t rate;
    };
    const Case cases[] = {
        {"2048", true, 2048},
        {"500K", true, 500ull << 10},
        {"2M", true, 2ull << 20},
        {"2m", true, 2ull << 20},
        {"1G", true, 1ull << 30},
        {"0", false, 0},
        {"", false, 0},
        {"M", false, 0},
        {"-1M", false, 0},
        {"1.5M", false, 0},
        {"2MB", false, 0},
        {"2 M", false, 0},
        {"2T", false, 0},
        {"17179869184G", false, 0},  // 2^64: beyond 64 bits
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // Seeded with 7 so that a refused parse which still wrote a value would show up.
        uint64_t rate = 7;
        EXPECT_EQ(BandwidthLimiter::ParseRate(c.text, rate), c.ok) << c.text;
        EXPECT_EQ(rate, c.ok ? c.rate : 7) << c.text;
    }
}

// The bytes granted by any moment never exceed the cap times the time since
// the first request, whatever the block sizes; a cancel ends a wait at once.
TEST(BandwidthLimiterTest, GrantsNoMoreThanTheCapAndStopsOnCancel) {
    BandwidthLimiter limiter(100 * 1024);  // 100 KiB per second
    std::atomic<int> cancel{0};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(limiter.Acquire(10 * 1024, &cancel));
    ASSERT_TRUE(limiter.Acquire(20 * 1024, &cancel));
    // 10 KiB plus 20 KiB is 30 KiB, which at 100 KiB per second needs at least 300 ms from the
    // first request; 5 ms is slack for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms - 5ms);

    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancel.store(1);
    });
    const auto waitStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(limiter.Acquire(1024 * 1024, &cancel)) << "ten seconds' worth, cancelled";
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - waitStart, 2s);

    // 10240 is a tenth of the 102400-byte rate. A rate of 100 falls back to the 1024 floor, and a
    // 1 GiB rate is held to the 256 KiB ceiling.
    EXPECT_EQ(limiter.ReadSizeFor(1024, 256 * 1024), 10240);
    EXPECT_EQ(BandwidthLimiter(100).ReadSizeFor(1024, 256 * 1024), 1024);
    EXPECT_EQ(BandwidthLimiter(1ull << 30).ReadSizeFor(1024, 256 * 1024), 256 * 1024);
}
