#include "tools/qvpack/PackageStreamWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Stream i: a few KiB of bytes that name their stream and position, so a
// misplaced piece shows in the comparison.
std::vector<std::string> MakeStreams(size_t count) {
    std::vector<std::string> streams(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t size = (i % 5 == 0) ? 1 : 700 + (i * 7919) % 20000;
        for (size_t at = 0; streams[i].size() < size; ++at)
            streams[i] += std::to_string(i) + ":" + std::to_string(at) + ",";
        streams[i].resize(size);
    }
    return streams;
}

// Feeds stream `i` in pieces of varying size, the last one empty.
bool Feed(PackageStreamWriter& writer, size_t i, const std::string& stream) {
    const auto* data = reinterpret_cast<const unsigned char*>(stream.data());
    size_t at = 0;
    for (size_t piece = 1 + i % 3000; at < stream.size(); piece = piece * 3 % 4093 + 1) {
        const size_t n = std::min(piece, stream.size() - at);
        if (!writer.Append(i, data + at, n)) return false;
        at += n;
    }
    return writer.Append(i, data + at, 0) && writer.Finish(i);
}

class PackageStreamWriterTest : public qvtest::Sandbox {
protected:
    std::string PackagePath() const { return root() + "package"; }
    UniqueFd OpenPackage() const {
        return UniqueFd(::open(PackagePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    }
    std::string SpillFolder() const {
        fs::create_directories(root() + "spill");
        return root() + "spill";
    }
};

TEST_F(PackageStreamWriterTest, StreamsFinishedInAnyOrderLieInIndexOrder) {
    const std::vector<std::string> streams = MakeStreams(60);
    std::string expected;
    for (const auto& s : streams) expected += s;

    struct Case {
        const char* what;
        size_t memoryBudget;
        bool spills;
    };
    const Case cases[] = {
        {"everything waits in memory", 64u << 20, false},
        {"a small budget: some wait in the spill file", 16 * 1024, true},
        {"no memory at all: every waiting byte is spilled", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueFd out = OpenPackage();
        ASSERT_TRUE(out);
        PackageStreamWriter writer(out.Get(), PackagePath(), streams.size(), SpillFolder(), c.memoryBudget);
        // Three producers; the later indexes are handed out first, so almost
        // every stream is made before its turn and has to wait.
        std::atomic<size_t> next{0};
        std::atomic<bool> ok{true};
        auto produce = [&] {
            for (size_t k = next++; k < streams.size(); k = next++) {
                const size_t i = k % 2 == 0 ? streams.size() - 1 - k / 2 : k / 2;
                if (!Feed(writer, i, streams[i])) ok = false;
            }
        };
        std::vector<std::thread> producers;
        for (int t = 0; t < 3; ++t) producers.emplace_back(produce);
        for (auto& t : producers) t.join();
        EXPECT_TRUE(ok);
        int64_t bytes = 0;
        std::string error;
        ASSERT_TRUE(writer.Close(bytes, error)) << error;
        EXPECT_EQ(bytes, static_cast<int64_t>(expected.size()));
        EXPECT_EQ(c.spills, writer.SpilledBytes() > 0) << writer.SpilledBytes();
        EXPECT_TRUE(qvtest::ReadAll(PackagePath()) == expected);
        // The spill file never has a name on the disk.
        EXPECT_TRUE(fs::is_empty(SpillFolder()));
    }
}

TEST_F(PackageStreamWriterTest, TheStreamAtTheFrontGoesStraightIntoThePackage) {
    // Made in order on one thread, no stream ever waits, even with no memory.
    const std::vector<std::string> streams = MakeStreams(20);
    UniqueFd out = OpenPackage();
    PackageStreamWriter writer(out.Get(), PackagePath(), streams.size(), root() + "no such folder/", 0);
    for (size_t i = 0; i < streams.size(); ++i) ASSERT_TRUE(Feed(writer, i, streams[i]));
    int64_t bytes = 0;
    std::string error;
    ASSERT_TRUE(writer.Close(bytes, error)) << error;
    EXPECT_EQ(writer.SpilledBytes(), 0);
}

TEST_F(PackageStreamWriterTest, AFailureStopsEveryProducerAndNamesItsCause) {
    const unsigned char bytes[100] = {1, 2, 3};
    struct Case {
        const char* what;
        std::string package;  // opened for writing
        std::string spillFolder;
        std::string cause;
    };
    const Case cases[] = {
        {"the package cannot be written", "/dev/full", SpillFolder(),
         "cannot write /dev/full: No space left on device"},
        {"no spill file can be made", PackagePath(), root() + "missing",
         "cannot create a spill file in " + root() + "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueFd out(::open(c.package.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(out);
        PackageStreamWriter writer(out.Get(), c.package, 2, c.spillFolder, 0);
        // Stream 1 waits (and must spill); stream 0 is at the front.
        const bool first = writer.Append(1, bytes, sizeof bytes) && writer.Append(0, bytes, sizeof bytes);
        EXPECT_FALSE(first);
        EXPECT_TRUE(writer.Failed());
        EXPECT_FALSE(writer.Append(0, bytes, sizeof bytes));
        EXPECT_FALSE(writer.Finish(1));
        int64_t written = 0;
        std::string error;
        EXPECT_FALSE(writer.Close(written, error));
        EXPECT_NE(error.find(c.cause), std::string::npos) << error;
    }

    // A producer's own failure: the writer stops and leaves the reason to it.
    UniqueFd out = OpenPackage();
    PackageStreamWriter writer(out.Get(), PackagePath(), 2, SpillFolder());
    ASSERT_TRUE(writer.Append(0, bytes, sizeof bytes));
    writer.Cancel();
    EXPECT_FALSE(writer.Append(1, bytes, sizeof bytes));
    int64_t written = 0;
    std::string error = "unchanged";
    EXPECT_FALSE(writer.Close(written, error));
    EXPECT_EQ(error, "");
    // An unfinished stream is never taken for a complete package.
    UniqueFd again = OpenPackage();
    PackageStreamWriter unfinished(again.Get(), PackagePath(), 2, SpillFolder());
    ASSERT_TRUE(Feed(unfinished, 1, "tail"));
    ASSERT_TRUE(unfinished.Append(0, bytes, sizeof bytes));
    EXPECT_FALSE(unfinished.Close(written, error));
    EXPECT_NE(error.find("before every stream was complete"), std::string::npos) << error;
}

}  // namespace
