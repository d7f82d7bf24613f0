// The launcher's console front end: `zelk-launcher --console [--yes]
// [--no-launch] [NAME=value ...]` (options read by LauncherOptions).
//
// It runs the start-up checks of the application and then the same launch
// flow as the window, shown on the terminal by CConsoleFlowHost, with the
// product's services. It needs no display and never touches Qt, so main()
// dispatches to it before any QApplication exists.
//
// Main thread only. RunConsoleLauncher ends the process itself with the exit
// code of the run (ConsoleExitCode, QVLauncher/flow/ConsoleFlowHost.h): the
// resource manager's workers may still run, so there is no orderly return
// from main().
#pragma once

struct LauncherOptions;

// Never returns.
[[noreturn]] void RunConsoleLauncher(const LauncherOptions& options);
