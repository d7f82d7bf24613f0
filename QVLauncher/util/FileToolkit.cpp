/*
 * Implements the owned descriptor, complete writes, exact positional reads and atomic whole-file
 * replacement. The byte overload of ReplaceFileAtomically wraps its string as a one-piece
 * producer. The producer form writes through a sink into "<path>.new", then flushes, closes,
 * renames and syncs the folder, in that order.
 */
#include "QVLauncher/util/FileToolkit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

void UniqueFd::Reset(int fd) {
    // Resetting to the descriptor already owned keeps it open instead of closing what would then
    // be owned.
    if (m_fd >= 0 && m_fd != fd) {
        // Saving errno lets a Reset during error handling keep the caller's cause.
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    m_fd = fd;
}

bool UniqueFd::Close() {
    const int fd = Release();
    // Owning nothing counts as a successful close.
    return fd < 0 || ::close(fd) == 0;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        // A short write continues from where it stopped: 10 bytes with a write of 4 leaves 6 for
        // the next call.
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadExactAt(int fd, void* data, size_t size, uint64_t offset) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            // errno 0 tells the caller the file ended, rather than a read failing.
            errno = 0;
            return false;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

namespace {

// Flushes the folder holding `path`, so the rename itself survives a crash.
void SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "a.txt" gives ".", "/a" gives "/", "x/y/a" gives "x/y".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.Get());
}

}  // namespace

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes) {
    return ReplaceFileAtomically(path, [&bytes](const ContentSink& sink) { return sink(bytes); });
}

bool ReplaceFileAtomically(const std::string& path, const std::function<bool(const ContentSink&)>& produce) {
    const std::string temporary = path + ".new";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    bool written = true;
    const bool produced = produce([&](std::string_view piece) {
        // After one failed write, later pieces are skipped and the sink keeps answering false, so
        // produce can stop.
        return written = written && WriteAll(fd.Get(), piece.data(), piece.size());
    });
    bool ok = written && produced && ::fsync(fd.Get()) == 0;
    // A close can report write errors the writes did not.
    if (!fd.Close()) ok = false;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) {
        // The new content is in place, so this is a success even if the
        // folder flush fails: false must mean the target is as it was.
        SyncFolderOf(path);
        return true;
    }
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return false;
}
