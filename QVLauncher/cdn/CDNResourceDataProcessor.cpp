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

constexpr size_t kWriteBufferSize = 256 * 1024;
// Files of fewer package bytes are gathered in memory and unpacked from
// there: no "<target>.t" is created, written, read back and deleted for them.
// Most files of a release are this small, and a temporary file for each was a
// large part of an install's time. They have no record either and are
// fetched whole again after an interruption. Larger files go through
// "<target>.t" and its record, and resume.
constexpr uint32_t kResumeMinimum = 1024 * 1024;
// Gathered files of fewer package bytes get a buffer of their own size from
// malloc, which hands the same memory round again for the next ones; larger
// ones take one of the pool's kept 1 MiB buffers, as fresh memory of that
// size is mapped anew and faulted in page by page. A 1 MiB buffer for every
// file, however small, left the heap with pages touched all over it: peak
// memory grew with the number of files in flight.
constexpr uint32_t kKeptBufferMinimum = 128 * 1024;

// A gathered file's buffer when its bytes are done with: one of the kept
// size goes back to the pool, a small file's own is freed.
void HandBack(UnpackPool* pool, std::vector<char>& buffer) {
    if (pool != nullptr && buffer.capacity() >= kResumeMinimum) pool->ReturnBuffer(std::move(buffer));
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

void CDNResourceDataProcessor::SetExpectedContent(const ExpectedContent& expected) {
    m_expectedContent = expected;
}

void CDNResourceDataProcessor::SetBytesWrittenCallback(std::function<void(int64_t)> callback) {
    m_onBytesWritten = std::move(callback);
}

std::string CDNResourceDataProcessor::GetTargetPath() const { return m_rootFolder + m_taskInfo.name; }

std::string CDNResourceDataProcessor::GetTemporaryPath() const { return GetTargetPath() + kDownloadSuffix; }

std::string CDNResourceDataProcessor::GetUnpackedPath() const { return GetTargetPath() + kUnpackSuffix; }

std::string CDNResourceDataProcessor::GetRecordPath() const { return GetTemporaryPath() + kKeptRecordSuffix; }

std::string CDNResourceDataProcessor::RecordText() const {
    return "key=" + m_taskInfo.name + "\nversion=" + m_taskInfo.extra + "\noffset=" +
           std::to_string(m_taskInfo.offset) + "\nsize=" + std::to_string(m_taskInfo.size) +
           "\nsha256=" + m_expectedContent.sha256 + "\n";
}

bool CDNResourceDataProcessor::IsResumable() const {
    return m_taskInfo.size >= kResumeMinimum && IsSafeRelativePath(m_taskInfo.name);
}

void CDNResourceDataProcessor::SetBytesKeptCallback(std::function<void(int64_t)> callback) {
    m_onBytesKept = std::move(callback);
}

uint64_t CDNResourceDataProcessor::GetKeptBytes() {
    CollectUnpack();
    m_keptOnDisk = 0;
    if (m_finishedOk) return m_taskInfo.size;
    if (m_file || !IsResumable()) return 0;
    std::string record;
    if (!ReadFileBytes(GetRecordPath(), record) || record != RecordText()) return 0;
    struct stat st {};
    if (::stat(NativePath(GetTemporaryPath()).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    m_keptOnDisk = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), m_taskInfo.size);
    return m_keptOnDisk;
}

void CDNResourceDataProcessor::SetResumePoint(uint64_t count) {
    m_resumeFrom = m_finishedOk ? 0 : std::min(count, m_keptOnDisk);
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
    m_keepable = true;
    m_writeFailed = false;
    if (!Complete()) m_resumeFrom = 0;
}

void CDNResourceDataProcessor::SetKeepUnpacked(bool keep) { m_keepUnpacked = keep; }

void CDNResourceDataProcessor::SetCompletedCallback(std::function<void()> callback) {
    m_onCompleted = std::move(callback);
}

void CDNResourceDataProcessor::SetFileErrorCallback(std::function<void(int, const std::string&)> callback) {
    m_onFileError = std::move(callback);
}

bool CDNResourceDataProcessor::Fail(int errorNumber, const std::string& path) {
    if (m_errorNumber == 0 && errorNumber != 0) {
        m_errorNumber = errorNumber;
        m_errorPath = path;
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
    m_keepable = false;
}

bool CDNResourceDataProcessor::FlushBuffer() {
    if (m_buffer.empty()) return !m_writeFailed;
    if (!m_writeFailed && !WriteAll(m_file.Get(), m_buffer.data(), m_buffer.size())) {
        m_writeFailed = true;
        Fail(errno, GetTemporaryPath());
    }
    m_buffer.clear();
    return !m_writeFailed;
}

bool CDNResourceDataProcessor::BeginData(uint32_t contentLength) {
    CollectUnpack();
    if (m_finishedOk) {
        // Finished in an earlier attempt of the segment: nothing to redo.
        m_begun = true;
        return true;
    }
    // A file completed from its kept bytes that did not unpack well has lost
    // them: it starts afresh.
    const uint64_t from = m_finished ? 0 : m_resumeFrom;
    m_resumeFrom = 0;
    m_finished = false;
    m_expectedLength = contentLength;
    m_written = 0;
    m_begun = false;
    m_opened = false;
    m_resuming = false;
    m_keepable = false;
    m_writeFailed = false;
    m_errorNumber = 0;
    m_errorPath.clear();
    CloseFile();
    m_inMemory = m_taskInfo.size > 0 && m_taskInfo.size < kResumeMinimum;
    if (!IsSafeRelativePath(m_taskInfo.name)) return false;
    m_begun = true;
    if (from == 0) {
        // What an earlier attempt or an interrupted run left goes first. The
        // installed file stays until a good stream replaces it.
        RemoveTemporaries();
        return true;
    }
    // This attempt's bytes continue after the kept ones; only an unpacked
    // file an interrupted run left goes.
    ::unlink(NativePath(GetUnpackedPath()).c_str());
    m_written = static_cast<int64_t>(from);
    m_resuming = true;
    m_keepable = true;
    return true;
}

bool CDNResourceDataProcessor::Complete() {
    m_finished = true;
    m_finishedOk = Finish(true);  // true while the pool unpacks it
    return m_finishedOk;
}

bool CDNResourceDataProcessor::OpenFile() {
    m_madeTemporaries = true;
    const std::string temporary = GetTemporaryPath();
    std::string folder;
    if (!GetFolderOfPath(temporary, folder)) return Fail(EINVAL, temporary);
    // A folder that cannot be made is named with its own reason (a read-only
    // disk), not as a missing folder at the open below.
    if (!FolderExists(folder) && !CreateFolderTree(folder + "/")) return Fail(errno, folder + "/");
    // The record comes before the first byte, so the bytes of "<target>.t"
    // are never taken for another release's. It is not synced: after a
    // crash a damaged record only means a fresh start, and damaged kept
    // bytes fail the check of the whole stream. Without it the file simply
    // is not resumed.
    if (!m_opened && !m_resuming && IsResumable()) m_keepable = WriteFileBytes(GetRecordPath(), RecordText());
    // Kept bytes are continued (cut back to what was trusted); a piece that
    // arrives again after it was complete (a whole-resource body) is
    // appended to what it wrote.
    int flags = O_WRONLY | O_CLOEXEC;
    if (m_resuming && !m_opened)
        flags |= O_APPEND;
    else
        flags |= O_CREAT | (m_opened ? O_APPEND : O_TRUNC);
    const int fd = ::open(NativePath(temporary).c_str(), flags, 0644);
    if (fd < 0) return Fail(errno, temporary);
    m_file.Reset(fd);
    if (m_resuming && !m_opened && ::ftruncate(fd, static_cast<off_t>(m_written)) != 0) return Fail(errno, temporary);
    m_opened = true;
    m_buffer.reserve(kWriteBufferSize);
    return true;
}

bool CDNResourceDataProcessor::WriteData(const char* data, int32_t count) {
    if (!m_begun || m_writeFailed || data == nullptr || count <= 0) return false;
    if (m_finished) return m_finishedOk;
    if (m_inMemory) {
        if (m_buffer.capacity() < m_taskInfo.size) {
            if (m_taskInfo.size < kKeptBufferMinimum) {
                m_buffer.reserve(m_taskInfo.size);
            } else {
                // Every kept buffer can hold any gathered file, so one
                // handed back is never given up for a larger one.
                if (m_buffer.capacity() == 0 && m_unpackPool != nullptr) m_buffer = m_unpackPool->TakeBuffer();
                m_buffer.reserve(kResumeMinimum);
            }
        }
        m_buffer.insert(m_buffer.end(), data, data + count);
    } else if (!m_file && !OpenFile()) {
        m_writeFailed = true;
        return false;
    } else if (m_buffer.size() + static_cast<size_t>(count) > kWriteBufferSize && !FlushBuffer()) {
        return false;
    } else if (static_cast<size_t>(count) >= kWriteBufferSize) {
        if (!WriteAll(m_file.Get(), data, static_cast<size_t>(count))) {
            m_writeFailed = true;
            return Fail(errno, GetTemporaryPath());
        }
    } else {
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
    if (m_taskInfo.size > 0 && m_written >= static_cast<int64_t>(m_taskInfo.size)) return Complete();
    return true;
}

bool CDNResourceDataProcessor::EndData() {
    const bool begun = m_begun;
    m_begun = false;
    if (m_finished) {
        CollectUnpack();
        return m_finishedOk;
    }
    if (!begun) {
        CloseFile();
        return false;
    }
    return Finish(false);
}

bool CDNResourceDataProcessor::Finish(bool early) {
    std::vector<char> bytes;
    if (m_inMemory) bytes.swap(m_buffer);
    const bool flushed = !m_file || FlushBuffer();
    const bool closed = CloseFile();
    m_buffer.shrink_to_fit();
    // What a failing disk holds cannot be trusted.
    if (!flushed || !closed || m_writeFailed) {
        RemoveTemporaries();
        return false;
    }
    // A piece cut short cannot be a whole stream: no need to try it. Its
    // bytes stay for the next attempt or run when their record is there.
    if (m_written == 0 || (m_taskInfo.size > 0 && m_written < static_cast<int64_t>(m_taskInfo.size))) {
        if (!m_keepable || m_written == 0) RemoveTemporaries();
        return false;
    }

    // A file finished mid-segment is unpacked on the pool while the worker
    // receives what follows; at the end of an attempt there is nothing left
    // to overlap with.
    const bool inMemory = m_inMemory;
    // Unpacking removes "<target>.t" and its record, whatever it finds, and
    // makes "<target>.unz".
    m_keepable = false;
    m_madeTemporaries = true;
    if (early && m_unpackPool != nullptr) {
        // The job owns the bytes and frees them when it is done; the future
        // only carries the outcome.
        auto job = std::make_shared<UnpackJob>();
        job->bytes = std::move(bytes);
        m_unpack = job->outcome.get_future();
        UnpackPool* const pool = m_unpackPool;
        auto run = [this, inMemory, job, pool] {
            UnpackOutcome outcome = Unpack(true, inMemory ? &job->bytes : nullptr);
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

CDNResourceDataProcessor::UnpackOutcome CDNResourceDataProcessor::Unpack(bool announce,
                                                                         const std::vector<char>* bytes) {
    UnpackOutcome outcome;
    const std::string temporary = GetTemporaryPath();
    const std::string unpacked = GetUnpackedPath();
    int error = 0;
    std::string failure;
    // A gathered file that unpacks whole to its listed content is written
    // straight into place, without a named copy to rename.
    // A file error names the file that could not be written: the target
    // itself when it was being written in place.
    bool inPlace = false;
    std::string failedPath = unpacked;
    auto unpackBytes = [&] {
        failedPath = unpacked;
        if (!m_keepUnpacked) {
            const InstallResult result =
                GunzipBytesIntoPlace(GetTargetPath(), bytes->data(), bytes->size(), &error, m_expectedContent);
            if (result != InstallResult::NotHere) {
                inPlace = result == InstallResult::Installed;
                if (!inPlace) failedPath = GetTargetPath();
                return inPlace;
            }
        }
        return GunzipBytesToFile(unpacked, bytes->data(), bytes->size(), &error, &m_expectedContent, &failure);
    };
    bool unpackedWell = bytes != nullptr ? unpackBytes()
                                         : GunzipToFile(unpacked, temporary, &error, &m_expectedContent, &failure);
    // A small file has made no temporary file, so its folder may not be
    // there yet: it is made when the unpacked copy cannot be created without
    // it, and named with its own reason when it cannot be made. Another file
    // of the same new folder may have made it since this one looked, so the
    // copy is tried again whenever the folder is there now.
    if (!unpackedWell && bytes != nullptr && (error == ENOENT || error == ENOTDIR)) {
        std::string folder;
        if (GetFolderOfPath(unpacked, folder)) {
            if (!CreateFolderTree(folder + "/")) {
                outcome.error = errno;
                outcome.path = folder + "/";
                return outcome;
            }
            error = 0;
            unpackedWell = unpackBytes();
        }
    }
    if (bytes == nullptr) {
        // Whole and checked, or damaged: either way these bytes and their
        // record are done with.
        ::unlink(NativePath(temporary).c_str());
        ::unlink(NativePath(GetRecordPath()).c_str());
    }
    if (!unpackedWell) {
        if (!failure.empty()) LogLine("资源内容校验失败\t" + GetTargetPath() + "\t" + failure);
        // A damaged stream or other content is the server's fault; a file error is ours.
        if (error != EILSEQ) {
            outcome.error = error;
            outcome.path = failedPath;
        }
        return outcome;
    }
    if (!m_keepUnpacked && !inPlace &&
        ::rename(NativePath(unpacked).c_str(), NativePath(GetTargetPath()).c_str()) != 0) {
        outcome.error = errno;
        outcome.path = GetTargetPath();
        ::unlink(NativePath(unpacked).c_str());
        return outcome;
    }
    outcome.ok = true;
    if (announce && m_onCompleted) m_onCompleted();
    return outcome;
}

bool CDNResourceDataProcessor::ApplyUnpack(const UnpackOutcome& outcome) {
    if (!outcome.ok && outcome.error != 0) Fail(outcome.error, outcome.path);
    return outcome.ok;
}

void CDNResourceDataProcessor::CollectUnpack() {
    if (m_unpack.valid()) m_finishedOk = ApplyUnpack(m_unpack.get());
}

bool CDNResourceDataProcessor::GetTextData(std::string& out) {
    CollectUnpack();
    if (m_file) return true;
    const std::string target = m_keepUnpacked ? GetUnpackedPath() : GetTargetPath();
    if (!IsSafeRelativePath(m_taskInfo.name)) return true;
    // An unpacked launcher file that is gone would pack as an empty file.
    if (!FileExists(target)) return !m_keepUnpacked;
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
