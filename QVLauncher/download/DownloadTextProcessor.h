// Collects a response body in memory (the CDN manifest, a notice answer).
//
// Each BeginData starts the collection over, so only the last attempt's bytes
// remain. GetTextData hands out the body without a leading UTF-8 byte-order
// mark. Driven by one download worker at a time; the owner reads the result
// after the request has returned and deletes the processor.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "QVLauncher/download/DownloadDataProcessor.h"

class DownloadTextProcessor : public DownloadDataProcessor {
public:
    // `limit`: the most bytes a body may have. A longer one (an endless or
    // mistaken answer) is refused at the limit: WriteData and EndData answer
    // false, and the memory held stays at the limit.
    explicit DownloadTextProcessor(const DownloadTaskInfo& task, size_t limit = kNoLimit);

    static constexpr size_t kNoLimit = static_cast<size_t>(-1);

    bool BeginData(uint32_t contentLength) override;
    bool EndData() override;
    bool WriteData(const char* data, int32_t count) override;
    bool GetTextData(std::string& out) override;
    // Hands the body over without a copy (a manifest can be many MiB); the
    // processor holds nothing afterwards.
    std::string TakeRawData() { return std::move(m_data); }

private:
    std::string m_data;
    size_t m_limit;
    bool m_overLimit = false;
};
