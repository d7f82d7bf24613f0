#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "QVLauncher/util/Utility.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had = false;
    std::string m_old;
};

// Polls for a file written by another process, with a deadline.
std::string WaitForFile(const std::string& path, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = qvtest::ReadAll(path);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(5ms);
    }
    return "";
}

class PlatformTest : public qvtest::Sandbox {
protected:
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = m_dir.Write(name, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }
};

// A plain test: the child ends by _exit, so a sandbox folder made there
// would never be removed.
TEST(PlatformExitTest, TerminateSelfEndsTheProcessAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::ScopedEnv machine(platform::Env::Default());
            std::atexit([] { std::abort(); });  // no clean-up may run
            TerminateSelf();
            std::abort();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(PlatformTest, InstanceIdsAreUniqueAcrossThreads) {
    const int first = NextInstanceId();
    EXPECT_EQ(NextInstanceId(), first + 1);
    std::vector<int> ids(400);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < 100; ++i) ids[t * 100 + i] = CCustomInstanceID().m_nInstanceId;
        });
    for (auto& thread : threads) thread.join();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_GT(ids.front(), first + 1);
}

TEST_F(PlatformTest, TerminateSelfCallsTheTestHandler) {
    int code = -1;
    env().exit = [&code](int exitCode) { code = exitCode; };
    TerminateSelf();
    EXPECT_EQ(code, 0);
}

// A scope puts back the Env it replaced, also when scopes nest; a wrapper
// forwards whatever it does not override.
TEST_F(PlatformTest, ScopedEnvsNestAndPutBackTheEnvTheyReplaced) {
    struct LockFolderEnv : platform::EnvWrapper {
        explicit LockFolderEnv(std::string folder) : EnvWrapper(platform::CurrentEnv()), folder(std::move(folder)) {}
        std::string LockFolder() override { return folder; }
        std::string folder;
    };
    env().desktopFolder = root() + "desk";
    LockFolderEnv outer(root() + "outer");
    {
        platform::ScopedEnv outerScope(outer);
        EXPECT_EQ(GetLockFolder(), root() + "outer/");
        EXPECT_EQ(GetDesktopFolder(), root() + "desk/");
        LockFolderEnv inner(root() + "inner");
        {
            platform::ScopedEnv innerScope(inner);
            EXPECT_EQ(GetLockFolder(), root() + "inner/");
        }
        EXPECT_EQ(GetLockFolder(), root() + "outer/");
    }
    EXPECT_EQ(&platform::CurrentEnv(), &env());
}

TEST_F(PlatformTest, ModuleAndProcessPaths) {
    const std::string self = GetModulePath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.substr(self.rfind('/') + 1), "PlatformTest");
    EXPECT_EQ(GetModuleFolder(), self.substr(0, self.rfind('/') + 1));
    EXPECT_EQ(GetProcessImagePath(getpid()), self);
    EXPECT_EQ(GetProcessImagePath(-1), "");
}

TEST_F(PlatformTest, SpawnDetachedRunsInTheWorkingFolderOutsideTheLauncher) {
    const std::string script = Script("probe", "echo \"$PPID $1 $2\" > out.txt");
    int error = 0;
    ASSERT_TRUE(SpawnDetachedProcess({script, "A=1", "B=x y"}, root(), false, &error)) << error;
    const std::string out = WaitForFile(root() + "out.txt");
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.substr(out.find(' ')), " A=1 B=x y\n");  // arguments reach it unchanged
    EXPECT_NE(std::atoi(out.c_str()), getpid());          // not a child of the launcher
}

TEST_F(PlatformTest, SpawnDetachedReportsWhyItFailed) {
    const std::string notExecutable = m_dir.Write("data.bin", "x");
    const std::string script = Script("ok", "exit 0");
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string folder;
        int error;
    };
    const Case cases[] = {
        {"missing program", {root() + "missing"}, root(), ENOENT},
        {"not executable", {notExecutable}, root(), EACCES},
        {"missing folder", {script}, root() + "no/such/", ENOENT},
        {"nothing to start", {}, root(), ENOENT},
    };
    for (const auto& c : cases) {
        int error = 0;
        EXPECT_FALSE(SpawnDetachedProcess(c.argv, c.folder, false, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(PlatformTest, DesktopEntryQuotesTheTargetForExec) {
    env().desktopFolder = root() + "Desktop";
    const std::string name = "Zelk\xE6\xBD\xAE\xE6\xB1\x90\xE5\x89\x8D\xE7\xBA\xBF.desktop";
    EXPECT_FALSE(CreateDesktopShortcut("/opt/zelk/zelkvmrx.exe", name));  // no desktop folder
    CreateFolderTree(root() + "Desktop/");

    const std::pair<std::string, std::string> cases[] = {
        {"/opt/zelk/zelkvmrx.exe", "Exec=/opt/zelk/zelkvmrx.exe\n"},
        {"/home/a b/VMRX_PC/Zelk/zelkvmrx.exe", "Exec=\"/home/a b/VMRX_PC/Zelk/zelkvmrx.exe\"\n"},
        {"/x/$HOME/100%/z", "Exec=\"/x/\\\\$HOME/100%%/z\"\n"},
        {"/x\\y", "Exec=/x/y\n"},  // a backslash separates folders
    };
    for (const auto& [target, exec] : cases) {
        ASSERT_TRUE(CreateDesktopShortcut(target, name));
        const std::string entry = m_dir.Read("Desktop/" + name);
        EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
        EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
        EXPECT_NE(entry.find("\nName=Zelk\xE6\xBD\xAE\xE6\xB1\x90\xE5\x89\x8D\xE7\xBA\xBF\n"), std::string::npos);
        EXPECT_NE(entry.find("\n" + exec), std::string::npos) << entry;
    }
    struct stat st;
    ASSERT_EQ(stat((root() + "Desktop/" + name).c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}

TEST_F(PlatformTest, DefaultFoldersFollowTheXdgRules) {
    ScopedEnv home("HOME", root() + "home");
    ScopedEnv config("XDG_CONFIG_HOME", root() + "config");
    ScopedEnv data("XDG_DATA_HOME", root() + "data");
    ScopedEnv runtime("XDG_RUNTIME_DIR", root() + "run");
    EXPECT_EQ(GetDesktopFolder(), root() + "home/Desktop/");
    m_dir.Write("config/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(GetDesktopFolder(), root() + "home/Schreibtisch/");
    EXPECT_EQ(GetLockFolder(), root() + "run/");
    EXPECT_EQ(GetLauncherDataRoot(), root() + "data/VMRX_PC/Zelk/");
    {
        ScopedEnv relative("XDG_DATA_HOME", "relative/data");  // ignored: not absolute
        EXPECT_EQ(GetLauncherDataRoot(), root() + "home/.local/share/VMRX_PC/Zelk/");
    }
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(GetLockFolder(), "/tmp/");
}

TEST_F(PlatformTest, BrowserOpensThroughXdgOpenWithoutAShell) {
    CreateFolderTree(root() + "bin/");
    Script("bin/xdg-open", "printf '%s\\n' \"$1\" > " + root() + "opened.txt");
    ScopedEnv path("PATH", root() + "bin");
    const std::string url = "https://zelk.example/a?b=1&c=$(touch " + root() + "pwned)";
    ASSERT_TRUE(OpenUrlInBrowser(url));
    EXPECT_EQ(WaitForFile(root() + "opened.txt"), url + "\n");
    EXPECT_FALSE(m_dir.Exists("pwned"));
}

TEST_F(PlatformTest, BrowserFallsBackToTheRegisteredHtmlHandler) {
    CreateFolderTree(root() + "bin/");
    Script("bin/xdg-mime", "[ \"$*\" = 'query default text/html' ] && echo fake-browser.desktop");
    const std::string browser = Script("bin/fake browser", "printf '%s|' \"$@\" > " + root() + "args.txt; echo >> " +
                                                               root() + "args.txt");
    m_dir.Write("data/applications/fake-browser.desktop",
                "[Desktop Entry]\nType=Application\nExec=\"" + browser + "\" --new-window %u\n[Desktop Action x]\nExec=wrong\n");
    ScopedEnv path("PATH", root() + "bin:/usr/bin:/bin");
    ScopedEnv data("XDG_DATA_HOME", root() + "data");
    ScopedEnv dirs("XDG_DATA_DIRS", root() + "none");
    const std::string url = "https://zelk.example/x y";
    ASSERT_TRUE(OpenUrlInBrowser(url));
    EXPECT_EQ(WaitForFile(root() + "args.txt"), "--new-window|" + url + "|\n");
}

TEST_F(PlatformTest, BrowserFailsWhenNothingCanOpenIt) {
    ScopedEnv path("PATH", root() + "empty");
    EXPECT_FALSE(OpenUrlInBrowser("https://zelk.example/"));
}

}  // namespace
