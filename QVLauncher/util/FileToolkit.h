// The small file toolkit every file-writing part of the launcher and its
// tools shares: an owned descriptor, a complete write, an exact positional
// read and an atomic replacement of a whole file. POSIX descriptors only; no
// locking (callers that share a file serialise themselves). Every function
// keeps errno of the failing call, so a caller can name the cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The size of one read or write of bulk data: copies, downloads, unpacking,
// saved records. Large enough that system calls cost little (writing 1 GiB
// in 256 KiB pieces takes a twentieth of the time of 1 KiB pieces), small
// enough for buffers to stay in the cache.
inline constexpr size_t kIoBlockSize = 256 * 1024;

// Owns one open descriptor and closes it when it goes; -1 owns nothing.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Gives the descriptor up without closing it.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the owned descriptor (if any) and takes `fd`.
    void Reset(int fd = -1);
    // Closes now and tells whether the close succeeded: some file systems
    // report write errors only here. Owns nothing afterwards.
    bool Close();

private:
    int m_fd = -1;
};

// Writes all `size` bytes, retrying after signals and short writes. False on
// an error, with errno of the failing write.
bool WriteAll(int fd, const void* data, size_t size);

// Reads exactly `size` bytes at `offset` (pread; the file position does not
// move). False when the file ends first (errno is 0 then) or on an error
// (errno of the failing read).
bool ReadExactAt(int fd, void* data, size_t size, uint64_t offset);

// Replaces the file at `path` (native) with `bytes` so that a crash leaves the
// old content or the new, never a mix: the bytes go to `path + ".new"` (a fixed
// name, so a later run can find and remove a leftover), which is flushed to
// disk, renamed over `path`, and the folder is flushed (best effort: once the
// rename is done the call succeeds). On failure the ".new" file is removed,
// `path` is as it was, and errno tells the reason.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes);
// The same with the content made piece by piece: `produce` hands each piece,
// in order, to the sink it is given (false from the sink: the write failed,
// stop) and answers false when it gave up. A large file is written without
// its whole content in memory.
using ContentSink = std::function<bool(std::string_view piece)>;
bool ReplaceFileAtomically(const std::string& path, const std::function<bool(const ContentSink&)>& produce);
