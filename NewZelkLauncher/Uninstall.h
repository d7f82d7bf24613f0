// `zelk-launcher --uninstall [--remove-game]`: takes back what the launcher
// put into the user's folders, so that they are as they were before its
// first start.
//
// Removed: the menu entry and the icons in the user's data folder, the
// desktop entry, and in the launcher data root the launcher copy, the
// updater, the log, the remembered game folder and the accepted release
// serials; folders left empty by that go too, up to the user's data and
// desktop folders. The game stays unless `removeGame`: then every file its
// records list (and what an interrupted update left beside them) is removed
// from the game folder, and the folders left empty; files the launcher did
// not install (a player's saves) stay where they are.
//
// Main thread, before anything else of the launcher runs; no log is opened
// (the log is one of the files removed).
#pragma once

#include <string>
#include <vector>

struct UninstallReport {
    std::vector<std::string> removed;  // files and folders, in the order removed
    std::vector<std::string> failed;   // "path: reason" of what could not be removed
    std::string gameRoot;              // the remembered game folder ("" when none is)
    int gameFilesRemoved = 0;
    int gameFilesKept = 0;  // files in the game folder the launcher did not install
    bool gameFolderRemoved = false;
};

// Does the work; refuses nothing (the caller checks that no launcher and no
// game runs).
UninstallReport UninstallLauncher(bool removeGame);

// The command: checks, does the work, prints what was removed on standard
// output and failures on standard error. 0 when everything could be
// removed; 1 when another launcher or (with --remove-game) the game runs,
// or something could not be removed.
int RunUninstall(bool removeGame);
