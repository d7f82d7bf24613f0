#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <thread>

#include "QVLauncher/util/Utility.h"
#include "tests/support/TestSupport.h"

namespace {

class FileHelperTest : public qvtest::Sandbox {
protected:
    // A gzip file of `content` written through zlib itself.
    std::string WriteGzip(const std::string& name, const std::string& content) {
        const std::string path = root() + name;
        gzFile out = gzopen(path.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        EXPECT_EQ(gzwrite(out, content.data(), static_cast<unsigned>(content.size())), static_cast<int>(content.size()));
        EXPECT_EQ(gzclose(out), Z_OK);
        return path;
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::string Sample(size_t size) {
        std::string s;
        s.reserve(size);
        uint32_t x = 12345;
        for (size_t i = 0; i < size; ++i) {
            x = x * 1103515245 + 12345;
            s.push_back(static_cast<char>(i % 3 == 0 ? (x >> 16) : 'a' + i % 7));
        }
        return s;
    }
};

TEST_F(FileHelperTest, ExistenceOfFilesAndFolders) {
    const std::string file = m_dir.Write("a/b.txt", "x");
    EXPECT_TRUE(FileExists(file));
    EXPECT_TRUE(FileExists(root() + "a\\b.txt"));  // backslash separates folders too
    EXPECT_FALSE(FileExists(root() + "a/"));
    EXPECT_FALSE(FileExists(root() + "a/missing"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(FolderExists(root() + "a"));
    EXPECT_FALSE(FolderExists(file));

    EXPECT_TRUE(DeleteFileIfExists(file));
    EXPECT_FALSE(m_dir.Exists("a/b.txt"));
    EXPECT_FALSE(DeleteFileIfExists(file));
    EXPECT_FALSE(DeleteFileIfExists(root() + "a"));  // a folder is not a file
}

// FileExistsWithSize answers FileExists from one look-up; "can be read" is
// what opening the file says, also where the mode bits do not settle it.
TEST_F(FileHelperTest, ExistenceWithSizeFollowsLinksAndRefusesWhatIsNoFile) {
    const std::string file = m_dir.Write("d/f.bin", "12345");
    ASSERT_EQ(symlink(file.c_str(), (root() + "link").c_str()), 0);
    ASSERT_EQ(symlink((root() + "gone").c_str(), (root() + "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((root() + "fifo").c_str(), 0644), 0);
    const std::string locked = m_dir.Write("locked", "abc");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const int probe = open(locked.c_str(), O_RDONLY);
    const bool lockedOpens = probe >= 0;  // as root it does
    if (probe >= 0) close(probe);
    const struct {
        std::string path;
        bool exists;
        int64_t size;
    } cases[] = {
        {file, true, 5},
        {root() + "d\\f.bin", true, 5},
        {root() + "link", true, 5},
        {root() + "dangling", false, 0},
        {root() + "fifo", false, 0},  // answered without blocking
        {root() + "d", false, 0},
        {root() + "d/missing", false, 0},
        {"", false, 0},
        {locked, lockedOpens, 3},
    };
    for (const auto& c : cases) {
        int64_t size = -1;
        EXPECT_EQ(FileExistsWithSize(c.path, size), c.exists) << c.path;
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
        if (c.exists) {
            EXPECT_EQ(size, c.size) << c.path;
        }
    }
}

TEST_F(FileHelperTest, ReadUtf8TextFileSkipsOnlyAByteOrderMark) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xEF\xBB\xBFversion=1", "version=1"},
        {"version=1", "version=1"},
        {"\xEF\xBB" "x", "\xEF\xBF\xBD" "x"},  // EF BB without BF is text, not a mark
        {"", ""},
        {"\xEF\xBB\xBF", ""},
        {"\xE6\xBD\xAE\xE6\xB1\x90", "\xE6\xBD\xAE\xE6\xB1\x90"},
    };
    for (const auto& [bytes, text] : cases) {
        const std::string path = m_dir.Write("t.txt", bytes);
        std::string out = "stale";
        ASSERT_TRUE(ReadUtf8TextFile(path, out)) << bytes;
        EXPECT_EQ(out, text) << bytes;
    }
    std::string out = "kept";
    EXPECT_FALSE(ReadUtf8TextFile(root() + "missing.txt", out));
    EXPECT_FALSE(ReadFileBytes(root() + "missing.txt", out));
    EXPECT_EQ(out, "kept");
}

// A file is read into a text sized from its length: sizes around the
// reader's first guess and a file that says it is empty but is not (procfs)
// come back whole.
TEST_F(FileHelperTest, ReadFileBytesReadsEveryByteWhateverTheFileSaysItsSizeIs) {
    for (const size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{5} << 20}) {
        const std::string bytes = Sample(size);
        const std::string path = m_dir.Write("b.bin", bytes);
        std::string back = "stale";
        ASSERT_TRUE(ReadFileBytes(path, back)) << size;
        EXPECT_EQ(back.size(), size);
        EXPECT_TRUE(back == bytes) << size;
    }
    struct stat st;
    ASSERT_EQ(stat("/proc/self/smaps", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    std::string smaps;
    ASSERT_TRUE(ReadFileBytes("/proc/self/smaps", smaps));
    ASSERT_FALSE(smaps.empty());
    EXPECT_NE(smaps.find("Rss:"), std::string::npos);
    EXPECT_EQ(smaps.back(), '\n');
}

TEST_F(FileHelperTest, WritesCreateTheFolderAndReplaceTheFile) {
    const std::string bytes("\x00\x01\xFF\n", 4);
    ASSERT_TRUE(WriteFileBytes(root() + "x\\y\\z.bin", bytes));
    EXPECT_EQ(m_dir.Read("x/y/z.bin"), bytes);
    std::string back;
    ASSERT_TRUE(ReadFileBytes(root() + "x/y/z.bin", back));
    EXPECT_EQ(back, bytes);

    ASSERT_TRUE(WriteUtf8TextFile(root() + "x/t.txt", "a much longer first text"));
    ASSERT_TRUE(WriteUtf8TextFile(root() + "x/t.txt", "\xE4\xB8\xAD"));
    EXPECT_EQ(m_dir.Read("x/t.txt"), "\xE4\xB8\xAD");  // truncated, no byte-order mark

    // A text that begins with U+FEFF reads back whole (a manifest key can).
    for (const std::string text : {"\xEF\xBB\xBFkey=h\r\n", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"}) {
        ASSERT_TRUE(WriteUtf8TextFile(root() + "x/bom.txt", text));
        std::string read;
        ASSERT_TRUE(ReadUtf8TextFile(root() + "x/bom.txt", read));
        EXPECT_EQ(read, text);
    }

    const std::string blocker = m_dir.Write("file", "x");
    EXPECT_FALSE(WriteFileBytes(blocker + "/under/z.bin", "x"));
    EXPECT_FALSE(WriteFileBytes("", "x"));
}

TEST_F(FileHelperTest, GetFolderOfPath) {
    std::string folder = "unchanged";
    EXPECT_FALSE(GetFolderOfPath("b.txt", folder));
    EXPECT_EQ(folder, "unchanged");
    EXPECT_TRUE(GetFolderOfPath("C:\\a\\b.txt", folder));
    EXPECT_EQ(folder, "C:\\a");
    EXPECT_TRUE(GetFolderOfPath("/a/b/", folder));
    EXPECT_EQ(folder, "/a/b");
}

TEST_F(FileHelperTest, IsFolderWritableCreatesTheFolderAndLeavesNoProbe) {
    const std::string fresh = root() + "new/deeper/";
    EXPECT_TRUE(IsFolderWritable(fresh));
    EXPECT_TRUE(FolderExists(fresh));
    EXPECT_FALSE(m_dir.Exists("new/deeper/launcher_test.txt"));

    // A folder that can never exist: it would sit below a regular file.
    const std::string file = m_dir.Write("plain", "x");
    EXPECT_FALSE(IsFolderWritable(file + "/sub/"));
}

TEST_F(FileHelperTest, CreateFolderTreeFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 20; ++i)
                CreateFolderTree(root() + "t\\shared\\" + std::to_string(i) + "/own" + std::to_string(t));
        });
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < 20; ++i)
        for (int t = 0; t < 4; ++t)
            EXPECT_TRUE(FolderExists(root() + "t/shared/" + std::to_string(i) + "/own" + std::to_string(t)));
}

// A folder that cannot be made answers false with the cause of the step that
// failed, not with "no such folder" from a later one.
TEST_F(FileHelperTest, CreateFolderTreeNamesWhyAFolderCannotBeMade) {
    EXPECT_TRUE(CreateFolderTree(root() + "a\\b/c/"));
    EXPECT_TRUE(CreateFolderTree(root() + "a/b/c/"));  // already there
    m_dir.Write("file", "x");
    errno = 0;
    EXPECT_FALSE(CreateFolderTree(root() + "file/sub/deeper/"));
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(FileHelperTest, CopyFileToKeepsModeAndCanRefuseToReplace) {
    const std::string source = m_dir.Write("prog", "program bytes");
    chmod(source.c_str(), 0755);
    ASSERT_TRUE(CopyFileTo(source, root() + "copy", true));
    EXPECT_EQ(m_dir.Read("copy"), "program bytes");
    struct stat st;
    ASSERT_EQ(stat((root() + "copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    m_dir.Write("copy", "old");
    EXPECT_FALSE(CopyFileTo(source, root() + "copy", true));
    EXPECT_EQ(m_dir.Read("copy"), "old");
    EXPECT_TRUE(CopyFileTo(source, root() + "copy", false));
    EXPECT_EQ(m_dir.Read("copy"), "program bytes");
    EXPECT_FALSE(CopyFileTo(root() + "missing", root() + "other", true));
    EXPECT_FALSE(m_dir.Exists("other"));
}

TEST_F(FileHelperTest, GunzipDecompressesLargeStreams) {
    const std::string content = Sample(3 * 1024 * 1024 + 17);  // many blocks
    const std::string source = WriteGzip("data.gz", content);
    ASSERT_TRUE(GunzipFile(root() + "out.bin", source));
    EXPECT_EQ(m_dir.Read("out.bin"), content);
    EXPECT_EQ(Names(), (std::vector<std::string>{"data.gz", "out.bin"}));  // no temporary left

    const std::string empty = WriteGzip("empty.gz", "");
    ASSERT_TRUE(GunzipFile(root() + "empty.bin", empty));
    EXPECT_TRUE(m_dir.Exists("empty.bin"));
    EXPECT_EQ(m_dir.Read("empty.bin"), "");
}

TEST_F(FileHelperTest, GunzipCopiesPlainDataUnchanged) {
    const std::string plain = Sample(600 * 1024);
    const std::string source = m_dir.Write("plain.bin", plain);
    ASSERT_TRUE(GunzipFile(root() + "out.bin", source));
    EXPECT_EQ(m_dir.Read("out.bin"), plain);
}

TEST_F(FileHelperTest, GunzipRefusesDamagedStreamsAndKeepsTheInstalledFile) {
    const std::string content = Sample(400 * 1024);
    const std::string good = qvtest::ReadAll(WriteGzip("good.gz", content));
    ASSERT_GT(good.size(), 1000u);

    std::string corrupt = good;
    for (size_t i = good.size() / 2; i < good.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    std::string badCrc = good;
    badCrc[good.size() - 6] = static_cast<char>(badCrc[good.size() - 6] ^ 1);

    const std::pair<const char*, std::string> damaged[] = {
        {"cut in the middle", good.substr(0, good.size() / 2)},
        {"cut in the trailer", good.substr(0, good.size() - 3)},
        {"corrupt data", corrupt},
        {"wrong check sum", badCrc},
    };
    for (const auto& [what, bytes] : damaged) {
        const std::string source = m_dir.Write("bad.gz", bytes);
        EXPECT_FALSE(GunzipFile(root() + "fresh.bin", source)) << what;
        EXPECT_FALSE(m_dir.Exists("fresh.bin")) << what;

        m_dir.Write("installed.bin", "previous version");
        EXPECT_FALSE(GunzipFile(root() + "installed.bin", source)) << what;
        EXPECT_EQ(m_dir.Read("installed.bin"), "previous version") << what;
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"bad.gz", "good.gz", "installed.bin"}));
}

TEST_F(FileHelperTest, GunzipWithExpectedContentInstallsOnlyThatContent) {
    const std::string content = Sample(300 * 1024);
    std::string flipped = content;
    flipped[1000] = static_cast<char>(flipped[1000] ^ 1);
    const std::string sha = Sha256Hex(content);
    struct Case {
        const char* what;
        std::string streamed;  // what the package's stream unpacks to
        ExpectedContent expected;
        bool installs;
    };
    const Case cases[] = {
        {"the listed content", content, {sha, static_cast<int64_t>(content.size())}, true},
        {"hash only", content, {sha, -1}, true},
        {"another file of the same length", Sample(300 * 1024 + 1).substr(1), {sha, 300 * 1024}, false},
        {"one flipped byte", flipped, {sha, static_cast<int64_t>(content.size())}, false},
        {"one byte short", content.substr(1), {Sha256Hex(content.substr(1)), static_cast<int64_t>(content.size())}, false},
        {"more than listed", content + content, {sha, static_cast<int64_t>(content.size())}, false},
    };
    for (const Case& c : cases) {
        const std::string source = WriteGzip("piece.gz", c.streamed);
        m_dir.Write("installed.bin", "previous version");
        std::string failure;
        EXPECT_EQ(GunzipFile(root() + "installed.bin", source, &c.expected, &failure), c.installs) << c.what;
        EXPECT_EQ(m_dir.Read("installed.bin"), c.installs ? c.streamed : "previous version") << c.what;
        EXPECT_EQ(failure.empty(), c.installs) << c.what << ": " << failure;
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"installed.bin", "piece.gz"}));
}

// Small downloads are unpacked from memory, in one piece when the listed
// content is known: every kind of package bytes must come out exactly as the
// file reading makes of them (answer, errno, content, the reason of a content
// mismatch).
TEST_F(FileHelperTest, GunzipFromMemoryReadsBytesAsTheFileReadingDoes) {
    const std::string content = Sample(700 * 1024);
    const std::string good = qvtest::ReadAll(WriteGzip("good.gz", content));
    const std::string small = qvtest::ReadAll(WriteGzip("small.gz", "second member"));
    std::string corrupt = good;
    for (size_t i = good.size() / 2; i < good.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    std::string badCrc = good;
    badCrc[good.size() - 6] = static_cast<char>(badCrc[good.size() - 6] ^ 1);
    std::string badLength = good;
    badLength[good.size() - 2] = static_cast<char>(badLength[good.size() - 2] ^ 1);
    // A header with its own check sum (FHCRC), right and wrong.
    std::string header = good.substr(0, 10);
    header[3] = static_cast<char>(header[3] | 0x02);
    const uLong headerCrc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), 10);
    const std::string rightHeaderCrc = header + static_cast<char>(headerCrc & 0xff) +
                                       static_cast<char>((headerCrc >> 8) & 0xff) + good.substr(10);
    const std::string wrongHeaderCrc = header + static_cast<char>(~headerCrc & 0xff) +
                                       static_cast<char>((headerCrc >> 8) & 0xff) + good.substr(10);
    const ExpectedContent none;
    const ExpectedContent listed{Sha256Hex(content), static_cast<int64_t>(content.size())};
    const ExpectedContent shorter{Sha256Hex(content.substr(1)), static_cast<int64_t>(content.size() - 1)};
    const ExpectedContent longer{Sha256Hex(content + "x"), static_cast<int64_t>(content.size() + 1)};
    const ExpectedContent other{Sha256Hex("other"), static_cast<int64_t>(content.size())};
    const ExpectedContent both{Sha256Hex(content + "second member"), static_cast<int64_t>(content.size() + 13)};
    const ExpectedContent lengthOnly{"", static_cast<int64_t>(content.size())};
    const ExpectedContent nothingListed{Sha256Hex(""), 0};
    // More than listed and damaged further on in the same block of reading.
    std::string smallBadCrc = small;
    smallBadCrc[small.size() - 6] = static_cast<char>(smallBadCrc[small.size() - 6] ^ 1);
    const ExpectedContent firstThree{Sha256Hex("sec"), 3};
    const std::string largeContent(5 * 1024 * 1024, 'z');
    const std::string large = qvtest::ReadAll(WriteGzip("large.gz", largeContent));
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
        {"plain data", Sample(300 * 1024), &none},
        {"nothing", "", &none},
        {"a lone magic byte", "\x1f", &none},
        {"only the magic", "\x1f\x8b", &none},
        {"cut in the middle", good.substr(0, good.size() / 2), &none},
        {"cut in the trailer", good.substr(0, good.size() - 3), &none},
        {"corrupt data", corrupt, &none},
        {"wrong check sum", badCrc, &none},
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
        {"corrupt data, listed", corrupt, &listed},
        {"wrong check sum, listed", badCrc, &listed},
        {"wrong length in the trailer, listed", badLength, &listed},
        {"a right header check sum, listed", rightHeaderCrc, &listed},
        {"a wrong header check sum, listed", wrongHeaderCrc, &listed},
        {"an empty stream, listed", qvtest::ReadAll(WriteGzip("empty.gz", "")), &nothingListed},
        {"plain data, listed", content, &listed},
        {"listed, too large to unpack in one piece", large, &largeListed},
        {"more than listed, wrong check sum", smallBadCrc, &firstThree},
        {"more than listed, cut in the trailer", small.substr(0, small.size() - 3), &firstThree},
    };
    for (const auto& c : cases) {
        const std::string source = m_dir.Write("package.bin", c.bytes);
        int fileError = 0, memoryError = 0;
        std::string fileFailure, memoryFailure;
        const bool fromFile = GunzipToFile(root() + "from-file", source, &fileError, c.expected, &fileFailure);
        const bool fromMemory = GunzipBytesToFile(root() + "from-memory", c.bytes.data(), c.bytes.size(), &memoryError,
                                                  c.expected, &memoryFailure);
        EXPECT_EQ(fromMemory, fromFile) << c.what;
        EXPECT_EQ(memoryError, fileError) << c.what;
        EXPECT_EQ(memoryFailure, fileFailure) << c.what;
        EXPECT_EQ(m_dir.Exists("from-memory"), fromFile) << c.what;
        if (fromFile) {
            EXPECT_EQ(m_dir.Read("from-memory"), m_dir.Read("from-file")) << c.what;
        }
        DeleteFileIfExists(root() + "from-file");
        DeleteFileIfExists(root() + "from-memory");
    }
    for (const ExpectedContent* expected : {&none, &listed}) {
        int error = 0;
        EXPECT_FALSE(GunzipBytesToFile(root() + "no/such/folder/out.bin", good.data(), good.size(), &error, expected));
        EXPECT_EQ(error, ENOENT);
    }
}

// Bytes that unpack whole to the listed content are installed straight under
// their name, new or replacing a file, with no copy left beside it; anything
// else is left to the named copy's way (NotHere) with the installed file
// untouched, and a missing folder is a file error of its own.
TEST_F(FileHelperTest, GunzipIntoPlaceInstallsOnlyTheWholeListedContent) {
    const std::string content = Sample(200 * 1024);
    const std::string good = qvtest::ReadAll(WriteGzip("good.gz", content));
    std::string damaged = good;
    damaged[good.size() / 2] = static_cast<char>(damaged[good.size() / 2] ^ 0x5A);
    const ExpectedContent listed{Sha256Hex(content), static_cast<int64_t>(content.size())};
    const struct {
        const char* what;
        std::string bytes;
        ExpectedContent expected;
        bool installedBefore;
        InstallResult result;
    } cases[] = {
        {"new file", good, listed, false, InstallResult::Installed},
        {"over an installed file", good, listed, true, InstallResult::Installed},
        {"damaged stream", damaged, listed, true, InstallResult::NotHere},
        {"other content", good, {Sha256Hex("other"), static_cast<int64_t>(content.size())}, true,
         InstallResult::NotHere},
        {"length not listed", good, {Sha256Hex(content), -1}, true, InstallResult::NotHere},
        {"not gzip", content, listed, true, InstallResult::NotHere},
    };
    for (const auto& c : cases) {
        std::remove((root() + "d/f.bin").c_str());
        if (c.installedBefore) m_dir.Write("d/f.bin", "installed");
        std::filesystem::create_directories(root() + "d");
        int error = 0;
        EXPECT_EQ(GunzipBytesIntoPlace(root() + "d/f.bin", c.bytes.data(), c.bytes.size(), &error, c.expected),
                  c.result)
            << c.what;
        EXPECT_EQ(error, 0) << c.what;
        if (c.result == InstallResult::Installed)
            EXPECT_TRUE(m_dir.Read("d/f.bin") == content) << c.what;
        else
            EXPECT_EQ(m_dir.Read("d/f.bin"), "installed") << c.what;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root() + "d"), {}), 1) << c.what;
    }
    int error = 0;
    EXPECT_EQ(GunzipBytesIntoPlace(root() + "none/f.bin", good.data(), good.size(), &error, listed),
              InstallResult::Failed);
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(m_dir.Exists("none"));
}

TEST_F(FileHelperTest, GunzipFailsWithoutSourceOrDestinationFolder) {
    EXPECT_FALSE(GunzipFile(root() + "out.bin", root() + "missing.gz"));
    EXPECT_FALSE(m_dir.Exists("out.bin"));
    const std::string source = WriteGzip("data.gz", "abc");
    EXPECT_FALSE(GunzipFile(root() + "no/such/folder/out.bin", source));
}

TEST_F(FileHelperTest, FileVersionOfFilesWithoutOne) {
    FileVersion version;
    version.major = 9;
    EXPECT_FALSE(GetFileVersion(root() + "missing", version));
    EXPECT_TRUE(GetFileVersion(m_dir.Write("text", "not a program"), version));
    EXPECT_EQ(version.major, 9);
    EXPECT_TRUE(GetFileVersion("/proc/self/exe", version));  // this test carries no version
    EXPECT_EQ(version.major, 9);

    // An ELF header whose section table points past the end of the file.
    std::string broken = qvtest::ReadAll("/proc/self/exe").substr(0, 64);
    broken[0x28] = '\x7F';  // e_shoff of a 64-bit header: far past the end
    broken[0x2E] = '\x7F';
    EXPECT_FALSE(GetFileVersion(m_dir.Write("broken", broken), version));
}

}  // namespace
