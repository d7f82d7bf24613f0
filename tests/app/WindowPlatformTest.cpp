// The launcher's window on the platforms it meets, run as a real process:
// a display that cannot be opened ends the launcher with one line and code 9
// (never Qt's abort); the log names the platform, the screen's scale, the
// pictures' scale and the one top-level window; on a real X server (Xvfb,
// no compositor) the window is one and shaped, and a Wayland display that
// does not answer makes the launcher choose X11 and say so; under a real
// Wayland compositor (weston's headless backend) the window is one toplevel
// of the background's size, as the protocol traffic shows.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "QVLauncher/util/Utility.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// A path for `program` on the PATH, or "".
std::string FindProgram(const std::string& program) {
    for (const char* folder : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        const std::string path = std::string(folder) + program;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// An X display number with no server: neither its socket nor its lock file
// exists.
std::string UnservedDisplay(int from = 4700) {
    for (int number = from + getpid() % 200;; ++number) {
        const std::string n = std::to_string(number);
        if (access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) != 0 && access(("/tmp/.X" + n + "-lock").c_str(), F_OK) != 0)
            return ":" + n;
    }
}

class WindowPlatformTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        int type = 0;
        GetDriveTypeOf(root(), type);
        // With the remembered game folder on a fixed disk the launcher never
        // looks for the best drive, so no real drive root is probed.
        if (type != DRIVE_FIXED) GTEST_SKIP() << "the temporary folder is not on a fixed disk";
        for (const char* folder : {"home/Desktop/", "run/", "config/", "game/"}) CreateFolderTree(root() + folder);
        chmod((root() + "run").c_str(), 0700);
        m_dir.Write("data/VMRX_PC/Zelk/game_root.txt", root() + "game/");
        m_log = root() + "data/VMRX_PC/Zelk/logs/launcher.log";
    }

    // The windowed launcher with `extra` environment; the notice server it
    // asks refuses at once, so it stays at its first step.
    std::unique_ptr<qvtest::ChildProcess> Start(const std::vector<std::string>& extra,
                                                const std::string& outputPath = "") {
        qvtest::ChildProcess::Options options;
        options.input = qvtest::ChildProcess::Input::Null;
        options.output = outputPath.empty() ? qvtest::ChildProcess::Output::Pipe : qvtest::ChildProcess::Output::File;
        options.outputPath = outputPath;
        auto launcher = std::make_unique<qvtest::ChildProcess>(
            std::vector<std::string>{QV_LAUNCHER_BINARY, "NOTICE_SERVER=127.0.0.1:1"},
            qvtest::LauncherEnvironment(root(), extra), options);
        EXPECT_TRUE(launcher->started());
        return launcher;
    }

    // A server the test needs (Xvfb, weston), its output into `logName`.
    std::unique_ptr<qvtest::ChildProcess> StartServer(const std::vector<std::string>& argv, const std::string& logName) {
        qvtest::ChildProcess::Options quiet;
        quiet.input = qvtest::ChildProcess::Input::Null;
        quiet.output = qvtest::ChildProcess::Output::File;
        quiet.outputPath = root() + logName;
        auto server = std::make_unique<qvtest::ChildProcess>(argv, qvtest::LauncherEnvironment(root()), quiet);
        EXPECT_TRUE(server->started());
        return server;
    }

    // The log's line about the window, once it is there ("" after `limit`).
    std::string WindowLine(std::chrono::milliseconds limit = 30s) {
        std::string line;
        qvtest::WaitFor(
            [&] {
                const std::string log = qvtest::ReadAll(m_log);
                const size_t at = log.find("INFO  window: ");
                if (at == std::string::npos) return false;
                line = log.substr(at + 6, log.find('\n', at) - at - 6);
                return true;
            },
            limit);
        return line;
    }

    std::string m_log;
};

// A display nobody serves, a Wayland socket nobody listens on, or none at
// all: one line pointing at --console, code 9, the reason in the log.
TEST_F(WindowPlatformTest, ADisplayThatCannotBeOpenedEndsWithCodeNineAndALogLine) {
    const std::string display = UnservedDisplay();
    const struct {
        std::vector<std::string> env;
        std::string reason;
    } cases[] = {
        {{"DISPLAY=" + display}, "DISPLAY=" + display + " does not answer"},
        {{"WAYLAND_DISPLAY=zelk-nobody"}, "WAYLAND_DISPLAY=zelk-nobody does not answer"},
        {{"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display}, "DISPLAY=" + display + " does not answer"},
        {{"WAYLAND_DISPLAY=zelk-nobody", "DISPLAY=" + display},
         "WAYLAND_DISPLAY=zelk-nobody does not answer, DISPLAY=" + display + " does not answer"},
        {{}, "no display found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        unlink(m_log.c_str());
        auto launcher = Start(c.env);
        EXPECT_EQ(launcher->Wait(30s), 9);
        const std::string& output = launcher->output();
        EXPECT_EQ(output.rfind("zelk-launcher: ", 0), 0u) << output;
        EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
        EXPECT_NE(output.find("zelk-launcher --console runs without one"), std::string::npos) << output;
        EXPECT_NE(output.find(c.reason), std::string::npos) << output;
        const std::string log = qvtest::ReadAll(m_log);
        EXPECT_NE(log.find("ERROR "), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    }
}

// What support asks first about a window is in the log: on a screen of
// 1920 x 1080 that scales by 1, 1.25, 1.5 and 2 the window keeps its size
// and is one top-level window; any scale above 1 draws the 2x pictures.
TEST_F(WindowPlatformTest, TheLogNamesThePlatformTheScaleAndTheOneWindow) {
    const struct {
        const char* dpr;
        const char* pictures;
    } cases[] = {{"1", "1x"}, {"1.25", "2x"}, {"1.5", "2x"}, {"2", "2x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpr);
        unlink(m_log.c_str());
        const std::string config = root() + "screen.json";
        m_dir.Write("screen.json", std::string("{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, "
                                               "\"width\": 1920, \"height\": 1080, \"logicalDpi\": 96, \"dpr\": ") +
                                       c.dpr + "}]}");
        auto launcher = Start({"QT_QPA_PLATFORM=offscreen:configfile=" + config});
        const std::string line = WindowLine();
        launcher->Kill();
        EXPECT_EQ(line, std::string("window: platform offscreen, screen 1920x1080 at scale ") + c.dpr +
                            ", UI scale 1, pictures at " + c.pictures + ", composited, 1 top-level window of 780x340");
    }
}

// On a real X server without a compositor (Xvfb) the window is one X11
// window, shaped to its artwork; when the Wayland display named does not
// answer, the launcher takes X11 itself and says why.
TEST_F(WindowPlatformTest, OnARealXServerTheWindowIsOneAndAStaleWaylandDisplayGivesWayToX11) {
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (./run test installs it)";
    const std::string display = UnservedDisplay(5100);
    // -noreset: no reset (and refused connections) when a client leaves.
    auto server = StartServer({xvfb, display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
                              "xvfb.log");
    const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
    ASSERT_TRUE(qvtest::WaitFor([&] { return access(socket.c_str(), F_OK) == 0; }, 20s))
        << qvtest::ReadAll(root() + "xvfb.log");

    for (const bool staleWayland : {false, true}) {
        SCOPED_TRACE(staleWayland ? "stale Wayland display" : "X11");
        unlink(m_log.c_str());
        std::vector<std::string> env{"DISPLAY=" + display};
        if (staleWayland) env.push_back("WAYLAND_DISPLAY=zelk-nobody");
        auto launcher = Start(env);
        const std::string line = WindowLine();
        launcher->Kill();
        EXPECT_EQ(line, "window: platform xcb, screen 1920x1080 at scale 1, UI scale 1, pictures at 1x, "
                        "not composited (shaped to the artwork), 1 top-level window of 780x340");
        const std::string log = qvtest::ReadAll(m_log);
        const bool saidWhy = log.find("WARN  WAYLAND_DISPLAY=zelk-nobody does not answer; the window uses the "
                                      "platform xcb") != std::string::npos;
        EXPECT_EQ(saidWhy, staleWayland) << log;
    }
    server->Kill();
}

// Under a real Wayland compositor (weston, headless, on a socket of the
// test's own) the launcher uses Wayland natively and makes exactly one
// toplevel of the background's size: the client's own protocol log counts the
// toplevels and shows the buffers' size.
TEST_F(WindowPlatformTest, UnderWestonTheWindowIsOneToplevelOfTheBackgroundsSize) {
    const std::string weston = FindProgram("weston");
    if (weston.empty()) GTEST_SKIP() << "weston is not installed (./run test installs it)";
    if (access(QV_QT_PLUGIN_DIR "/platforms/libqwayland-generic.so", F_OK) != 0)
        GTEST_SKIP() << "Qt's Wayland platform is not installed (qt6-wayland; ./run test installs it)";

    const std::string socket = "zelk-test-" + std::to_string(getpid());
    auto compositor = StartServer({weston, "--backend=headless-backend.so", "--socket=" + socket, "--width=1920",
                                   "--height=1080", "--idle-time=0", "--no-config"},
                                  "weston.log");
    const std::string socketPath = root() + "run/" + socket;
    ASSERT_TRUE(qvtest::WaitFor([&] { return access(socketPath.c_str(), F_OK) == 0; }, 20s))
        << qvtest::ReadAll(root() + "weston.log");

    const std::string protocol = root() + "launcher.out";
    auto launcher = Start({"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + socket, "WAYLAND_DEBUG=client"}, protocol);
    const std::string line = WindowLine();
    // The first frame of the window, drawn and handed to the compositor.
    const std::regex frame(R"(create_buffer\(new id wl_buffer@\d+, \d+, 780, 340, )");
    EXPECT_TRUE(qvtest::WaitFor([&] { return std::regex_search(qvtest::ReadAll(protocol), frame); }, 30s));
    launcher->Kill();
    compositor->Kill();

    EXPECT_EQ(line, "window: platform wayland, screen 1920x1080 at scale 1, UI scale 1, pictures at 1x, composited, "
                    "1 top-level window of 780x340");
    const std::string traffic = qvtest::ReadAll(protocol);
    const std::regex toplevel(R"(-> xdg_surface@\d+\.get_toplevel\()");
    const auto toplevels = std::distance(std::sregex_iterator(traffic.begin(), traffic.end(), toplevel),
                                         std::sregex_iterator());
    EXPECT_EQ(toplevels, 1);
    EXPECT_NE(traffic.find("set_window_geometry(0, 0, 780, 340)"), std::string::npos);
    EXPECT_NE(traffic.find("set_app_id(\"zelk-launcher\")"), std::string::npos);
    EXPECT_EQ(traffic.find("does not support"), std::string::npos) << "no Qt warning about the platform";
}

}  // namespace
