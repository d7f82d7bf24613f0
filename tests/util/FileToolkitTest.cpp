/*
 * Tests cover UniqueFd, which owns one descriptor, the whole-buffer write and positioned exact
 * read helpers, and whole-file replacement through a side file, all inside the folder the Sandbox
 * fixture provides. Every descriptor is opened through the fixture's Open, so the paths stay under
 * root(). The replacement tests check that a ".new" side file never survives, whether the
 * replacement works or fails. They also check that a failure leaves errno naming the step that
 * failed.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "QVLauncher/util/FileToolkit.h"
#include "tests/support/TestSupport.h"

namespace {

class FileToolkitTest : public qvtest::Sandbox {
protected:
    UniqueFd Open(const std::string& relative, int flags) {
        // O_CLOEXEC keeps the descriptors out of any child process. Mode 0644 only matters when
        // O_CREAT is among the flags.
        return UniqueFd(::open((root() + relative).c_str(), flags | O_CLOEXEC, 0644));
    }
};

// F_GETFD fails on a closed number, so this tells whether the descriptor is still open. It relies
// on nothing reusing the number between the close and the check.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST_F(FileToolkitTest, UniqueFdClosesOnceAndMovesOwnership) {
    UniqueFd a = Open("f", O_RDWR | O_CREAT);
    ASSERT_TRUE(a);
    // The number is kept so the checks below can show that the same descriptor moves, not a copy
    // of it.
    const int raw = a.Get();
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), raw);
    a = std::move(b);
    EXPECT_TRUE(IsOpen(raw));
    a.Reset();
    EXPECT_FALSE(IsOpen(raw));
    EXPECT_FALSE(a);

    UniqueFd c = Open("f", O_RDONLY);
    // Release gives the number up without closing it. Reset(kept) below hands ownership back, so
    // Close has something to close.
    const int kept = c.Release();
    EXPECT_FALSE(c);
    EXPECT_TRUE(IsOpen(kept));
    c.Reset(kept);
    EXPECT_TRUE(c.Close());
    EXPECT_FALSE(IsOpen(kept));
    EXPECT_TRUE(c.Close());  // owning nothing is not an error
}

TEST_F(FileToolkitTest, WritesAllAndReadsExactlyAtAnOffset) {
    // 3 MiB + 17 bytes makes one write span many chunks and end off any round boundary. The byte
    // pattern changes with the position, so a read from the wrong offset would not match.
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 7);
    {
        UniqueFd out = Open("big", O_WRONLY | O_CREAT | O_TRUNC);
        ASSERT_TRUE(WriteAll(out.Get(), data.data(), data.size()));
        ASSERT_TRUE(out.Close());
    }
    UniqueFd in = Open("big", O_RDONLY);
    std::string part(100000, '\0');
    ASSERT_TRUE(ReadExactAt(in.Get(), part.data(), part.size(), 2000000));
    EXPECT_EQ(part, data.substr(2000000, part.size()));
    // The read is positioned, as pread is: the descriptor's own offset must stay at 0.
    EXPECT_EQ(::lseek(in.Get(), 0, SEEK_CUR), 0) << "the file position must not move";

    // Past the end: false with errno 0, so a caller can tell a short file from an error.
    errno = EIO;
    // Only 10 bytes exist past size - 10 and 20 are asked for. errno is set to EIO first, to show
    // that the function clears it.
    EXPECT_FALSE(ReadExactAt(in.Get(), part.data(), 20, data.size() - 10));
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(ReadExactAt(-1, part.data(), 1, 0));
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(WriteAll(in.Get(), "x", 1));  // opened read-only
    EXPECT_EQ(errno, EBADF);
}

TEST_F(FileToolkitTest, ReplacesAFileWholeAndLeavesNoSideFile) {
    const std::string target = m_dir.Write("version.txt", "old content");
    // The stale side file is longer than "new". If it were overwritten in place, its tail would
    // survive inside the target.
    m_dir.Write("version.txt.new", "left by a run that crashed, longer than the new content");
    ASSERT_TRUE(ReplaceFileAtomically(target, "new"));
    EXPECT_EQ(m_dir.Read("version.txt"), "new");
    EXPECT_FALSE(m_dir.Exists("version.txt.new"));

    ASSERT_TRUE(ReplaceFileAtomically(root() + "fresh", ""));
    EXPECT_TRUE(m_dir.Exists("fresh"));
    EXPECT_EQ(m_dir.Read("fresh"), "");
}

TEST_F(FileToolkitTest, AFailedReplacementKeepsTheTargetAndTellsWhy) {
    // The side file cannot be made: its folder is missing.
    EXPECT_FALSE(ReplaceFileAtomically(root() + "missing/version.txt", "new"));
    EXPECT_EQ(errno, ENOENT);

    // The rename fails: the target is a folder that is not empty.
    m_dir.Write("busy/inside", "kept");
    // A file cannot be renamed over a folder. Which of the two errno values comes back is left
    // open.
    EXPECT_FALSE(ReplaceFileAtomically(root() + "busy", "new"));
    EXPECT_TRUE(errno == EISDIR || errno == ENOTEMPTY) << errno;
    EXPECT_EQ(m_dir.Read("busy/inside"), "kept");
    // A failed rename must still remove the side file.
    EXPECT_FALSE(m_dir.Exists("busy.new"));
}

}  // namespace
