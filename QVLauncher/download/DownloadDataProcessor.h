// The sink of one download.
//
// The HTTP request pushes a response body into a processor, per attempt:
// BeginData once when the status is 200 (206 counts as 200), WriteData for each
// block in order (at most 1024 bytes, count > 0), and EndData after every
// attempt whatever happened. Attempts may repeat, so BeginData restarts the
// collection. After the request has returned, the owner may call GetTextData.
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

    const DownloadTaskInfo& GetTaskInfo() const { return m_taskInfo; }

protected:
    DownloadTaskInfo m_taskInfo;
};
