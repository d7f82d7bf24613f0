/*
 * Tests GzipFileCompressor against GzipCompressBytes: each file's stream must match byte for byte,
 * a read error or a refusing sink must stop it, and the compressor must stay usable afterwards.
 * Also checks that InflateGzipRange accepts only a range holding exactly one whole gzip stream.
 */
#include "tools/qvpack/GzipStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/Signing.h"
#include "tests/support/TestSupport.h"

namespace {

// Repeating lines cut to the exact size: compressible text.
std::string Text(size_t size) {
    std::string s;
    for (int i = 0; s.size() < size; ++i) s += "terrain mesh " + std::to_string(i % 97) + " alpha\n";
    s.resize(size);
    return s;
}

class GzipStreamTest : public qvtest::Sandbox {};

// One compressor for a run of files makes, for each, the stream a fresh zlib
// stream makes of its content in one call, and the content's manifest fields.
TEST_F(GzipStreamTest, AReusedCompressorMakesEachFilesOwnStream) {
    // Mixed sizes, the empty file included, fed through one compressor, so any state carried over
    // between files would show up as a mismatch.
    const std::vector<std::string> contents = {
        qvtest::Incompressible(700 * 1024, 1),  // several read buffers, incompressible
        "",
        Text(512 * 1024),  // exactly two read buffers
        "x",
        Text(3 * 1024 * 1024 + 17),
        qvtest::Incompressible(1000, 2),
    };
    GzipFileCompressor compressor;
    for (size_t i = 0; i < contents.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string path = m_dir.Write("f" + std::to_string(i), contents[i]);
        std::string stream;
        GzipFileCompressor::Facts facts;
        std::string error;
        ASSERT_TRUE(compressor.Compress(
            path,
            [&](const unsigned char* data, size_t size) {
                stream.append(reinterpret_cast<const char*>(data), size);
                return true;
            },
            facts, error))
            << error;
        std::string reference;
        ASSERT_TRUE(GzipCompressBytes(contents[i], reference));
        // EXPECT_TRUE on == keeps a mismatch from printing megabytes of bytes; only the sizes are
        // shown.
        EXPECT_TRUE(stream == reference) << stream.size() << " vs " << reference.size();
        EXPECT_EQ(facts.streamSize, static_cast<int64_t>(stream.size()));
        EXPECT_EQ(facts.md5Hex, Md5Hex(contents[i]));
        EXPECT_EQ(facts.sha256Hex, Sha256Hex(contents[i]));
        EXPECT_EQ(facts.contentLength, static_cast<int64_t>(contents[i].size()));
    }
}

TEST_F(GzipStreamTest, AFailedReadOrARefusingSinkStopsTheStream) {
    GzipFileCompressor compressor;
    GzipFileCompressor::Facts facts;
    std::string error;
    auto keep = [](const unsigned char*, size_t) { return true; };
    EXPECT_FALSE(compressor.Compress(root() + "missing", keep, facts, error));
    EXPECT_NE(error.find("cannot read " + root() + "missing: No such file"), std::string::npos) << error;
    // A folder opens but cannot be read.
    EXPECT_FALSE(compressor.Compress(root(), keep, facts, error));
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;

    const std::string path = m_dir.Write("big", qvtest::Incompressible(600 * 1024, 3));
    int calls = 0;
    // The sink accepts the first call and refuses the second; 600 KiB of incompressible data makes
    // sure a second call happens. An empty error tells a refusing sink from a read failure.
    EXPECT_FALSE(compressor.Compress(path, [&](const unsigned char*, size_t) { return ++calls < 2; }, facts, error));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(error, "");
    // The compressor is still good for the next file.
    std::string stream, reference;
    ASSERT_TRUE(compressor.Compress(
        m_dir.Write("small", "after a stop"),
        [&](const unsigned char* data, size_t size) {
            stream.append(reinterpret_cast<const char*>(data), size);
            return true;
        },
        facts, error))
        << error;
    ASSERT_TRUE(GzipCompressBytes("after a stop", reference));
    EXPECT_TRUE(stream == reference);
}

TEST_F(GzipStreamTest, RangeMustBeExactlyOneCompleteStream) {
    std::string one, two;
    ASSERT_TRUE(GzipCompressBytes("first", one));
    ASSERT_TRUE(GzipCompressBytes("second", two));
    const std::string path = m_dir.Write("p", one + two + "plain");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    struct Case {
        int64_t offset, size;
        bool ok;
    };
    const int64_t n1 = static_cast<int64_t>(one.size());
    const int64_t n2 = static_cast<int64_t>(two.size());
    // In order: the first stream exactly, the second exactly, both together, the first cut by one
    // byte, the plain trailing text, an empty range and a negative offset.
    const Case cases[] = {
        {0, n1, true},          {n1, n2, true},         {0, n1 + n2, false},  // two streams
        {0, n1 - 1, false},     {n1 + n2, 5, false},    // cut short; not gzip
        {0, 0, false},          {-1, 3, false},
    };
    for (const Case& c : cases) {
        std::string md5, error;
        int64_t size = 0;
        EXPECT_EQ(InflateGzipRange(f, c.offset, c.size, md5, size, error), c.ok) << c.offset << "+" << c.size;
    }
    std::fclose(f);
}

}  // namespace
