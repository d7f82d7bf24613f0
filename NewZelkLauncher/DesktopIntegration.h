// The launcher's place on the user's desktop: the application icon in the
// user's hicolor icon theme, the desktop entry "Zelk潮汐前线.desktop" and the
// same entry in the application menu, all starting the launcher copy and
// naming the icon and the windows' class, so the taskbar shows the game's
// name and icon for the launcher's windows. `zelk-launcher --uninstall`
// removes them again (Uninstall.h).
//
// Refreshed at every start, before the start-up checks decide anything;
// files that already hold the right bytes are not rewritten. Failures are
// ignored (a missing desktop or menu entry never stops the launcher).
// Main thread; no Qt.
#pragma once

#include <string>

#include "QVLauncher/util/SystemNames.h"

// Writes the icons, the menu entry and the desktop entry `shortcutName`
// (the last two start `targetPath`, the launcher copy). Both entries name
// the launcher the copy comes from (`selfPath`, or when that is the copy
// itself the one the menu entry named before) as TryExec, so a desktop hides
// them once that launcher is removed with its package.
void RefreshDesktopIntegration(const std::string& selfPath, const std::string& targetPath,
                               const std::string& shortcutName);

// The hicolor file of the icon of `size` pixels under the user's data folder.
std::string UserIconPath(int size);
