#include "tools/qvpack/GzipStream.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/StringHelper.h"

namespace {

// Level 9 keeps the packages small; the streams are made once per release and
// inflated on every player's machine, so the slower compression is worth it.
constexpr int kLevel = 9;
// windowBits 15 + 16: a gzip wrapper whose header carries no name and mtime 0.
constexpr int kGzipWindowBits = 31;
constexpr int kMemLevel = 8;
constexpr size_t kChunk = 256 * 1024;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool GzipCompressFile(const std::string& sourcePath, const std::string& destinationPath,
                      int64_t& compressedSize, std::string& md5Hex, std::string& error,
                      std::string* sha256Hex, int64_t* contentLength) {
    FilePtr in(std::fopen(sourcePath.c_str(), "rb"));
    if (!in) {
        error = SystemError("cannot read", sourcePath);
        return false;
    }
    FilePtr out(std::fopen(destinationPath.c_str(), "wb"));
    if (!out) {
        error = SystemError("cannot write", destinationPath);
        return false;
    }

    z_stream zs{};
    if (deflateInit2(&zs, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "zlib refused to start a gzip stream";
        return false;
    }
    MD5_CTX md5;
    MD5Init(&md5);
    Sha256 sha256;
    std::vector<unsigned char> inBuf(kChunk);
    std::vector<unsigned char> outBuf(kChunk);
    int64_t written = 0;
    int64_t read = 0;
    bool ok = true;
    int flush = Z_NO_FLUSH;
    do {
        size_t got = std::fread(inBuf.data(), 1, inBuf.size(), in.get());
        if (std::ferror(in.get())) {
            error = SystemError("cannot read", sourcePath);
            ok = false;
            break;
        }
        flush = std::feof(in.get()) ? Z_FINISH : Z_NO_FLUSH;
        if (got > 0) {
            MD5Update(&md5, inBuf.data(), got);
            if (sha256Hex != nullptr) sha256.Update(inBuf.data(), got);
            read += static_cast<int64_t>(got);
        }
        zs.next_in = inBuf.data();
        zs.avail_in = static_cast<uInt>(got);
        do {
            zs.next_out = outBuf.data();
            zs.avail_out = static_cast<uInt>(outBuf.size());
            int rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR) {
                error = "zlib failed while compressing " + sourcePath;
                ok = false;
                break;
            }
            size_t have = outBuf.size() - zs.avail_out;
            if (have > 0 && std::fwrite(outBuf.data(), 1, have, out.get()) != have) {
                error = SystemError("cannot write", destinationPath);
                ok = false;
                break;
            }
            written += static_cast<int64_t>(have);
        } while (zs.avail_out == 0);
    } while (ok && flush != Z_FINISH);
    deflateEnd(&zs);

    if (ok && std::fflush(out.get()) != 0) {
        error = SystemError("cannot write", destinationPath);
        ok = false;
    }
    unsigned char digest[16];
    MD5Final(digest, &md5);
    if (ok) {
        compressedSize = written;
        md5Hex = BytesToHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
        if (sha256Hex != nullptr) *sha256Hex = sha256.FinishHex();
        if (contentLength != nullptr) *contentLength = read;
    }
    return ok;
}

bool GzipCompressBytes(const std::string& data, std::string& compressed) {
    z_stream zs{};
    if (deflateInit2(&zs, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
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
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        error = "cannot seek to the range";
        return false;
    }
    z_stream zs{};
    // windowBits 15 + 16: gzip only; data that is not gzip is an error here.
    if (inflateInit2(&zs, 31) != Z_OK) {
        error = "zlib refused to start inflating";
        return false;
    }
    MD5_CTX md5;
    MD5Init(&md5);
    Sha256 sha256;
    std::vector<unsigned char> inBuf(kChunk);
    std::vector<unsigned char> outBuf(kChunk);
    int64_t left = size;
    int64_t produced = 0;
    bool ended = false;
    bool ok = true;
    while (ok && left > 0 && !ended) {
        size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(inBuf.size())));
        size_t got = std::fread(inBuf.data(), 1, want, file);
        if (got != want) {
            error = "the package ends inside the range";
            ok = false;
            break;
        }
        left -= static_cast<int64_t>(got);
        zs.next_in = inBuf.data();
        zs.avail_in = static_cast<uInt>(got);
        do {
            zs.next_out = outBuf.data();
            zs.avail_out = static_cast<uInt>(outBuf.size());
            int rc = inflate(&zs, Z_NO_FLUSH);
            size_t have = outBuf.size() - zs.avail_out;
            if (have > 0) {
                MD5Update(&md5, outBuf.data(), have);
                sha256.Update(outBuf.data(), have);
            }
            produced += static_cast<int64_t>(have);
            if (rc == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (rc == Z_BUF_ERROR) break;  // needs more input
            if (rc != Z_OK) {
                error = std::string("not a valid gzip stream (") + (zs.msg != nullptr ? zs.msg : "zlib error") + ")";
                ok = false;
                break;
            }
        } while (zs.avail_in > 0 || zs.avail_out == 0);
        if (ended && (zs.avail_in > 0 || left > 0)) {
            error = "the gzip stream ends before the range does";
            ok = false;
        }
    }
    inflateEnd(&zs);
    if (ok && !ended) {
        error = "the gzip stream is cut short";
        ok = false;
    }
    unsigned char digest[16];
    MD5Final(digest, &md5);
    if (!ok) return false;
    md5Hex = BytesToHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
    contentSize = produced;
    if (sha256Hex != nullptr) *sha256Hex = sha256.FinishHex();
    return true;
}
