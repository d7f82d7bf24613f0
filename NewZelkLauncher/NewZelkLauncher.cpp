#include "NewZelkLauncher/NewZelkLauncher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "NewZelkLauncher/DesktopIntegration.h"
#include "NewZelkLauncher/WindowLayer.h"
#include "QVLauncher/flow/CommandLine.h"
#include "QVLauncher/flow/LauncherRestart.h"
#include "QVLauncher/flow/ProcessQuery.h"
#include "QVLauncher/util/ElfBuildId.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

CNewZelkLauncherApp::CNewZelkLauncherApp() = default;

bool CNewZelkLauncherApp::InitInstance() {
    if (RunStartupChecks() && m_windowStep) m_windowStep();
    return false;
}

bool CNewZelkLauncherApp::RunStartupChecks() {
    bool mustExit = false;

    // Held until the process ends; a second launcher still refreshes the copy
    // and the desktop entry before it leaves.
    m_pInstanceMutex = std::make_unique<CSingleInstanceMutex>(kInstanceLockName);
    if (!m_pInstanceMutex->Acquire()) {
        LogLine(LogLevel::Warning, "another launcher is running; this one leaves");
        mustExit = true;
    }
    // A second launcher must not move the first one's game folder.
    if (!mustExit && !m_gameRootChoice.empty() && !RememberGameRoot(m_gameRootChoice, m_gameRootError)) {
        LogLine(LogLevel::Error, m_gameRootError);
        return false;
    }

    const std::string selfPath = GetModulePath();
    const std::string dataRoot = GetLauncherDataRoot();
    const std::string targetPath = dataRoot + kLauncherCopyName;
    // The window layer beside the copy, of the copy's build: refreshed with
    // the copy, never while the copy runs (it would not fit the running one).
    const std::string windows = FindWindowLayer();
    if (RefreshLauncherCopy(selfPath, targetPath) && !windows.empty())
        CopyIfChanged(windows, dataRoot + kWindowLayerFileName);
    // The updater beside the copy, so that the copy (which the menu starts)
    // can update itself; a start from the copy has no source for it.
    const std::string updater = FindUpdaterProgram(std::string());
    if (selfPath != targetPath && !updater.empty()) RefreshLauncherCopy(updater, dataRoot + kUpdaterFileName);
    RefreshDesktopIntegration(selfPath, targetPath, kShortcutName);

    const std::string gameRoot = GetGameRoot();
    LogLine("game root: " + gameRoot);
    const std::string gameExePath = gameRoot + kGameExecutableName;
    if (!mustExit && !IsLauncherRebootRequested() && IsProcessRunning(gameExePath)) {
        LogLine(LogLevel::Warning, "the game is running (" + gameExePath + "); the launcher leaves");
        mustExit = true;
    }
    return !mustExit;
}

bool RememberGameRoot(const std::string& choice, std::string& error) {
    std::string folder = NativePath(choice);
    if (folder.front() != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            error = std::string("GAME_ROOT: the current folder is unknown: ") + std::strerror(errno);
            return false;
        }
        folder = std::string(cwd) + "/" + folder;
    }
    if (folder.back() != '/') folder.push_back('/');
    CreateFolderTree(folder);
    int driveType = DRIVE_UNKNOWN;
    if (!FolderExists(folder)) {
        error = "GAME_ROOT: cannot make the folder " + folder + ": " + std::strerror(errno);
    } else if (!GetDriveTypeOf(folder, driveType) || driveType != DRIVE_FIXED) {
        // The launcher only takes a game folder on a local fixed disk.
        error = "GAME_ROOT: " + folder + " is not on a local fixed disk";
    } else if (!IsFolderWritable(folder)) {
        error = "GAME_ROOT: cannot write into " + folder;
    } else if (!WriteFileBytes(GetLauncherDataRoot() + kGameRootFileName, folder)) {
        error = "GAME_ROOT: cannot remember the folder in " + GetLauncherDataRoot() + kGameRootFileName;
    } else {
        LogLine("game root chosen: " + folder);
        return true;
    }
    return false;
}

namespace {

// `copy` was made from the launcher at `fromPath` (`from`, its status) as it
// is now: the same build (the build id; size, mode and time alike can belong
// to another build, as reproducible packages set the time), and a copy of
// that file (it takes the launcher's time when it is made, so a copy written
// by anything else differs). A program without a build id is never taken
// for a copy.
bool IsCopyOf(const std::string& copy, const std::string& fromPath, const struct stat& from) {
    struct stat to;
    if (stat(NativePath(copy).c_str(), &to) != 0) return false;
    if (!S_ISREG(from.st_mode) || !S_ISREG(to.st_mode) || from.st_ino == to.st_ino || from.st_size != to.st_size ||
        (from.st_mode & 07777) != (to.st_mode & 07777) || from.st_mtim.tv_sec != to.st_mtim.tv_sec ||
        from.st_mtim.tv_nsec != to.st_mtim.tv_nsec)
        return false;
    std::string fromBuild, toBuild;
    return ReadElfBuildId(fromPath, fromBuild) && ReadElfBuildId(copy, toBuild) && fromBuild == toBuild;
}

}  // namespace

// The copy in the data root is what the desktop entry starts; while it runs
// (this launcher may be it) it is left alone. The updater's copy beside it is
// kept the same way.
bool CNewZelkLauncherApp::RefreshLauncherCopy(const std::string& selfPath, const std::string& targetPath) {
    if (IsProcessRunning(targetPath)) return false;
    CopyIfChanged(selfPath, targetPath);
    return true;
}

// A copy of the file's build as it is stays as it is: deleting and writing
// tens of MiB again cost every start about 35 ms, reading two build ids a few
// reads.
void CNewZelkLauncherApp::CopyIfChanged(const std::string& source, const std::string& target) {
    struct stat from;
    const bool known = !source.empty() && stat(NativePath(source).c_str(), &from) == 0;
    if (known && IsCopyOf(target, source, from)) return;
    DeleteFileIfExists(target);
    if (!known || !CopyFileTo(source, target, true)) return;
    // Best effort: without it the next start only copies again.
    const struct timespec times[2] = {{0, UTIME_OMIT}, from.st_mtim};
    utimensat(AT_FDCWD, NativePath(target).c_str(), times, 0);
}
