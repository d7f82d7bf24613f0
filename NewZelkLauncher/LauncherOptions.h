// The launcher's options: what main() reads from its arguments before
// anything else runs.
//
//   zelk-launcher [--console [--yes] [--no-launch]] [--verify] [--verbose] [NAME=value ...]
//   zelk-launcher --uninstall [--remove-game]
//   zelk-launcher --help | --version
//
// Options start with '-'; NAME=value arguments are the launcher's parameters
// (names without regard to case). Both front ends refuse what they do not
// know: an unknown option or parameter, a word that is neither, a parameter
// whose value does not read, and the console's own options without
// --console. The launcher passes no parameter on to the game. --help and
// --version need no display, touch no file and win over everything else.
#pragma once

#include <string>

struct LauncherOptions {
    bool console = false;     // --console: the terminal front end
    bool assumeYes = false;   // --yes / -y (console)
    bool noLaunch = false;    // --no-launch (console)
    bool verbose = false;     // --verbose: log lines also on standard error, request dumps in the log
    bool verify = false;      // --verify: hash every installed file, fetch again what differs
    bool uninstall = false;   // --uninstall: remove what the launcher put into the home folder
    bool removeGame = false;  // --remove-game (with --uninstall): the game's files too
    bool help = false;        // --help / -h
    bool version = false;     // --version
    std::string gameRoot;     // GAME_ROOT=<folder>, taken as it stands; "" when not given
};

// The parameters the launcher knows, as --help and the error name them.
inline constexpr const char* kLauncherParameters[] = {"NOTICE_SERVER", "LIMIT_RATE", "GAME_ROOT", "LAUNCHER_REBOOT"};

// False with a one-line reason in `error` for an unknown or misplaced option
// or parameter, or a value that does not read.
bool ParseLauncherOptions(int argc, const char* const* argv, LauncherOptions& options, std::string& error);

// The usage text, ending with a line break.
std::string LauncherUsage();

// "zelk-launcher <major.minor.build.revision>": the version embedded in the
// running executable (the build's own when it cannot be read).
std::string LauncherVersionText();
