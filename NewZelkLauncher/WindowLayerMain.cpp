// The window layer's entry point (NewZelkLauncher/WindowLayer.h): the only
// name the launcher looks up in "zelk-launcher-window.so".
#include <type_traits>

#include "NewZelkLauncher/DisplayCheck.h"
#include "NewZelkLauncher/ProductWindows.h"
#include "NewZelkLauncher/WindowLayer.h"

extern "C" __attribute__((visibility("default"))) void ZelkWindowLayerRun(int* argc, char** argv,
                                                                          int noDisplayExitCode) {
    // Without a display that answers, the window system would abort the
    // process; say what to do instead, before the application exists.
    RequireDisplay(noDisplayExitCode);
    RunProductWindows(*argc, argv);
}

static_assert(std::is_same_v<decltype(&ZelkWindowLayerRun), WindowLayerRunFunction>);
