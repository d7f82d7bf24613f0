/*
 * Removes the launcher's files from the user's folders and, when asked, the game's installed
 * files. Every result is collected in an UninstallReport rather than stopping at the first
 * failure. UninstallLauncher first reads the remembered game folder, then removes the game's
 * files, the menu entry and icons, the data root's files and logs, and the desktop shortcut.
 * Folders left empty are pruned up to the user's data folder. RunUninstall refuses while the
 * instance lock is held or the game runs, then prints the report.
 */
#include "NewZelkLauncher/Uninstall.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "NewZelkLauncher/DesktopIntegration.h"
#include "NewZelkLauncher/EmbeddedIcons.h"
#include "QVLauncher/flow/ProcessQuery.h"
#include "QVLauncher/resources/ResourceConfigInfo.h"
#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/SingleInstanceMutex.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

namespace fs = std::filesystem;

namespace {

void RemoveFile(const std::string& path, UninstallReport& report) {
    const std::string native = NativePath(path);
    // A file already gone (ENOENT, or ENOTDIR for a parent that is not a folder) counts as neither
    // removed nor failed, so a second run stays quiet.
    if (unlink(native.c_str()) == 0) {
        report.removed.push_back(native);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        report.failed.push_back(native + ": " + std::strerror(errno));
    }
}

// `folder` and its parents while they are empty, up to (not including) `stop`.
void RemoveEmptyFolders(std::string folder, const std::string& stop, UninstallReport& report) {
    folder = NativePath(folder);
    const std::string limit = NativePath(stop);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // The loop walks upward while the path is longer than limit and starts with it, stopping at
    // the first rmdir that fails. For example, folder /h/d/logs with stop /h/d/ removes /h/d/logs
    // if empty; then /h/d is no longer than /h/d/ and the walk ends.
    while (folder.size() > limit.size() && folder.compare(0, limit.size(), limit) == 0) {
        if (rmdir(folder.c_str()) != 0) return;
        report.removed.push_back(folder + "/");
        // Drops the last path component to move to the parent.
        folder.resize(folder.rfind('/'));
    }
}

// Every file an install of the game leaves in its folder: the files its
// records list, what an interrupted download leaves beside them, and the
// records. Keys that would lead outside the folder are left alone.
std::vector<std::string> InstalledGameFiles(const std::string& gameRoot) {
    std::vector<std::string> files;
    // Each record gets a fresh entries list, so one record's keys never carry into the other's.
    for (const char* record : {kResourceManifestFileName, kLauncherManifestFileName}) {
        ResourceConfigList entries;
        ReadManifestFile(gameRoot + record, &entries);
        for (const ResoureConfigInfo& entry : entries) {
            if (!IsSafeRelativePath(entry.key)) continue;
            const std::string file = gameRoot + NativePath(entry.key);
            // Each key yields four names: the file itself, plus the same name with each leftover
            // suffix of a download, kept download record or unpack appended.
            for (const std::string& suffix :
                 {std::string(), std::string(kDownloadSuffix), std::string(kDownloadSuffix) + kKeptRecordSuffix,
                  std::string(kUnpackSuffix)})
                files.push_back(file + suffix);
        }
        files.push_back(gameRoot + record);
        // The record itself and a .new copy beside it.
        files.push_back(gameRoot + record + ".new");
    }
    for (const char* name : {kKeptDownloadsFileName, kKeptLauncherDownloadsFileName, kLauncherPackageFileName})
        files.push_back(gameRoot + name);
    return files;
}

void RemoveGame(const std::string& gameRoot, UninstallReport& report) {
    UninstallReport game;
    // A separate report counts the game's removals without adding them to report.removed; only its
    // failures are merged in.
    for (const std::string& file : InstalledGameFiles(gameRoot)) RemoveFile(file, game);
    report.gameFilesRemoved = static_cast<int>(game.removed.size());
    report.failed.insert(report.failed.end(), game.failed.begin(), game.failed.end());
    // The folders the install made, deepest first; a folder that still holds
    // something stays.
    std::vector<std::string> folders;
    std::error_code error;
    // An error ends the walk quietly; the folders gathered so far are still tried.
    for (auto it = fs::recursive_directory_iterator(NativePath(gameRoot), error); !error && it != fs::end(it);
         it.increment(error)) {
        // is_directory follows links, so a symlink to a folder is neither collected nor counted.
        // Every other non-folder still present counts as kept.
        if (it->is_directory(error) && !it->is_symlink(error))
            folders.push_back(it->path().string());
        else if (!it->is_directory(error))
            ++report.gameFilesKept;
    }
    // Descending order puts each folder before its parent, because a parent's path is a prefix of
    // its child's: a/b/c sorts before a/b, so children are emptied first.
    std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) { return a > b; });
    // rmdir fails on a folder that still holds something, leaving it in place; these failures are
    // not reported.
    for (const std::string& folder : folders) rmdir(folder.c_str());
    report.gameFolderRemoved = rmdir(NativePath(gameRoot).c_str()) == 0;
}

// The remembered game folder, read without choosing one when there is none.
std::string RememberedGameRoot(const std::string& dataRoot) {
    std::string bytes;
    // A missing or unreadable file yields an empty result, which callers treat as no remembered
    // game.
    if (!ReadFileBytes(dataRoot + kGameRootFileName, bytes)) return std::string();
    while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();
    // Trailing line breaks are stripped and a slash is added if missing, so "/games/zelk\n"
    // becomes "/games/zelk/" and names can be appended directly.
    if (!bytes.empty() && bytes.back() != '/' && bytes.back() != '\\') bytes.push_back('/');
    return NativePath(bytes);
}

void RemoveFromDataRoot(const std::string& userData, const std::string& dataRoot, UninstallReport& report) {
    // Every fixed name is tried whether or not it exists; RemoveFile skips missing ones silently.
    for (const char* name : {kLauncherCopyName, kWindowLayerFileName, kUpdaterFileName, kGameRootFileName,
                             kAcceptedReleasesFileName, kWritableProbeFileName})
        RemoveFile(dataRoot + name, report);
    // Copies of the updater that a failed refresh left under a temporary name.
    std::error_code error;
    // With the error_code overload, a missing data root gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(NativePath(dataRoot), error)) {
        const std::string name = entry.path().filename().string();
        // Matches names that start with the updater's name and a dot and end in .tmp.
        if (name.rfind(std::string(kUpdaterFileName) + ".", 0) == 0 && name.ends_with(".tmp"))
            RemoveFile(entry.path().string(), report);
    }
    const std::string logs = dataRoot + kLogFolderName;
    RemoveFile(logs + kLogFileName, report);
    // Rotated logs .1 through .9 beside the current one.
    for (int i = 1; i <= 9; ++i) RemoveFile(logs + kLogFileName + "." + std::to_string(i), report);
    // The logs folder goes first, so the data root can already be empty when its own turn comes.
    RemoveEmptyFolders(logs, dataRoot, report);
    RemoveEmptyFolders(dataRoot, userData, report);
}

}  // namespace

UninstallReport UninstallLauncher(bool removeGame) {
    UninstallReport report;
    const std::string userData = GetUserDataFolder();
    // Without a user data folder there is no data root and no remembered game; only the desktop
    // shortcut is still tried.
    const std::string dataRoot = userData.empty() ? std::string() : userData + kDataFolderName;
    // Read before anything is removed, because RemoveFromDataRoot deletes the file that names the
    // game folder.
    if (!dataRoot.empty()) report.gameRoot = RememberedGameRoot(dataRoot);
    if (removeGame && !report.gameRoot.empty()) RemoveGame(report.gameRoot, report);

    if (!userData.empty()) {
        const std::string menuEntry = userData + "applications/" + kMenuEntryFileName;
        RemoveFile(menuEntry, report);
        RemoveEmptyFolders(userData + "applications/", userData, report);
        for (int i = 0; i < kEmbeddedIconCount; ++i) {
            const std::string icon = UserIconPath(kEmbeddedIcons[i].size);
            RemoveFile(icon, report);
            // Prunes the icon's own folder, trailing slash included, upward toward the user data
            // folder.
            RemoveEmptyFolders(icon.substr(0, icon.rfind('/') + 1), userData, report);
        }
        RemoveFromDataRoot(userData, dataRoot, report);
    }
    const std::string desktop = GetDesktopFolder();
    if (!desktop.empty()) RemoveFile(desktop + kShortcutName, report);
    return report;
}

int RunUninstall(bool removeGame) {
    // A running launcher would write its files again; a running game keeps
    // its files open.
    CSingleInstanceMutex instance(kInstanceLockName);
    // The lock is held until the function returns, so no launcher can start and write files during
    // the removal.
    if (!instance.Acquire()) {
        std::fprintf(stderr, "zelk-launcher: another launcher is running; nothing was removed\n");
        return 1;
    }
    const std::string userData = GetUserDataFolder();
    // The same lookup UninstallLauncher makes, done here so the game check happens before anything
    // is removed.
    const std::string gameRoot = userData.empty() ? std::string() : RememberedGameRoot(userData + kDataFolderName);
    if (removeGame && !gameRoot.empty() && IsProcessRunning(gameRoot + kGameExecutableName)) {
        std::fprintf(stderr, "zelk-launcher: the game is running; nothing was removed\n");
        return 1;
    }
    const UninstallReport report = UninstallLauncher(removeGame);
    for (const std::string& path : report.removed) std::printf("Removed %s\n", path.c_str());
    // The game's counts print only when its removal was asked for and a folder was remembered.
    if (removeGame && !report.gameRoot.empty()) {
        std::printf("Removed the game's %d files from %s", report.gameFilesRemoved, report.gameRoot.c_str());
        if (report.gameFilesKept > 0)
            std::printf("; %d files the launcher did not install stay there", report.gameFilesKept);
        std::printf("%s\n", report.gameFolderRemoved ? ", and the folder." : ".");
    } else if (!report.gameRoot.empty()) {
        std::printf("Kept the game in %s (zelk-launcher --uninstall --remove-game removes it).\n",
                    report.gameRoot.c_str());
    }
    for (const std::string& failure : report.failed)
        std::fprintf(stderr, "zelk-launcher: cannot remove %s\n", failure.c_str());
    std::printf("%s\n", report.failed.empty() ? "The launcher's files are removed from your home folder."
                                              : "Some of the launcher's files could not be removed.");
    return report.failed.empty() ? 0 : 1;
}
