// Files of many gigabytes made cheaply, for the tests and the benchmark of
// big releases: zeros are left as holes where the file system allows, so a
// 5 GiB file costs a few MiB of disk until someone writes it out for real.
//
// Stateless functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// Writes `length` bytes of reproducible content to `path` (created or
// truncated): zeros, with a block of 64 KiB of noise every `noiseEvery`
// bytes and a short text at the start and the end. Such content compresses
// about a thousand times over at zlib's level 9, and not to nothing.
bool WriteMostlyEmptyFile(const std::string& path, int64_t length, int64_t noiseEvery, uint64_t seed);

// Whether the file system of `folder` keeps holes: a file of 64 MiB with one
// byte written at its end takes far less than 64 MiB there.
bool KeepsHoles(const std::string& folder);

// Bytes free for the caller in the file system of `path`; -1 when unknown.
int64_t FreeBytes(const std::string& path);

// A gzip stream of `length` zero bytes in stored (uncompressed) blocks,
// written at `offset` of the open file `fd`: the block headers only, the
// zeros between them left as holes. Such a stream is as long as its content
// plus 5 bytes per 64 KiB and 18 bytes of wrapper, so a package past 4 GiB
// costs a few hundred MiB of disk. Answers the stream's size, -1 on a write
// error.
int64_t WriteStoredZeroStream(int fd, int64_t offset, int64_t length);

// MD5 (upper-case hex), SHA-256 (lower-case hex) of `length` zero bytes.
void HashZeros(int64_t length, std::string& md5, std::string& sha256);

// One manifest line as qvpack writes it for a game file:
// key=md5=version=offset=size=0=sha256=length and CR LF.
std::string ManifestLine(const std::string& key, const std::string& md5, const std::string& version, int64_t offset,
                         int64_t size, const std::string& sha256, int64_t length);

}  // namespace qvtest
