// Records that travel between the owner of a download, the data processors,
// the download workers and the dispatcher.
//
// DownloadTaskInfo describes one file piece, DownloadTaskResultInfo its
// result, SegmentDownloadTaskInfo one HTTP request covering one or more
// adjacent pieces of the same resource. Plain values, copied freely.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "QVLauncher/download/HttpAttempt.h"

struct DownloadTaskInfo {
    std::string url;       // resource holding the piece, without the time stamp
    std::string name;      // owner's key for the piece; not read by the engine
    int type = 0;          // owner's kind of piece; not read by the engine
    std::string extra;     // owner's text; not read by the engine
    std::string body;      // POST body; empty for CDN downloads
    int64_t offset = -1;   // first byte within the resource; -1: whole resource
    uint64_t size = 0;     // bytes of the piece
    // When the request of the piece's segment gives up early; the segment
    // takes its first piece's.
    AttemptLimits limits;
};

struct DownloadTaskResultInfo : DownloadTaskInfo {
    DownloadTaskResultInfo() = default;
    DownloadTaskResultInfo(const DownloadTaskInfo& task, int result)
        : DownloadTaskInfo(task), result(result) {}
    // Result of the request that downloaded the piece's segment: 200, a
    // negative engine code or an HTTP status; -1 when no piece had a processor.
    int result = -1;
};

// Segments grow while they are below this many bytes.
inline constexpr uint64_t kSegmentLimit = 0xA00000;  // 10 MiB

struct SegmentDownloadTaskInfo {
    std::string url;
    std::string body;
    int64_t rangeStart = 0;    // negative: no range
    uint64_t rangeLength = 0;  // sum of the pieces' sizes
    std::list<DownloadTaskInfo> tasks;  // ascending offsets
    AttemptLimits limits;

    SegmentDownloadTaskInfo() = default;
    explicit SegmentDownloadTaskInfo(const DownloadTaskInfo& task) { Init(task); }

    void Init(const DownloadTaskInfo& task) {
        url = task.url;
        body = task.body;
        rangeStart = task.offset;
        rangeLength = task.size;
        limits = task.limits;
        tasks.assign(1, task);
    }

    // The piece starts exactly where this segment ends and the segment is
    // still below 10 MiB; the piece that crosses the limit is taken whole.
    bool CanAppend(const DownloadTaskInfo& task) const {
        int64_t end = 0;
        return rangeLength < kSegmentLimit &&
               !__builtin_add_overflow(rangeStart, static_cast<int64_t>(rangeLength), &end) && end == task.offset;
    }

    void AppendTask(const DownloadTaskInfo& task) {
        tasks.push_back(task);
        rangeLength += task.size;
    }
};
