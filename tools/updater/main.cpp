// The launcher's updater, installed as "VMRXLauncher.exe" in the launcher data
// root. The launcher starts it with name=value arguments, one per argument:
//   LAUNCHER_REBOOT=TRUE      (always; marks the restart)
//   LAUNCHER_FOLDER=<folder>  folder with "launcher.tmp" (default: the game root)
//   LAUNCHER_PATH=<file>      launcher to start afterwards
//                             (default: "zelkvmrx.exe" in the launcher data root)
//   -- <arguments...>         passed on to the launcher after LAUNCHER_REBOOT=TRUE
// Values are taken as they stand (each argument is one value, spaces
// included). Names are compared without regard to case; unknown ones are
// ignored. --help and --version answer and do nothing else.
#include <cstdio>
#include <string>

#include "BuildConfig.h"

#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"
#include "tools/updater/LauncherUpdater.h"
#include "QVLauncher/util/SystemNames.h"

namespace {

// Index of "--" (argc when there is none): the updater's own arguments come
// before it, the launcher's after it.
int Separator(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--") return i;
    return argc;
}

bool Param(int argc, char** argv, const char* name, std::string& value) {
    for (int i = 1; i < Separator(argc, argv); ++i) {
        std::string token = argv[i];
        size_t eq = token.find('=');
        if (eq != std::string::npos && EqualsNoCase(token.substr(0, eq), name)) {
            value = token.substr(eq + 1);
            return true;
        }
    }
    return false;
}

constexpr char kUsage[] =
    "usage: vmrx-updater LAUNCHER_REBOOT=TRUE [LAUNCHER_FOLDER=<folder>] [LAUNCHER_PATH=<file>] [-- <arguments>]\n"
    "       vmrx-updater --help | --version\n"
    "\n"
    "The Zelk launcher's updater. The launcher starts it (as VMRXLauncher.exe in\n"
    "its data folder) after it has downloaded an update of its own files into\n"
    "launcher.tmp: the updater waits for the launcher to end, checks and applies\n"
    "the package, and starts the launcher again with the arguments after \"--\".\n"
    "It is not meant to be run by hand.\n"
    "\n"
    "  LAUNCHER_FOLDER=<folder>  the folder with launcher.tmp (default: the game folder)\n"
    "  LAUNCHER_PATH=<file>      the launcher to start afterwards (default: the copy\n"
    "                            zelkvmrx.exe in the launcher's data folder)\n"
    "\n"
    "exit codes: 0 launcher started, 1 package refused or failed (launcher started),\n"
    "  2 launcher not started, or wrong arguments\n";

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    return folder;
}

}  // namespace

int main(int argc, char** argv) {
    // Its own options come before anything that reads or writes a file.
    for (int i = 1; i < Separator(argc, argv); ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::printf("%s %s\n", kUpdaterBuildName, QV_LAUNCHER_VERSION);
            return 0;
        }
        if (!argument.empty() && argument[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s\n%s --help says how it is used.\n", kUpdaterBuildName,
                         argument.c_str(), kUpdaterBuildName);
            return 2;
        }
    }
    UpdaterOptions options;
    if (!Param(argc, argv, "LAUNCHER_FOLDER", options.launcherFolder)) options.launcherFolder = GetGameRoot();
    if (!Param(argc, argv, "LAUNCHER_PATH", options.launcherPath))
        options.launcherPath = GetLauncherDataRoot() + kLauncherCopyName;
    options.launcherFolder = WithSlash(NativePath(options.launcherFolder));
    if (options.launcherFolder.empty()) options.launcherFolder = "./";
    options.launcherPath = NativePath(options.launcherPath);
    if (options.launcherFolder.front() != '/' || options.launcherPath.empty() || options.launcherPath.front() != '/') {
        std::fprintf(stderr, "%s: the launcher folder and path must be absolute\n", kUpdaterBuildName);
        return 2;
    }
    for (int i = Separator(argc, argv) + 1; i < argc; ++i) options.launcherArguments.push_back(argv[i]);
    return CLauncherUpdater(options).Run();
}
