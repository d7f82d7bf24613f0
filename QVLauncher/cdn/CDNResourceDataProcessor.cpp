#include "QVLauncher/cdn/CDNResourceDataProcessor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "QVLauncher/cdn/LeftoverTemporaries.h"
#include "QVLauncher/cdn/UnpackPool.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

namespace {

// Files of fewer package bytes are gathered in memory and unpacked from
// there: no "<target>.t" is created, written, read back and deleted for them.
// Most files of a release are this small, and a temporary file for each was a
// large part of an install's time.
constexpr uint32_t kGatherLimit = 1024 * 1024;
// Files of this many package bytes and more keep what arrived of them
// ("<target>.t" and its record) and resume after an interruption: exactly
// those that are not gathered, as a record per small file would cost more
// than fetching it again saves.
constexpr uint32_t kResumeMinimum = kGatherLimit;
// Gathered files of fewer package bytes get a buffer of their own size from
// malloc, which hands the same memory round again for the next ones; larger
// ones take one of the pool's kept buffers, as fresh memory of that size is
// mapped anew and faulted in page by page. A kept buffer for every file,
// however small, left the heap with pages touched all over it: peak memory
// grew with the number of files in flight.
constexpr uint32_t kKeptBufferMinimum = 128 * 1024;
static_assert(UnpackPool::kBufferSize >= kGatherLimit, "a kept buffer holds any gathered file");

// A gathered file's buffer when its bytes are done with: one of the kept
// size goes back to the pool, a small file's own is freed.
void HandBack(UnpackPool* pool, std::vector<char>& buffer) {
    if (pool != nullptr && buffer.capacity() >= UnpackPool::kBufferSize) pool->ReturnBuffer(std::move(buffer));
    std::vector<char>().swap(buffer);
}

}  // namespace

CDNResourceDataProcessor::CDNResourceDataProcessor(const DownloadTaskInfo& task)
    : DownloadDataProcessor(task) {}

CDNResourceDataProcessor::~CDNResourceDataProcessor() {
    CollectUnpack();
    CloseFile();
}

void CDNResourceDataProcessor::SetRootFolder(const std::string& folder) { m_rootFolder = folder; }

void CDNResourceDataProcessor::SetExpectedContent(const ExpectedContent& expected) { m_install.expected = expected; }

void CDNResourceDataProcessor::SetBytesWrittenCallback(std::function<void(int64_t)> callback) {
    m_onBytesWritten = std::move(callback);
}

void CDNResourceDataProcessor::SetBytesKeptCallback(std::function<void(int64_t)> callback) {
    m_onBytesKept = std::move(callback);
}

void CDNResourceDataProcessor::SetCompletedCallback(std::function<void()> callback) {
    m_onCompleted = std::move(callback);
}

void CDNResourceDataProcessor::SetFileErrorCallback(std::function<void(int, const std::string&)> callback) {
    m_onFileError = std::move(callback);
}

std::string CDNResourceDataProcessor::GetTargetPath() const { return m_rootFolder + m_taskInfo.name; }

std::string CDNResourceDataProcessor::GetTemporaryPath() const { return GetTargetPath() + kDownloadSuffix; }

std::string CDNResourceDataProcessor::GetUnpackedPath() const { return GetTargetPath() + kUnpackSuffix; }

std::string CDNResourceDataProcessor::GetRecordPath() const { return GetTemporaryPath() + kKeptRecordSuffix; }

bool CDNResourceDataProcessor::GathersInMemory() const { return m_taskInfo.size > 0 && m_taskInfo.size < kGatherLimit; }

bool CDNResourceDataProcessor::IsResumable() const {
    return m_taskInfo.size >= kResumeMinimum && IsSafeRelativePath(m_taskInfo.name);
}

uint64_t CDNResourceDataProcessor::GetKeptBytes() {
    CollectUnpack();
    m_keptOnDisk = 0;
    if (m_state == State::Installed) return m_taskInfo.size;
    if (m_file || !IsResumable() || !Record().Matches(GetRecordPath())) return 0;
    struct stat st {};
    if (::stat(NativePath(GetTemporaryPath()).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    m_keptOnDisk = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), m_taskInfo.size);
    return m_keptOnDisk;
}

void CDNResourceDataProcessor::SetResumePoint(uint64_t count) {
    m_resumeFrom = m_state == State::Installed ? 0 : std::min(count, m_keptOnDisk);
    if (m_resumeFrom == 0) return;
    if (static_cast<int64_t>(m_resumeFrom) > m_maxWritten) {
        const int64_t kept = static_cast<int64_t>(m_resumeFrom) - m_maxWritten;
        m_maxWritten = static_cast<int64_t>(m_resumeFrom);
        if (m_onBytesKept) m_onBytesKept(kept);
    }
    if (m_resumeFrom < m_taskInfo.size) return;
    // Every byte is here: the file completes now, before any connection is
    // made for the rest of its segment. When it fails its check, the kept
    // bytes are gone and the attempt starts the file afresh.
    m_written = static_cast<int64_t>(m_resumeFrom);
    m_state = State::Keeping;
    Complete();
    if (m_state != State::Installed) m_resumeFrom = 0;
}

bool CDNResourceDataProcessor::Fail(int errorNumber, const std::string& path) {
    if (!m_reportedFileError && errorNumber != 0) {
        m_reportedFileError = true;
        if (m_onFileError) m_onFileError(errorNumber, path);
    }
    return false;
}

bool CDNResourceDataProcessor::CloseFile() {
    bool closed = true;
    // A close error means buffered data never reached the disk.
    if (m_file && !m_file.Close()) closed = Fail(errno, GetTemporaryPath());
    m_buffer.clear();
    return closed;
}

void CDNResourceDataProcessor::RemoveTemporaries() {
    // Also the record when the file is small now: one an earlier, larger
    // release of it left must not outlive it.
    for (const std::string& path : {GetTemporaryPath(), GetUnpackedPath(), GetRecordPath()}) {
        if (m_madeTemporaries || m_leftovers == nullptr || m_leftovers->MayExist(path))
            ::unlink(NativePath(path).c_str());
    }
    if (m_state == State::Keeping) m_state = State::Fresh;
}

bool CDNResourceDataProcessor::FlushBuffer() {
    if (m_buffer.empty()) return m_state != State::WriteFailed;
    if (m_state != State::WriteFailed && !WriteAll(m_file.Get(), m_buffer.data(), m_buffer.size())) {
        m_state = State::WriteFailed;
        Fail(errno, GetTemporaryPath());
    }
    m_buffer.clear();
    return m_state != State::WriteFailed;
}

bool CDNResourceDataProcessor::BeginData(uint32_t) {
    CollectUnpack();
    // Finished in an earlier attempt of the segment: nothing to redo.
    if (m_state == State::Installed) return true;
    // A file completed from its kept bytes that did not install has lost
    // them: it starts afresh.
    const uint64_t from = m_state == State::Spoiled ? 0 : m_resumeFrom;
    m_resumeFrom = 0;
    m_written = 0;
    m_reportedFileError = false;
    m_state = State::Idle;
    CloseFile();
    if (!IsSafeRelativePath(m_taskInfo.name)) return false;
    if (from == 0) {
        // What an earlier attempt or an interrupted run left goes first. The
        // installed file stays until a good stream replaces it.
        m_state = State::Fresh;
        RemoveTemporaries();
        return true;
    }
    // This attempt's bytes continue after the kept ones; only an unpacked
    // file an interrupted run left goes.
    ::unlink(NativePath(GetUnpackedPath()).c_str());
    m_written = static_cast<int64_t>(from);
    m_state = State::Keeping;
    return true;
}

void CDNResourceDataProcessor::Complete() {
    // True while the pool unpacks it; the outcome is collected later.
    m_state = Finish(true) ? State::Installed : State::Spoiled;
}

bool CDNResourceDataProcessor::OpenFile() {
    m_madeTemporaries = true;
    const std::string temporary = GetTemporaryPath();
    std::string folder;
    if (!GetFolderOfPath(temporary, folder)) return Fail(EINVAL, temporary);
    // A folder that cannot be made is named with its own reason (a read-only
    // disk), not as a missing folder at the open below.
    if (!FolderExists(folder) && !CreateFolderTree(folder + "/")) return Fail(errno, folder + "/");
    // Kept bytes are continued, cut back to what was trusted. A fresh start
    // writes the record before the first byte, so the bytes of "<target>.t"
    // are never taken for another release's; without it the file is simply
    // not resumed.
    const bool resuming = m_state == State::Keeping;
    if (!resuming && IsResumable() && Record().Write(GetRecordPath())) m_state = State::Keeping;
    const int flags = O_WRONLY | O_CLOEXEC | (resuming ? O_APPEND : O_CREAT | O_TRUNC);
    const int fd = ::open(NativePath(temporary).c_str(), flags, 0644);
    if (fd < 0) return Fail(errno, temporary);
    m_file.Reset(fd);
    if (resuming && ::ftruncate(fd, static_cast<off_t>(m_written)) != 0) return Fail(errno, temporary);
    m_buffer.reserve(kIoBlockSize);
    return true;
}

bool CDNResourceDataProcessor::WriteToDisk(const char* data, int32_t count) {
    if (!m_file && !OpenFile()) {
        m_state = State::WriteFailed;
        return false;
    }
    if (m_buffer.size() + static_cast<size_t>(count) > kIoBlockSize && !FlushBuffer()) return false;
    if (static_cast<size_t>(count) < kIoBlockSize) {
        m_buffer.insert(m_buffer.end(), data, data + count);
        return true;
    }
    if (WriteAll(m_file.Get(), data, static_cast<size_t>(count))) return true;
    m_state = State::WriteFailed;
    return Fail(errno, GetTemporaryPath());
}

bool CDNResourceDataProcessor::WriteData(const char* data, int32_t count) {
    if (m_state == State::Idle || m_state == State::WriteFailed || data == nullptr || count <= 0) return false;
    if (m_state == State::Installed || m_state == State::Spoiled) return m_state == State::Installed;
    if (!GathersInMemory()) {
        if (!WriteToDisk(data, count)) return false;
    } else {
        if (m_buffer.capacity() < m_taskInfo.size) {
            if (m_taskInfo.size < kKeptBufferMinimum) {
                m_buffer.reserve(m_taskInfo.size);
            } else {
                // Every kept buffer can hold any gathered file, so one
                // handed back is never given up for a larger one.
                if (m_buffer.capacity() == 0 && m_unpackPool != nullptr) m_buffer = m_unpackPool->TakeBuffer();
                m_buffer.reserve(UnpackPool::kBufferSize);
            }
        }
        m_buffer.insert(m_buffer.end(), data, data + count);
    }

    m_written += count;
    if (m_written > m_maxWritten) {
        const int64_t delta = m_written - m_maxWritten;
        m_maxWritten = m_written;
        if (m_onBytesWritten) m_onBytesWritten(delta);
    }
    // The piece is complete: it is finished now, whatever happens to the
    // rest of its segment.
    if (m_taskInfo.size > 0 && m_written >= static_cast<int64_t>(m_taskInfo.size)) Complete();
    return m_state != State::Spoiled;
}

bool CDNResourceDataProcessor::EndData() {
    if (m_state == State::Installed || m_state == State::Spoiled) {
        CollectUnpack();
        return m_state == State::Installed;
    }
    if (m_state == State::Idle) {
        CloseFile();
        return false;
    }
    const bool installed = Finish(false);
    m_state = State::Idle;
    return installed;
}

bool CDNResourceDataProcessor::Finish(bool early) {
    std::vector<char> bytes;
    const bool inMemory = GathersInMemory();
    if (inMemory) bytes.swap(m_buffer);
    const bool flushed = !m_file || FlushBuffer();
    const bool closed = CloseFile();
    m_buffer.shrink_to_fit();
    // What a failing disk holds cannot be trusted.
    if (!flushed || !closed || m_state == State::WriteFailed) {
        RemoveTemporaries();
        return false;
    }
    // A piece cut short cannot be a whole stream: no need to try it. Its
    // bytes stay for the next attempt or run when their record is there.
    if (m_written == 0 || (m_taskInfo.size > 0 && m_written < static_cast<int64_t>(m_taskInfo.size))) {
        if (m_state != State::Keeping || m_written == 0) RemoveTemporaries();
        return false;
    }

    // Unpacking removes "<target>.t" and its record, whatever it finds, and
    // may make "<target>.unz".
    m_madeTemporaries = true;
    // A file finished mid-segment is unpacked on the pool while the worker
    // receives what follows; at the end of an attempt there is nothing left
    // to overlap with.
    if (early && m_unpackPool != nullptr) {
        // The job owns the bytes and frees them when it is done; the future
        // only carries the outcome.
        auto job = std::make_shared<UnpackJob>();
        job->bytes = std::move(bytes);
        m_unpack = job->outcome.get_future();
        UnpackPool* const pool = m_unpackPool;
        auto run = [this, inMemory, job, pool] {
            InstallResult outcome = Unpack(true, inMemory ? &job->bytes : nullptr);
            // Handed back before the outcome: once that is set, the
            // processor may be gone.
            HandBack(pool, job->bytes);
            job->outcome.set_value(std::move(outcome));
        };
        // Without a thread of the pool it runs here; either way its outcome
        // is collected at EndData.
        if (!m_unpackPool->Submit(run, m_written)) run();
        return true;
    }
    const bool unpacked = ApplyUnpack(Unpack(early, inMemory ? &bytes : nullptr));
    HandBack(m_unpackPool, bytes);
    return unpacked;
}

InstallResult CDNResourceDataProcessor::Unpack(bool announce, const std::vector<char>* bytes) {
    InstallRequest request = m_install;
    request.target = GetTargetPath();
    StreamSource source;
    if (bytes != nullptr) {
        source.bytes = std::string_view(bytes->data(), bytes->size());
        // A gathered file has made nothing in its folder: the folder may not
        // be there yet.
        request.makeFolder = true;
    } else {
        source.path = GetTemporaryPath();
    }
    const InstallResult result = InstallStream(source, request);
    if (bytes == nullptr) {
        // Installed, or refused: either way these bytes and their record
        // are done with.
        ::unlink(NativePath(source.path).c_str());
        ::unlink(NativePath(GetRecordPath()).c_str());
    }
    if (result.status == InstallResult::Status::Damaged)
        LogLine("资源内容校验失败\t" + request.target + "\t" + result.reason);
    if (result.IsInstalled() && announce && m_onCompleted) m_onCompleted();
    return result;
}

bool CDNResourceDataProcessor::ApplyUnpack(const InstallResult& outcome) {
    // A damaged stream or other content is the server's fault; a file error is ours.
    if (outcome.status == InstallResult::Status::FileError) Fail(outcome.error, outcome.path);
    return outcome.IsInstalled();
}

void CDNResourceDataProcessor::CollectUnpack() {
    if (m_unpack.valid()) m_state = ApplyUnpack(m_unpack.get()) ? State::Installed : State::Spoiled;
}

bool CDNResourceDataProcessor::GetTextData(std::string& out) {
    CollectUnpack();
    if (m_file) return true;
    const std::string target = m_install.unpackOnly ? GetUnpackedPath() : GetTargetPath();
    if (!IsSafeRelativePath(m_taskInfo.name)) return true;
    // An unpacked launcher file that is gone would pack as an empty file.
    if (!FileExists(target)) return !m_install.unpackOnly;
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
