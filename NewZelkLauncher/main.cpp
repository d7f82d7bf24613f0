// zelk-launcher: the Zelk game launcher.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "BuildConfig.h"
#include "NewZelkLauncher/ConsoleLauncher.h"
#include "NewZelkLauncher/LauncherOptions.h"
#include "NewZelkLauncher/NewZelkLauncher.h"
#include "NewZelkLauncher/Uninstall.h"
#include "QVLauncher/flow/CommandLine.h"
#include "QVLauncher/flow/InterruptSignals.h"
#include "QVLauncher/util/FileVersionResource.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/Utility.h"

#if QV_WITH_WINDOWS
#include "NewZelkLauncher/WindowLayer.h"
#include "WindowLayerDigest.h"
#endif

QV_EMBED_FILE_VERSION(QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_BUILD, QV_VERSION_REVISION);

namespace {

// The log a player sends to support; it starts with what support asks first.
void StartLog(const LauncherOptions& options) {
    if (options.verbose) {
        SetLogEcho(stderr);
        SetLogDetail(true);
    }
    const std::string dataRoot = GetLauncherDataRoot();
    if (!dataRoot.empty()) OpenLogFile(dataRoot + kLogFolderName);
    const std::string arguments = GetCommandLineText();
    LogLine(LauncherVersionText() + " started, pid " + std::to_string(getpid()) + ", " +
            (options.console ? "console" : "window") + (arguments.empty() ? "" : ", arguments: " + arguments));
    LogLine("data root: " + dataRoot);
}

// The windowed launcher found no display (the console front end ends with 0 to 8).
constexpr int kNoDisplayExitCode = 9;
}  // namespace

int main(int argc, char** argv) {
    // Two heaps for all threads instead of one per thread (up to 8 per
    // core): the download workers gather small files that the unpack
    // threads free, and each heap of its own kept its touched pages, 11 MiB
    // more at the peak of an install of 20,000 files for no measurable time.
    mallopt(M_ARENA_MAX, 2);
    SetCommandLineArgs(argc, argv);
    LauncherOptions options;
    std::string error;
    if (!ParseLauncherOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "zelk-launcher: %s\nzelk-launcher --help lists the options and parameters.\n",
                     error.c_str());
        return 1;
    }
    // Before anything of the window layer exists: neither needs a display.
    if (options.help) {
        std::fputs(LauncherUsage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", LauncherVersionText().c_str());
        return 0;
    }
    // Before the log is opened: the log is one of the files it removes.
    if (options.uninstall) return RunUninstall(options.removeGame);
    // Before any other thread: a signal from here on is a message.
    WatchInterruptSignals();
    StartLog(options);
    if (options.console) RunConsoleLauncher(options);
    CNewZelkLauncherApp app;
    app.SetGameRootChoice(options.gameRoot);
#if QV_WITH_WINDOWS
    // Qt is loaded with the windows, and only for them.
    app.SetWindowStep([&argc, argv] { RunWindowLayer(argc, argv, QV_WINDOW_LAYER_DIGEST, kNoDisplayExitCode); });
#endif
    app.InitInstance();
    if (!app.GameRootError().empty()) {
        std::fprintf(stderr, "zelk-launcher: %s\n", app.GameRootError().c_str());
        return 1;
    }
    return 0;
}
