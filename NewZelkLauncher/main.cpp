// zelk-launcher: the Zelk game launcher.
#include "BuildConfig.h"
#include "NewZelkLauncher/ConsoleLauncher.h"
#include "NewZelkLauncher/NewZelkLauncher.h"
#include "QVLauncher/flow/CommandLine.h"
#include "QVLauncher/util/FileVersionResource.h"

#if QV_WITH_WINDOWS
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "NewZelkLauncher/ProductWindows.h"
#endif

QV_EMBED_FILE_VERSION(QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_BUILD, QV_VERSION_REVISION);

namespace {
// The windowed launcher found no display (the console front end ends with 0 to 8).
constexpr int kNoDisplayExitCode = 9;
}  // namespace

int main(int argc, char** argv) {
    SetCommandLineArgs(argc, argv);
    // Before anything of the window layer exists: the console needs no display.
    if (IsConsoleRequested(argc, argv)) RunConsoleLauncher(argc, argv);
    CNewZelkLauncherApp app;
#if QV_WITH_WINDOWS
    app.SetWindowStep([&argc, argv] {
        // Without a display the window system would abort the process; say
        // what to do instead. A chosen Qt platform (offscreen, say) needs none.
        auto isSet = [](const char* name) {
            const char* value = std::getenv(name);
            return value != nullptr && *value != '\0';
        };
        if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY") && !isSet("QT_QPA_PLATFORM")) {
            std::fputs("zelk-launcher: no display found; zelk-launcher --console runs without one\n", stderr);
            _exit(kNoDisplayExitCode);
        }
        RunProductWindows(argc, argv);
    });
#endif
    app.InitInstance();
    return 0;
}
