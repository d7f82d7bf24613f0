#include "QVLauncher/flow/ProgressText.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(ProgressTextTest, FormatSizeAtEveryBoundary) {
    struct Case {
        int64_t bytes;
        const char* text;
    };
    const Case cases[] = {
        {0, "1 KB"},
        {1023, "1 KB"},
        {1024, "2KB"},
        {1048575, "1024KB"},
        {1048576, "1.00MB"},
        {1073741823, "1024.00MB"},
        {1073741824, "1.00G"},
        {3LL * 1073741824 / 2, "1.50G"},
        {-1, "1 KB"},
        {INT64_MIN, "1 KB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
        if (c.bytes >= 0) {
            EXPECT_EQ(FormatSize(static_cast<uint64_t>(c.bytes)), c.text) << c.bytes;
        }
    }
    // The unsigned form never sees a negative count: the top of its range is gigabytes.
    EXPECT_EQ(FormatSize(UINT64_MAX), "17179869184.00G");
}

TEST(ProgressTextTest, FormatDurationAtEveryBoundary) {
    struct Case {
        int seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "0秒"},     {59, "59秒"},         {60, "1分0秒"},        {3599, "59分59秒"},
        {3600, "1.00小时"}, {5400, "1.50小时"}, {-5, "-5秒"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(ProgressTextTest, FillTemplateTakesArgumentsLeftToRightAndNeverReadsThemAsFormats) {
    EXPECT_EQ(FillTemplate("a%sb%sc", {"1", "%s"}), "a1b%sc");
    EXPECT_EQ(FillTemplate("%s and %s", {"x"}), "x and %s");
    EXPECT_EQ(FillTemplate("100%% %d", {}), "100% %d");
}

TEST(ProgressTextTest, TemplatesAreBuiltOnceAndSelectedByStageAndRange) {
    StatusTemplateList templates;
    InitStatusTemplates(templates);
    InitStatusTemplates(templates);
    ASSERT_EQ(templates.size(), 2u);
    StatusTemplate* speed = templates[0].get();
    EXPECT_EQ(speed->m_format, "资源更新中,速度:%s/秒,预计:%s(%s)");

    StatusTemplate* current = SelectStatusTemplate(templates, nullptr, 0, 1.0f);
    EXPECT_EQ(current, nullptr) << "1.0 lies outside [0, 1)";
    current = SelectStatusTemplate(templates, current, 0, 0.5f);
    EXPECT_EQ(current, speed);
    // Progress 1.0 matches nothing: the earlier choice stays.
    EXPECT_EQ(SelectStatusTemplate(templates, current, 0, 1.0f), speed);
    EXPECT_EQ(SelectStatusTemplate(templates, current, 1, 1.0f), templates[1].get());
}

class SpeedTickTest : public ::testing::Test {
protected:
    StatusTemplate m_tpl{"资源更新中,速度:%s/秒,预计:%s(%s)", 0, 0.0f, 1.0f};
    int64_t m_last = 0;
    std::vector<int64_t> m_samples = std::vector<int64_t>(6, 0);
    int m_index = 0;
};

TEST_F(SpeedTickTest, FirstTickOfSixMebibytesShowsOneMegabytePerSecond) {
    const int64_t downloaded = 6 * 1048576;
    const int64_t total = 16 * 1048576;
    const std::string text = SpeedTick(m_tpl, "6.00MB/16.00MB", downloaded, total, m_last, m_samples, m_index);
    EXPECT_EQ(text, "资源更新中,速度:1.00MB/秒,预计:10秒(6.00MB/16.00MB)");
    EXPECT_EQ(m_last, downloaded);
    EXPECT_EQ(m_index, 1);
    EXPECT_EQ(m_samples[0], downloaded);
}

TEST_F(SpeedTickTest, WithoutTotalTheBytesAreCarriedToTheNextTick) {
    EXPECT_EQ(SpeedTick(m_tpl, "", 600, 0, m_last, m_samples, m_index), "资源下载中...");
    EXPECT_EQ(m_last, 0) << "the delta is carried over";
    // Next tick with a total: the delta counts all 1200 bytes since the start.
    const std::string text = SpeedTick(m_tpl, "s", 1200, 100000, m_last, m_samples, m_index);
    EXPECT_EQ(m_samples[1], 1200);
    EXPECT_EQ(text, "资源更新中,速度:1 KB/秒,预计:5分29秒(s)");  // (600+1200)/6 = 300 B/s, 98800 left
}

TEST_F(SpeedTickTest, RingWrapsAfterSixSamplesAndAveragesTheLastSix) {
    int64_t downloaded = 0;
    for (int tick = 0; tick < 8; ++tick) {
        downloaded += 6000;
        SpeedTick(m_tpl, "", downloaded, 1 << 30, m_last, m_samples, m_index);
    }
    EXPECT_EQ(m_index, 2);
    for (int64_t s : m_samples) EXPECT_EQ(s, 6000);
    // A stalled second lowers the average but keeps it measurable.
    const std::string text = SpeedTick(m_tpl, "", downloaded, downloaded + 5000, m_last, m_samples, m_index);
    EXPECT_EQ(text, "资源更新中,速度:5KB/秒,预计:1秒()");  // 30000/6 = 5000 B/s, 5000 left
}

// Six GiB left at one byte a second: past what 32 bits of seconds hold. The
// time is the longest there is, not its low 32 bits (which would read as
// 596 thousand hours for one byte more, and as minutes for other totals).
TEST_F(SpeedTickTest, TimeLeftPastThirtyTwoBitsOfSecondsStaysTheLongest) {
    for (const int64_t total : {(6LL << 30) + 6, (4LL << 30) + 66}) {
        m_samples.assign(6, 0);
        m_last = 0;
        const std::string text = SpeedTick(m_tpl, "", 6, total, m_last, m_samples, m_index);
        EXPECT_EQ(text, "资源更新中,速度:1 KB/秒,预计:596523.24小时()") << total;
    }
}

TEST(ProgressTextTest, TipsAreOneEmptyText) {
    std::list<std::string> tips;
    EXPECT_EQ(PickRandomTip(tips), "");
    EXPECT_EQ(tips.size(), 1u);
}

}  // namespace
