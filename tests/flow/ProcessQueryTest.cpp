/*
 * Tests the launcher's process lookup by executable path, using a copy of /bin/sleep as the game.
 * SetUp places the copy in a sandbox folder whose name contains a space. StartGame launches it
 * detached and polls until the test's exact-path FindPid sees it. The library calls
 * IsProcessRunning and GetProcessPathById are then checked against case changes, backslashes,
 * symbolic links, a deleted image file and long process lists. Any game still running is killed in
 * TearDown.
 */
#include "QVLauncher/flow/ProcessQuery.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "QVLauncher/util/Utility.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Each byte is cast to unsigned char before tolower, because passing a negative char value is
// undefined.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Compares image paths exactly and case-sensitively, so it finds only the started copy; returns 0
// when no process matches.
int FindPid(const std::string& path) {
    std::vector<int> ids;
    EnumProcessIds(ids);
    for (int pid : ids) {
        std::string image;
        if (GetProcessPathById(pid, image) && image == path) return pid;
    }
    return 0;
}

// A copy of sleep under a mixed-case name plays the game.
class ProcessQueryTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        m_game = root() + "Game Dir/VMRX_Game.exe";
        CreateFolderTree(root() + "Game Dir/");
        ASSERT_TRUE(CopyFileTo("/bin/sleep", m_game, true));
    }
    void TearDown() override {
        // Tests that kill the game themselves reset m_pid to 0, so no signal goes to an id that
        // may have been reused.
        if (m_pid > 0) kill(m_pid, SIGKILL);
        qvtest::Sandbox::TearDown();
    }

    // Starts the game detached and finds its process.
    void StartGame() {
        int error = 0;
        // sleep takes "30" as its argument, so the game lives for 30 seconds unless it is killed;
        // on failure the error code is printed.
        ASSERT_TRUE(StartDetachedProgram(m_game, root(), "30", &error)) << error;
        // A detached start can return before the process shows up, so this polls, storing the pid
        // as a side effect.
        ASSERT_TRUE(qvtest::WaitFor([&] { return (m_pid = FindPid(m_game)) > 0; }));
    }

    std::string m_game;
    int m_pid = 0;
};

TEST_F(ProcessQueryTest, FindsARunningProgramByPathInAnyCase) {
    EXPECT_FALSE(IsProcessRunning(m_game));
    StartGame();
    EXPECT_TRUE(IsProcessRunning(m_game));
    EXPECT_TRUE(IsProcessRunning(Lower(m_game)));
    std::string backslashed = m_game;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_TRUE(IsProcessRunning(backslashed));
    // The same path without the ".exe" suffix must not match, so a prefix of the image path is not
    // enough.
    EXPECT_FALSE(IsProcessRunning(root() + "Game Dir/VMRX_Game"));

    kill(m_pid, SIGKILL);
    EXPECT_TRUE(qvtest::WaitFor([&] { return !IsProcessRunning(m_game); }));
    // Cleared so TearDown does not kill the same id again.
    m_pid = 0;
}

TEST_F(ProcessQueryTest, AReplacedExecutableStillCountsAsRunning) {
    StartGame();
    // An update replaces the file while the old program still runs.
    ASSERT_EQ(unlink(m_game.c_str()), 0);
    EXPECT_TRUE(IsProcessRunning(m_game));
    std::string path;
    ASSERT_TRUE(GetProcessPathById(m_pid, path));
    // The reported path must equal the original exactly, even though the file is gone.
    EXPECT_EQ(path, m_game);
}

// A game or data folder reached through a symbolic link: the kernel names the
// running program by its resolved path, and the query must still find it,
// whether the link is in the query or was in the path the program started from.
TEST_F(ProcessQueryTest, AProgramBehindASymbolicLinkIsFound) {
    // "linked" points at "Game Dir", so both paths name the same executable.
    ASSERT_EQ(symlink((root() + "Game Dir").c_str(), (root() + "linked").c_str()), 0);
    const std::string linked = root() + "linked/VMRX_Game.exe";
    StartGame();
    EXPECT_TRUE(IsProcessRunning(linked));
    kill(m_pid, SIGKILL);
    ASSERT_TRUE(qvtest::WaitFor([&] { return !IsProcessRunning(m_game) && !IsProcessRunning(linked); }));

    int error = 0;
    ASSERT_TRUE(StartDetachedProgram(linked, root(), "30", &error)) << error;
    // The game was started through the link, yet FindPid's exact match on m_game finds it, so the
    // process is listed under its resolved path.
    ASSERT_TRUE(qvtest::WaitFor([&] { return (m_pid = FindPid(m_game)) > 0; }));
    EXPECT_TRUE(IsProcessRunning(linked));
    EXPECT_TRUE(IsProcessRunning(m_game));
    // Another name behind the same link must not match.
    EXPECT_FALSE(IsProcessRunning(root() + "linked/other.exe"));
}

TEST_F(ProcessQueryTest, EveryProcessIsExaminedBeyondTheFirst1024) {
    std::vector<int> ids;
    EnumProcessIds(ids);
    ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // Enough idle children that the game comes after the 1024th process.
    std::vector<pid_t> children;
    // Paused children are forked until about 1100 processes exist; a failed fork ends the loop
    // early.
    for (size_t i = ids.size(); i < 1100; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            pause();
            _exit(0);
        }
        if (pid < 0) break;
        children.push_back(pid);
    }
    StartGame();
    ids.clear();
    EnumProcessIds(ids);
    const auto at = std::find(ids.begin(), ids.end(), m_pid) - ids.begin();
    const bool beyond = at >= 1024;
    const bool found = IsProcessRunning(m_game);
    // The children are killed and reaped before any expectation runs, so a failing check cannot
    // leave them behind.
    for (pid_t pid : children) kill(pid, SIGKILL);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    // If process ids wrapped and the game landed early in the sorted list, the run proves nothing
    // and is skipped.
    if (!beyond) GTEST_SKIP() << "process ids wrapped; the game is at " << at;
    EXPECT_TRUE(found);
}

TEST_F(ProcessQueryTest, ProgramArgumentsAreSplitAtSpaces) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"ENTRANCE=a DEVICE_ID=b  RESOURCE_HASH=c LOGIN_DATA=", {"ENTRANCE=a", "DEVICE_ID=b", "RESOURCE_HASH=c", "LOGIN_DATA="}},
        {"", {}},
        {"  one  ", {"one"}},
    };
    // Runs of spaces collapse, an empty line gives no arguments, and "LOGIN_DATA=" with an empty
    // value is kept.
    for (const auto& [line, args] : cases) EXPECT_EQ(SplitProgramArguments(line), args) << line;
}

TEST_F(ProcessQueryTest, StartReportsAMissingProgram) {
    int error = 0;
    EXPECT_FALSE(StartDetachedProgram(root() + "missing.exe", root(), "A=1", &error));
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
