// CLauncherUpdater applies the launcher update package "launcher.tmp" after
// the launcher has ended, then starts the launcher again.
//
// It is the core of the separate updater program ("VMRXLauncher.exe" in the
// launcher data root), which the launcher starts when it has assembled the
// package and then ends. The run:
//   1. wait, with a bound, until the old launcher has released the
//      single-instance lock, so the new launcher does not meet it and leave;
//   2. apply the package, when there is one, only when its flag byte is 0x01
//      and every entry is sound (lengths inside the file, names that are safe
//      relative paths): each entry goes to its own temporary file first, then
//      all are renamed into place, "launcher_manifest.txt" last, and the
//      package is deleted. A malformed package is deleted without touching
//      any launcher file. A replaced file keeps the permission bits of the
//      file it replaces; the launcher executable is always executable;
//   3. start the launcher with "LAUNCHER_REBOOT=TRUE" and its own earlier
//      arguments (no shell), also when nothing was applied.
//
// Single-threaded: the program's main thread owns the object.
#pragma once

#include <string>
#include <vector>

#include "QVLauncher/util/SystemNames.h"

struct UpdaterOptions {
    std::string launcherFolder;  // holds "launcher.tmp" and the launcher's files; ends with '/'
    std::string launcherPath;    // the executable started at the end
    // Passed on to the launcher after "LAUNCHER_REBOOT=TRUE" (the arguments
    // it was started with, so a console run stays a console run).
    std::vector<std::string> launcherArguments;
    std::string lockName = kInstanceLockName;
    int lockWaitMs = 30000;
    int lockPollMs = 100;
};

enum class PackageOutcome {
    NoPackage,  // nothing to apply
    Applied,    // every entry in place, package deleted
    Refused,    // incomplete or malformed: deleted, no launcher file touched
    Failed,     // a write or rename failed; files already renamed stay, the
                // launcher manifest is not written, so the launcher fetches
                // its files again
};

class CLauncherUpdater {
public:
    explicit CLauncherUpdater(UpdaterOptions options);

    // True when the lock could be taken (and was released again) within the
    // bound; false when the old launcher still held it at the end.
    bool WaitForLauncherExit();

    PackageOutcome ApplyPackage(std::string& message);

    // Starts the launcher detached, with its own folder as working folder.
    bool StartLauncher(int* errorCode);

    // The three steps; answers the program's exit code: 0 launcher started
    // (package applied or none), 1 package refused or failed but launcher
    // started, 2 launcher not started. Reports go to stderr.
    int Run();

private:
    UpdaterOptions m_options;
};
