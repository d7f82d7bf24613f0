// The launcher's options: what main() reads from its arguments before
// anything else runs.
//
//   zelk-launcher [--console [--yes] [--no-launch]] [--verbose] [NAME=value ...]
//   zelk-launcher --help | --version
//
// Options start with '-'; NAME=value tokens are the launcher's parameters
// (read later through GetCommandLineParam) and pass unchecked. Any other
// token starting with '-' is an error, and so are the console's own options
// without --console. --help and --version need no display, touch no file and
// win over everything else.
#pragma once

#include <string>

struct LauncherOptions {
    bool console = false;    // --console: the terminal front end
    bool assumeYes = false;  // --yes / -y (console)
    bool noLaunch = false;   // --no-launch (console)
    bool verbose = false;    // --verbose: log lines also on standard error
    bool verify = false;     // --verify: hash every installed file, fetch again what differs
    bool help = false;       // --help / -h
    bool version = false;    // --version
};

// False with a one-line reason in `error` for an unknown or misplaced option.
bool ParseLauncherOptions(int argc, const char* const* argv, LauncherOptions& options, std::string& error);

// The usage text, ending with a line break.
std::string LauncherUsage();

// "zelk-launcher <major.minor.build.revision>": the version embedded in the
// running executable (the build's own when it cannot be read).
std::string LauncherVersionText();
