#include "QVLauncher/cdn/CDNResourceDataProcessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/Utility.h"

namespace {

constexpr size_t kWriteBufferSize = 256 * 1024;

}  // namespace

CDNResourceDataProcessor::CDNResourceDataProcessor(const DownloadTaskInfo& task)
    : DownloadDataProcessor(task) {}

CDNResourceDataProcessor::~CDNResourceDataProcessor() { CloseFile(); }

void CDNResourceDataProcessor::SetRootFolder(const std::string& folder) { m_rootFolder = folder; }

void CDNResourceDataProcessor::SetExpectedContent(const ExpectedContent& expected) {
    m_expectedContent = expected;
}

void CDNResourceDataProcessor::SetBytesWrittenCallback(std::function<void(int64_t)> callback) {
    m_onBytesWritten = std::move(callback);
}

std::string CDNResourceDataProcessor::GetTargetPath() const { return m_rootFolder + m_taskInfo.name; }

std::string CDNResourceDataProcessor::GetTemporaryPath() const { return GetTargetPath() + ".t"; }

void CDNResourceDataProcessor::CloseFile() {
    m_file.Reset();
    m_buffer.clear();
}

bool CDNResourceDataProcessor::FlushBuffer() {
    if (m_buffer.empty()) return !m_writeFailed;
    if (!m_writeFailed && !WriteAll(m_file.Get(), m_buffer.data(), m_buffer.size())) m_writeFailed = true;
    m_buffer.clear();
    return !m_writeFailed;
}

bool CDNResourceDataProcessor::BeginData(uint32_t contentLength) {
    m_expectedLength = contentLength;
    m_written = 0;
    if (m_file) return false;
    if (!IsSafeRelativePath(m_taskInfo.name)) return false;

    const std::string temporary = GetTemporaryPath();
    std::string folder;
    if (!GetFolderOfPath(temporary, folder)) return false;
    if (!FolderExists(folder)) CreateFolderTree(folder + "/");

    // The installed file stays until a good stream replaces it (GunzipFile
    // renames the new content over it), so a failed download loses nothing.
    DeleteFileIfExists(temporary);

    int fd = ::open(NativePath(temporary).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    m_file.Reset(fd);
    m_writeFailed = false;
    m_buffer.clear();
    m_buffer.reserve(kWriteBufferSize);
    return true;
}

bool CDNResourceDataProcessor::WriteData(const char* data, int32_t count) {
    if (!m_file || data == nullptr || count <= 0) return false;
    if (m_buffer.size() + static_cast<size_t>(count) > kWriteBufferSize && !FlushBuffer()) return false;
    if (static_cast<size_t>(count) >= kWriteBufferSize) {
        if (!WriteAll(m_file.Get(), data, static_cast<size_t>(count))) {
            m_writeFailed = true;
            return false;
        }
    } else {
        m_buffer.insert(m_buffer.end(), data, data + count);
    }

    m_written += count;
    if (m_written > m_maxWritten) {
        const int64_t delta = static_cast<int64_t>(m_written) - m_maxWritten;
        m_maxWritten = m_written;
        if (m_onBytesWritten) m_onBytesWritten(delta);
    }
    return true;
}

bool CDNResourceDataProcessor::EndData() {
    int64_t length = 0;
    if (m_file) {
        const bool flushed = FlushBuffer();
        struct stat st {};
        if (flushed && ::fstat(m_file.Get(), &st) == 0) length = st.st_size;
        // A close error means buffered data never reached the disk.
        if (!m_file.Close()) length = 0;
        m_buffer.clear();
        m_buffer.shrink_to_fit();
        if (!flushed) return false;
    }
    if (length == 0) return false;

    const std::string temporary = GetTemporaryPath();
    std::string failure;
    if (!GunzipFile(GetTargetPath(), temporary, &m_expectedContent, &failure)) {
        if (!failure.empty()) LogLine("资源内容校验失败\t" + GetTargetPath() + "\t" + failure);
        return false;
    }
    DeleteFileIfExists(temporary);
    return true;
}

bool CDNResourceDataProcessor::GetTextData(std::string& out) {
    if (m_file) return true;
    const std::string target = GetTargetPath();
    if (!IsSafeRelativePath(m_taskInfo.name) || !FileExists(target)) return true;
    std::string bytes;
    if (!ReadFileBytes(target, bytes)) return false;
    if (bytes.empty()) return true;
    try {
        if (out.size() < bytes.size()) out.resize(bytes.size());
    } catch (...) {
        return false;
    }
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return true;
}
