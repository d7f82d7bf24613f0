// Restarting after a launcher update.
//
// When the resource manager reports LauncherUpdateDone, "launcher.tmp" lies
// complete in the launcher folder (the game root). StartLauncherUpdater puts
// the updater program in the launcher data root as "VMRXLauncher.exe" (copied
// from "vmrx-updater" beside the running launcher, in the package's folder
// "../lib/zelk-launcher/" beside it, or else in the launcher folder, when one
// of them exists), and starts it detached, without a shell,
// with the working folder set to the data root and the arguments
//   LAUNCHER_REBOOT=TRUE LAUNCHER_FOLDER=<launcher folder> LAUNCHER_PATH=<this launcher>
//   -- <this launcher's own arguments, without LAUNCHER_REBOOT>
// The caller then ends the launcher (TerminateSelf): the updater waits until
// the single-instance lock is free, applies the package and starts the
// launcher again with LAUNCHER_REBOOT=TRUE.
//
// UI thread (the flow's LauncherUpdateDone handling). The running executable
// and its arguments come from the current platform::Env.
#pragma once

#include <string>

#include "QVLauncher/util/SystemNames.h"

// The updater program as built or installed: "vmrx-updater" beside the
// running launcher (a build tree), in "../lib/zelk-launcher/" beside it (the
// package), or in `launcherFolder` (when not empty); "" when none exists.
std::string FindUpdaterProgram(const std::string& launcherFolder);

// True when the updater was started; the launcher must then end. False when
// no updater could be put in place or started (the launcher then keeps its
// old files until the next start).
bool StartLauncherUpdater(const std::string& launcherFolder);
// The same with the game root as launcher folder.
bool StartLauncherUpdater();
