#include "NewZelkLauncher/ConsoleLauncher.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "NewZelkLauncher/NewZelkLauncher.h"
#include "QVLauncher/flow/ConsoleFlowHost.h"
#include "QVLauncher/flow/DefaultLaunchFlowServices.h"
#include "QVLauncher/flow/LaunchFlow.h"
#include "QVLauncher/resources/ResourceManager.h"

namespace {

const char kUsage[] =
    "usage: zelk-launcher --console [--yes] [--no-launch] [--verify] [NAME=value ...]\n"
    "  --yes        answer every question with its first button (never deletes the\n"
    "               local cache; gives up a step after three failed retries)\n"
    "  --no-launch  update, but do not start the game\n"
    "  --verify     hash every installed file and fetch again what was damaged\n"
    "  NOTICE_SERVER=host[:port]  the notice server to ask (port 8005 by default)\n"
    "exit codes: 0 game started (or up to date with --no-launch), 1 not run,\n"
    "  2 notice request failed, 3 CDN check failed, 4 download failed,\n"
    "  5 too little disk space, 6 game not started, 7 a question could not be asked,\n"
    "  8 the launcher updated itself\n";

[[noreturn]] void EndProcess(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads of the download may still run: no destructors.
    _exit(code);
}

}  // namespace

bool IsConsoleRequested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--console") == 0) return true;
    return false;
}

void RunConsoleLauncher(int argc, char** argv) {
    ConsoleOptions options;
    bool verify = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--console") continue;
        if (arg == "--yes" || arg == "-y") {
            options.assumeYes = true;
        } else if (arg == "--no-launch") {
            options.noLaunch = true;
        } else if (arg == "--verify") {
            verify = true;  // the services read it from the command line
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            EndProcess(kConsoleExitOk);
        } else if (arg.rfind("-", 0) == 0) {
            std::fprintf(stderr, "zelk-launcher: unknown option %s\n%s", arg.c_str(), kUsage);
            EndProcess(kConsoleExitNotRun);
        }
        // NAME=value tokens are the launcher's own command line.
    }

    CNewZelkLauncherApp app;
    if (!app.RunStartupChecks()) {
        std::fprintf(stderr, "zelk-launcher: another launcher or the game is running; nothing was done\n");
        EndProcess(kConsoleExitNotRun);
    }

    CDefaultLaunchFlowServices services;
    services.ApplyCommandLine();
    CConsoleFlowHost host(options, stdin, stdout, stderr, isatty(STDIN_FILENO) == 1, isatty(STDOUT_FILENO) == 1);
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) host.SetTerminalColumns(size.ws_col);
    CLaunchFlow flow(host, services);
    const int code = host.Run(flow);
    flow.DetachHost();
    if (verify) {
        const CResourceManager::VerifyReport report = CResourceManager::GetInstance().GetVerifyReport();
        std::printf("Verified %d files: %d damaged, %d repaired.\n", report.checked, report.damaged, report.repaired);
    }
    EndProcess(code);
}
