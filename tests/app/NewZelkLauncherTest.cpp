#include "NewZelkLauncher/NewZelkLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "BuildConfig.h"
#include "QVLauncher/flow/ProcessQuery.h"
#include "QVLauncher/util/ElfBuildId.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// A launcher process with its own home, data, runtime and config folders; the
// test reads its standard output.
class LauncherProcess : public qvtest::ChildProcess {
public:
    LauncherProcess(const std::string& program, const std::vector<std::string>& args, const std::string& sandbox)
        : ChildProcess(Command(program, args), qvtest::LauncherEnvironment(sandbox),
                       Options{Input::Pipe, Output::StdoutPipe, {}}) {}

    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = 20s) {
        return ChildProcess::WaitForOutput(text, 1, limit);
    }
    // The exit code with the input closed, or -1 when the process did not end in time.
    int Wait(std::chrono::milliseconds limit = 20s) {
        CloseInput();
        return ChildProcess::Wait(limit);
    }

private:
    static std::vector<std::string> Command(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

class NewZelkLauncherTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        int type = 0;
        GetDriveTypeOf(root(), type);
        // With the remembered game folder on a fixed disk the launcher never
        // looks for the best drive, so no real drive root is probed.
        if (type != DRIVE_FIXED) GTEST_SKIP() << "the temporary folder is not on a fixed disk";
        CreateFolderTree(root() + "home/Desktop/");
        CreateFolderTree(root() + "run/");
        CreateFolderTree(m_gameRoot = root() + "game/");
        m_dataRoot = root() + "data/VMRX_PC/Zelk/";
        m_dir.Write("data/VMRX_PC/Zelk/game_root.txt", m_gameRoot);
        m_copy = m_dataRoot + kLauncherCopyName;
        m_shortcut = root() + "home/Desktop/" + kShortcutName;
    }

    std::unique_ptr<LauncherProcess> Start(const std::string& program, const std::vector<std::string>& args = {}) {
        auto process = std::make_unique<LauncherProcess>(program, args, root());
        EXPECT_TRUE(process->started());
        return process;
    }

    std::string m_gameRoot, m_dataRoot, m_copy, m_shortcut;
};

TEST_F(NewZelkLauncherTest, ExecutableCarriesItsFileVersion) {
    FileVersion version;
    ASSERT_TRUE(GetFileVersion(QV_LAUNCHER_BINARY, version));
    EXPECT_EQ(version.major, QV_VERSION_MAJOR);
    EXPECT_EQ(version.minor, QV_VERSION_MINOR);
    EXPECT_EQ(version.build, QV_VERSION_BUILD);
    EXPECT_EQ(version.revision, QV_VERSION_REVISION);

    FileVersion none;
    ASSERT_TRUE(GetFileVersion(QV_LAUNCHER_PROBE, none));  // built without one
    EXPECT_EQ(none.major + none.minor + none.build + none.revision, 0);
}

// Help and version need no display and no Qt platform (the sandbox's
// environment has neither) and change nothing; a wrong option changes nothing
// either and ends with code 1.
TEST_F(NewZelkLauncherTest, HelpVersionAndWrongOptionsTouchNothing) {
    const struct {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> output;
    } cases[] = {
        {{"--help"}, 0, {"usage: zelk-launcher", "--console", "--yes", "--no-launch", "--verify", "--verbose",
                         "--version", "NOTICE_SERVER=host[:port]", "LIMIT_RATE=", "launcher.log"}},
        {{"-h", "--console"}, 0, {"usage: zelk-launcher"}},
        {{"--version"}, 0, {"zelk-launcher " QV_LAUNCHER_VERSION "\n"}},
        {{"--console", "--version", "--frobnicate"}, 1, {}},
        {{"--frobnicate"}, 1, {}},
        {{"--yes"}, 1, {}},  // a console option without --console
        {{"--no-launch", "NOTICE_SERVER=127.0.0.1"}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        auto run = Start(QV_LAUNCHER_BINARY, c.args);
        EXPECT_EQ(run->Wait(), c.code);
        for (const auto& text : c.output) EXPECT_NE(run->output().find(text), std::string::npos) << run->output();
        if (c.output.empty()) {
            EXPECT_EQ(run->output(), "");
        }
    }
    EXPECT_FALSE(FileExists(m_copy));
    EXPECT_FALSE(FileExists(m_shortcut));
    EXPECT_FALSE(FolderExists(m_dataRoot + "logs/"));
}

TEST_F(NewZelkLauncherTest, StartRefreshesTheCopyAndTheDesktopEntry) {
    auto first = Start(QV_LAUNCHER_PROBE);
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_EQ(first->output(), "WINDOWS\n");
    EXPECT_EQ(qvtest::ReadAll(m_copy), qvtest::ReadAll(QV_LAUNCHER_PROBE));
    EXPECT_EQ(access(m_copy.c_str(), X_OK), 0);
    // The updater beside the copy, so that the copy the menu starts can
    // update itself.
    const std::string probe = QV_LAUNCHER_PROBE;
    const std::string updater = probe.substr(0, probe.rfind('/') + 1) + kUpdaterBuildName;
    EXPECT_TRUE(qvtest::ReadAll(m_dataRoot + kUpdaterFileName) == qvtest::ReadAll(updater));
    EXPECT_EQ(access((m_dataRoot + kUpdaterFileName).c_str(), X_OK), 0);
    const std::string entry = qvtest::ReadAll(m_shortcut);
    EXPECT_NE(entry.find("\nExec=" + m_copy + "\n"), std::string::npos) << entry;

    // The desktop entry and its twin in the application menu are valid, start
    // the copy, name the windows' class and an icon of the user's theme.
    const std::string menuEntry = root() + "data/applications/" + kMenuEntryFileName;
    EXPECT_EQ(qvtest::ReadAll(menuEntry), entry);
    for (const std::string& path : {m_shortcut, menuEntry}) {
        const std::string command = "desktop-file-validate '" + path + "' 2>&1";
        FILE* validate = popen(command.c_str(), "r");
        ASSERT_NE(validate, nullptr);
        char buffer[512];
        std::string complaints;
        while (std::fgets(buffer, sizeof buffer, validate) != nullptr) complaints += buffer;
        EXPECT_EQ(pclose(validate), 0) << path << "\n" << complaints;
        EXPECT_EQ(complaints, "") << path;
    }
    EXPECT_NE(entry.find("\nIcon=zelk-launcher\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nStartupWMClass=zelk-launcher\n"), std::string::npos) << entry;
    // Hidden by the desktop once the launcher the copy comes from is gone
    // (its package removed), also after a start from the copy itself.
    const std::string tryExec = "\nTryExec=" + std::string(QV_LAUNCHER_PROBE) + "\n";
    EXPECT_NE(entry.find(tryExec), std::string::npos) << entry;
    EXPECT_EQ(Start(m_copy)->Wait(), 0);
    EXPECT_NE(qvtest::ReadAll(menuEntry).find(tryExec), std::string::npos) << qvtest::ReadAll(menuEntry);
    EXPECT_NE(qvtest::ReadAll(m_shortcut).find(tryExec), std::string::npos) << qvtest::ReadAll(m_shortcut);
    for (const char* size : {"16x16", "32x32", "48x48", "256x256"}) {
        const std::string icon = root() + "data/icons/hicolor/" + size + "/apps/zelk-launcher.png";
        EXPECT_EQ(qvtest::ReadAll(icon).substr(0, 8), "\x89PNG\r\n\x1a\n") << icon;
    }

    // A copy of the launcher as it is stays as it is; one of other bytes,
    // even of the same size, is replaced.
    struct stat made, kept;
    ASSERT_EQ(stat(m_copy.c_str(), &made), 0);
    EXPECT_EQ(Start(QV_LAUNCHER_PROBE)->Wait(), 0);
    ASSERT_EQ(stat(m_copy.c_str(), &kept), 0);
    // Not written again (an inode number can come back after a delete; the
    // change time does not).
    EXPECT_EQ(kept.st_ino, made.st_ino);
    EXPECT_EQ(kept.st_ctim.tv_sec, made.st_ctim.tv_sec);
    EXPECT_EQ(kept.st_ctim.tv_nsec, made.st_ctim.tv_nsec);
    std::string other = qvtest::ReadAll(QV_LAUNCHER_PROBE);
    other[other.size() / 2] ^= 1;
    for (const std::string& old : {std::string("an old launcher"), other}) {
        m_dir.Write("data/VMRX_PC/Zelk/zelkvmrx.exe", old);
        EXPECT_EQ(Start(QV_LAUNCHER_PROBE)->Wait(), 0);
        EXPECT_TRUE(qvtest::ReadAll(m_copy) == qvtest::ReadAll(QV_LAUNCHER_PROBE)) << old.size();
    }
}

// A rebuilt launcher (another trusted key, say) can have the size, mode and
// modification time of the copy it should replace (reproducible packages set
// the time): the copy is of another build, told by its build id, and is
// replaced.
TEST_F(NewZelkLauncherTest, ACopyOfAnotherBuildIsReplacedWhateverItsSizeModeAndTime) {
    const std::string program = QV_LAUNCHER_PROBE;
    std::string id;
    ASSERT_TRUE(ReadElfBuildId(program, id)) << "the launcher is linked with a build id";
    std::string other = qvtest::ReadAll(program);
    const size_t at = other.find(id);
    ASSERT_NE(at, std::string::npos);
    other[at] ^= 1;  // another build's id, the rest alike
    m_dir.Write("data/VMRX_PC/Zelk/zelkvmrx.exe", other);
    struct stat launcher;
    ASSERT_EQ(stat(program.c_str(), &launcher), 0);
    ASSERT_EQ(chmod(m_copy.c_str(), launcher.st_mode & 07777), 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, launcher.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, m_copy.c_str(), times, 0), 0);

    EXPECT_EQ(Start(program)->Wait(), 0);
    EXPECT_TRUE(qvtest::ReadAll(m_copy) == qvtest::ReadAll(program));
}

TEST_F(NewZelkLauncherTest, SecondLauncherLeavesWithoutWindowsAfterRefreshing) {
    auto first = Start(QV_LAUNCHER_PROBE);
    ASSERT_TRUE(first->WaitForOutput("WINDOWS"));

    ASSERT_EQ(unlink(m_shortcut.c_str()), 0);
    auto second = Start(QV_LAUNCHER_PROBE);
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_EQ(second->output(), "");
    EXPECT_TRUE(FileExists(m_shortcut));  // still rewritten
    auto product = Start(QV_LAUNCHER_BINARY);  // the product leaves before any window too
    EXPECT_EQ(product->Wait(), 0);
    EXPECT_EQ(product->output(), "");
    // The product says in its log why it left.
    const std::string log = qvtest::ReadAll(m_dataRoot + "logs/launcher.log");
    EXPECT_NE(log.find("INFO  zelk-launcher " QV_LAUNCHER_VERSION " started, pid "), std::string::npos) << log;
    EXPECT_NE(log.find("INFO  game root: " + m_gameRoot + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("WARN  another launcher is running"), std::string::npos) << log;

    EXPECT_EQ(first->Wait(), 0);
    auto third = Start(QV_LAUNCHER_PROBE);  // the lock died with the first
    EXPECT_TRUE(third->WaitForOutput("WINDOWS"));
}

TEST_F(NewZelkLauncherTest, RunningGameStopsTheLauncherUnlessItRestarts) {
    const std::string game = m_gameRoot + kGameExecutableName;
    ASSERT_TRUE(CopyFileTo("/bin/sleep", game, true));
    LauncherProcess running(game, {"30"}, root());
    qvtest::WaitFor([&] { return IsProcessRunning(game); });
    ASSERT_TRUE(IsProcessRunning(game));

    auto plain = Start(QV_LAUNCHER_PROBE);
    EXPECT_EQ(plain->Wait(), 0);
    EXPECT_EQ(plain->output(), "");

    auto restarted = Start(QV_LAUNCHER_PROBE, {"launcher_reboot=true"});
    EXPECT_TRUE(restarted->WaitForOutput("WINDOWS"));
    EXPECT_EQ(restarted->Wait(), 0);
}

TEST_F(NewZelkLauncherTest, TheRunningCopyIsLeftAlone) {
    CreateFolderTree(m_dataRoot);
    ASSERT_TRUE(CopyFileTo(QV_LAUNCHER_PROBE, m_copy, true));
    struct stat before, after;
    ASSERT_EQ(stat(m_copy.c_str(), &before), 0);
    auto fromCopy = Start(m_copy);
    ASSERT_TRUE(fromCopy->WaitForOutput("WINDOWS"));
    ASSERT_EQ(stat(m_copy.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_TRUE(FileExists(m_shortcut));
    EXPECT_EQ(fromCopy->Wait(), 0);
}

}  // namespace
