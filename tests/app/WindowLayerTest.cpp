// The launcher's start without Qt, and its window layer (the library the
// launcher loads only to show its window), run as real processes.
//
// The dynamic loader's own log (LD_DEBUG=libs, one file per process) names
// every library a process maps, those opened later with dlopen included: the
// console front end through a whole install, --help, --version and the updater
// map no Qt library, and the window maps it (so the check sees Qt where it
// is). A window layer that is missing, cut short, damaged or not the
// launcher's own ends the windowed launcher with one line and code 10, never
// a crash; a stripped one (as the package has it) is the launcher's own. The
// launcher copy in the data root gets the layer beside it and opens its
// window with it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TestSupport.h"
#include "tools/qvpack/ReleasePublisher.h"

namespace {

using namespace std::chrono_literals;

class WindowLayerTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        int type = 0;
        GetDriveTypeOf(root(), type);
        // With the remembered game folder on a fixed disk the launcher never
        // looks for the best drive, so no real drive root is probed.
        if (type != DRIVE_FIXED) GTEST_SKIP() << "the temporary folder is not on a fixed disk";
        for (const char* folder : {"home/Desktop/", "run/", "config/", "game/", "ld/", "bin/"})
            CreateFolderTree(root() + folder);
        chmod((root() + "run").c_str(), 0700);
        m_dataRoot = root() + "data/" + kDataFolderName;
        m_dir.Write("data/VMRX_PC/Zelk/game_root.txt", root() + "game/");
    }

    // Runs `argv` to its end with the loader's log on; its exit code.
    int RunLogged(const std::vector<std::string>& argv, std::string& output) {
        qvtest::ChildProcess::Options options;
        options.input = qvtest::ChildProcess::Input::Null;
        qvtest::ChildProcess child(argv, qvtest::LauncherEnvironment(root(), LoaderLog()), options);
        EXPECT_TRUE(child.started());
        const int code = child.Wait(60s);
        output = child.output();
        return code;
    }

    // The windowed launcher `program` on the offscreen platform; the notice
    // server it asks refuses, so it stays at its first step.
    std::unique_ptr<qvtest::ChildProcess> StartWindow(const std::string& program) {
        qvtest::ChildProcess::Options options;
        options.input = qvtest::ChildProcess::Input::Null;
        std::vector<std::string> env = LoaderLog();
        env.push_back("QT_QPA_PLATFORM=offscreen");
        auto launcher =
            std::make_unique<qvtest::ChildProcess>(std::vector<std::string>{program, "NOTICE_SERVER=127.0.0.1:1"},
                                                   qvtest::LauncherEnvironment(root(), env), options);
        EXPECT_TRUE(launcher->started());
        return launcher;
    }

    std::vector<std::string> LoaderLog() const { return {"LD_DEBUG=libs", "LD_DEBUG_OUTPUT=" + root() + "ld/process"}; }
    // What the loader logged for every process since the last call.
    std::string TakeLoaderLogs() {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(root() + "ld/")) {
            all += qvtest::ReadAll(entry.path().string());
            std::filesystem::remove(entry.path());
        }
        return all;
    }

    std::string Log() const { return qvtest::ReadAll(m_dataRoot + kLogFolderName + kLogFileName); }
    bool WaitForLog(const std::string& text) {
        return qvtest::WaitFor([&] { return Log().find(text) != std::string::npos; }, 30s);
    }

    std::string m_dataRoot;
};

TEST_F(WindowLayerTest, TheConsoleHelpVersionAndTheUpdaterMapNoQt) {
    // A release on a CDN and a notice server naming it, for a whole install.
    m_dir.Write("release/vmrx_game.exe", "not a real game");
    m_dir.Write("release/data/config.txt", "difficulty=normal\n");
    CreateFolderTree(root() + "cdn/");
    PublishOptions publish;
    publish.gameFolder = root() + "release";
    publish.outFolder = root() + "cdn";
    publish.channel = "live";
    publish.version = "1";
    PublishResult published;
    std::string error;
    ASSERT_TRUE(CReleasePublisher(publish).Publish(published, error)) << error;
    qvtest::NginxFixture cdn(root() + "cdn/");
    ASSERT_TRUE(cdn.Start()) << cdn.ErrorLog();
    qvtest::NginxFixture notice(root() + "cdn/");
    notice.AddFixedResponse("/", 200,
                            R"({"resdata":[{"Type":"resource","URL":")" + cdn.BaseUrl() + R"(live/version.txt"}]})");
    ASSERT_TRUE(notice.Start()) << notice.ErrorLog();
    // What the updater starts once it is done: a program of the test's own.
    ASSERT_TRUE(CopyFileTo("/bin/true", root() + "bin/restarted", true));

    const struct {
        const char* what;
        std::vector<std::string> argv;
    } cases[] = {
        {"--help", {QV_LAUNCHER_BINARY, "--help"}},
        {"--version", {QV_LAUNCHER_BINARY, "--version"}},
        {"a console install",
         {QV_LAUNCHER_BINARY, "--console", "--yes", "--no-launch",
          "NOTICE_SERVER=127.0.0.1:" + std::to_string(notice.Port())}},
        {"the updater's --help", {QV_UPDATER_BINARY, "--help"}},
        {"the updater",
         {QV_UPDATER_BINARY, "LAUNCHER_FOLDER=" + root() + "game/", "LAUNCHER_PATH=" + root() + "bin/restarted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        EXPECT_EQ(RunLogged(c.argv, output), 0) << output;
        const std::string loaded = TakeLoaderLogs();
        EXPECT_NE(loaded.find("libc.so.6"), std::string::npos) << "the loader logged nothing";
        const size_t qt = loaded.find("libQt");
        EXPECT_EQ(qt, std::string::npos) << loaded.substr(qt < 300 ? 0 : qt - 300, 400);
    }
    EXPECT_EQ(qvtest::ReadAll(root() + "game/data/config.txt"), "difficulty=normal\n") << "the install ran";

    // The window does map Qt, and the check sees it.
    auto window = StartWindow(QV_LAUNCHER_BINARY);
    EXPECT_TRUE(qvtest::WaitFor(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(root() + "ld/"))
                if (qvtest::ReadAll(entry.path().string()).find("libQt6Widgets.so.6") != std::string::npos) return true;
            return false;
        },
        30s));
    window->Kill();
}

// The windowed launcher beside a window layer that is not its own: one line
// that names the library and the cause, the same in the log, code 10.
TEST_F(WindowLayerTest, AMissingDamagedOrForeignWindowLayerEndsWithOneLineAndCodeTen) {
    const std::string launcher = root() + "bin/" + kLauncherBuildName;
    const std::string layer = root() + "bin/" + kWindowLayerFileName;
    ASSERT_TRUE(CopyFileTo(QV_LAUNCHER_BINARY, launcher, true));
    const std::string good = qvtest::ReadAll(QV_WINDOW_LAYER);
    std::string flipped = good;
    flipped[8192] ^= 0x20;  // in the first loadable part (headers, symbols)
    const struct {
        const char* what;
        std::string bytes;  // the layer beside the launcher; none when empty
        std::string cause;
    } cases[] = {
        {"missing", "", "the window library is missing: neither " + layer + " nor "},
        {"cut short", good.substr(0, 4096),
         "the window library " + layer + " is damaged: cut short: a loadable part ends past the end of the file"},
        {"one byte changed", flipped,
         "the window library " + layer + " does not belong to this launcher (another build, or damaged)"},
        {"not a library", "#!/bin/sh\n", "the window library " + layer + " is damaged: not a 64-bit ELF library"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(layer.c_str());
        if (!c.bytes.empty()) m_dir.Write("bin/" + std::string(kWindowLayerFileName), c.bytes);
        unlink((m_dataRoot + kLogFolderName + kLogFileName).c_str());
        auto run = StartWindow(launcher);
        EXPECT_EQ(run->Wait(30s), 10);
        const std::string& output = run->output();
        EXPECT_EQ(output.rfind("zelk-launcher: " + c.cause, 0), 0u) << output;
        EXPECT_TRUE(output.ends_with("; zelk-launcher --console runs without it\n")) << output;
        EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
        EXPECT_NE(Log().find("ERROR " + c.cause), std::string::npos) << Log();
    }

    // Stripped, as the package carries it, the layer is the launcher's own.
    const std::string strip = "strip '" + layer + "' 2>&1";
    m_dir.Write("bin/" + std::string(kWindowLayerFileName), good);
    ASSERT_EQ(std::system(strip.c_str()), 0);
    ASSERT_LT(qvtest::ReadAll(layer).size(), good.size());
    auto run = StartWindow(launcher);
    EXPECT_TRUE(WaitForLog("INFO  window: platform offscreen")) << Log();
    run->Kill();
}

// The launcher copy in the data root, which the menu starts, has the window
// layer beside it and opens its window with it; a start from elsewhere while
// the copy runs leaves the copy's layer alone.
TEST_F(WindowLayerTest, TheCopyInTheDataRootOpensItsWindowWithTheLayerBesideIt) {
    auto first = StartWindow(QV_LAUNCHER_BINARY);
    ASSERT_TRUE(WaitForLog("INFO  window: ")) << Log();
    first->Kill();
    const std::string copy = m_dataRoot + kLauncherCopyName;
    const std::string copyLayer = m_dataRoot + kWindowLayerFileName;
    EXPECT_TRUE(qvtest::ReadAll(copyLayer) == qvtest::ReadAll(QV_WINDOW_LAYER));

    unlink((m_dataRoot + kLogFolderName + kLogFileName).c_str());
    auto fromCopy = StartWindow(copy);
    EXPECT_TRUE(WaitForLog("INFO  window library: " + copyLayer + "\n")) << Log();
    EXPECT_TRUE(WaitForLog("INFO  window: ")) << Log();

    // Another build of the launcher (here: the same one with another layer)
    // starts meanwhile; it leaves at once and must not touch the running
    // copy's layer.
    ASSERT_TRUE(CopyFileTo(QV_LAUNCHER_BINARY, root() + "bin/" + kLauncherBuildName, true));
    m_dir.Write("bin/" + std::string(kWindowLayerFileName), "another layer");
    auto second = StartWindow(root() + "bin/" + kLauncherBuildName);
    EXPECT_EQ(second->Wait(30s), 0);
    EXPECT_TRUE(qvtest::ReadAll(copyLayer) == qvtest::ReadAll(QV_WINDOW_LAYER));
    fromCopy->Kill();
}

}  // namespace
