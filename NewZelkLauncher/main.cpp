// zelk-launcher: the Zelk game launcher.
#include "BuildConfig.h"
#include "NewZelkLauncher/ConsoleLauncher.h"
#include "NewZelkLauncher/NewZelkLauncher.h"
#include "QVLauncher/flow/CommandLine.h"
#include "QVLauncher/util/FileVersionResource.h"

#if QV_WITH_WINDOWS
#include "NewZelkLauncher/ProductWindows.h"
#endif

QV_EMBED_FILE_VERSION(QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_BUILD, QV_VERSION_REVISION);

int main(int argc, char** argv) {
    SetCommandLineArgs(argc, argv);
    // Before anything of the window layer exists: the console needs no display.
    if (IsConsoleRequested(argc, argv)) RunConsoleLauncher(argc, argv);
    CNewZelkLauncherApp app;
#if QV_WITH_WINDOWS
    app.SetWindowStep([&argc, argv] { RunProductWindows(argc, argv); });
#endif
    app.InitInstance();
    return 0;
}
