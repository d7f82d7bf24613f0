/*
 * Pins the defaults of the download task records and the rule by which a segment takes on pieces.
 * Only a piece that starts exactly at the segment's current end is appended, and growth stops once
 * the segment's range reaches 10 MiB.
 */
#include "QVLauncher/download/DownloadTaskInfo.h"

#include <gtest/gtest.h>

namespace {

// Builds a ranged piece of one fixed URL; the name carries the offset so results can be told
// apart.
DownloadTaskInfo Piece(int64_t offset, uint32_t size) {
    DownloadTaskInfo task;
    task.url = "http://cdn.example/1.0/qv_game.qvpkg";
    task.name = "k" + std::to_string(offset);
    task.offset = offset;
    task.size = size;
    return task;
}

TEST(DownloadTaskInfoTest, DefaultsMeanTheWholeResource) {
    const DownloadTaskInfo task;
    EXPECT_EQ(task.offset, -1);
    EXPECT_EQ(task.size, 0u);
    EXPECT_EQ(task.type, 0);
    EXPECT_EQ(DownloadTaskResultInfo().result, -1);

    // A result copies name and size from its task and takes the status passed in.
    const DownloadTaskResultInfo result(Piece(7, 3), 200);
    EXPECT_EQ(result.name, "k7");
    EXPECT_EQ(result.size, 3u);
    EXPECT_EQ(result.result, 200);
}

TEST(DownloadTaskInfoTest, SegmentTakesOnlyTheTouchingPiece) {
    SegmentDownloadTaskInfo segment(Piece(0, 100));
    EXPECT_EQ(segment.url, "http://cdn.example/1.0/qv_game.qvpkg");
    EXPECT_EQ(segment.rangeStart, 0);
    EXPECT_EQ(segment.rangeLength, 100u);
    EXPECT_TRUE(segment.CanAppend(Piece(100, 50)));
    EXPECT_FALSE(segment.CanAppend(Piece(150, 50)));
    // Against an end at 100, a gap (start 150) and an overlap (start 99) are both refused.
    EXPECT_FALSE(segment.CanAppend(Piece(99, 50)));

    segment.AppendTask(Piece(100, 50));
    EXPECT_EQ(segment.rangeLength, 150u);
    ASSERT_EQ(segment.tasks.size(), 2u);
    EXPECT_EQ(segment.tasks.back().offset, 100);
    EXPECT_TRUE(segment.CanAppend(Piece(150, 1)));
}

TEST(DownloadTaskInfoTest, SegmentStopsGrowingAtTenMebibytes) {
    struct Case {
        uint32_t length;
        bool canAppend;
    };
    // 10485760 is 10 MiB: a segment one byte short still accepts a piece, while one at the limit
    // or past it refuses.
    for (const Case c : {Case{10485759u, true}, Case{10485760u, false}, Case{10485761u, false}}) {
        SCOPED_TRACE(c.length);
        SegmentDownloadTaskInfo segment(Piece(1000, c.length));
        // The piece that crosses the limit is taken whole, whatever its size.
        EXPECT_EQ(segment.CanAppend(Piece(1000 + c.length, 0xFFFFFFF0u)), c.canAppend);
    }
    SegmentDownloadTaskInfo segment(Piece(0, 10485759u));
    segment.AppendTask(Piece(10485759, 6 * 1024 * 1024));
    EXPECT_EQ(segment.rangeLength, 10485759u + 6 * 1024 * 1024);
    EXPECT_FALSE(segment.CanAppend(Piece(segment.rangeLength, 1)));
}

}  // namespace
