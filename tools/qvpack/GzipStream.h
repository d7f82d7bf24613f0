// Gzip streams of the release packages.
//
// A package is a plain concatenation of gzip streams, one per file. The
// compressor writes the same bytes for the same input every time (no file
// name, modification time 0, fixed level), so publishing a folder twice gives
// identical packages. The checker accepts a byte range only when it is
// exactly one complete gzip stream.
//
// Stateless; any thread may call these functions at the same time on
// different files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Compresses the file at `sourcePath` into a new file at `destinationPath`
// (truncated when present). On success `compressedSize` holds the number of
// bytes written and `md5Hex` the MD5 of the bytes read (upper-case hex), and
// when given, `sha256Hex` their SHA-256 (lower-case hex) and `contentLength`
// their count: one read of the file gives the stream and its manifest fields.
// On failure `error` says what failed.
bool GzipCompressFile(const std::string& sourcePath, const std::string& destinationPath,
                      int64_t& compressedSize, std::string& md5Hex, std::string& error,
                      std::string* sha256Hex = nullptr, int64_t* contentLength = nullptr);

// Compresses bytes in memory the same way (used for small texts and tests).
bool GzipCompressBytes(const std::string& data, std::string& compressed);

// Reads `size` bytes at `offset` of an open file and inflates them. True when
// they form one complete gzip stream that ends exactly at the end of the
// range; `md5Hex` then holds the MD5 of the decompressed content (upper-case
// hex), `contentSize` its length and `sha256Hex` (when given) its SHA-256.
// Otherwise `error` says what is wrong.
bool InflateGzipRange(std::FILE* file, int64_t offset, int64_t size, std::string& md5Hex,
                      int64_t& contentSize, std::string& error, std::string* sha256Hex = nullptr);
