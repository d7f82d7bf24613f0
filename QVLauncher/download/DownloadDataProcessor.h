// The sink of one download.
//
// The HTTP request pushes a response body into a processor, per attempt:
// BeginData once when the status is 200 (206 counts as 200), WriteData for each
// block in order (at most 1024 bytes, count > 0), and EndData after every
// attempt whatever happened. Attempts may repeat, so BeginData restarts the
// collection. After the request has returned, the owner may call GetTextData.
//
// Resuming a ranged request: before each attempt the request asks how many
// bytes at the start of the range the processor already holds
// (GetKeptBytes, from an earlier attempt or run), asks the server only for
// the rest, and tells the processor where the attempt's body starts
// (SetResumePoint, never past what it answered). A processor that keeps no
// bytes needs neither: by default it keeps none and every body is whole.
//
// A processor is driven by one worker thread at a time and needs no lock.
// Processors are created on the heap by their owner and deleted through the
// virtual destructor by whoever the owner's protocol names.
#pragma once

#include <cstdint>
#include <string>

#include "QVLauncher/download/DownloadTaskInfo.h"

class DownloadDataProcessor {
public:
    DownloadDataProcessor() = default;
    explicit DownloadDataProcessor(const DownloadTaskInfo& task) : m_taskInfo(task) {}
    virtual ~DownloadDataProcessor() = default;

    // contentLength: the response's Content-Length, 0 when absent.
    virtual bool BeginData(uint32_t contentLength) = 0;
    // True when the processor's result is complete and usable.
    virtual bool EndData() = 0;
    virtual bool WriteData(const char* data, int32_t count) = 0;
    virtual bool GetTextData(std::string& out) = 0;
    // Bytes at the start of the range already held; may read the disk.
    virtual uint64_t GetKeptBytes() { return 0; }
    // The next attempt's body starts after `count` bytes of the range (0: at
    // its start, and whatever was kept is given up).
    virtual void SetResumePoint(uint64_t count) { (void)count; }

    const DownloadTaskInfo& GetTaskInfo() const { return m_taskInfo; }

protected:
    DownloadTaskInfo m_taskInfo;
};
