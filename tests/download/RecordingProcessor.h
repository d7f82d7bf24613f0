// A data processor for the engine's tests: records every call, keeps the
// bytes of the current attempt and can refuse on cue.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "QVLauncher/download/DownloadDataProcessor.h"

namespace qvtest {

class RecordingProcessor : public DownloadDataProcessor {
public:
    RecordingProcessor() = default;
    explicit RecordingProcessor(const DownloadTaskInfo& task) : DownloadDataProcessor(task) {}

    bool BeginData(uint32_t contentLength) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++begins;
        lastContentLength = contentLength;
        data.clear();
        return refuseBegins-- <= 0;
    }
    bool WriteData(const char* bytes, int32_t count) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++writes;
        maxBlock = std::max(maxBlock, count);
        if (refuseWrites > 0) {
            --refuseWrites;
            return false;
        }
        data.append(bytes, static_cast<size_t>(count));
        bytesSeen.store(bytesSeen.load() + count);
        return true;
    }
    bool EndData() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++ends;
        return endResult;
    }
    bool GetTextData(std::string& out) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        out = data;
        return true;
    }

    uint64_t GetKeptBytes() override { return kept; }
    void SetResumePoint(uint64_t count) override { resumePoints.push_back(count); }

    std::string Data() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return data;
    }

    // Set up before use; read after the request has returned.
    int refuseBegins = 0;  // refuse this many BeginData calls
    int refuseWrites = 0;  // refuse this many WriteData calls
    bool endResult = true;
    int begins = 0;
    int writes = 0;
    int ends = 0;
    int32_t maxBlock = 0;
    uint32_t lastContentLength = 0;
    uint64_t kept = 0;                   // answered to GetKeptBytes
    std::vector<uint64_t> resumePoints;  // every SetResumePoint, in order
    std::string data;
    // Readable while the request runs.
    std::atomic<int64_t> bytesSeen{0};

private:
    std::mutex m_mutex;
};

}  // namespace qvtest
