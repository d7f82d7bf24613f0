/*
 * Keeps the launcher's command line in one process-wide slot behind a single mutex.
 * SetCommandLineArgs joins main's arguments after argv[0] with single spaces and stores them;
 * until something is stored, GetCommandLineText rebuilds the same form from /proc/self/cmdline on
 * every call. The parameter and switch lookups trim that text, split it on spaces and scan the
 * tokens in order.
 */
#include "QVLauncher/flow/CommandLine.h"

#include <cctype>
#include <mutex>
#include <optional>
#include <vector>

#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"

namespace {

// Function-local statics are built on first use, so callers from any translation unit find them
// initialised.
std::mutex& CommandLineMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& StoredCommandLine() {
    static std::optional<std::string> commandLine;
    return commandLine;
}

// Starting at 1 drops the program path: {"prog", "A=1", "B"} gives "A=1 B".
std::string JoinArguments(const std::vector<std::string>& args) {
    std::string line;
    for (size_t i = 1; i < args.size(); ++i) {
        if (i > 1) line.push_back(' ');
        line += args[i];
    }
    return line;
}

std::string ReadOwnCommandLine() {
    std::string bytes;
    if (!ReadFileBytes("/proc/self/cmdline", bytes)) return "";
    std::vector<std::string> args;
    size_t start = 0;
    // Each argument in the file ends with a NUL, so the final NUL ends the loop without adding an
    // empty argument: "prog\0A=1\0" gives {"prog", "A=1"}.
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        args.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return JoinArguments(args);
}

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    return text.substr(begin, end - begin);
}

}  // namespace

void SetCommandLineArgs(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
    SetCommandLineText(JoinArguments(args));
}

void SetCommandLineText(const std::string& commandLine) {
    std::lock_guard<std::mutex> lock(CommandLineMutex());
    StoredCommandLine() = commandLine;
}

std::string GetCommandLineText() {
    std::lock_guard<std::mutex> lock(CommandLineMutex());
    // Nothing is cached here, so until a line is stored every call reads the file again.
    if (!StoredCommandLine()) return ReadOwnCommandLine();
    return *StoredCommandLine();
}

bool GetCommandLineParam(const std::string& name, std::string& value) {
    std::vector<std::string> tokens;
    SplitText(Trim(GetCommandLineText()), " ", &tokens);
    for (const auto& token : tokens) {
        const size_t equals = token.find('=');
        if (equals == std::string::npos) continue;
        // Tokens without '=' are skipped and the first matching name wins, so "lang=EN" matches
        // the name "LANG".
        if (!EqualsNoCase(token.substr(0, equals), name)) continue;
        AnsiToUtf8(UrlDecode(token.substr(equals + 1)), value);
        return true;
    }
    return false;
}

bool HasCommandLineSwitch(const std::string& name) {
    std::vector<std::string> tokens;
    SplitText(Trim(GetCommandLineText()), " ", &tokens);
    for (const auto& token : tokens) {
        // Unlike parameter names, a switch must match exactly, including case.
        if (token == name) return true;
    }
    return false;
}

bool IsLauncherRebootRequested() {
    std::string value;
    return GetCommandLineParam("LAUNCHER_REBOOT", value) && EqualsNoCase(value, "TRUE");
}
