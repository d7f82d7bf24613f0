// The launcher's start-up with a window step that reports itself: prints
// "WINDOWS" when the checks let the windows start, then keeps the process (and
// its single-instance lock) alive until its standard input closes.
#include <unistd.h>

#include <cstdio>

#include "NewZelkLauncher/NewZelkLauncher.h"
#include "QVLauncher/flow/CommandLine.h"

int main(int argc, char** argv) {
    SetCommandLineArgs(argc, argv);
    CNewZelkLauncherApp app;
    app.SetWindowStep([] {
        std::printf("WINDOWS\n");
        std::fflush(stdout);
        char c;
        while (read(STDIN_FILENO, &c, 1) > 0) {
        }
    });
    app.InitInstance();
    return 0;
}
