/*
 * Runs the launcher on the terminal. Parsed options and the environment become ConsoleOptions, the
 * application's start-up checks run, and then CLaunchFlow is driven by CConsoleFlowHost with the
 * default services until host.Run returns an exit code. Signals reach the host only while that run
 * lasts. Every path ends in EndProcess, so no destructor of the app, services, host or flow runs.
 */
#include "NewZelkLauncher/ConsoleLauncher.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "NewZelkLauncher/LauncherOptions.h"
#include "NewZelkLauncher/NewZelkLauncher.h"
#include "QVLauncher/flow/ConsoleFlowHost.h"
#include "QVLauncher/flow/DefaultLaunchFlowServices.h"
#include "QVLauncher/flow/InterruptSignals.h"
#include "QVLauncher/flow/LaunchFlow.h"
#include "QVLauncher/resources/ResourceManager.h"
#include "QVLauncher/util/Log.h"

namespace {

[[noreturn]] void EndProcess(int code) {
    // _exit does not flush stdio, so without these calls buffered output such as the verify line
    // could be lost, most of all when stdout is a pipe and fully buffered.
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads of the download may still run: no destructors.
    _exit(code);
}

}  // namespace

void RunConsoleLauncher(const LauncherOptions& launcherOptions) {
    ConsoleOptions options;
    options.assumeYes = launcherOptions.assumeYes;
    options.noLaunch = launcherOptions.noLaunch;
    options.language = FlowLanguageOfEnvironment();
    const bool verify = launcherOptions.verify;

    // The options refused a rate that does not read.
    options.rateLimit =
        static_cast<uint64_t>(std::max<int64_t>(CDefaultLaunchFlowServices::RateLimitFromCommandLine(), 0));

    CNewZelkLauncherApp app;
    app.SetGameRootChoice(launcherOptions.gameRoot);
    if (!app.RunStartupChecks()) {
        // A non-empty GameRootError means the chosen folder was refused; otherwise another
        // launcher or the game is running.
        if (!app.GameRootError().empty())
            std::fprintf(stderr, "zelk-launcher: %s\n", app.GameRootError().c_str());
        else
            std::fprintf(stderr, "zelk-launcher: another launcher or the game is running; nothing was done\n");
        EndProcess(kConsoleExitNotRun);
    }

    CDefaultLaunchFlowServices services;
    services.ApplyCommandLine();
    CConsoleFlowHost host(options, stdin, stdout, stderr, isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1);
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) host.SetTerminalColumns(size.ws_col);
    CLaunchFlow flow(host, services);
    // Ctrl-C or a stop of the session: the flow stops the downloads and
    // keeps what arrived, and the run ends with its closing line.
    SetInterruptReceiver([&host](int signal) { host.PostInterrupt(signal); });
    const int code = host.Run(flow);
    // Cleared before the flow is detached, so a late signal no longer posts to a host whose run is
    // over.
    SetInterruptReceiver(nullptr);
    flow.DetachHost();
    // Codes from kConsoleExitInterrupted up print no report; any lower code, failures included,
    // prints it.
    if (verify && code < kConsoleExitInterrupted) {
        const CResourceManager::VerifyReport report = services.ResourceManager().GetVerifyReport();
        std::printf("Verified %d files: %d damaged, %d repaired.\n", report.checked, report.damaged, report.repaired);
    }
    LogLine(code == kConsoleExitOk ? LogLevel::Info : LogLevel::Error, "exit code " + std::to_string(code));
    EndProcess(code);
}
