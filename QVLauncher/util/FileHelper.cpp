// Files: existence, whole-file reads and writes, folders, the embedded file
// version and gzip decompression.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/FileVersionResource.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

namespace {

constexpr size_t kBlockSize = 256 * 1024;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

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
    const size_t skip = bytes.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    return Utf8ToText(bytes.substr(skip), &text);
}

bool WriteUtf8TextFile(const std::string& path, const std::string& text) {
    // Text is UTF-8 already; every byte is written, a zero byte included.
    std::string utf8 = text;
    // Reading skips one byte-order mark: a text that itself begins with
    // U+FEFF (a manifest key can) gets a mark in front, or it would come back
    // without its first character.
    if (utf8.compare(0, 3, kByteOrderMark) == 0) utf8.insert(0, kByteOrderMark);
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
    std::unique_ptr<char[]> buffer(new char[kBlockSize]);
    bool ok = true;
    for (;;) {
        const ssize_t n = read(in.Get(), buffer.get(), kBlockSize);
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

bool GunzipToFile(const std::string& destination, const std::string& source, int* errorNumber,
                  const ExpectedContent* expected, std::string* failure) {
    auto fail = [errorNumber](int error) {
        if (errorNumber != nullptr) *errorNumber = error;
        return false;
    };
    const std::string target = NativePath(destination);
    gzFile in = gzopen(NativePath(source).c_str(), "rb");
    if (in == nullptr) return fail(errno != 0 ? errno : EIO);
    gzbuffer(in, kBlockSize);

    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        const int error = errno;
        gzclose(in);
        return fail(error);
    }

    std::optional<ContentCheck> check;
    if (expected != nullptr && !expected->IsEmpty()) check.emplace(*expected);
    std::unique_ptr<char[]> buffer(new char[kBlockSize]);
    int error = 0;
    for (;;) {
        const int n = gzread(in, buffer.get(), static_cast<unsigned>(kBlockSize));
        if (n < 0) {
            error = EILSEQ;
            break;
        }
        if (n == 0) break;
        if (check) {
            check->Update(buffer.get(), static_cast<size_t>(n));
            // More than the expected length can never match: endless data
            // does not fill the disk.
            if (check->Overflowed()) break;
        }
        if (!WriteAll(out, buffer.get(), static_cast<size_t>(n))) {
            error = errno != 0 ? errno : EIO;
            break;
        }
    }
    if (error == 0) {
        // A stream cut short reads like a clean end; only the error state tells.
        int state = Z_OK;
        gzerror(in, &state);
        if (state != Z_OK) error = EILSEQ;
    }
    if (error == 0 && check) {
        std::string why;
        // Other content than the release lists is refused like a damaged stream.
        if (!check->Finish(why)) {
            error = EILSEQ;
            if (failure != nullptr) *failure = why;
        }
    }
    if (gzclose(in) != Z_OK && error == 0) error = EILSEQ;
    if (close(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) {
        unlink(target.c_str());
        return fail(error);
    }
    return true;
}

namespace {

// Content of at most this many bytes is unpacked in one piece by libdeflate,
// about 1.7 times faster than zlib's streaming inflate here; larger content
// streams through zlib so memory stays bounded.
constexpr int64_t kWholeUnpackLimit = 4 * 1024 * 1024;
// What a thread keeps between files: its output buffer up to this size (a
// fresh buffer per file costs a page fault per 4 KiB) and its decompressor.
constexpr size_t kKeptUnpackBuffer = 1024 * 1024;

bool GunzipBytesToFileStreaming(const std::string& destination, const char* data, size_t size, int* errorNumber,
                                const ExpectedContent* expected, std::string* failure);

struct WholeUnpacker {
    libdeflate_decompressor* decompressor = nullptr;
    std::unique_ptr<unsigned char[]> out;  // not cleared between files
    size_t capacity = 0;
    size_t length = 0;  // of the last content
    ~WholeUnpacker() {
        if (decompressor != nullptr) libdeflate_free_decompressor(decompressor);
    }
    // Room for `bytes` of content.
    void Reserve(size_t bytes) {
        if (capacity >= bytes) return;
        // A kept buffer is made large enough for any file it may keep.
        capacity = std::max(bytes, kKeptUnpackBuffer);
        out.reset(new unsigned char[capacity]);
    }
    // What is kept for the next file.
    void Trim() {
        if (capacity <= kKeptUnpackBuffer) return;
        out.reset();
        capacity = 0;
    }
};

// One per thread, shared by both ways of unpacking whole.
WholeUnpacker& ThreadUnpacker() {
    thread_local WholeUnpacker unpacker;
    return unpacker;
}

// Unpacks gzip members one after the other, exactly `expected` long and
// matching its SHA-256, into `unpacker.out`. False for anything else (a
// damaged or other stream, a header checksum that only zlib checks, content
// that is not the listed one): the caller then lets zlib decide, so a stream
// fails for the same reason, with the same bytes written, either way.
bool UnpackWhole(WholeUnpacker& unpacker, const unsigned char* in, size_t size, const ExpectedContent& expected) {
    const size_t length = static_cast<size_t>(expected.length);
    if (unpacker.decompressor == nullptr && (unpacker.decompressor = libdeflate_alloc_decompressor()) == nullptr)
        return false;
    unpacker.Reserve(std::max<size_t>(length, 1));
    unpacker.length = length;
    unsigned char* const out = unpacker.out.get();
    size_t produced = 0;
    const unsigned char* next = in;
    const unsigned char* const end = in + size;
    constexpr unsigned char kHeaderChecksumFlag = 0x02;
    do {
        if (end - next >= 4 && (next[3] & kHeaderChecksumFlag) != 0) return false;
        size_t used = 0, made = 0;
        if (libdeflate_gzip_decompress_ex(unpacker.decompressor, next, static_cast<size_t>(end - next),
                                          out + produced, length - produced, &used,
                                          &made) != LIBDEFLATE_SUCCESS)
            return false;
        next += used;
        produced += made;
        // Another member may follow; anything else after a member is
        // ignored, as the streaming reading ignores trailing garbage.
    } while (end - next >= 2 && next[0] == 0x1f && next[1] == 0x8b);
    if (produced != length) return false;
    ContentCheck check(expected);
    check.Update(out, produced);
    std::string why;
    return check.Finish(why);
}

}  // namespace

bool GunzipBytesToFile(const std::string& destination, const char* data, size_t size, int* errorNumber,
                       const ExpectedContent* expected, std::string* failure) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(data);
    if (expected != nullptr && !expected->sha256.empty() && expected->length >= 0 &&
        expected->length <= kWholeUnpackLimit && size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b) {
        // Opened first, as the streaming reading does: a file that cannot be
        // made fails before any unpacking, with its own reason.
        const std::string target = NativePath(destination);
        const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) {
            if (errorNumber != nullptr) *errorNumber = errno;
            return false;
        }
        WholeUnpacker& unpacker = ThreadUnpacker();
        int error = 0;
        const bool whole = UnpackWhole(unpacker, bytes, size, *expected);
        if (whole && !WriteAll(out, unpacker.out.get(), unpacker.length)) error = errno != 0 ? errno : EIO;
        if (close(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
        unpacker.Trim();
        if (whole && error == 0) return true;
        if (whole) {
            unlink(target.c_str());
            if (errorNumber != nullptr) *errorNumber = error;
            return false;
        }
        // Not taken whole: the streaming reading starts the file again.
    }
    return GunzipBytesToFileStreaming(destination, data, size, errorNumber, expected, failure);
}

InstallResult GunzipBytesIntoPlace(const std::string& destination, const char* data, size_t size,
                                   int* errorNumber, const ExpectedContent& expected) {
    const auto* const bytes = reinterpret_cast<const unsigned char*>(data);
    if (expected.sha256.empty() || expected.length < 0 || expected.length > kWholeUnpackLimit || size < 2 ||
        bytes[0] != 0x1f || bytes[1] != 0x8b)
        return InstallResult::NotHere;
    WholeUnpacker& unpacker = ThreadUnpacker();
    struct Trimmed {
        WholeUnpacker& unpacker;
        ~Trimmed() { unpacker.Trim(); }
    } trimmed{unpacker};
    if (!UnpackWhole(unpacker, bytes, size, expected)) return InstallResult::NotHere;

    const std::string target = NativePath(destination);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    auto fail = [errorNumber](int error) {
        if (errorNumber != nullptr) *errorNumber = error;
        return InstallResult::Failed;
    };
    // A file without a name until it is linked in whole: no temporary name
    // is created, renamed and looked up for it.
    UniqueFd out(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
    if (!out) {
        // A folder that is not there is the caller's to make; a file system
        // without unnamed files takes the named copy.
        if (errno == ENOENT || errno == ENOTDIR || errno == ENOSPC || errno == EROFS || errno == EACCES ||
            errno == EDQUOT || errno == EMFILE || errno == ENFILE)
            return fail(errno);
        return InstallResult::NotHere;
    }
    if (!WriteAll(out.Get(), unpacker.out.get(), unpacker.length)) return fail(errno != 0 ? errno : EIO);
    const std::string self = "/proc/self/fd/" + std::to_string(out.Get());
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (!out.Close()) {
            const int error = errno != 0 ? errno : EIO;
            unlink(target.c_str());
            return fail(error);
        }
        return InstallResult::Installed;
    }
    if (errno != EEXIST) {
        // Without /proc the named copy is the way.
        if (errno == ENOENT && access("/proc/self/fd", F_OK) != 0) return InstallResult::NotHere;
        return fail(errno);
    }
    // A file is there already: it is replaced at once by a named copy
    // renamed over it.
    const std::string copy = target + kUnpackSuffix;
    unlink(copy.c_str());
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, copy.c_str(), AT_SYMLINK_FOLLOW) != 0) return fail(errno);
    int error = 0;
    if (!out.Close()) error = errno != 0 ? errno : EIO;
    if (error == 0 && rename(copy.c_str(), target.c_str()) != 0) error = errno;
    if (error == 0) return InstallResult::Installed;
    unlink(copy.c_str());
    return fail(error);
}

namespace {

bool GunzipBytesToFileStreaming(const std::string& destination, const char* data, size_t size, int* errorNumber,
                                const ExpectedContent* expected, std::string* failure) {
    auto fail = [errorNumber](int error) {
        if (errorNumber != nullptr) *errorNumber = error;
        return false;
    };
    const std::string target = NativePath(destination);
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return fail(errno);

    std::optional<ContentCheck> check;
    if (expected != nullptr && !expected->IsEmpty()) check.emplace(*expected);
    int error = 0;
    // Like the file reading: a piece that takes the content past its expected
    // length is not written, and ends the unpacking.
    auto emit = [&](const void* bytes, size_t n) {
        if (check) {
            check->Update(bytes, n);
            if (check->Overflowed()) return false;
        }
        if (!WriteAll(out, bytes, n)) {
            error = errno != 0 ? errno : EIO;
            return false;
        }
        return true;
    };

    const auto* const begin = reinterpret_cast<const unsigned char*>(data);
    const auto* const end = begin + size;
    bool damaged = false;
    if (size < 2 || begin[0] != 0x1f || begin[1] != 0x8b) {
        for (size_t at = 0; at < size; at += kBlockSize) {
            if (!emit(begin + at, std::min(kBlockSize, size - at))) break;
        }
    } else {
        z_stream z{};
        if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
            close(out);
            unlink(target.c_str());
            return fail(ENOMEM);
        }
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[kBlockSize]);
        const unsigned char* fed = begin;
        // Read in blocks exactly as gzread reads a file: a block is filled
        // across members until it is full or the data ends; a block in which
        // the stream turns out damaged is lost whole (gzread answers -1 for
        // it), while the bytes before a cut are still read, and the cut is
        // then the failure whatever they hold.
        bool ended = false;
        bool cut = false;
        while (!ended && !cut) {
            z.next_out = buffer.get();
            z.avail_out = static_cast<uInt>(kBlockSize);
            while (z.avail_out > 0) {
                if (z.avail_in == 0 && fed < end) {
                    const size_t n = std::min<size_t>(static_cast<size_t>(end - fed), UINT_MAX);
                    z.next_in = const_cast<unsigned char*>(fed);
                    z.avail_in = static_cast<uInt>(n);
                    fed += n;
                }
                if (z.avail_in == 0) {
                    cut = true;
                    break;
                }
                const int rc = inflate(&z, Z_NO_FLUSH);
                if (rc == Z_OK) continue;
                if (rc != Z_STREAM_END) {
                    damaged = true;
                    break;
                }
                // Another member may follow; anything else after a member is
                // ignored, as the file reading ignores trailing garbage.
                const unsigned char* next = z.next_in;
                if (end - next >= 2 && next[0] == 0x1f && next[1] == 0x8b) {
                    inflateReset(&z);
                    continue;
                }
                ended = true;
                break;
            }
            if (damaged) break;
            const size_t produced = kBlockSize - z.avail_out;
            if (produced > 0 && !emit(buffer.get(), produced)) break;
        }
        if (cut) damaged = true;
        inflateEnd(&z);
    }
    if (error == 0 && damaged) error = EILSEQ;
    if (error == 0 && check) {
        std::string why;
        if (!check->Finish(why)) {
            error = EILSEQ;
            if (failure != nullptr) *failure = why;
        }
    }
    if (close(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) {
        unlink(target.c_str());
        return fail(error);
    }
    return true;
}

}  // namespace

// The data is decompressed into "<destination>.unz" next to the destination,
// which replaces the destination only when the whole stream was good (and, with
// `expected`, is the listed content): a cut, corrupt or foreign download never
// leaves a destination that looks complete, and an installed file is not lost
// to a bad package. The name is fixed so that a later run finds one an
// interrupted run left behind.
bool GunzipFile(const std::string& destination, const std::string& source, const ExpectedContent* expected,
                std::string* failure) {
    const std::string temporary = NativePath(destination) + kUnpackSuffix;
    if (!GunzipToFile(temporary, source, nullptr, expected, failure)) return false;
    if (rename(temporary.c_str(), NativePath(destination).c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
