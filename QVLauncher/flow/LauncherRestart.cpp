#include "QVLauncher/flow/LauncherRestart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "QVLauncher/util/Env.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"

namespace {

// The arguments this launcher was started with, so that the restarted one
// runs the same way (a console run stays one); a LAUNCHER_REBOOT of its own
// is left out, the updater puts the right one first.
std::vector<std::string> OwnArguments() {
    std::vector<std::string> args = platform::CurrentEnv().ProcessArguments();
    std::vector<std::string> kept;
    for (auto& a : args) {
        if (!EqualsNoCase(a.substr(0, a.find('=')), "LAUNCHER_REBOOT")) kept.push_back(std::move(a));
    }
    return kept;
}

// Refreshes the data root's copy of the updater from the first source that
// exists. The copy is written beside the target and renamed over it, so a
// failed copy leaves the previous updater in place.
bool InstallUpdater(const std::string& launcherFolder, const std::string& target) {
    const std::string source = FindUpdaterProgram(launcherFolder);
    if (!source.empty()) {
        const std::string temp = target + "." + std::to_string(::getpid()) + ".tmp";
        ::unlink(temp.c_str());
        if (CopyFileTo(source, temp, true) && ::chmod(temp.c_str(), 0755) == 0 &&
            std::rename(temp.c_str(), target.c_str()) == 0) {
            return true;
        }
        ::unlink(temp.c_str());
    }
    // An updater put there by an earlier run still serves.
    return ::access(target.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindUpdaterProgram(const std::string& launcherFolder) {
    std::vector<std::string> candidates = {GetModuleFolder() + kUpdaterBuildName,
                                           GetModuleFolder() + kUpdaterPackageFolder + kUpdaterBuildName};
    if (!launcherFolder.empty()) candidates.push_back(NativePath(launcherFolder) + kUpdaterBuildName);
    for (const std::string& candidate : candidates)
        if (FileExists(candidate)) return candidate;
    return std::string();
}

bool StartLauncherUpdater(const std::string& launcherFolder) {
    const std::string dataRoot = GetLauncherDataRoot();
    CreateFolderTree(dataRoot);
    const std::string updater = dataRoot + kUpdaterFileName;
    if (!InstallUpdater(launcherFolder, updater)) {
        LogLine(LogLevel::Error,
                "the updater is missing: no " + std::string(kUpdaterBuildName) + " to copy to " + updater);
        return false;
    }
    const std::string launcher = GetModulePath();
    std::vector<std::string> argv{updater, "LAUNCHER_REBOOT=TRUE", "LAUNCHER_FOLDER=" + NativePath(launcherFolder),
                                  "LAUNCHER_PATH=" + launcher, "--"};
    for (auto& a : OwnArguments()) argv.push_back(std::move(a));
    int error = 0;
    const bool started = SpawnDetachedProcess(argv, dataRoot, false, &error);
    if (!started) LogLine(LogLevel::Error, "the updater " + updater + " could not be started: " + std::strerror(error));
    return started;
}

bool StartLauncherUpdater() { return StartLauncherUpdater(GetGameRoot()); }
