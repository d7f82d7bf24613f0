// Restarting after a launcher update.
//
// When the resource manager reports LauncherUpdateDone, "launcher.tmp" lies
// complete in the launcher folder (the game root). StartLauncherUpdater puts
// the updater program in the launcher data root as "VMRXLauncher.exe" (copied
// from "vmrx-updater" beside the running launcher, or else from the launcher
// folder, when one of them exists), and starts it detached, without a shell,
// with the working folder set to the data root and the arguments
//   LAUNCHER_REBOOT=TRUE LAUNCHER_FOLDER=<launcher folder> LAUNCHER_PATH=<this launcher>
//   -- <this launcher's own arguments, without LAUNCHER_REBOOT>
// The caller then ends the launcher (TerminateSelf): the updater waits until
// the single-instance lock is free, applies the package and starts the
// launcher again with LAUNCHER_REBOOT=TRUE.
//
// UI thread (the flow's LauncherUpdateDone handling). The seams are for tests.
#pragma once

#include <string>
#include <vector>

#include "QVLauncher/util/SystemNames.h"

// True when the updater was started; the launcher must then end. False when
// no updater could be put in place or started (the launcher then keeps its
// old files until the next start).
bool StartLauncherUpdater(const std::string& launcherFolder);
// The same with the game root as launcher folder.
bool StartLauncherUpdater();

namespace launcher_restart {
// The updater copied into the data root (default: "vmrx-updater" beside the
// running executable, else in the launcher folder). "" restores the default.
void SetUpdaterSourcePath(const std::string& path);
// The launcher the updater starts again (default: the running executable).
void SetLauncherPath(const std::string& path);
// The arguments handed on to it (default: those of the running process, read
// from /proc/self/cmdline). An empty list restores the default.
void SetLauncherArguments(const std::vector<std::string>& arguments);
}  // namespace launcher_restart
