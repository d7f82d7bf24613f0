// The launcher application: start-up checks of the process, then the windows.
//
// InitInstance runs once on the main thread before any window exists: it
// takes the single-instance lock, remembers a game folder chosen with
// GAME_ROOT=, refreshes the launcher copy and the desktop entry, and refuses
// to run while the game runs. When the checks pass it calls the window step,
// whose modal loop is the life of the user interface. The application object
// owns the single-instance lock for the process's life.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QVLauncher/util/SingleInstanceMutex.h"

// Makes `folder` (relative to the current folder unless absolute) the game
// folder: created when missing, on a local fixed disk and writable, and
// written to "game_root.txt". False with a line for the user in `error`.
bool RememberGameRoot(const std::string& folder, std::string& error);

class CNewZelkLauncherApp {
public:

    CNewZelkLauncherApp();

    // The start-up checks, then the window step when they pass. Always false:
    // the process ends with exit code 0 afterwards unless a window ended it.
    bool InitInstance();

    // The start-up checks alone. True when the launcher may show its windows;
    // false when another launcher or the game is running, or the chosen game
    // folder cannot be used (GameRootError says why).
    bool RunStartupChecks();
    // Why the chosen game folder was refused, a line for the user ("" when it was not).
    const std::string& GameRootError() const { return m_gameRootError; }

    // The game folder the user chose (GAME_ROOT=): made, checked and
    // remembered in "game_root.txt" once the single-instance lock is held.
    void SetGameRootChoice(std::string folder) { m_gameRootChoice = std::move(folder); }

    // Runs the windows (modal; returns when they close). Unset: none are shown.
    void SetWindowStep(std::function<void()> step) { m_windowStep = std::move(step); }

private:
    // False when the copy was left alone because it runs.
    bool RefreshLauncherCopy(const std::string& selfPath, const std::string& targetPath);
    static void CopyIfChanged(const std::string& source, const std::string& target);

    std::unique_ptr<CSingleInstanceMutex> m_pInstanceMutex;
    std::function<void()> m_windowStep;
    std::string m_gameRootChoice;
    std::string m_gameRootError;
};
