#include "QVLauncher/flow/LauncherRestart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/Utility.h"

namespace {

struct Seams {
    std::mutex mutex;
    std::string updaterSource;
    std::string launcherPath;
};

Seams& TheSeams() {
    static Seams seams;
    return seams;
}

std::string SeamValue(std::string Seams::*member) {
    std::lock_guard<std::mutex> lock(TheSeams().mutex);
    return TheSeams().*member;
}

// Refreshes the data root's copy of the updater from the first source that
// exists. The copy is written beside the target and renamed over it, so a
// failed copy leaves the previous updater in place.
bool InstallUpdater(const std::string& launcherFolder, const std::string& target) {
    std::string source = SeamValue(&Seams::updaterSource);
    if (source.empty()) {
        for (const std::string& candidate :
             {GetModuleFolder() + kUpdaterBuildName, NativePath(launcherFolder) + kUpdaterBuildName}) {
            if (FileExists(candidate)) {
                source = candidate;
                break;
            }
        }
    }
    if (!source.empty() && FileExists(source)) {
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

bool StartLauncherUpdater(const std::string& launcherFolder) {
    const std::string dataRoot = GetLauncherDataRoot();
    CreateFolderTree(dataRoot);
    const std::string updater = dataRoot + kUpdaterFileName;
    if (!InstallUpdater(launcherFolder, updater)) {
        LogLine("Launcher更新程序缺失\t" + updater);
        return false;
    }
    std::string launcher = SeamValue(&Seams::launcherPath);
    if (launcher.empty()) launcher = GetModulePath();
    int error = 0;
    const bool started = SpawnDetachedProcess(
        {updater, "LAUNCHER_REBOOT=TRUE", "LAUNCHER_FOLDER=" + NativePath(launcherFolder), "LAUNCHER_PATH=" + launcher},
        dataRoot, false, &error);
    if (!started) LogLine("Launcher更新程序启动失败\t" + std::to_string(error));
    return started;
}

bool StartLauncherUpdater() { return StartLauncherUpdater(GetGameRoot()); }

namespace launcher_restart {

void SetUpdaterSourcePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(TheSeams().mutex);
    TheSeams().updaterSource = path;
}

void SetLauncherPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(TheSeams().mutex);
    TheSeams().launcherPath = path;
}

}  // namespace launcher_restart
