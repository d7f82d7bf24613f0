// The launcher's command line: name=value parameters after the program path.
//
// The command line is the process's arguments after the program path, joined
// by single spaces. main() hands them over with SetCommandLineArgs; until
// then they are read from /proc/self/cmdline. Values are URL-encoded ("+" for
// a space, "%XY" for a byte); names are compared without regard to case.
// Read on the main thread; setting and reading are serialised anyway.
#pragma once

#include <string>

// Takes the arguments of main(); argv[0] (the program) is left out.
void SetCommandLineArgs(int argc, const char* const* argv);
// Replaces the command line (the part after the program path).
void SetCommandLineText(const std::string& commandLine);
std::string GetCommandLineText();

// The decoded value of the first token "name=value" whose name matches;
// false (value unchanged) when there is none.
bool GetCommandLineParam(const std::string& name, std::string& value);

// True when a token is exactly `name` (a switch such as "--verify").
bool HasCommandLineSwitch(const std::string& name);

// True when "LAUNCHER_REBOOT" is "TRUE" (any case): a launcher started by a
// launcher that has just updated itself.
bool IsLauncherRebootRequested();
