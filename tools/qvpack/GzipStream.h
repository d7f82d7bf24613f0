// Gzip streams of the release packages.
//
// A package is a plain concatenation of gzip streams, one per file. The
// compressor writes the same bytes for the same input every time (no file
// name, modification time 0, fixed level), so publishing a folder twice gives
// identical packages. The checker reads a byte range as the launcher reads
// it (QVLauncher/util/Gunzip.h) and accepts it only when it is exactly what
// the compressor writes: one whole gzip member that ends where the range does.
//
// The functions are stateless; any thread may call them at the same time on
// different files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct z_stream_s;

// Compresses files into gzip streams one after another, keeping its zlib state
// and buffers from file to file. The stream goes to a sink as it is made, so
// the caller decides where it lies (the publisher puts it straight into the
// package). The bytes are the same as GzipCompressBytes makes of the content.
//
// One object per thread.
class GzipFileCompressor {
public:
    // Takes the next `size` bytes of the stream; false stops the compression.
    using Sink = std::function<bool(const unsigned char* data, size_t size)>;

    struct Facts {
        int64_t streamSize = 0;     // bytes handed to the sink
        std::string md5Hex;         // of the content, upper-case hex
        std::string sha256Hex;      // of the content, lower-case hex
        int64_t contentLength = 0;  // bytes read
    };

    GzipFileCompressor();
    ~GzipFileCompressor();
    GzipFileCompressor(const GzipFileCompressor&) = delete;
    GzipFileCompressor& operator=(const GzipFileCompressor&) = delete;

    // One read of the file at `sourcePath` gives its stream and its manifest
    // fields. False when the file cannot be read (`error` says why) or the
    // sink refused bytes (`error` stays empty: the sink knows why).
    bool Compress(const std::string& sourcePath, const Sink& sink, Facts& facts, std::string& error);

private:
    z_stream_s* m_stream;
    bool m_ready = false;
    std::vector<unsigned char> m_in;
    std::vector<unsigned char> m_out;
};

// Compresses bytes in memory the same way (used for small texts and tests).
bool GzipCompressBytes(const std::string& data, std::string& compressed);

// Reads `size` bytes at `offset` of an open file (its position does not
// move) and inflates them. True when they form one complete gzip member that
// ends exactly at the end of the range; `md5Hex` then holds the MD5 of the decompressed content (upper-case
// hex), `contentSize` its length and `sha256Hex` (when given) its SHA-256.
// Otherwise `error` says what is wrong.
bool InflateGzipRange(std::FILE* file, int64_t offset, int64_t size, std::string& md5Hex,
                      int64_t& contentSize, std::string& error, std::string* sha256Hex = nullptr);
