/*
 * Tests cover gzip reading and installing. ReadGzipStream takes gzip members back to back, either
 * from memory or from a range of a file. It hands each unpacked piece to a sink and returns a
 * StreamReading: a verdict (Whole, Cut, Damaged, NotGzip, Stopped or ReadFailed), the count of
 * whole members, the bytes after the last member, and a reason. InstallStream reads a
 * StreamSource, given as bytes or as a path, and writes the content to the target, or beside it as
 * ".unz" when only unpacking. It can check the content against the SHA-256 and length in an
 * ExpectedContent, and it can make missing folders. Its InstallResult gives a status, an errno and
 * a path. The tests demand that memory and file sources agree, and that a refused stream changes
 * no target and leaves no side file.
 */
#include "QVLauncher/util/Gunzip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "QVLauncher/util/Utility.h"
#include "tests/support/CdnFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using Status = InstallResult::Status;
using qvtest::CdnFixture;

// XORs one byte. The default mask changes several bits. Mask 1 flips only the lowest bit, which is
// enough to break a check sum or a length. Flip(one, 0, '<' ^ 0x1f) turns the magic byte 0x1f into
// '<', so the member begins like an HTML page.
std::string Flip(std::string bytes, size_t at, char mask = 0x5A) {
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
}

// A stored (level 0) member of exactly `size` bytes, or "" when no content
// makes one that long.
std::string StoredMemberOfSize(size_t size) {
    // Stored blocks never shrink the content, so the member is longer than its content. Lengths
    // from size downward are tried, at most 63 of them, until one gives a member of exactly size
    // bytes. The overhead grows with the number of blocks, so some sizes cannot be reached, and
    // the loop stops before length 0.
    for (size_t length = size; length + 64 > size && length > 0; --length) {
        const std::string member = CdnFixture::Gzip(qvtest::PartlyCompressible(length), 0);
        if (member.size() == size) return member;
    }
    return {};
}

class GunzipTest : public qvtest::Sandbox {
protected:
    // The names are sorted so that the comparisons do not depend on the order in which the folder
    // lists them.
    std::vector<std::string> Names(const std::string& folder = std::string()) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root() + folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // What reading `bytes` gives, with the content handed on.
    static StreamReading Read(const std::string& bytes, std::string& content) {
        content.clear();
        // The sink always returns true. Returning false asks the reader to stop, which gives the
        // Stopped verdict tested below.
        return ReadGzipStream(bytes, [&](std::string_view piece) {
            content.append(piece);
            return true;
        });
    }

    // The same, from a file that holds `bytes` between other bytes.
    StreamReading ReadFromFile(const std::string& bytes, std::string& content) {
        // The padding around the bytes makes the range reading keep to its offset and length.
        // Reading outside the range would pull "before" or "after" into the stream.
        const std::string path = m_dir.Write("range.bin", "before" + bytes + "after");
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        content.clear();
        // Offset 6 is the length of "before", and the range covers exactly bytes.size().
        const StreamReading reading = ReadGzipStream(fd, 6, bytes.size(), [&](std::string_view piece) {
            content.append(piece);
            return true;
        });
        ::close(fd);
        return reading;
    }

    static InstallResult Install(const std::string& bytes, const std::string& target,
                                 const ExpectedContent& expected = {}, bool unpackOnly = false) {
        StreamSource source;
        source.bytes = bytes;
        // The four fields are the target, the expected content, unpackOnly, and whether missing
        // folders are made. AMissingFolderIsMadeOnlyWhenAsked shows what the last one does.
        return InstallStream(source, {target, expected, unpackOnly, false});
    }

    static InstallResult InstallFile(const std::string& path, const std::string& target,
                                     const ExpectedContent& expected = {}) {
        StreamSource source;
        source.path = path;
        return InstallStream(source, {target, expected, false, false});
    }
};

// The grammar: members back to back from the first byte, and nothing read
// after the last; any other bytes are refused, never passed through. Memory
// and a file range read alike.
TEST_F(GunzipTest, TheGrammarTakesMembersInARowAndNothingElse) {
    const std::string content = qvtest::PartlyCompressible(300 * 1024);
    const std::string one = CdnFixture::Gzip(content);
    const std::string two = CdnFixture::Gzip("second member");
    std::string wrongMethod = one;
    // Byte 2 of a gzip header names the compression method; 8 is deflate. The magic still matches,
    // so 9 makes the stream Damaged, not NotGzip.
    wrongMethod[2] = '\x09';
    // A header with its own check sum (FHCRC), right and wrong.
    std::string header = one.substr(0, 10);
    // Bit 0x02 of the flag byte (FHCRC) says that the header is followed by two bytes: the low 16
    // bits of the CRC-32 of the header. They are computed over the 10 bytes with the flag already
    // set and inserted right after them.
    header[3] = static_cast<char>(header[3] | 0x02);
    const uLong headerCrc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), 10);
    // The two check bytes are stored low byte first.
    const std::string crcBytes{static_cast<char>(headerCrc & 0xff), static_cast<char>((headerCrc >> 8) & 0xff)};
    std::string page;
    while (page.size() < one.size()) page += "<html><body>upstream temporarily unavailable</body></html>";
    page.resize(one.size());
    const struct {
        const char* what;
        std::string bytes;
        // A lone 0x1f at the start is NotGzip, while a full magic ("\x1f\x8b") is Cut. After a
        // whole member, a single 0x1f only counts as trailing bytes, but a full magic followed by
        // garbage is Damaged.
        StreamVerdict verdict;
        std::string content;  // what its members hold
        // The count of members read whole. A member cut or damaged before its trailer is not
        // counted, so "cut in the middle" has 0.
        int members;
        uint64_t bytesAfter;
    } cases[] = {
        {"one member", one, StreamVerdict::Whole, content, 1, 0},
        {"stored blocks", CdnFixture::Gzip(content, 0), StreamVerdict::Whole, content, 1, 0},
        {"an empty member", CdnFixture::Gzip(""), StreamVerdict::Whole, "", 1, 0},
        {"two members", one + two, StreamVerdict::Whole, content + "second member", 2, 0},
        {"bytes after the member", one + "garbage", StreamVerdict::Whole, content, 1, 7},
        {"one byte of a magic after the member", one + "\x1f", StreamVerdict::Whole, content, 1, 1},
        {"a right header check sum", header + crcBytes + one.substr(10), StreamVerdict::Whole, content, 1, 0},
        {"an error page of the same length", page, StreamVerdict::NotGzip, "", 0, 0},
        {"a wrong first byte", Flip(one, 0, '<' ^ 0x1f), StreamVerdict::NotGzip, "", 0, 0},
        {"nothing", "", StreamVerdict::NotGzip, "", 0, 0},
        {"a lone magic byte", "\x1f", StreamVerdict::NotGzip, "", 0, 0},
        {"only the magic", "\x1f\x8b", StreamVerdict::Cut, "", 0, 0},
        {"cut in the middle", one.substr(0, one.size() / 2), StreamVerdict::Cut, content, 0, 0},
        {"cut in the trailer", one.substr(0, one.size() - 3), StreamVerdict::Cut, content, 0, 0},
        {"a second member cut", one + two.substr(0, two.size() - 1), StreamVerdict::Cut, content + "second member", 1,
         0},
        {"a magic and garbage after the member", one + "\x1f\x8bgarbage", StreamVerdict::Damaged, content, 1, 0},
        {"a foreign compression method", wrongMethod, StreamVerdict::Damaged, "", 0, 0},
        {"corrupt data", Flip(one, one.size() / 2), StreamVerdict::Damaged, content, 0, 0},
        {"a wrong check sum", Flip(one, one.size() - 6, 1), StreamVerdict::Damaged, content, 0, 0},
        {"a wrong length", Flip(one, one.size() - 2, 1), StreamVerdict::Damaged, content, 0, 0},
        {"a wrong header check sum", header + Flip(crcBytes, 0, 1) + one.substr(10), StreamVerdict::Damaged, content, 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string fromMemory, fromFile;
        const StreamReading memory = Read(c.bytes, fromMemory);
        const StreamReading file = ReadFromFile(c.bytes, fromFile);
        // The memory reading and the file reading must agree on every field.
        for (const StreamReading* reading : {&memory, &file}) {
            EXPECT_EQ(reading->verdict, c.verdict);
            EXPECT_EQ(reading->members, c.members);
            EXPECT_EQ(reading->bytesAfter, c.bytesAfter);
            // The reason is empty exactly when the stream is Whole.
            EXPECT_EQ(reading->reason.empty(), c.verdict == StreamVerdict::Whole) << reading->reason;
        }
        // What was handed on: everything of a whole stream; before a cut, the
        // content up to it; before a damage, only whole pieces (the one the
        // damage showed in is dropped).
        EXPECT_TRUE(fromFile == fromMemory);
        if (c.verdict == StreamVerdict::Whole) {
            EXPECT_TRUE(fromMemory == c.content);
        } else if (c.verdict == StreamVerdict::Cut) {
            // The unpacked pieces handed on before a cut must be a prefix of the content.
            EXPECT_EQ(c.content.compare(0, fromMemory.size(), fromMemory), 0);
        } else {
            // On damage the piece in which it showed is dropped, so only whole kIoBlockSize pieces
            // were handed on. For a foreign method that is 0 bytes.
            EXPECT_EQ(fromMemory.size() % kIoBlockSize, 0u);
        }
    }
}

// A file is read in pieces: a member that ends at, or a byte before, the end
// of a piece has the next one's magic on the other side.
TEST_F(GunzipTest, MembersMeetAcrossTheReadsOfAFile) {
    const std::string second = CdnFixture::Gzip("the second member");
    // The first member ends two bytes before, one byte before, exactly at, or one byte past the
    // size of a read piece. This puts what follows at or across the boundary between two reads.
    for (const size_t size : {kIoBlockSize - 2, kIoBlockSize - 1, kIoBlockSize, kIoBlockSize + 1}) {
        SCOPED_TRACE(size);
        const std::string first = StoredMemberOfSize(size);
        // StoredMemberOfSize returns "" when no content reaches the size, and this stops the case
        // early.
        ASSERT_EQ(first.size(), size);
        // After the first member come a whole second member (2 members, 0 bytes after), a lone
        // magic byte, or non-gzip bytes. The last two leave 1 member, with their length counted as
        // bytes after.
        for (const std::string& after : {second, std::string("\x1f"), std::string("zz")}) {
            std::string content;
            const StreamReading reading = ReadFromFile(first + after, content);
            ASSERT_EQ(reading.verdict, StreamVerdict::Whole) << reading.reason;
            EXPECT_EQ(reading.members, after == second ? 2 : 1);
            EXPECT_EQ(reading.bytesAfter, after == second ? 0u : after.size());
        }
    }
}

TEST_F(GunzipTest, ASinkThatStopsAndAFileThatEndsEarlyAreTold) {
    const std::string big = CdnFixture::Gzip(qvtest::PartlyCompressible(3 * kIoBlockSize));
    int pieces = 0;
    // The sink returns true on the first call (1 < 2) and false on the second. Reading stops after
    // exactly two pieces, which needs content of at least two pieces, hence 3 * kIoBlockSize.
    EXPECT_EQ(ReadGzipStream(big, [&](std::string_view) { return ++pieces < 2; }).verdict, StreamVerdict::Stopped);
    EXPECT_EQ(pieces, 2);

    const std::string path = m_dir.Write("short.bin", big);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The range claims 10 bytes more than the file holds. The member ends first, and those 10
    // bytes are counted from the claimed length, not read.
    const StreamReading reading = ReadGzipStream(fd, 0, big.size() + 10, [](std::string_view) { return true; });
    ::close(fd);
    EXPECT_EQ(reading.verdict, StreamVerdict::Whole) << "the stream ended before the file did";
    EXPECT_EQ(reading.bytesAfter, 10u);
    const int cut = ::open(m_dir.Write("cut.bin", big.substr(0, big.size() / 2)).c_str(), O_RDONLY | O_CLOEXEC);
    // Here the file ends inside the member, before the range does. ReadFailed with error 0 tells a
    // short file apart from an I/O error.
    const StreamReading shorter = ReadGzipStream(cut, 0, big.size(), [](std::string_view) { return true; });
    ::close(cut);
    EXPECT_EQ(shorter.verdict, StreamVerdict::ReadFailed);
    EXPECT_EQ(shorter.error, 0);
}

TEST_F(GunzipTest, AStreamFromAFileIsInstalledWithNothingLeftBesideIt) {
    // 3 MiB + 17 bytes so the content is written in many pieces.
    const std::string content = qvtest::PartlyCompressible(3 * 1024 * 1024 + 17);  // many pieces
    const std::string source = m_dir.Write("data.gz", CdnFixture::Gzip(content));
    ASSERT_TRUE(InstallFile(source, root() + "out.bin").IsInstalled());
    EXPECT_TRUE(m_dir.Read("out.bin") == content);
    // Only the source and the target remain: no side file or ".unz" stays.
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.gz", "out.bin"}));

    const std::string empty = m_dir.Write("empty.gz", CdnFixture::Gzip(""));
    // A member with empty content still creates an empty target.
    ASSERT_TRUE(InstallFile(empty, root() + "empty.bin").IsInstalled());
    EXPECT_TRUE(m_dir.Exists("empty.bin"));
    EXPECT_EQ(m_dir.Read("empty.bin"), "");
}

// Whatever is wrong with a stream, from a file or from memory, in one piece
// or streamed: the answer says so and why, a new target is not made, an
// installed one stays as it was, and nothing is left beside it.
TEST_F(GunzipTest, ARefusedStreamLeavesTheInstalledFileAsItWas) {
    const std::string content = qvtest::PartlyCompressible(400 * 1024);
    const std::string good = CdnFixture::Gzip(content);
    const ExpectedContent listed{Sha256Hex(content), static_cast<int64_t>(content.size())};
    const std::pair<const char*, std::string> refused[] = {
        {"plain data", content},
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"cut in the trailer", good.substr(0, good.size() - 3)},
        {"corrupt data", Flip(good, good.size() / 2)},
        {"wrong check sum", Flip(good, good.size() - 6, 1)},
    };
    for (const auto& [what, bytes] : refused) {
        // Each refused stream is tried without and with listed content, and each of those from a
        // file and from memory.
        for (const ExpectedContent& expected : {ExpectedContent{}, listed}) {
            SCOPED_TRACE(std::string(what) + (expected.IsEmpty() ? "" : ", listed"));
            const std::string source = m_dir.Write("bad.gz", bytes);
            for (const bool fromFile : {true, false}) {
                const InstallResult fresh = fromFile ? InstallFile(source, root() + "fresh.bin", expected)
                                                     : Install(bytes, root() + "fresh.bin", expected);
                // Plain data is NotGzip to the reader, but the install reports it as Damaged, like
                // every other refusal here.
                EXPECT_EQ(fresh.status, Status::Damaged);
                EXPECT_FALSE(fresh.reason.empty());
                EXPECT_FALSE(m_dir.Exists("fresh.bin"));

                // The same bytes are then installed over an existing file, which must keep its
                // text.
                m_dir.Write("installed.bin", "previous version");
                const InstallResult over = fromFile ? InstallFile(source, root() + "installed.bin", expected)
                                                    : Install(bytes, root() + "installed.bin", expected);
                EXPECT_EQ(over.status, Status::Damaged);
                EXPECT_EQ(m_dir.Read("installed.bin"), "previous version");
            }
        }
    }
    // After every refusal only the source and the earlier installed file are in the folder.
    EXPECT_EQ(Names(), (std::vector<std::string>{"bad.gz", "installed.bin"}));
}

TEST_F(GunzipTest, WithExpectedContentOnlyThatContentIsInstalled) {
    const std::string content = qvtest::PartlyCompressible(300 * 1024);
    const std::string sha = Sha256Hex(content);
    const struct {
        const char* what;
        std::string streamed;  // what the package's stream unpacks to
        // A length of -1 means only the hash is checked. Any content that fails the check must
        // leave the previous file in place.
        ExpectedContent expected;
        bool installs;
    } cases[] = {
        {"the listed content", content, {sha, static_cast<int64_t>(content.size())}, true},
        {"hash only", content, {sha, -1}, true},
        {"another file of the same length",
         qvtest::PartlyCompressible(300 * 1024 + 1).substr(1),
         {sha, 300 * 1024},
         false},
        {"one flipped byte", Flip(content, 1000, 1), {sha, static_cast<int64_t>(content.size())}, false},
        {"one byte short",
         content.substr(1),
         {Sha256Hex(content.substr(1)), static_cast<int64_t>(content.size())},
         false},
        {"more than listed", content + content, {sha, static_cast<int64_t>(content.size())}, false},
    };
    for (const auto& c : cases) {
        const std::string source = m_dir.Write("piece.gz", CdnFixture::Gzip(c.streamed));
        m_dir.Write("installed.bin", "previous version");
        // Each case installs over an existing file, so a refused one must leave "previous version"
        // there.
        const InstallResult result = InstallFile(source, root() + "installed.bin", c.expected);
        EXPECT_EQ(result.IsInstalled(), c.installs) << c.what;
        EXPECT_TRUE(m_dir.Read("installed.bin") == (c.installs ? c.streamed : "previous version")) << c.what;
        // The reason is empty exactly when the content was installed.
        EXPECT_EQ(result.reason.empty(), c.installs) << c.what << ": " << result.reason;
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"installed.bin", "piece.gz"}));
}

// Small downloads are installed from memory, in one piece when the listed
// content is known: every kind of package bytes must come out exactly as the
// streaming reading of a file makes of them (answer, errno, reason, content).
TEST_F(GunzipTest, FromMemoryInOnePieceAsFromAFileStreamed) {
    const std::string content = qvtest::PartlyCompressible(700 * 1024);
    const std::string good = CdnFixture::Gzip(content);
    const std::string small = CdnFixture::Gzip("second member");
    std::string header = good.substr(0, 10);
    header[3] = static_cast<char>(header[3] | 0x02);
    const uLong headerCrc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), 10);
    const std::string rightHeaderCrc =
        header + static_cast<char>(headerCrc & 0xff) + static_cast<char>((headerCrc >> 8) & 0xff) + good.substr(10);
    const std::string wrongHeaderCrc =
        header + static_cast<char>(~headerCrc & 0xff) + static_cast<char>((headerCrc >> 8) & 0xff) + good.substr(10);
    const ExpectedContent none;
    const ExpectedContent listed{Sha256Hex(content), static_cast<int64_t>(content.size())};
    // The content is one byte longer than listed here; with longer, one byte shorter.
    const ExpectedContent shorter{Sha256Hex(content.substr(1)), static_cast<int64_t>(content.size() - 1)};
    const ExpectedContent longer{Sha256Hex(content + "x"), static_cast<int64_t>(content.size() + 1)};
    const ExpectedContent other{Sha256Hex("other"), static_cast<int64_t>(content.size())};
    const ExpectedContent both{Sha256Hex(content + "second member"), static_cast<int64_t>(content.size() + 13)};
    // An empty hash with a length: only the length is listed.
    const ExpectedContent lengthOnly{"", static_cast<int64_t>(content.size())};
    // The hash of nothing and length 0 match an empty member.
    const ExpectedContent nothingListed{Sha256Hex(""), 0};
    // More than listed and damaged further on in the same piece of reading.
    const std::string smallBadCrc = Flip(small, small.size() - 6, 1);
    const ExpectedContent firstThree{Sha256Hex("sec"), 3};
    // 5 MiB of one repeated byte packs very small but unpacks past the size the case name calls
    // too large for one piece. The file and memory paths must still agree.
    const std::string largeContent(5 * 1024 * 1024, 'z');
    const std::string large = CdnFixture::Gzip(largeContent);
    const ExpectedContent largeListed{Sha256Hex(largeContent), static_cast<int64_t>(largeContent.size())};
    const struct {
        const char* what;
        std::string bytes;
        const ExpectedContent* expected;
    } cases[] = {
        {"one member", good, &none},
        {"two members", good + small, &none},
        {"trailing garbage", good + "garbage", &none},
        {"one trailing byte", good + "\x1f", &none},
        {"plain data", qvtest::PartlyCompressible(300 * 1024), &none},
        {"nothing", "", &none},
        {"a lone magic byte", "\x1f", &none},
        {"only the magic", "\x1f\x8b", &none},
        {"cut in the middle", good.substr(0, good.size() / 2), &none},
        {"cut in the trailer", good.substr(0, good.size() - 3), &none},
        {"corrupt data", Flip(good, good.size() / 2), &none},
        {"wrong check sum", Flip(good, good.size() - 6, 1), &none},
        {"the listed content", good, &listed},
        {"more than listed", good, &shorter},
        {"less than listed", good, &longer},
        {"other content", good, &other},
        {"the length only", good, &lengthOnly},
        {"two members, listed", good + small, &both},
        {"the first of two members listed", good + small, &listed},
        {"trailing garbage, listed", good + "garbage", &listed},
        {"a damaged second member, listed", good + small.substr(0, small.size() - 1), &both},
        {"cut in the middle, listed", good.substr(0, good.size() / 2), &listed},
        {"cut in the trailer, listed", good.substr(0, good.size() - 3), &listed},
        {"corrupt data, listed", Flip(good, good.size() / 2), &listed},
        {"wrong check sum, listed", Flip(good, good.size() - 6, 1), &listed},
        {"wrong length in the trailer, listed", Flip(good, good.size() - 2, 1), &listed},
        {"a right header check sum, listed", rightHeaderCrc, &listed},
        {"a wrong header check sum, listed", wrongHeaderCrc, &listed},
        {"an empty stream, listed", CdnFixture::Gzip(""), &nothingListed},
        {"plain data, listed", content, &listed},
        {"listed, too large to unpack in one piece", large, &largeListed},
        {"more than listed, wrong check sum", smallBadCrc, &firstThree},
        {"more than listed, cut in the trailer", small.substr(0, small.size() - 3), &firstThree},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string source = m_dir.Write("package.bin", c.bytes);
        const InstallResult file = InstallFile(source, root() + "from-file", *c.expected);
        // The same bytes are installed from a file, which is streamed, and from memory. Status,
        // errno, reason, existence and content must all match.
        const InstallResult memory = Install(c.bytes, root() + "from-memory", *c.expected);
        EXPECT_EQ(memory.status, file.status);
        EXPECT_EQ(memory.error, file.error);
        EXPECT_EQ(memory.reason, file.reason);
        EXPECT_EQ(m_dir.Exists("from-memory"), file.IsInstalled());
        if (file.IsInstalled()) {
            EXPECT_TRUE(m_dir.Read("from-memory") == m_dir.Read("from-file"));
        }
        // Both targets are removed so that the next case checks a fresh existence, not one left by
        // this case.
        std::remove((root() + "from-file").c_str());
        std::remove((root() + "from-memory").c_str());
    }
    for (const ExpectedContent* expected : {&none, &listed}) {
        // The target's folder is missing and making folders was not asked for. Both the streamed
        // and the one-piece path must give a FileError with ENOENT.
        const InstallResult result = Install(good, root() + "no/such/folder/out.bin", *expected);
        EXPECT_EQ(result.status, Status::FileError);
        EXPECT_EQ(result.error, ENOENT);
    }
}

// In place or only unpacked beside the target, in one piece (listed) or
// streamed, over a file or new: the content lands where asked and nothing
// else stays in the folder.
TEST_F(GunzipTest, ContentLandsInPlaceOrBesideTheTargetAndNothingElse) {
    const std::string content = qvtest::PartlyCompressible(200 * 1024);
    const std::string good = CdnFixture::Gzip(content);
    const ExpectedContent listed{Sha256Hex(content), static_cast<int64_t>(content.size())};
    for (const ExpectedContent& expected : {listed, ExpectedContent{}}) {
        for (const bool installedBefore : {false, true}) {
            for (const bool unpackOnly : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "listed " << !expected.IsEmpty() << ", installed before "
                                                  << installedBefore << ", unpacked only " << unpackOnly);
                // Every combination starts from an empty d. create_directories makes d when no
                // file was installed into it before.
                std::filesystem::remove_all(root() + "d");
                if (installedBefore) m_dir.Write("d/f.bin", "installed");
                std::filesystem::create_directories(root() + "d");
                // The backslash in the target separates folders, so the target is d/f.bin.
                EXPECT_TRUE(Install(good, root() + "d\\f.bin", expected, unpackOnly).IsInstalled());
                const std::string placed = unpackOnly ? "f.bin.unz" : "f.bin";
                EXPECT_TRUE(m_dir.Read("d/" + placed) == content);
                std::vector<std::string> names = {placed};
                // With unpackOnly the content goes to f.bin.unz, and an earlier f.bin stays beside
                // it untouched.
                if (unpackOnly && installedBefore) names = {"f.bin", "f.bin.unz"};
                EXPECT_EQ(Names("d"), names);
                if (unpackOnly && installedBefore) {
                    EXPECT_EQ(m_dir.Read("d/f.bin"), "installed");
                }
            }
        }
    }
}

// A file gathered in memory may be the first of a new folder: the folder is
// made when asked, and a folder that cannot be made, or a target whose folder
// is missing when making it was not asked, is a file error naming the path.
TEST_F(GunzipTest, AMissingFolderIsMadeOnlyWhenAsked) {
    const std::string content = qvtest::PartlyCompressible(100 * 1024);
    const std::string good = CdnFixture::Gzip(content);
    const ExpectedContent listed{Sha256Hex(content), static_cast<int64_t>(content.size())};
    // A regular file stands where the folder "blocked" would have to be.
    m_dir.Write("blocked", "a file where a folder must be");
    for (const ExpectedContent& expected : {listed, ExpectedContent{}}) {
        SCOPED_TRACE(expected.IsEmpty() ? "streamed" : "in one piece");
        std::filesystem::remove_all(root() + "new");
        StreamSource source;
        source.bytes = good;
        // The last field is false, so the missing folders are not made: ENOENT, a path in the
        // result, and no "new" folder.
        InstallResult result = InstallStream(source, {root() + "new/deep/f.bin", expected, false, false});
        EXPECT_EQ(result.status, Status::FileError);
        EXPECT_EQ(result.error, ENOENT);
        EXPECT_FALSE(result.path.empty());
        EXPECT_FALSE(m_dir.Exists("new"));

        // With the last field true, new/deep is made and the content installed.
        result = InstallStream(source, {root() + "new/deep/f.bin", expected, false, true});
        EXPECT_TRUE(result.IsInstalled());
        EXPECT_TRUE(m_dir.Read("new/deep/f.bin") == content);

        // Making a folder where a file stands fails with ENOTDIR. The path names that folder,
        // "blocked/", not the target.
        result = InstallStream(source, {root() + "blocked/f.bin", expected, false, true});
        EXPECT_EQ(result.status, Status::FileError);
        EXPECT_EQ(result.error, ENOTDIR);
        EXPECT_EQ(result.path, root() + "blocked/");
    }
}

// A source that cannot be opened or read is a file error of the source, not
// a damaged stream; nothing is made.
TEST_F(GunzipTest, ASourceThatCannotBeReadIsAFileErrorOfTheSource) {
    std::filesystem::create_directories(root() + "folder.gz");
    // A folder named like a gzip file cannot be read as one, so it gives EISDIR.
    const std::pair<std::string, int> sources[] = {{root() + "missing.gz", ENOENT}, {root() + "folder.gz", EISDIR}};
    for (const auto& [path, error] : sources) {
        const InstallResult result = InstallFile(path, root() + "out.bin");
        EXPECT_EQ(result.status, Status::FileError) << path;
        EXPECT_EQ(result.error, error) << path;
        // The path in the result names the source that failed, not the target.
        EXPECT_EQ(result.path, path);
        EXPECT_FALSE(m_dir.Exists("out.bin")) << path;
        EXPECT_FALSE(m_dir.Exists("out.bin.unz")) << path;
    }
    const std::string source = m_dir.Write("data.gz", CdnFixture::Gzip("abc"));
    // A readable source with a target whose folder is missing is still a FileError.
    EXPECT_EQ(InstallFile(source, root() + "no/such/folder/out.bin").status, Status::FileError);
}

}  // namespace
