#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "QVLauncher/util/Utility.h"
#include "tests/support/TestSupport.h"

namespace {

class FileHelperTest : public qvtest::Sandbox {};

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
        const std::string bytes = qvtest::PartlyCompressible(size);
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
