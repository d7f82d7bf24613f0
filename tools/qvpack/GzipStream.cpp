#include "tools/qvpack/GzipStream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Gunzip.h"
#include "QVLauncher/util/StringHelper.h"
#include "tools/qvpack/ContentHasher.h"

namespace {

// Level 9 keeps the packages small; the streams are made once per release and
// inflated on every player's machine, so the slower compression is worth it.
constexpr int kLevel = 9;
// windowBits 15 + 16: a gzip wrapper whose header carries no name and mtime 0.
constexpr int kGzipWindowBits = 31;
constexpr int kMemLevel = 8;

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

GzipFileCompressor::GzipFileCompressor() : m_stream(new z_stream{}), m_in(kIoBlockSize), m_out(kIoBlockSize) {
    m_ready = deflateInit2(m_stream, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
}

GzipFileCompressor::~GzipFileCompressor() {
    if (m_ready) deflateEnd(m_stream);
    delete m_stream;
}

bool GzipFileCompressor::Compress(const std::string& sourcePath, const Sink& sink, Facts& facts,
                                  std::string& error) {
    error.clear();
    if (!m_ready) {
        error = "zlib refused to start a gzip stream";
        return false;
    }
    UniqueFd in(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        error = SystemError("cannot read", sourcePath);
        return false;
    }
    ::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // A reset stream makes the same bytes as a new one.
    deflateReset(m_stream);
    ContentHasher hasher;
    int64_t written = 0;
    int flush = Z_NO_FLUSH;
    do {
        // A full buffer unless the file ends: the last piece goes in with
        // Z_FINISH, as with every earlier publisher.
        size_t got = 0;
        while (got < m_in.size()) {
            ssize_t n = ::read(in.Get(), m_in.data() + got, m_in.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = SystemError("cannot read", sourcePath);
                return false;
            }
            if (n == 0) {
                flush = Z_FINISH;
                break;
            }
            got += static_cast<size_t>(n);
        }
        hasher.Update(m_in.data(), got);
        m_stream->next_in = m_in.data();
        m_stream->avail_in = static_cast<uInt>(got);
        do {
            m_stream->next_out = m_out.data();
            m_stream->avail_out = static_cast<uInt>(m_out.size());
            if (deflate(m_stream, flush) == Z_STREAM_ERROR) {
                error = "zlib failed while compressing " + sourcePath;
                return false;
            }
            size_t have = m_out.size() - m_stream->avail_out;
            if (have > 0 && !sink(m_out.data(), have)) return false;
            written += static_cast<int64_t>(have);
        } while (m_stream->avail_out == 0);
    } while (flush != Z_FINISH);

    if (!hasher.Finish(facts.md5Hex, facts.sha256Hex, facts.contentLength)) {
        error = "cannot hash " + sourcePath + ": libcrypto failed";
        return false;
    }
    facts.streamSize = written;
    return true;
}

bool GzipCompressBytes(const std::string& data, std::string& compressed) {
    z_stream zs{};
    if (deflateInit2(&zs, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    // zlib counts what it is given in 32 bits: more than 4 GiB goes in pieces,
    // the last one with Z_FINISH, which makes the same stream as one call.
    constexpr size_t kPiece = 1u << 30;
    size_t inLeft = data.size(), outLeft = out.size();
    int rc = Z_OK;
    while (rc == Z_OK) {
        const size_t in = std::min(inLeft, kPiece), room = std::min(outLeft, kPiece);
        zs.avail_in = static_cast<uInt>(in);
        zs.avail_out = static_cast<uInt>(room);
        rc = deflate(&zs, in == inLeft ? Z_FINISH : Z_NO_FLUSH);
        inLeft -= in - zs.avail_in;
        outLeft -= room - zs.avail_out;
        if (rc == Z_BUF_ERROR && outLeft > 0) rc = Z_OK;  // no progress possible in this round only
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return false;
    compressed = std::move(out);
    return true;
}

bool InflateGzipRange(std::FILE* file, int64_t offset, int64_t size, std::string& md5Hex,
                      int64_t& contentSize, std::string& error, std::string* sha256Hex) {
    if (offset < 0 || size <= 0) {
        error = "empty or negative range";
        return false;
    }
    ContentHasher hasher;
    const StreamReading reading = ReadGzipStream(fileno(file), static_cast<uint64_t>(offset),
                                                 static_cast<uint64_t>(size), [&](std::string_view piece) {
                                                     hasher.Update(piece.data(), piece.size());
                                                     return true;
                                                 });
    if (reading.verdict == StreamVerdict::ReadFailed) {
        error = reading.error != 0 ? "cannot read the package: " + reading.reason : "the package ends inside the range";
        return false;
    }
    if (!reading.IsWhole()) {
        error = reading.reason;
        return false;
    }
    // The launcher would install more than one member, and ignores what
    // follows the last; qvpack writes one member per file, so anything else
    // means the manifest's range and the package disagree.
    if (reading.members != 1 || reading.bytesAfter != 0) {
        error = "the gzip stream ends before the range does";
        return false;
    }
    std::string md5, sha256;
    int64_t produced = 0;
    if (!hasher.Finish(md5, sha256, produced)) {
        error = "libcrypto failed to hash the content";
        return false;
    }
    md5Hex = md5;
    contentSize = produced;
    if (sha256Hex != nullptr) *sha256Hex = sha256;
    return true;
}
