#include "QVLauncher/download/SegmentDownloadDataProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// A child that records what reached it, and refuses on request.
class RecordingProcessor : public DownloadDataProcessor {
public:
    explicit RecordingProcessor(const DownloadTaskInfo& task) : DownloadDataProcessor(task) {}

    bool BeginData(uint32_t contentLength) override {
        ++begins;
        beginLengths.push_back(contentLength);
        blocks.clear();
        return !refuseBegin;
    }
    bool EndData() override {
        ++ends;
        return !refuseEnd;
    }
    bool WriteData(const char* data, int32_t count) override {
        blocks.emplace_back(data, static_cast<size_t>(count));
        return !refuseWrite;
    }
    bool GetTextData(std::string& out) override {
        out = Bytes();
        return true;
    }
    uint64_t GetKeptBytes() override { return kept; }
    void SetResumePoint(uint64_t count) override { resumePoint = count; }

    std::string Bytes() const {
        std::string all;
        for (const std::string& block : blocks) {
            all += block;
        }
        return all;
    }
    std::vector<size_t> BlockSizes() const {
        std::vector<size_t> sizes;
        for (const std::string& block : blocks) {
            sizes.push_back(block.size());
        }
        return sizes;
    }

    bool refuseBegin = false;
    bool refuseWrite = false;
    bool refuseEnd = false;
    uint64_t kept = 0;         // answered to GetKeptBytes
    uint64_t resumePoint = 0;  // the last SetResumePoint
    int begins = 0;
    int ends = 0;
    std::vector<uint32_t> beginLengths;
    std::vector<std::string> blocks;  // of the current attempt
};

DownloadTaskInfo Piece(int64_t offset, uint64_t size) {
    DownloadTaskInfo task;
    task.url = "http://cdn.example/1.0.2/qv_game.qvpkg";
    task.name = "piece@" + std::to_string(offset);
    task.type = 2;
    task.offset = offset;
    task.size = size;
    return task;
}

// A segment over touching pieces at `start` with the given sizes, and one
// recording child per piece.
struct SegmentFixture {
    SegmentFixture(int64_t start, std::vector<uint64_t> sizes) {
        int64_t offset = start;
        for (uint64_t size : sizes) {
            DownloadTaskInfo piece = Piece(offset, size);
            if (children.empty()) {
                segment.Init(piece);
            } else {
                segment.AppendTask(piece);
            }
            children.push_back(std::make_unique<RecordingProcessor>(piece));
            offset += size;
        }
    }
    std::vector<DownloadDataProcessor*> Pointers() const {
        std::vector<DownloadDataProcessor*> pointers;
        for (const auto& child : children) {
            pointers.push_back(child.get());
        }
        return pointers;
    }
    SegmentDownloadTaskInfo segment;
    std::vector<std::unique_ptr<RecordingProcessor>> children;
};

std::string Body(size_t length) {
    std::string body;
    for (size_t i = 0; i < length; ++i) {
        body += static_cast<char>('A' + i % 53);
    }
    return body;
}

// Feeds `body` in blocks of `blockSize`; true when every block was taken.
bool FeedBlocks(DownloadDataProcessor& processor, const std::string& body, size_t blockSize) {
    bool all = true;
    for (size_t at = 0; at < body.size(); at += blockSize) {
        const size_t count = std::min(blockSize, body.size() - at);
        if (!processor.WriteData(body.data() + at, static_cast<int32_t>(count))) {
            all = false;
        }
    }
    return all;
}

// Pieces of 10 and 5 bytes in one 15-byte range: a block is cut where a piece
// ends, and BeginData starts the split over after an attempt cut off inside
// the second piece.
TEST(SegmentDownloadDataProcessorTest, BlocksAreCutWherePiecesEnd) {
    const struct {
        const char* what;
        size_t cutOffAfter;  // bytes of an earlier attempt; 0: none
        size_t blockSize;
        std::vector<size_t> first, second;  // block sizes each piece hears
    } cases[] = {
        {"one block", 0, 15, {10}, {5}},
        {"small blocks", 0, 4, {4, 4, 2}, {2, 3}},
        {"a new attempt", 12, 6, {6, 4}, {2, 3}},
    };
    const std::string body = Body(15);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SegmentFixture f(1000, {10, 5});
        SegmentDownloadDataProcessor processor(f.segment, f.Pointers());
        if (c.cutOffAfter > 0) {
            ASSERT_TRUE(processor.BeginData(15));
            ASSERT_TRUE(processor.WriteData(body.data(), static_cast<int32_t>(c.cutOffAfter)));
            ASSERT_TRUE(processor.EndData());
        }
        ASSERT_TRUE(processor.BeginData(15));
        ASSERT_TRUE(FeedBlocks(processor, body, c.blockSize));
        ASSERT_TRUE(processor.EndData());

        EXPECT_EQ(f.children[0]->BlockSizes(), c.first);
        EXPECT_EQ(f.children[1]->BlockSizes(), c.second);
        EXPECT_EQ(f.children[0]->Bytes(), body.substr(0, 10));
        EXPECT_EQ(f.children[1]->Bytes(), body.substr(10, 5));
    }
}

TEST(SegmentDownloadDataProcessorTest, EveryBlockSizeGivesEachPieceItsBytes) {
    // Pieces smaller and larger than a block, and an empty one in between.
    const std::vector<uint64_t> sizes = {1, 7, 1024, 0, 3000, 2, 1025};
    const size_t total = 1 + 7 + 1024 + 0 + 3000 + 2 + 1025;
    const std::string body = Body(total);
    // Children in body order and, as no planner builds them, reversed.
    for (bool reversed : {false, true}) {
        for (size_t blockSize : {size_t{1}, size_t{3}, size_t{1023}, size_t{1024}, total}) {
            SCOPED_TRACE("block size " + std::to_string(blockSize) + (reversed ? ", reversed" : ""));
            SegmentFixture f(5'000'000'000LL, sizes);  // beyond 32 bits
            std::vector<DownloadDataProcessor*> children = f.Pointers();
            if (reversed) {
                std::reverse(children.begin(), children.end());
            }
            SegmentDownloadDataProcessor processor(f.segment, children);
            ASSERT_TRUE(processor.BeginData(static_cast<uint32_t>(total)));
            ASSERT_TRUE(FeedBlocks(processor, body, blockSize));
            ASSERT_TRUE(processor.EndData());
            size_t at = 0;
            for (size_t i = 0; i < sizes.size(); ++i) {
                EXPECT_EQ(f.children[i]->Bytes(), body.substr(at, sizes[i])) << "piece " << i;
                at += sizes[i];
            }
        }
    }
}

TEST(SegmentDownloadDataProcessorTest, WholeResourcePassesBlocksUnchanged) {
    DownloadTaskInfo whole = Piece(-1, 0);
    SegmentDownloadTaskInfo segment(whole);
    RecordingProcessor child(whole);
    SegmentDownloadDataProcessor processor(segment, {&child});
    const std::string body = Body(2500);

    ASSERT_TRUE(processor.BeginData(0));
    ASSERT_TRUE(FeedBlocks(processor, body, 1024));
    ASSERT_TRUE(processor.EndData());

    EXPECT_EQ(child.BlockSizes(), (std::vector<size_t>{1024, 1024, 452}));
    EXPECT_EQ(child.Bytes(), body);
}

TEST(SegmentDownloadDataProcessorTest, EveryChildHearsEveryCallDespiteRefusals) {
    SegmentFixture f(0, {4, 4, 4});
    f.children[1]->refuseBegin = true;
    SegmentDownloadDataProcessor processor(f.segment, f.Pointers());

    EXPECT_FALSE(processor.BeginData(12));
    for (const auto& child : f.children) {
        EXPECT_EQ(child->begins, 1);
        // Each child gets the segment's length, not its own size.
        EXPECT_EQ(child->beginLengths, std::vector<uint32_t>{12});
    }

    f.children[1]->refuseBegin = false;
    f.children[0]->refuseWrite = true;
    f.children[2]->refuseEnd = true;
    ASSERT_TRUE(processor.BeginData(12));
    const std::string body = Body(12);
    EXPECT_FALSE(processor.WriteData(body.data(), 12));
    EXPECT_EQ(f.children[0]->Bytes(), body.substr(0, 4));
    EXPECT_EQ(f.children[1]->Bytes(), body.substr(4, 4));
    EXPECT_EQ(f.children[2]->Bytes(), body.substr(8, 4));

    EXPECT_FALSE(processor.EndData());
    for (const auto& child : f.children) {
        EXPECT_EQ(child->ends, 1);
    }
}

TEST(SegmentDownloadDataProcessorTest, UncoveredBytesAreDropped) {
    // Pieces at body positions [0,4) and [10,14): bytes 4..9 fall into a gap,
    // bytes from 14 on lie beyond the last piece.
    DownloadTaskInfo first = Piece(1000, 4);
    DownloadTaskInfo second = Piece(1010, 4);
    SegmentDownloadTaskInfo segment(first);
    segment.tasks.push_back(second);
    segment.rangeLength = 14;
    RecordingProcessor a(first);
    RecordingProcessor b(second);
    const std::string body = Body(20);

    // Children in body order and, as no planner builds them, reversed.
    const std::vector<std::vector<DownloadDataProcessor*>> orders = {{&a, &b}, {&b, &a}};
    for (const auto& children : orders) {
        for (size_t blockSize : {size_t{1}, size_t{3}, size_t{20}}) {
            SCOPED_TRACE("block size " + std::to_string(blockSize));
            SegmentDownloadDataProcessor processor(segment, children);
            ASSERT_TRUE(processor.BeginData(20));
            EXPECT_TRUE(FeedBlocks(processor, body, blockSize));
            ASSERT_TRUE(processor.EndData());
            EXPECT_EQ(a.Bytes(), body.substr(0, 4));
            EXPECT_EQ(b.Bytes(), body.substr(10, 4));
        }
    }
}

TEST(SegmentDownloadDataProcessorTest, MissingProcessorLeavesAGap) {
    // The worker passes only the pieces that got a processor; the middle
    // piece's bytes go nowhere.
    SegmentFixture f(200, {3, 5, 2});
    SegmentDownloadDataProcessor processor(f.segment, {f.children[0].get(), nullptr, f.children[2].get()});
    const std::string body = Body(10);

    ASSERT_TRUE(processor.BeginData(10));
    EXPECT_TRUE(FeedBlocks(processor, body, 4));
    ASSERT_TRUE(processor.EndData());
    EXPECT_EQ(f.children[0]->Bytes(), body.substr(0, 3));
    EXPECT_EQ(f.children[1]->begins, 0);
    EXPECT_EQ(f.children[2]->Bytes(), body.substr(8, 2));
}

TEST(SegmentDownloadDataProcessorTest, TextDataIsLeftAlone) {
    SegmentFixture f(0, {1});
    SegmentDownloadDataProcessor processor(f.segment, f.Pointers());
    std::string out = "untouched";
    EXPECT_TRUE(processor.GetTextData(out));
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(processor.GetTaskInfo().offset, -1);  // serves a whole segment
}

// Resuming: the body starts after what the children keep, in body order
// (whole children passed over, up to the first that does not hold all of its
// own bytes); each child learns where its own bytes start, and the bytes
// after the resume point reach the right children.
TEST(SegmentDownloadDataProcessorTest, TheBodyStartsAfterTheKeptBytes) {
    const std::vector<uint64_t> sizes = {10, 20, 30};
    struct Case {
        std::vector<uint64_t> kept;  // what each child answers
        uint64_t start;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0},     {{4, 0, 0}, 4},       {{10, 0, 0}, 10},     {{10, 5, 0}, 15},
        {{10, 20, 29}, 59}, {{10, 20, 30}, 60},   {{0, 20, 30}, 0},     {{99, 0, 0}, 10},
        {{10, 7, 30}, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("resume point " + std::to_string(c.start));
        SegmentFixture f(1000, sizes);
        for (size_t i = 0; i < sizes.size(); ++i) f.children[i]->kept = c.kept[i];
        SegmentDownloadDataProcessor splitter(f.segment, f.Pointers());
        ASSERT_EQ(splitter.GetKeptBytes(), c.start);
        splitter.SetResumePoint(c.start);
        const std::string body = Body(60);
        ASSERT_TRUE(splitter.BeginData(0));
        ASSERT_TRUE(FeedBlocks(splitter, body.substr(c.start), 7));
        EXPECT_TRUE(splitter.EndData());
        uint64_t begin = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const uint64_t end = begin + sizes[i];
            const uint64_t from = std::clamp<uint64_t>(c.start, begin, end);
            EXPECT_EQ(f.children[i]->resumePoint, from - begin) << "child " << i;
            EXPECT_EQ(f.children[i]->Bytes(), body.substr(from, end - from)) << "child " << i;
            begin = end;
        }
    }
}

// A game's archive: a piece of 5 GiB past 6 GiB of package, and a small one
// after it. Kept bytes past 4 GiB resume where they end, and the bytes after
// them reach the small piece.
TEST(SegmentDownloadDataProcessorTest, KeptBytesPastFourGibibytesResumeWhereTheyEnd) {
    constexpr uint64_t kBig = 5ULL << 30;
    SegmentFixture f(6LL << 30, {kBig, 10});
    ASSERT_EQ(f.segment.rangeLength, kBig + 10);
    f.children[0]->kept = kBig;
    f.children[1]->kept = 4;
    SegmentDownloadDataProcessor splitter(f.segment, f.Pointers());
    ASSERT_EQ(splitter.GetKeptBytes(), kBig + 4);
    splitter.SetResumePoint(kBig + 4);
    EXPECT_EQ(f.children[0]->resumePoint, kBig);
    EXPECT_EQ(f.children[1]->resumePoint, 4u);
    ASSERT_TRUE(splitter.BeginData(0));
    ASSERT_TRUE(splitter.WriteData("456789", 6));
    EXPECT_TRUE(splitter.EndData());
    EXPECT_EQ(f.children[0]->Bytes(), "");
    EXPECT_EQ(f.children[1]->Bytes(), "456789");
}

// The resume point serves one attempt: the next one starts at the body's
// beginning unless it is set again.
TEST(SegmentDownloadDataProcessorTest, AResumePointServesOneAttempt) {
    SegmentFixture f(0, {10, 10});
    SegmentDownloadDataProcessor splitter(f.segment, f.Pointers());
    splitter.SetResumePoint(10);
    ASSERT_TRUE(splitter.BeginData(0));
    ASSERT_TRUE(splitter.WriteData("0123456789", 10));
    EXPECT_TRUE(splitter.EndData());
    EXPECT_EQ(f.children[1]->Bytes(), "0123456789");
    ASSERT_TRUE(splitter.BeginData(0));
    ASSERT_TRUE(splitter.WriteData("abcdefghij", 10));
    EXPECT_EQ(f.children[0]->Bytes(), "abcdefghij");
}

}  // namespace
