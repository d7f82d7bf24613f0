// Files: existence, whole-file reads and writes, folders and the embedded
// file version.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/FileVersionResource.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

namespace {

std::mutex& FolderTreeMutex() {
    static std::mutex mutex;
    return mutex;
}

bool ReadAll(int fd, std::string& bytes) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    // Read straight into the text, sized from the file (one byte more, to
    // see its end without growing); a file that grows meanwhile is still
    // read to its end. The record of a big release is several MiB.
    std::string data;
    const size_t expected = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536;
    data.reserve(expected);
    AdviseHugePages(data.data(), data.capacity());
    data.resize(expected);
    size_t size = 0;
    for (;;) {
        if (size == data.size()) data.resize(data.size() * 2);
        const ssize_t n = read(fd, data.data() + size, data.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        size += static_cast<size_t>(n);
    }
    data.resize(size);
    bytes = std::move(data);
    return true;
}

bool WriteWholeFile(const std::string& path, const char* data, size_t size) {
    if (path.empty()) return false;
    const std::string native = NativePath(path);
    std::string folder;
    if (GetFolderOfPath(native, folder) && !folder.empty() && !FolderExists(folder)) CreateFolderTree(folder);
    UniqueFd fd(open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    if (!WriteAll(fd.Get(), data, size)) return false;
    return fd.Close();
}

// Finds the version record through the section table of an ELF file; only
// the header, the table and the section names are read.
// 1: found, 0: not present, -1: malformed tables.
template <typename Ehdr, typename Shdr>
int FindVersionRecord(int fd, uint64_t fileSize, EmbeddedFileVersion& record) {
    Ehdr header;
    if (!ReadExactAt(fd, &header, sizeof header, 0)) return -1;
    if (header.e_shoff == 0 || header.e_shnum == 0) return 0;
    if (header.e_shentsize != sizeof(Shdr) || header.e_shstrndx >= header.e_shnum) return -1;
    if (uint64_t(header.e_shoff) + uint64_t(header.e_shnum) * sizeof(Shdr) > fileSize) return -1;
    std::vector<Shdr> sections(header.e_shnum);
    if (!ReadExactAt(fd, sections.data(), sections.size() * sizeof(Shdr), header.e_shoff)) return -1;
    const Shdr& names = sections[header.e_shstrndx];
    if (uint64_t(names.sh_offset) + names.sh_size > fileSize) return -1;
    std::string nameTable(names.sh_size, '\0');
    if (!ReadExactAt(fd, nameTable.data(), nameTable.size(), names.sh_offset)) return -1;
    const std::string_view table(nameTable);
    for (const Shdr& section : sections) {
        if (section.sh_name >= table.size()) continue;
        const std::string_view rest = table.substr(section.sh_name);
        if (rest.substr(0, rest.find('\0')) != QV_FILE_VERSION_SECTION) continue;
        if (section.sh_type == SHT_NOBITS || section.sh_size < sizeof record ||
            uint64_t(section.sh_offset) + sizeof record > fileSize)
            return -1;
        if (!ReadExactAt(fd, &record, sizeof record, section.sh_offset)) return -1;
        return std::memcmp(record.magic, "QVFVER1", 8) == 0 ? 1 : -1;
    }
    return 0;
}

}  // namespace

std::string NativePath(const std::string& path) { return BackslashesToSlashes(path); }

namespace {

// Whether the mode bits alone grant this process reading: the owner's bits
// for its owner, else read for group and others alike (whichever applies).
bool ReadableByMode(const struct stat& st) {
    // The launcher never changes its user: asked once, not once per file.
    static const uid_t self = geteuid();
    if (st.st_uid == self) return (st.st_mode & S_IRUSR) != 0;
    return (st.st_mode & S_IRGRP) != 0 && (st.st_mode & S_IROTH) != 0;
}

}  // namespace

bool FileExistsWithSize(const std::string& path, int64_t& size) {
    if (path.empty()) return false;
    // One stat per file: a start checks every installed file, 100,000 of
    // them in a big release, and opening each cost three system calls. Only
    // a file whose mode bits do not settle it (another owner, a group) is
    // opened, so "can be read" means what the kernel says. O_NONBLOCK keeps
    // a FIFO from blocking the open; O_NOCTTY keeps a terminal from becoming
    // ours.
    const std::string native = NativePath(path);
    struct stat st;
    if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!ReadableByMode(st)) {
        UniqueFd fd(open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd) return false;
    }
    size = static_cast<int64_t>(st.st_size);
    return true;
}

bool FileExistsWithSizeAt(int folder, std::string_view relative, std::string& scratch, int64_t& size) {
    if (relative.empty()) return false;
    scratch.assign(relative);
    std::replace(scratch.begin(), scratch.end(), '\\', '/');
    struct stat st;
    if (fstatat(folder, scratch.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!ReadableByMode(st)) {
        UniqueFd fd(openat(folder, scratch.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!fd) return false;
    }
    size = static_cast<int64_t>(st.st_size);
    return true;
}

bool FileExists(const std::string& path) {
    int64_t size = 0;
    return FileExistsWithSize(path, size);
}

bool FolderExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st;
    return stat(NativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFileIfExists(const std::string& path) {
    if (!FileExists(path)) return false;
    unlink(NativePath(path).c_str());
    return true;
}

bool CreateFolderTree(const std::string& path) {
    std::lock_guard<std::mutex> lock(FolderTreeMutex());
    std::string native = NativePath(path);
    if (native.empty()) {
        errno = ENOENT;
        return false;
    }
    if (native.back() != '/') native.push_back('/');
    int failure = 0;
    for (size_t i = 1; i < native.size(); ++i) {
        if (native[i] != '/' || native[i - 1] == '/') continue;
        const std::string prefix = native.substr(0, i);
        // A file in the way of a folder says EEXIST; ENOTDIR names it better.
        if (!FolderExists(prefix) && mkdir(prefix.c_str(), 0755) != 0 && failure == 0)
            failure = errno == EEXIST ? ENOTDIR : errno;
    }
    if (FolderExists(native)) return true;
    errno = failure != 0 ? failure : ENOENT;
    return false;
}

bool IsFolderWritable(const std::string& folder) {
    CreateFolderTree(folder);
    if (!FolderExists(folder)) return false;
    const std::string probe = NativePath(folder) + kWritableProbeFileName;
    UniqueFd fd(open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    const bool written = WriteAll(fd.Get(), "1", 1);
    const bool closed = fd.Close();
    DeleteFileIfExists(probe);
    return written && closed;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
    if (!FileExists(path)) return false;
    UniqueFd fd(open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    return fd && ReadAll(fd.Get(), bytes);
}

bool ReadUtf8TextFile(const std::string& path, std::string& text) {
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) return false;
    return Utf8ToText(bytes.substr(ByteOrderMarkLength(bytes)), &text);
}

bool WriteUtf8TextFile(const std::string& path, const std::string& text) {
    // Text is UTF-8 already; every byte is written, a zero byte included.
    std::string utf8 = text;
    // Reading skips one byte-order mark: a text that itself begins with
    // U+FEFF (a manifest key can) gets a mark in front, or it would come back
    // without its first character.
    if (ByteOrderMarkLength(utf8) != 0) utf8.insert(0, kUtf8ByteOrderMark);
    return WriteWholeFile(path, utf8.data(), utf8.size());
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    return WriteWholeFile(path, bytes.data(), bytes.size());
}

bool CopyFileTo(const std::string& source, const std::string& destination, bool failIfExists) {
    UniqueFd in(open(NativePath(source).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!in || fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string target = NativePath(destination);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    UniqueFd out(open(target.c_str(), flags, st.st_mode & 07777));
    if (!out) return false;
    std::unique_ptr<char[]> buffer(new char[kIoBlockSize]);
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in.Get(), buffer.get(), kIoBlockSize);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!WriteAll(out.Get(), buffer.get(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    if (!out.Close()) ok = false;
    // A half-written copy must not pass for the program.
    if (!ok) unlink(target.c_str());
    return ok;
}

bool GetFolderOfPath(const std::string& path, std::string& folder) {
    const size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos) return false;
    folder = path.substr(0, separator);
    return true;
}

bool GetFileVersion(const std::string& path, FileVersion& version) {
    if (!FileExists(path)) return false;
    UniqueFd fd(open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.Get(), &st) != 0) return false;
    unsigned char ident[EI_NIDENT];
    if (!ReadExactAt(fd.Get(), ident, sizeof ident, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return true;
    if (ident[EI_DATA] != ELFDATA2LSB) return true;  // only the byte order of this machine is read
    EmbeddedFileVersion record;
    int found;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (ident[EI_CLASS] == ELFCLASS64)
        found = FindVersionRecord<Elf64_Ehdr, Elf64_Shdr>(fd.Get(), size, record);
    else if (ident[EI_CLASS] == ELFCLASS32)
        found = FindVersionRecord<Elf32_Ehdr, Elf32_Shdr>(fd.Get(), size, record);
    else
        found = -1;
    if (found < 0) return false;
    if (found == 1) {
        version.major = record.major;
        version.minor = record.minor;
        version.build = record.build;
        version.revision = record.revision;
    }
    return true;
}
