#include "NewZelkLauncher/LauncherOptions.h"

#include <cstring>

#include "BuildConfig.h"
#include "QVLauncher/util/Utility.h"

bool ParseLauncherOptions(int argc, const char* const* argv, LauncherOptions& options, std::string& error) {
    options = LauncherOptions();
    const char* consoleOnly = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--console") {
            options.console = true;
        } else if (arg == "--yes" || arg == "-y") {
            options.assumeYes = true;
            consoleOnly = argv[i];
        } else if (arg == "--no-launch") {
            options.noLaunch = true;
            consoleOnly = argv[i];
        } else if (arg == "--verify") {
            options.verify = true;  // the services read it from the command line
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        }
        // NAME=value and anything else: the launcher's parameters.
    }
    if (options.help || options.version) return true;
    if (consoleOnly != nullptr && !options.console) {
        error = std::string(consoleOnly) + " only applies with --console";
        return false;
    }
    return true;
}

std::string LauncherUsage() {
    return std::string(
               "usage: zelk-launcher [--console [--yes] [--no-launch]] [--verify] [--verbose] [NAME=value ...]\n"
               "       zelk-launcher --help | --version\n"
               "\n"
               "Brings the game Zelk up to date and starts it: in the launcher window, or\n"
               "with --console on the terminal (no display needed).\n"
               "\n"
               "options:\n"
               "  --console    run on the terminal instead of the window\n"
               "  --yes, -y    (console) answer every question with its first button; never\n"
               "               deletes the local cache, gives a failing step up after 3 retries\n"
               "  --no-launch  (console) update, but do not start the game\n"
               "  --verify     hash every installed file and fetch again what was damaged\n"
               "  --verbose    also print the log lines on standard error\n"
               "  --help, -h   print this help and exit\n"
               "  --version    print the launcher's version and exit\n"
               "\n"
               "parameters:\n"
               "  NOTICE_SERVER=host[:port]  the notice server to ask (built in: ") +
           QV_NOTICE_SERVER_HOST + ":" + std::to_string(QV_NOTICE_SERVER_PORT) +
           ")\n"
           "  LIMIT_RATE=<rate>          cap the download at this many bytes per second\n"
           "                             over all connections; K, M, G are 1024-based (2M)\n"
           "\n"
           "The log for support is launcher.log in the logs folder of the launcher's\n"
           "data folder ($XDG_DATA_HOME/VMRX_PC/Zelk/, else ~/.local/share/VMRX_PC/Zelk/).\n"
           "\n"
           "exit codes (console): 0 game started (or up to date with --no-launch),\n"
           "  1 nothing done (bad option, another launcher or the game running),\n"
           "  2 notice request failed, 3 CDN check failed, 4 download failed,\n"
           "  5 too little disk space, 6 game not started, 7 a question could not be\n"
           "  asked, 8 the launcher updated itself\n";
}

std::string LauncherVersionText() {
    FileVersion version{QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_BUILD, QV_VERSION_REVISION};
    const std::string self = GetModulePath();
    if (!self.empty()) GetFileVersion(self, version);
    return "zelk-launcher " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.build) + "." + std::to_string(version.revision);
}
