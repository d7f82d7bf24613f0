/*
 * Drives DownloadTextProcessor through its attempt cycle of BeginData, WriteData blocks and
 * EndData, then reads the body with GetTextData. The cases fix several behaviours. A leading byte
 * order mark is removed only when all three bytes come first, even if they are split over blocks.
 * Each BeginData discards the previous attempt's bytes. Large bodies are kept intact. A size bound
 * fails one attempt without spoiling the next.
 */
#include "QVLauncher/download/DownloadTextProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Type 1 is only checked to be carried through by GetTaskInfo.
DownloadTaskInfo ManifestTask() {
    DownloadTaskInfo task;
    task.url = "http://cdn.example/manifest.txt";
    task.name = "manifest";
    task.type = 1;
    return task;
}

// Runs one attempt: BeginData, the blocks in order, EndData.
void Feed(DownloadTextProcessor& processor, const std::vector<std::string>& blocks) {
    // A failed ASSERT here leaves only this helper, so the calling test records the failure but
    // keeps running.
    ASSERT_TRUE(processor.BeginData(0));
    for (const std::string& block : blocks) {
        ASSERT_TRUE(processor.WriteData(block.data(), static_cast<int32_t>(block.size())));
    }
    ASSERT_TRUE(processor.EndData());
}

TEST(DownloadTextProcessorTest, KeepsTaskRecord) {
    DownloadTextProcessor processor(ManifestTask());
    EXPECT_EQ(processor.GetTaskInfo().url, "http://cdn.example/manifest.txt");
    EXPECT_EQ(processor.GetTaskInfo().type, 1);
}

TEST(DownloadTextProcessorTest, ByteOrderMarkIsDroppedOnlyWhenWhole) {
    struct Case {
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBF" "a", "a"},
        {"\xEF\xBB", "\xEF\xBB"},
        {"\xEF\xBB\xBF", ""},
        {"", ""},
        {"a=b\r\n", "a=b\r\n"},
        {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
        {std::string("\xEF\xBB\xBF\0z", 5), std::string("\0z", 2)},
    };
    for (const Case& c : cases) {
        DownloadTextProcessor processor(ManifestTask());
        Feed(processor, {c.body});
        // Prefilled so the test shows that GetTextData replaces the output rather than appending
        // to it.
        std::string out = "left over from before";
        EXPECT_TRUE(processor.GetTextData(out));
        EXPECT_EQ(out, c.text) << "body of " << c.body.size() << " bytes";
    }
}

// The text is the last attempt's blocks: a mark split over blocks is still
// dropped, and an attempt cut off before it leaves nothing behind.
TEST(DownloadTextProcessorTest, TheTextIsTheLastAttemptsBlocks) {
    const struct {
        const char* what;
        std::vector<std::string> cutOff;  // an earlier attempt, cut off after these blocks
        std::vector<std::string> blocks;
        std::string text;
    } cases[] = {
        {"mark split over blocks", {}, {"\xEF", "\xBB\xBF" "ab", "c"}, "abc"},
        {"new attempt after a cut-off one", {"first-", "attempt"}, {"second", "!"}, "second!"},
    };
    for (const auto& c : cases) {
        DownloadTextProcessor processor(ManifestTask());
        if (!c.cutOff.empty()) {
            // The cut-off attempt begins at offset 100; none of its bytes may survive the next
            // BeginData(0).
            ASSERT_TRUE(processor.BeginData(100)) << c.what;
            for (const std::string& block : c.cutOff)
                ASSERT_TRUE(processor.WriteData(block.data(), static_cast<int32_t>(block.size()))) << c.what;
            ASSERT_TRUE(processor.EndData()) << c.what;
        }
        Feed(processor, c.blocks);
        std::string out;
        ASSERT_TRUE(processor.GetTextData(out)) << c.what;
        EXPECT_EQ(out, c.text) << c.what;
    }
}

TEST(DownloadTextProcessorTest, LargeBodyIsCollectedWhole) {
    DownloadTextProcessor processor(ManifestTask());
    ASSERT_TRUE(processor.BeginData(0));
    std::string expected;
    char block[1024];
    // 20 * 1024 blocks of 1 KiB make 20 MiB. Each block repeats one letter, cycling a to z, so a
    // misplaced block changes the comparison.
    for (int i = 0; i < 20 * 1024; ++i) {  // 20 MiB, beyond the reservation
        std::fill(std::begin(block), std::end(block), static_cast<char>('a' + i % 26));
        ASSERT_TRUE(processor.WriteData(block, sizeof block));
        expected.append(block, sizeof block);
    }
    ASSERT_TRUE(processor.EndData());
    std::string out;
    ASSERT_TRUE(processor.GetTextData(out));
    EXPECT_EQ(out.size(), expected.size());
    // Compared with == so that a mismatch does not print two 20 MiB strings.
    EXPECT_TRUE(out == expected);
}

// A body longer than the processor's bound is refused at the bound, and the
// next attempt starts afresh; the product bounds manifests and notice answers.
TEST(DownloadTextProcessorTest, ABodyPastTheBoundFailsTheAttempt) {
    // With a bound of 10 bytes, exactly 10 are accepted, every later byte is refused, and EndData
    // reports the failed attempt.
    DownloadTextProcessor processor(ManifestTask(), 10);
    ASSERT_TRUE(processor.BeginData(0));
    EXPECT_TRUE(processor.WriteData("12345", 5));
    EXPECT_TRUE(processor.WriteData("67890", 5));
    EXPECT_FALSE(processor.WriteData("x", 1));
    EXPECT_FALSE(processor.WriteData("y", 1));
    EXPECT_FALSE(processor.EndData());

    // A fresh attempt after the refused one collects normally.
    Feed(processor, {"short"});
    std::string out;
    ASSERT_TRUE(processor.GetTextData(out));
    EXPECT_EQ(out, "short");
}

}  // namespace
