#include "QVLauncher/flow/LauncherRestart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"

namespace {

struct Seams {
    std::mutex mutex;
    std::string updaterSource;
    std::string launcherPath;
    std::vector<std::string> launcherArguments;
};

Seams& TheSeams() {
    static Seams seams;
    return seams;
}

template <typename T>
T SeamValue(T Seams::*member) {
    std::lock_guard<std::mutex> lock(TheSeams().mutex);
    return TheSeams().*member;
}

// The arguments this launcher was started with, so that the restarted one
// runs the same way (a console run stays one); a LAUNCHER_REBOOT of its own
// is left out, the updater puts the right one first.
std::vector<std::string> OwnArguments() {
    std::vector<std::string> args = SeamValue(&Seams::launcherArguments);
    if (args.empty()) {
        std::string cmdline;
        ReadFileBytes("/proc/self/cmdline", cmdline);
        size_t start = cmdline.find('\0');  // skips the program itself
        while (start != std::string::npos && start + 1 < cmdline.size()) {
            size_t end = cmdline.find('\0', start + 1);
            args.push_back(cmdline.substr(start + 1, end == std::string::npos ? end : end - start - 1));
            start = end;
        }
    }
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
    std::vector<std::string> argv{updater, "LAUNCHER_REBOOT=TRUE", "LAUNCHER_FOLDER=" + NativePath(launcherFolder),
                                  "LAUNCHER_PATH=" + launcher, "--"};
    for (auto& a : OwnArguments()) argv.push_back(std::move(a));
    int error = 0;
    const bool started = SpawnDetachedProcess(argv, dataRoot, false, &error);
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

void SetLauncherArguments(const std::vector<std::string>& arguments) {
    std::lock_guard<std::mutex> lock(TheSeams().mutex);
    TheSeams().launcherArguments = arguments;
}

}  // namespace launcher_restart
