#include "QVLauncher/download/SegmentDownloadDataProcessor.h"

#include <algorithm>

SegmentDownloadDataProcessor::SegmentDownloadDataProcessor(
    const SegmentDownloadTaskInfo& segment, std::vector<DownloadDataProcessor*> children)
    : m_segment(segment) {
    // The children's pieces do not change while the segment runs, so their
    // ranges are worked out once instead of per block.
    m_children.reserve(children.size());
    m_ranges.reserve(children.size());
    for (DownloadDataProcessor* child : children) {
        if (child == nullptr) {
            continue;
        }
        const DownloadTaskInfo& task = child->GetTaskInfo();
        int64_t begin = 0;
        int64_t end = 0;
        // Offsets come from a downloaded manifest: a nonsense offset must
        // give an empty range, not an overflow.
        if (__builtin_sub_overflow(task.offset, m_segment.rangeStart, &begin) ||
            __builtin_add_overflow(begin, static_cast<int64_t>(task.size), &end)) {
            begin = end = 0;
        }
        if (!m_ranges.empty() && (begin < m_ranges.back().end || end < begin)) {
            m_ordered = false;
        }
        m_children.push_back(child);
        m_ranges.push_back({child, begin, end});
    }
}

void SegmentDownloadDataProcessor::Restart() {
    m_position = m_start;
    m_current = kNoChild;
    m_cursor = 0;
}

bool SegmentDownloadDataProcessor::BeginData(uint32_t contentLength) {
    Restart();
    bool result = true;
    for (DownloadDataProcessor* child : m_children) {
        if (!child->BeginData(contentLength)) {
            result = false;
        }
    }
    return result;
}

bool SegmentDownloadDataProcessor::EndData() {
    m_bodyEnded = true;
    m_bodyEndedAt = std::chrono::steady_clock::now();
    // The resume point served this attempt only.
    m_start = 0;
    Restart();
    bool result = true;
    for (DownloadDataProcessor* child : m_children) {
        if (!child->EndData()) {
            result = false;
        }
    }
    return result;
}

bool SegmentDownloadDataProcessor::WriteData(const char* data, int32_t count) {
    if (count < 0 || (data == nullptr && count > 0)) {
        return false;
    }
    if (m_segment.rangeStart >= 0) {
        return WriteRanged(data, count);
    }
    bool result = true;
    for (DownloadDataProcessor* child : m_children) {
        if (count > 0 && !child->WriteData(data, count)) {
            result = false;
        }
    }
    return result;
}

bool SegmentDownloadDataProcessor::GetTextData(std::string& /*out*/) {
    return true;
}

uint64_t SegmentDownloadDataProcessor::GetKeptBytes() {
    // Pieces out of order or with gaps are never planned; they keep nothing.
    if (m_segment.rangeStart < 0 || !m_ordered) return 0;
    int64_t kept = 0;
    for (const ChildRange& range : m_ranges) {
        const int64_t size = range.end - range.begin;
        if (size <= 0) continue;
        if (range.begin != kept) break;
        const uint64_t held = range.processor->GetKeptBytes();
        kept += static_cast<int64_t>(std::min<uint64_t>(held, static_cast<uint64_t>(size)));
        if (held < static_cast<uint64_t>(size)) break;
    }
    return static_cast<uint64_t>(std::min<int64_t>(kept, m_segment.rangeLength));
}

void SegmentDownloadDataProcessor::SetResumePoint(uint64_t count) {
    m_start = m_segment.rangeStart < 0 ? 0 : static_cast<int64_t>(std::min<uint64_t>(count, m_segment.rangeLength));
    // The same walk as GetKeptBytes: only the pieces that touch from the
    // body's first byte on may keep bytes; every other piece starts afresh.
    int64_t position = 0;
    bool walking = m_segment.rangeStart >= 0 && m_ordered;
    for (const ChildRange& range : m_ranges) {
        const int64_t size = range.end - range.begin;
        uint64_t point = 0;
        if (walking && size > 0) {
            if (range.begin != position) {
                walking = false;
            } else {
                point = static_cast<uint64_t>(std::clamp<int64_t>(m_start - position, 0, size));
                position += size;
                walking = point == static_cast<uint64_t>(size);
            }
        }
        range.processor->SetResumePoint(point);
    }
    Restart();
}

bool SegmentDownloadDataProcessor::WriteRanged(const char* data, int32_t count) {
    bool result = true;
    int64_t remaining = count;
    while (remaining > 0) {
        const size_t index = FindChild(m_position);
        int64_t take;
        if (index == kNoChild) {
            // Uncovered bytes are skipped up to where the next piece starts.
            const int64_t next = NextCoveredPosition(m_position);
            take = next < 0 ? remaining : std::min(remaining, next - m_position);
        } else {
            const ChildRange& range = m_ranges[index];
            take = std::min(remaining, range.end - m_position);
            if (!range.processor->WriteData(data, static_cast<int32_t>(take))) {
                result = false;
            }
        }
        data += take;
        m_position += take;
        remaining -= take;
    }
    return result;
}

size_t SegmentDownloadDataProcessor::FindChild(int64_t position) {
    if (m_current != kNoChild && m_ranges[m_current].Contains(position)) {
        return m_current;
    }
    if (m_ordered) {
        // Positions only grow within an attempt, so ranges behind the cursor
        // are done for good.
        while (m_cursor < m_ranges.size() && m_ranges[m_cursor].end <= position) {
            ++m_cursor;
        }
        if (m_cursor < m_ranges.size() && m_ranges[m_cursor].begin <= position) {
            m_current = m_cursor;
            return m_current;
        }
        return kNoChild;
    }
    for (size_t i = 0; i < m_ranges.size(); ++i) {
        if (m_ranges[i].Contains(position)) {
            m_current = i;
            return i;
        }
    }
    return kNoChild;
}

int64_t SegmentDownloadDataProcessor::NextCoveredPosition(int64_t position) const {
    if (m_ordered) {
        // FindChild left the cursor on the first range that ends after `position`.
        for (size_t i = m_cursor; i < m_ranges.size(); ++i) {
            if (m_ranges[i].begin > position && m_ranges[i].begin < m_ranges[i].end) {
                return m_ranges[i].begin;
            }
        }
        return -1;
    }
    int64_t next = -1;
    for (const ChildRange& range : m_ranges) {
        if (range.begin > position && range.begin < range.end &&
            (next < 0 || range.begin < next)) {
            next = range.begin;
        }
    }
    return next;
}
