// Splits the body of one ranged request among the processors of the file
// pieces it covers.
//
// The body's first byte is the package byte at the segment's rangeStart; a
// child with task offset o and size n receives the body bytes
// [o - rangeStart, o - rangeStart + n). When rangeStart is negative (the whole
// resource was requested) every child receives every block unchanged.
// Body bytes no child covers (a gap between pieces, bytes past the last piece)
// are dropped; checking that the body matches the requested range is the
// HTTP layer's job.
//
// Resuming: the kept bytes of the segment are those of its children in body
// order, up to the first child that does not hold all of its own; the next
// attempt's body starts there, and each child is told where its own bytes
// start (all of them before that point, none after it).
//
// Every call reaches every child it concerns even after a refusal; a refusal
// only turns the combined answer false. The children are not owned and must
// outlive this processor. Driven by the one download worker that runs the
// segment; the worker creates it per segment and deletes it after the request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QVLauncher/download/DownloadDataProcessor.h"

class SegmentDownloadDataProcessor : public DownloadDataProcessor {
public:
    SegmentDownloadDataProcessor(const SegmentDownloadTaskInfo& segment,
                                 std::vector<DownloadDataProcessor*> children);

    bool BeginData(uint32_t contentLength) override;
    bool EndData() override;
    bool WriteData(const char* data, int32_t count) override;
    // Nothing to hand out: the children hold the results. Always true.
    bool GetTextData(std::string& out) override;
    uint64_t GetKeptBytes() override;
    void SetResumePoint(uint64_t count) override;

    // Whether an attempt's body has ended (EndData came), and when the last
    // one did, before its children finished their files.
    bool BodyEnded() const { return m_bodyEnded; }
    std::chrono::steady_clock::time_point BodyEndedAt() const { return m_bodyEndedAt; }

private:
    // A child's bytes within the body: [begin, end).
    struct ChildRange {
        DownloadDataProcessor* processor;
        int64_t begin;
        int64_t end;
        bool Contains(int64_t position) const { return begin <= position && position < end; }
    };

    static constexpr size_t kNoChild = static_cast<size_t>(-1);

    // Index of the child that receives the byte at `position`, or kNoChild.
    size_t FindChild(int64_t position);
    // Start of the first child range after `position`, or -1 when none follows.
    int64_t NextCoveredPosition(int64_t position) const;
    void Restart();
    bool WriteRanged(const char* data, int32_t count);

    size_t m_current = kNoChild;  // the child that received the last bytes
    SegmentDownloadTaskInfo m_segment;
    std::vector<DownloadDataProcessor*> m_children;
    std::vector<ChildRange> m_ranges;  // parallel to m_children
    int64_t m_position = 0;            // body position of this attempt's next byte
    int64_t m_start = 0;               // body position of this attempt's first byte
    // Ranges in body order without overlaps (what segment planning builds):
    // the search then only walks forward from m_cursor, the first range that
    // may still hold m_position.
    bool m_ordered = true;
    size_t m_cursor = 0;
    bool m_bodyEnded = false;
    std::chrono::steady_clock::time_point m_bodyEndedAt{};
};
