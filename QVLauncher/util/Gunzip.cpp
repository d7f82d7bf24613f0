#include "QVLauncher/util/Gunzip.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>

#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

namespace {

// windowBits for zlib: a gzip wrapper only (no zlib or raw streams).
constexpr int kGzipWindowBits = 16 + MAX_WBITS;
constexpr unsigned char kHeaderChecksumFlag = 0x02;  // FHCRC

bool BeginsMember(const unsigned char* bytes, uint64_t available) {
    return available >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

// ---- The streaming reading (zlib) ---------------------------------------------

// The stream's bytes as zlib takes them: a span in memory, or a file range
// read piece by piece into a buffer.
class StreamInput {
public:
    explicit StreamInput(std::string_view bytes)
        : m_next(reinterpret_cast<const unsigned char*>(bytes.data())), m_end(m_next + bytes.size()) {}
    StreamInput(int fd, uint64_t offset, uint64_t size) : m_fd(fd), m_offset(offset), m_left(size) {
        m_buffer.reset(new unsigned char[kIoBlockSize]);
    }

    // Makes at least `want` bytes available at z.next_in, fewer only where
    // the stream ends (or the file fails: Failed()).
    void Ensure(z_stream& z, size_t want) {
        if (m_fd < 0) {
            // Memory is one piece: zlib gets as much of it as it can take,
            // from the first byte it has not taken.
            if (z.avail_in >= want || m_next == m_end) return;
            const unsigned char* const from = z.avail_in > 0 ? z.next_in : m_next;
            z.next_in = const_cast<unsigned char*>(from);
            z.avail_in = static_cast<uInt>(std::min<uint64_t>(static_cast<uint64_t>(m_end - from), UINT_MAX));
            m_next = from + z.avail_in;
            return;
        }
        if (z.avail_in >= want || m_left == 0 || m_error != 0 || m_short) return;
        // What zlib has not taken yet moves to the front; the rest follows.
        if (z.avail_in > 0 && z.next_in != m_buffer.get()) std::memmove(m_buffer.get(), z.next_in, z.avail_in);
        size_t have = z.avail_in;
        while (have < want && m_left > 0) {
            const size_t room = static_cast<size_t>(std::min<uint64_t>(kIoBlockSize - have, m_left));
            const ssize_t n = ::pread(m_fd, m_buffer.get() + have, room, static_cast<off_t>(m_offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                m_error = errno != 0 ? errno : EIO;
                break;
            }
            if (n == 0) {
                m_short = true;
                break;
            }
            have += static_cast<size_t>(n);
            m_offset += static_cast<uint64_t>(n);
            m_left -= static_cast<uint64_t>(n);
        }
        z.next_in = m_buffer.get();
        z.avail_in = static_cast<uInt>(have);
    }

    // The bytes after what zlib has taken.
    uint64_t Remaining(const z_stream& z) const {
        return m_fd < 0 ? static_cast<uint64_t>(m_end - z.next_in) : z.avail_in + m_left;
    }
    bool Failed() const { return m_error != 0 || m_short; }
    int Error() const { return m_error; }

private:
    const unsigned char* m_next = nullptr;
    const unsigned char* m_end = nullptr;
    int m_fd = -1;
    uint64_t m_offset = 0;
    uint64_t m_left = 0;
    std::unique_ptr<unsigned char[]> m_buffer;
    int m_error = 0;
    bool m_short = false;
};

StreamReading Refused(StreamVerdict verdict, std::string reason) {
    StreamReading reading;
    reading.verdict = verdict;
    reading.reason = std::move(reason);
    return reading;
}

StreamReading ReadFrom(StreamInput& in, const ContentSink& sink) {
    z_stream z{};
    in.Ensure(z, 2);
    if (in.Error() != 0) {
        StreamReading failed = Refused(StreamVerdict::ReadFailed, std::strerror(in.Error()));
        failed.error = in.Error();
        return failed;
    }
    if (!BeginsMember(z.next_in, z.avail_in)) return Refused(StreamVerdict::NotGzip, "not a gzip stream");
    if (inflateInit2(&z, kGzipWindowBits) != Z_OK) {
        StreamReading failed = Refused(StreamVerdict::ReadFailed, std::strerror(ENOMEM));
        failed.error = ENOMEM;
        return failed;
    }
    StreamReading reading;
    std::unique_ptr<unsigned char[]> block(new unsigned char[kIoBlockSize]);
    bool ended = false, cut = false, damaged = false, stopped = false;
    // A piece is filled across members until it is full or the stream ends;
    // the piece in which a member turns out damaged is dropped whole.
    while (!ended && !cut && !damaged && !stopped) {
        z.next_out = block.get();
        z.avail_out = static_cast<uInt>(kIoBlockSize);
        while (z.avail_out > 0) {
            if (z.avail_in == 0) in.Ensure(z, 1);
            if (z.avail_in == 0) {
                cut = true;
                break;
            }
            const int rc = inflate(&z, Z_NO_FLUSH);
            if (rc == Z_OK) continue;
            if (rc != Z_STREAM_END) {
                damaged = true;
                reading.reason =
                    std::string("not a valid gzip stream (") + (z.msg != nullptr ? z.msg : "zlib error") + ")";
                break;
            }
            ++reading.members;
            in.Ensure(z, 2);
            if (BeginsMember(z.next_in, z.avail_in)) {
                inflateReset(&z);
                continue;
            }
            ended = true;
            reading.bytesAfter = in.Remaining(z);
            break;
        }
        if (damaged) break;
        const size_t produced = kIoBlockSize - z.avail_out;
        if (produced > 0 && !sink(std::string_view(reinterpret_cast<const char*>(block.get()), produced)))
            stopped = true;
    }
    inflateEnd(&z);
    // A file that could not be read may hold more than was seen: whatever
    // was read, the stream is not known whole.
    if (in.Error() != 0 || (cut && in.Failed())) {
        reading.verdict = StreamVerdict::ReadFailed;
        reading.error = in.Error();
        reading.reason = in.Error() != 0 ? std::strerror(in.Error()) : "the file ends inside the stream's range";
    } else if (cut) {
        reading.verdict = StreamVerdict::Cut;
        reading.reason = "the gzip stream is cut short";
    } else if (damaged) {
        reading.verdict = StreamVerdict::Damaged;
    } else {
        reading.verdict = stopped ? StreamVerdict::Stopped : StreamVerdict::Whole;
    }
    return reading;
}

// ---- The one-piece reading (libdeflate) -----------------------------------------

// Content of at most this many bytes is unpacked in one piece by libdeflate,
// about 1.7 times faster than zlib's streaming inflate here; larger content
// streams through zlib so memory stays bounded.
constexpr int64_t kWholeUnpackLimit = 4 * 1024 * 1024;
// What a thread keeps between files: its output buffer up to this size (a
// fresh buffer per file costs a page fault per 4 KiB) and its decompressor.
constexpr size_t kKeptUnpackBuffer = 1024 * 1024;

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

// One per thread.
WholeUnpacker& ThreadUnpacker() {
    thread_local WholeUnpacker unpacker;
    return unpacker;
}

// Whether the one-piece way may take the stream: in memory, its content's
// length and SHA-256 listed and small enough, and beginning like gzip.
bool MayUnpackWhole(std::string_view bytes, const ExpectedContent& expected) {
    return !expected.sha256.empty() && expected.length >= 0 && expected.length <= kWholeUnpackLimit &&
           BeginsMember(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Unpacks the members of `bytes` as the grammar reads them into
// `unpacker.out`, exactly `expected` long and matching its SHA-256. False for
// anything else (a damaged or other stream, a header check sum that only
// zlib checks, content that is not the listed one): the streaming reading
// then decides, so a stream fails for zlib's reason, with the same bytes
// written, whichever way it came.
bool UnpackWhole(WholeUnpacker& unpacker, std::string_view bytes, const ExpectedContent& expected) {
    const size_t length = static_cast<size_t>(expected.length);
    if (unpacker.decompressor == nullptr && (unpacker.decompressor = libdeflate_alloc_decompressor()) == nullptr)
        return false;
    unpacker.Reserve(std::max<size_t>(length, 1));
    unpacker.length = length;
    unsigned char* const out = unpacker.out.get();
    size_t produced = 0;
    const auto* next = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = next + bytes.size();
    do {
        if (end - next >= 4 && (next[3] & kHeaderChecksumFlag) != 0) return false;
        size_t used = 0, made = 0;
        if (libdeflate_gzip_decompress_ex(unpacker.decompressor, next, static_cast<size_t>(end - next), out + produced,
                                          length - produced, &used, &made) != LIBDEFLATE_SUCCESS)
            return false;
        next += used;
        produced += made;
    } while (BeginsMember(next, static_cast<uint64_t>(end - next)));
    if (produced != length) return false;
    ContentCheck check(expected);
    check.Update(out, produced);
    std::string why;
    return check.Finish(why);
}

// ---- Installing -----------------------------------------------------------------

InstallResult Installed() {
    InstallResult result;
    result.status = InstallResult::Status::Installed;
    return result;
}

InstallResult Damaged(std::string reason) {
    InstallResult result;
    result.status = InstallResult::Status::Damaged;
    result.reason = std::move(reason);
    return result;
}

InstallResult FileError(int error, std::string path) {
    InstallResult result;
    result.status = InstallResult::Status::FileError;
    result.error = error != 0 ? error : EIO;
    result.path = std::move(path);
    return result;
}

// The folder of a native path, ending with '/' ("./" for a bare name).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

bool FolderIsMissing(int error) { return error == ENOENT || error == ENOTDIR; }

// Runs `create` (which answers a descriptor or -1 with errno); when it fails
// for a missing folder and the request allows, makes the folder and tries once
// more (another thread may have made it meanwhile). A folder that cannot be
// made is named with its own reason.
template <typename Create>
int CreateInFolder(const InstallRequest& request, const std::string& target, Create create,
                   std::optional<InstallResult>& failure) {
    int fd = create();
    if (fd >= 0 || !request.makeFolder || !FolderIsMissing(errno)) return fd;
    const std::string folder = FolderOf(target);
    if (!CreateFolderTree(folder)) {
        failure = FileError(errno, folder);
        return -1;
    }
    return create();
}

// What writing unpacked content into an unnamed file came to.
enum class Unnamed { Installed, Failed, Unsupported };

// Writes `content` into an unnamed file of the target's folder and links it
// in under the target's name (through "<target>.unz" when a file is there).
Unnamed LinkIntoPlace(const unsigned char* content, size_t size, const InstallRequest& request,
                      const std::string& target, std::optional<InstallResult>& failure) {
    const std::string folder = FolderOf(target);
    auto fail = [&](int error, const std::string& path) {
        failure = FileError(error, path);
        return Unnamed::Failed;
    };
    UniqueFd out(CreateInFolder(
        request, target, [&] { return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644); }, failure));
    if (failure) return Unnamed::Failed;
    if (!out) {
        // A file system without unnamed files takes the named copy.
        if (FolderIsMissing(errno) || errno == ENOSPC || errno == EROFS || errno == EACCES || errno == EDQUOT ||
            errno == EMFILE || errno == ENFILE)
            return fail(errno, target);
        return Unnamed::Unsupported;
    }
    if (!WriteAll(out.Get(), content, size)) return fail(errno, target);
    const std::string self = "/proc/self/fd/" + std::to_string(out.Get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (!out.Close()) {
            const int error = errno;
            ::unlink(target.c_str());
            return fail(error, target);
        }
        return Unnamed::Installed;
    }
    if (errno != EEXIST) {
        // Without /proc the named copy is the way.
        if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return Unnamed::Unsupported;
        return fail(errno, target);
    }
    // A file is there already: it is replaced at once by a named copy
    // renamed over it.
    const std::string copy = target + kUnpackSuffix;
    ::unlink(copy.c_str());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, copy.c_str(), AT_SYMLINK_FOLLOW) != 0) return fail(errno, target);
    int error = 0;
    if (!out.Close()) error = errno != 0 ? errno : EIO;
    if (error == 0 && ::rename(copy.c_str(), target.c_str()) != 0) error = errno;
    if (error == 0) return Unnamed::Installed;
    ::unlink(copy.c_str());
    return fail(error, target);
}

// Puts "<target>.unz" in place of the target, unless only unpacking was asked.
InstallResult Finish(const std::string& unpacked, const std::string& target, const InstallRequest& request) {
    if (request.unpackOnly) return Installed();
    if (::rename(unpacked.c_str(), target.c_str()) == 0) return Installed();
    const int error = errno;
    ::unlink(unpacked.c_str());
    return FileError(error, target);
}

// Creates "<target>.unz" for writing (emptied when it is there); a failure
// is answered as its file error.
std::optional<InstallResult> CreateUnpackedCopy(const InstallRequest& request, const std::string& unpacked,
                                                UniqueFd& out) {
    std::optional<InstallResult> failure;
    out.Reset(CreateInFolder(
        request, unpacked, [&] { return ::open(unpacked.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); },
        failure));
    if (!failure && !out) failure = FileError(errno, unpacked);
    return failure;
}

// Writes content unpacked in one piece into "<target>.unz".
InstallResult WriteNamedCopy(const unsigned char* content, size_t size, const InstallRequest& request,
                             const std::string& target) {
    const std::string unpacked = target + kUnpackSuffix;
    UniqueFd out;
    if (std::optional<InstallResult> failure = CreateUnpackedCopy(request, unpacked, out)) return *failure;
    int error = 0;
    if (!WriteAll(out.Get(), content, size)) error = errno != 0 ? errno : EIO;
    if (!out.Close() && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) {
        ::unlink(unpacked.c_str());
        return FileError(error, unpacked);
    }
    return Finish(unpacked, target, request);
}

// Streams the source through zlib into "<target>.unz", checking the content.
InstallResult StreamIntoCopy(const StreamSource& source, const InstallRequest& request, const std::string& target) {
    UniqueFd in;
    if (!source.path.empty()) {
        in.Reset(::open(NativePath(source.path).c_str(), O_RDONLY | O_CLOEXEC));
        if (!in) return FileError(errno, source.path);
    }
    const std::string unpacked = target + kUnpackSuffix;
    UniqueFd out;
    if (std::optional<InstallResult> failure = CreateUnpackedCopy(request, unpacked, out)) return *failure;

    std::optional<ContentCheck> check;
    if (!request.expected.IsEmpty()) check.emplace(request.expected);
    int writeError = 0;
    // A piece that takes the content past its expected length is not
    // written and ends the reading: endless data does not fill the disk.
    const ContentSink sink = [&](std::string_view piece) {
        if (check) {
            check->Update(piece.data(), piece.size());
            if (check->Overflowed()) return false;
        }
        if (WriteAll(out.Get(), piece.data(), piece.size())) return true;
        writeError = errno != 0 ? errno : EIO;
        return false;
    };
    const StreamReading reading =
        in ? ReadGzipStream(in.Get(), 0, kToFileEnd, sink) : ReadGzipStream(source.bytes, sink);

    std::optional<InstallResult> outcome;
    if (writeError != 0) {
        outcome = FileError(writeError, unpacked);
    } else if (reading.verdict == StreamVerdict::ReadFailed) {
        outcome = FileError(reading.error, in ? source.path : unpacked);
    } else if (reading.verdict != StreamVerdict::Whole && reading.verdict != StreamVerdict::Stopped) {
        outcome = Damaged(reading.reason);
    } else if (check) {
        // Other content than the release lists is refused like a damaged stream.
        std::string why;
        if (!check->Finish(why)) outcome = Damaged(why);
    }
    if (!out.Close() && !outcome) outcome = FileError(errno, unpacked);
    if (outcome) {
        ::unlink(unpacked.c_str());
        return *outcome;
    }
    return Finish(unpacked, target, request);
}

}  // namespace

StreamReading ReadGzipStream(std::string_view bytes, const ContentSink& sink) {
    StreamInput input(bytes);
    return ReadFrom(input, sink);
}

StreamReading ReadGzipStream(int fd, uint64_t offset, uint64_t size, const ContentSink& sink) {
    if (size == kToFileEnd) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            StreamReading failed = Refused(StreamVerdict::ReadFailed, std::strerror(errno));
            failed.error = errno;
            return failed;
        }
        const uint64_t length = static_cast<uint64_t>(std::max<off_t>(st.st_size, 0));
        size = length > offset ? length - offset : 0;
    }
    StreamInput input(fd, offset, size);
    return ReadFrom(input, sink);
}

InstallResult InstallStream(const StreamSource& source, const InstallRequest& request) {
    const std::string target = NativePath(request.target);
    if (source.path.empty() && MayUnpackWhole(source.bytes, request.expected)) {
        WholeUnpacker& unpacker = ThreadUnpacker();
        struct Trimmed {
            WholeUnpacker& unpacker;
            ~Trimmed() { unpacker.Trim(); }
        } trimmed{unpacker};
        if (UnpackWhole(unpacker, source.bytes, request.expected)) {
            if (!request.unpackOnly) {
                std::optional<InstallResult> failure;
                switch (LinkIntoPlace(unpacker.out.get(), unpacker.length, request, target, failure)) {
                    case Unnamed::Installed:
                        return Installed();
                    case Unnamed::Failed:
                        return *failure;
                    case Unnamed::Unsupported:
                        break;
                }
            }
            return WriteNamedCopy(unpacker.out.get(), unpacker.length, request, target);
        }
        // Not taken whole: the streaming reading decides what is wrong.
    }
    return StreamIntoCopy(source, request, target);
}
