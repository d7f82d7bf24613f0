/*
 * Helpers for tests of large files without large disk use: a sparse file with a text head, seeded
 * pseudo-random 64 KiB blocks at fixed intervals and a tail naming the file; probes for hole
 * support and free space; a gzip member of zeros made of stored deflate blocks; the hashes of a
 * run of zeros; and a manifest line. Writes go through pwrite at explicit offsets, so the regions
 * never written read as zeros and can stay holes.
 */
#include "tests/support/SparseRelease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"
#include "tools/qvpack/ContentHasher.h"

namespace qvtest {

namespace {

constexpr int64_t kNoiseBlock = 64 * 1024;
constexpr int64_t kStoredBlock = 65535;  // the most one stored deflate block holds

// Loops because pwrite may write fewer bytes than asked; a zero or negative return counts as
// failure.
bool PwriteAll(int fd, const void* data, size_t size, int64_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Least significant byte first: 0x1234 with bytes 2 gives 34 12.
void PutLittleEndian(unsigned char* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

bool WriteMostlyEmptyFile(const std::string& path, int64_t length, int64_t noiseEvery, uint64_t seed) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // ftruncate sets the whole length first, so every byte not written later reads as zero.
    if (!fd || ::ftruncate(fd.Get(), static_cast<off_t>(length)) != 0) return false;
    const std::string head = "mostly empty file of " + std::to_string(length) + " bytes, seed " + std::to_string(seed);
    // The head is cut to the length when the file is shorter than the text.
    if (!PwriteAll(fd.Get(), head.data(), std::min<size_t>(head.size(), static_cast<size_t>(length)), 0)) return false;
    std::vector<uint64_t> noise(kNoiseBlock / 8);
    // Setting the low bit keeps the xorshift state nonzero, since a zero state yields only zeros.
    uint64_t x = seed | 1;
    // Noise starts at noiseEvery, leaving the head intact, and the state carries over so blocks
    // differ. Example: length 1 MiB, noiseEvery 256 KiB writes blocks at 256, 512 and 768 KiB,
    // none at 1024 KiB because it would not fit.
    for (int64_t at = noiseEvery; noiseEvery > 0 && at + kNoiseBlock <= length; at += noiseEvery) {
        for (uint64_t& word : noise) {  // xorshift64*
            x ^= x >> 12;
            x ^= x << 25;
            x ^= x >> 27;
            word = x * 0x2545F4914F6CDD1Dull;
        }
        if (!PwriteAll(fd.Get(), noise.data(), kNoiseBlock, at)) return false;
    }
    // The tail names what follows the last '/', or the whole path when there is none, since npos +
    // 1 wraps to 0.
    const std::string tail = "the end of " + path.substr(path.rfind('/') + 1);
    if (static_cast<int64_t>(tail.size() + head.size()) < length &&
        !PwriteAll(fd.Get(), tail.data(), tail.size(), length - static_cast<int64_t>(tail.size())))
        return false;
    return fd.Close();
}

bool KeepsHoles(const std::string& folder) {
    const std::string probe = folder + "holes.probe";
    bool holes = false;
    {
        const UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        struct stat st {};
        // One byte at the last offset of 64 MiB; fewer than 1 MiB allocated, with st_blocks in
        // 512-byte units, means the rest stayed a hole.
        holes = fd && PwriteAll(fd.Get(), "x", 1, (64 << 20) - 1) && ::fstat(fd.Get(), &st) == 0 &&
                st.st_blocks * 512 < (1 << 20);
    }
    ::unlink(probe.c_str());
    return holes;
}

int64_t FreeBytes(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return -1;
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t WriteStoredZeroStream(int fd, int64_t offset, int64_t length) {
    // RFC 1952: magic, deflate, no flags, time 0, no extra flags, OS unknown.
    const unsigned char header[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff};
    if (!PwriteAll(fd, header, sizeof header, offset)) return -1;
    int64_t at = offset + 10;
    int64_t left = length;
    // The CRC of empty input is the starting value.
    uLong crc = crc32(0L, Z_NULL, 0);
    const std::vector<unsigned char> zeros(kStoredBlock, 0);
    // The CRC of one full block of zeros is computed once, and crc32_combine appends it for each
    // full block without hashing 65535 bytes again.
    uLong blockCrc = crc32(0L, zeros.data(), static_cast<uInt>(zeros.size()));
    // A do-while, so a zero length still writes one final empty stored block and the stream stays
    // valid.
    do {
        const int64_t n = std::min(left, kStoredBlock);
        // Bit 0 is BFINAL, set only on the last block; LEN and its complement NLEN follow little
        // endian, so n 65535 gives ff ff then 00 00.
        unsigned char block[5] = {static_cast<unsigned char>(n == left ? 1 : 0)};  // BFINAL, BTYPE 00
        PutLittleEndian(block + 1, static_cast<uint64_t>(n), 2);
        PutLittleEndian(block + 3, static_cast<uint64_t>(~n & 0xFFFF), 2);
        if (!PwriteAll(fd, block, sizeof block, at)) return -1;
        crc = n == kStoredBlock ? crc32_combine(crc, blockCrc, static_cast<z_off_t>(n))
                                : crc32(crc, zeros.data(), static_cast<uInt>(n));
        // The n data bytes are skipped, not written, so the stream holds zeros only where the file
        // already reads as zeros.
        at += 5 + n;
        left -= n;
    } while (left > 0);
    unsigned char trailer[8];
    PutLittleEndian(trailer, crc, 4);
    PutLittleEndian(trailer + 4, static_cast<uint64_t>(length), 4);  // ISIZE: the length modulo 2^32
    if (!PwriteAll(fd, trailer, sizeof trailer, at)) return -1;
    // The member's whole size: 10 header bytes, 5 per block, the data and the 8-byte trailer; a
    // length of 0 gives 23.
    return at + 8 - offset;
}

// Zeros are fed in pieces of 1 MiB, the last one shorter; the count of hashed bytes is discarded.
void HashZeros(int64_t length, std::string& md5, std::string& sha256) {
    const std::vector<char> zeros(1 << 20, 0);
    ContentHasher hasher;
    for (int64_t left = length; left > 0; left -= static_cast<int64_t>(zeros.size()))
        hasher.Update(zeros.data(), static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(zeros.size()))));
    int64_t hashed = 0;
    hasher.Finish(md5, sha256, hashed);
}

std::string ManifestLine(const std::string& key, const std::string& md5, const std::string& version, int64_t offset,
                         int64_t size, const std::string& sha256, int64_t length) {
    // Eight fields joined by '=', the sixth always 0, ending with CRLF.
    return key + "=" + md5 + "=" + version + "=" + std::to_string(offset) + "=" + std::to_string(size) +
           "=0=" + sha256 + "=" + std::to_string(length) + "\r\n";
}

}  // namespace qvtest
