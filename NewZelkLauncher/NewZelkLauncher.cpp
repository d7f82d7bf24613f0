#include "NewZelkLauncher/NewZelkLauncher.h"

#include "NewZelkLauncher/DesktopIntegration.h"
#include "QVLauncher/flow/CommandLine.h"
#include "QVLauncher/flow/ProcessQuery.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/Utility.h"
#include "QVLauncher/util/SystemNames.h"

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

    const std::string selfPath = GetModulePath();
    const std::string targetPath = GetLauncherDataRoot() + kLauncherCopyName;
    RefreshLauncherCopy(selfPath, targetPath);
    RefreshDesktopIntegration(targetPath, kShortcutName);

    const std::string gameRoot = GetGameRoot();
    LogLine("game root: " + gameRoot);
    const std::string gameExePath = gameRoot + kGameExecutableName;
    if (!mustExit && !IsLauncherRebootRequested() && IsProcessRunning(gameExePath)) {
        LogLine(LogLevel::Warning, "the game is running (" + gameExePath + "); the launcher leaves");
        mustExit = true;
    }
    return !mustExit;
}

// The copy in the data root is what the desktop entry starts; while it runs
// (this launcher may be it) it is left alone.
void CNewZelkLauncherApp::RefreshLauncherCopy(const std::string& selfPath, const std::string& targetPath) {
    if (IsProcessRunning(targetPath)) return;
    DeleteFileIfExists(targetPath);
    if (!selfPath.empty()) CopyFileTo(selfPath, targetPath, true);
}
