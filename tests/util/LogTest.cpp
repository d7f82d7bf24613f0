#include "QVLauncher/util/Log.h"

#include <thread>

#include "tests/support/TestSupport.h"

namespace {

TEST(LogTest, LinesReachTheSinkWholeFromAnyThread) {
    LogLine("discarded without a sink");
    qvtest::LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) LogLine("\xE4\xB8\x8B\xE8\xBD\xBD\t" + std::to_string(t) + "\t" + std::to_string(i));
        });
    for (auto& thread : threads) thread.join();
    const auto lines = capture.Lines();
    EXPECT_EQ(lines.size(), 200u);
    EXPECT_TRUE(capture.Contains("\xE4\xB8\x8B\xE8\xBD\xBD\t3\t49"));
    EXPECT_FALSE(capture.Contains("discarded"));
}

}  // namespace
