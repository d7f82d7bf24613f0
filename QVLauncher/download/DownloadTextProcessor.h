// Collects a response body in memory (the CDN manifest, a notice answer).
//
// Each BeginData starts the collection over, so only the last attempt's bytes
// remain. GetTextData hands out the body without a leading UTF-8 byte-order
// mark. Driven by one download worker at a time; the owner reads the result
// after the request has returned and deletes the processor.
#pragma once

#include <string>

#include "QVLauncher/download/DownloadDataProcessor.h"

class DownloadTextProcessor : public DownloadDataProcessor {
public:
    explicit DownloadTextProcessor(const DownloadTaskInfo& task);

    bool BeginData(uint32_t contentLength) override;
    bool EndData() override;
    bool WriteData(const char* data, int32_t count) override;
    bool GetTextData(std::string& out) override;
    // The body exactly as received (a signature covers these bytes).
    const std::string& GetRawData() const { return m_data; }

private:
    std::string m_data;
};
