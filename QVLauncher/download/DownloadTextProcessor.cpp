#include "QVLauncher/download/DownloadTextProcessor.h"

#include <algorithm>

#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"

namespace {

// A body without a Content-Length is appended without reallocating up to
// this size.
constexpr size_t kReservedBytes = 0x1000000;  // 16 MiB

}  // namespace

DownloadTextProcessor::DownloadTextProcessor(const DownloadTaskInfo& task, size_t limit)
    : DownloadDataProcessor(task), m_limit(limit) {}

bool DownloadTextProcessor::BeginData(uint32_t contentLength) {
    m_data.clear();
    // A manifest of 100,000 files is about 14 MiB: held in one piece from
    // the start, and in huge pages where the kernel has them.
    m_data.reserve(std::min(contentLength > 0 ? size_t{contentLength} : kReservedBytes, m_limit));
    AdviseHugePages(m_data.data(), m_data.capacity());
    m_overLimit = false;
    return true;
}

bool DownloadTextProcessor::EndData() {
    return !m_overLimit;
}

bool DownloadTextProcessor::WriteData(const char* data, int32_t count) {
    if (count < 0 || (data == nullptr && count > 0)) {
        return false;
    }
    if (m_overLimit || static_cast<size_t>(count) > m_limit - m_data.size()) {
        m_overLimit = true;
        return false;
    }
    m_data.append(data, static_cast<size_t>(count));
    return true;
}

bool DownloadTextProcessor::GetTextData(std::string& out) {
    out.assign(m_data, ByteOrderMarkLength(m_data));
    return true;
}
