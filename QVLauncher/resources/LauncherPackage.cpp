/*
 * Implements the launcher package file: a flag byte followed by entries that each carry
 * length-prefixed name and data. Every writer takes the process-wide g_writeLock and opens the
 * file anew, so appends from several download workers never interleave. AppendEntryFrom writes a
 * header and then the data, either from memory or copied from a source descriptor, and truncates
 * the file back to its earlier end on any failure. ReadIndex accepts only a package whose flag has
 * been set to complete and whose entries exactly fill the file; ReadEntryData and ExtractEntry
 * then read by the offsets it found. The expected order is Start, the appends, then
 * WriteFlag(kFlagComplete).
 */
#include "QVLauncher/resources/LauncherPackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/Utility.h"

namespace {

// Launcher files finish on several download workers at once.
std::mutex g_writeLock;

// The data length field has four bytes, so a size up to UINT32_MAX still fits, and anything larger
// is refused.
constexpr uint64_t kMaxDataSize = UINT32_MAX;

// Little-endian, least significant byte first: 0x105 becomes 05 01 00 00.
void PutLength(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// The bytes are unsigned, so no sign extension can reach the upper bits.
uint32_t GetLength(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The caller must hold g_writeLock. Without O_TRUNC the entries after byte 0 survive, and on a new
// file this creates the one-byte package. The result of Close is checked too, so a write error
// reported only at close still fails.
bool WriteFlagLocked(const std::string& path, unsigned char flag) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        return false;
    }
    const bool written = ::pwrite(fd.Get(), &flag, 1, 0) == 1;
    return fd.Close() && written;
}

}  // namespace

LauncherPackage::LauncherPackage(std::string path) : m_path(NativePath(path)) {}

bool LauncherPackage::Start() const {
    std::lock_guard<std::mutex> lock(g_writeLock);
    // The old package is unlinked rather than truncated; a missing file is fine. Holding the lock
    // keeps any append from landing between the unlink and the recreate.
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT) {
        return false;
    }
    return WriteFlagLocked(m_path, kFlagAssembling);
}

bool LauncherPackage::Delete() const {
    std::lock_guard<std::mutex> lock(g_writeLock);
    return ::unlink(m_path.c_str()) == 0 || errno == ENOENT;
}

bool LauncherPackage::WriteFlag(unsigned char flag) const {
    std::lock_guard<std::mutex> lock(g_writeLock);
    return WriteFlagLocked(m_path, flag);
}

bool LauncherPackage::AppendEntry(const std::string& name, const std::string& data) const {
    // -1 as the source descriptor because the data is taken from memory.
    return AppendEntryFrom(name, data.size(), -1, &data);
}

bool LauncherPackage::AppendFileEntry(const std::string& name, const std::string& sourcePath) const {
    UniqueFd source(::open(NativePath(sourcePath).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // The size comes from a single fstat; non-regular files such as directories are refused.
    if (!source || ::fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    return AppendEntryFrom(name, static_cast<uint64_t>(info.st_size), source.Get(), nullptr);
}

// Example: name "bin/a.dll" (9 bytes) with 100 bytes of data writes a 17-byte header (4 + 9 + 4)
// and a 117-byte entry. Names and sizes are checked before the lock is taken.
bool LauncherPackage::AppendEntryFrom(const std::string& name, uint64_t dataSize, int sourceFd,
                                      const std::string* data) const {
    if (!IsSafeRelativePath(name) || name.size() > kMaxNameLength || dataSize > kMaxDataSize) {
        return false;
    }
    std::string header;
    header.reserve(8 + name.size());
    PutLength(header, static_cast<uint32_t>(name.size()));
    header += name;
    PutLength(header, static_cast<uint32_t>(dataSize));

    std::lock_guard<std::mutex> lock(g_writeLock);
    UniqueFd fd(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    struct stat info {};
    if (!fd || ::fstat(fd.Get(), &info) != 0) {
        return false;
    }
    // The end before this entry, so any failure can cut the file back to it.
    const off_t endBefore = info.st_size;

    bool ok = WriteAll(fd.Get(), header.data(), header.size());
    if (ok && data != nullptr) {
        ok = WriteAll(fd.Get(), data->data(), data->size());
    } else if (ok) {
        std::string block(kIoBlockSize, '\0');
        uint64_t copied = 0;
        while (ok && copied < dataSize) {
            const uint64_t left = dataSize - copied;
            const size_t count = left < kIoBlockSize ? static_cast<size_t>(left) : kIoBlockSize;
            // A source that shrank since it was measured fails the entry.
            ok = ReadExactAt(sourceFd, block.data(), count, copied) && WriteAll(fd.Get(), block.data(), count);
            copied += count;
        }
    }
    if (!ok) {
        // Leave the package as it was rather than with half an entry.
        const int truncated = ::ftruncate(fd.Get(), endBefore);
        (void)truncated;
        return false;
    }
    if (!fd.Close()) {
        // The descriptor is closed by now, so the truncation goes by path.
        const int truncated = ::truncate(m_path.c_str(), endBefore);
        (void)truncated;
        return false;
    }
    return true;
}

bool LauncherPackage::ReadIndex(std::vector<Entry>& entries) const {
    // Cleared first, so any failure leaves `entries` empty; only a fully valid walk fills it.
    entries.clear();
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    unsigned char flag = 0;
    if (fileSize < 1 || !ReadExactAt(fd.Get(), reinterpret_cast<char*>(&flag), 1, 0) ||
        flag != kFlagComplete) {
        return false;
    }

    std::vector<Entry> found;
    uint64_t position = 1;
    unsigned char length[4];
    // The entries must end exactly at the end of the file. Example: the flag plus name "a" with 2
    // data bytes gives a 12-byte file; position goes 1, 5, 6, 10 (dataOffset), then 12, which ends
    // the loop. A package holding only the flag answers true with no entries.
    while (position < fileSize) {
        if (fileSize - position < 4 ||
            !ReadExactAt(fd.Get(), reinterpret_cast<char*>(length), 4, position)) {
            return false;
        }
        position += 4;
        const uint32_t nameLength = GetLength(length);
        // The name and the data length that follows it must both be there.
        if (nameLength > kMaxNameLength || fileSize - position < uint64_t{nameLength} + 4) {
            return false;
        }
        Entry entry;
        entry.name.resize(nameLength);
        if (!ReadExactAt(fd.Get(), entry.name.data(), nameLength, position) ||
            !IsSafeRelativePath(entry.name)) {
            return false;
        }
        position += nameLength;
        if (!ReadExactAt(fd.Get(), reinterpret_cast<char*>(length), 4, position)) {
            return false;
        }
        position += 4;
        entry.dataSize = GetLength(length);
        entry.dataOffset = position;
        if (fileSize - position < entry.dataSize) {
            return false;
        }
        position += entry.dataSize;
        found.push_back(std::move(entry));
    }
    entries = std::move(found);
    return true;
}

bool LauncherPackage::ReadEntryData(const Entry& entry, std::string& data) const {
    UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    // `data` is replaced only once every byte has been read.
    std::string bytes(entry.dataSize, '\0');
    if (!ReadExactAt(fd.Get(), bytes.data(), bytes.size(), entry.dataOffset)) {
        return false;
    }
    data = std::move(bytes);
    return true;
}

bool LauncherPackage::ExtractEntry(const Entry& entry, const std::string& targetPath) const {
    UniqueFd package(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!package) {
        return false;
    }
    const std::string target = NativePath(targetPath);
    std::string folder;
    if (GetFolderOfPath(target, folder)) {
        CreateFolderTree(folder + "/");
    }
    // The data goes to a side file first, so a failed copy leaves the file
    // that was there untouched.
    const std::string partial = target + ".part";
    UniqueFd out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) {
        return false;
    }
    std::string block(kIoBlockSize, '\0');
    uint64_t position = entry.dataOffset;
    uint64_t left = entry.dataSize;
    bool ok = true;
    while (ok && left > 0) {
        const size_t count = left < kIoBlockSize ? static_cast<size_t>(left) : kIoBlockSize;
        ok = ReadExactAt(package.Get(), block.data(), count, position) &&
             WriteAll(out.Get(), block.data(), count);
        position += count;
        left -= count;
    }
    // Close comes first so the side file is always closed, whatever happened in the copy, before
    // rename or unlink.
    ok = out.Close() && ok;
    // rename replaces an existing target in one step; on failure the side file is removed.
    if (!ok || std::rename(partial.c_str(), target.c_str()) != 0) {
        ::unlink(partial.c_str());
        return false;
    }
    return true;
}
