/*
 * Parses the command line in one pass and builds the help and version texts. Each argument is
 * first looked up in kSwitches, whose member pointers set the matching LauncherOptions flag. An
 * argument starting with '-' that is not there, or a word without '=', ends parsing at once, and
 * NAME=value arguments go to CheckParameter. The first parameter error waits until the end, after
 * --help and --version have had their chance. Then the mode rules run: --uninstall excludes
 * --console, and scoped switches need their mode.
 */
#include "NewZelkLauncher/LauncherOptions.h"

#include <cstring>

#include "BuildConfig.h"
#include "QVLauncher/download/BandwidthLimiter.h"
#include "QVLauncher/download/QVNoticeRequest.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"

namespace {

// The options without value: the flag each sets, and whether it belongs to
// the console or to --uninstall.
enum class Scope { Any, Console, Uninstall };
// One switch of the table: alias is nullptr when there is none, and flag points to a bool member,
// so one loop can set any switch.
struct Switch {
    const char* name;
    const char* alias;
    bool LauncherOptions::*flag;
    Scope scope;
};
constexpr Switch kSwitches[] = {
    {"--console", nullptr, &LauncherOptions::console, Scope::Any},
    {"--yes", "-y", &LauncherOptions::assumeYes, Scope::Console},
    {"--no-launch", nullptr, &LauncherOptions::noLaunch, Scope::Console},
    {"--verify", nullptr, &LauncherOptions::verify, Scope::Any},
    {"--verbose", nullptr, &LauncherOptions::verbose, Scope::Any},
    {"--uninstall", nullptr, &LauncherOptions::uninstall, Scope::Any},
    {"--remove-game", nullptr, &LauncherOptions::removeGame, Scope::Uninstall},
    {"--help", "-h", &LauncherOptions::help, Scope::Any},
    {"--version", nullptr, &LauncherOptions::version, Scope::Any},
};

// The names joined with ", ": NOTICE_SERVER, LIMIT_RATE, GAME_ROOT, LAUNCHER_REBOOT.
std::string KnownParameters() {
    std::string names;
    for (const char* name : kLauncherParameters) names += std::string(names.empty() ? "" : ", ") + name;
    return names;
}

// A parameter and its value as GetCommandLineParam reads it (URL-decoded);
// false with the reason for an unknown name or a value that does not read.
bool CheckParameter(const std::string& argument, LauncherOptions& options, std::string& error) {
    // The caller passes only arguments holding '=', so equals is found. The name ends at the first
    // '=', so GAME_ROOT=a=b keeps a=b as raw, and =x has an empty name, which is unknown.
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    const std::string raw = argument.substr(equals + 1);
    std::string value;
    // The decoded value is what NOTICE_SERVER and LIMIT_RATE are checked against and what their
    // errors quote.
    AnsiToUtf8(UrlDecode(raw), value);
    if (EqualsNoCase(name, "NOTICE_SERVER")) {
        std::string host;
        int port = 0;
        // Only validity is checked here; the parsed host and port are dropped.
        if (QVNoticeRequest::ParseServer(value, host, port)) return true;
        error = "NOTICE_SERVER takes host[:port] (a host name or IPv4 address, a port from 1 to 65535), not \"" +
                value + "\"";
        return false;
    }
    if (EqualsNoCase(name, "LIMIT_RATE")) {
        uint64_t rate = 0;
        // The rate must also fit in int64_t, as ConsoleLauncher.cpp reads the command-line rate
        // through std::max<int64_t>.
        if (BandwidthLimiter::ParseRate(value, rate) && rate <= static_cast<uint64_t>(INT64_MAX)) return true;
        error = "LIMIT_RATE takes bytes per second, e.g. 500K or 2M, not \"" + value + "\"";
        return false;
    }
    if (EqualsNoCase(name, "GAME_ROOT")) {
        // A folder may hold spaces, '+' and '%': the argument stands as it is.
        options.gameRoot = raw;
        // An empty folder is refused; a repeated GAME_ROOT replaces the earlier one.
        if (!raw.empty()) return true;
        error = "GAME_ROOT takes a folder";
        return false;
    }
    // Accepted with any value, even an empty one.
    if (EqualsNoCase(name, "LAUNCHER_REBOOT")) return true;
    error = "unknown parameter " + argument + "; the launcher knows " + KnownParameters() +
            " and passes none on to the game";
    return false;
}

// Exact, case-sensitive match on name or alias: --Yes or --console=1 match no switch and end as
// unknown options.
const Switch* FindSwitch(const std::string& argument) {
    for (const Switch& s : kSwitches)
        if (argument == s.name || (s.alias != nullptr && argument == s.alias)) return &s;
    return nullptr;
}

}  // namespace

bool ParseLauncherOptions(int argc, const char* const* argv, LauncherOptions& options, std::string& error) {
    // Reset first, so nothing from an earlier use of the object survives.
    options = LauncherOptions();
    const Switch* misplaced = nullptr;
    std::string parameterError;
    // argv[0], the program, is skipped.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (const Switch* s = FindSwitch(argument)) {
            options.*(s->flag) = true;
            if (s->scope != Scope::Any) misplaced = s;
        } else if (!argument.empty() && argument[0] == '-') {
            error = "unknown option " + argument;
            return false;
        } else if (argument.find('=') == std::string::npos) {
            error = "unexpected argument \"" + argument + "\" (parameters are NAME=value)";
            return false;
        } else if (parameterError.empty()) {
            CheckParameter(argument, options, parameterError);
        }
    }
    // --help and --version win over parameter errors and mode conflicts, but not over unknown
    // options or bare words, which returned above. Example: --help FOO=1 succeeds, while --help
    // --bogus fails.
    if (options.help || options.version) return true;
    if (!parameterError.empty()) {
        error = parameterError;
        return false;
    }
    if (options.uninstall && options.console) {
        error = "--uninstall runs on its own, without --console";
        return false;
    }
    const bool console = options.console, uninstall = options.uninstall;
    // A scoped switch is refused without its mode: --yes without --console gives "--yes only
    // applies with --console".
    if (misplaced != nullptr &&
        ((misplaced->scope == Scope::Console && !console) || (misplaced->scope == Scope::Uninstall && !uninstall))) {
        error = std::string(misplaced->name) + " only applies with " +
                (misplaced->scope == Scope::Console ? "--console" : "--uninstall");
        return false;
    }
    return true;
}

// The first block is a std::string, so the build's notice server host and port can be appended
// with +.
std::string LauncherUsage() {
    return std::string(
               "usage: zelk-launcher [--console [--yes] [--no-launch]] [--verify] [--verbose] [NAME=value ...]\n"
               "       zelk-launcher --uninstall [--remove-game]\n"
               "       zelk-launcher --help | --version\n"
               "\n"
               "Brings the game Zelk up to date and starts it: in the launcher window, or\n"
               "with --console on the terminal (no display needed).\n"
               "\n"
               "options:\n"
               "  --console      run on the terminal instead of the window\n"
               "  --yes, -y      (console) answer every question with its first button;\n"
               "                 never deletes the local cache; gives a failing step up\n"
               "                 after 3 retries, at once when its cause lasts (connection\n"
               "                 refused, unknown host, HTTP 404, a read-only disk)\n"
               "  --no-launch    (console) update, but do not start the game\n"
               "  --verify       hash every installed file and fetch again what was damaged\n"
               "  --verbose      also print the log lines on standard error, and write the\n"
               "                 dumps of failed requests into the log\n"
               "  --uninstall    remove what the launcher put into your home folder (menu\n"
               "                 entry, icons, desktop entry, launcher copy, updater, log,\n"
               "                 settings) and say what was removed; the game stays\n"
               "  --remove-game  (with --uninstall) also remove the game's installed files\n"
               "  --help, -h     print this help and exit\n"
               "  --version      print the launcher's version and exit\n"
               "\n"
               "parameters (names in any case; values URL-encoded, GAME_ROOT as it stands):\n"
               "  NOTICE_SERVER=host[:port]  the notice server to ask (built in: ") +
           QV_NOTICE_SERVER_HOST + ":" + std::to_string(QV_NOTICE_SERVER_PORT) +
           ")\n"
           "  LIMIT_RATE=<rate>          cap the download at this many bytes per second\n"
           "                             over all connections; K, M, G are 1024-based (2M)\n"
           "  GAME_ROOT=<folder>         install the game there (on a local disk) and\n"
           "                             remember it for later starts\n"
           "  LAUNCHER_REBOOT=TRUE       set by the updater when it restarts the launcher\n"
           "Any other parameter is refused; none is passed on to the game.\n"
           "\n"
           "Files: the launcher keeps its data, its copy and the log in\n"
           "$XDG_DATA_HOME/VMRX_PC/Zelk/ (else ~/.local/share/VMRX_PC/Zelk/); the log for\n"
           "support is logs/launcher.log there. The game folder is remembered in\n"
           "game_root.txt there.\n"
           "\n"
           "exit codes (console): 0 game started (or up to date with --no-launch),\n"
           "  1 nothing done (bad option or parameter, another launcher or the game\n"
           "  running), 2 notice request failed, 3 CDN check failed, 4 download failed,\n"
           "  5 too little disk space, 6 game not started, 7 a question could not be\n"
           "  asked, 8 the launcher updated itself, 130 stopped by SIGINT (Ctrl-C),\n"
           "  143 stopped by SIGTERM; what arrived before a signal is kept.\n";
}

std::string LauncherVersionText() {
    // The build's numbers stand when the module path is empty; otherwise GetFileVersion may
    // replace them with the executable's own, as in zelk-launcher 1.2.3.4.
    FileVersion version{QV_VERSION_MAJOR, QV_VERSION_MINOR, QV_VERSION_BUILD, QV_VERSION_REVISION};
    const std::string self = GetModulePath();
    if (!self.empty()) GetFileVersion(self, version);
    return "zelk-launcher " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.build) + "." + std::to_string(version.revision);
}
