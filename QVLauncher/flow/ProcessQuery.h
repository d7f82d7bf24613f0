// Which programs run on this machine, and starting one.
//
// Processes are read from /proc; a process's image path is its /proc/<pid>/exe
// link. Processes of other users cannot be read and are skipped, so a program
// running in such a process is not found. Every function may run on any
// thread; they share no state.
#pragma once

#include <string>
#include <vector>

// Ids of every process, in ascending order (empty when /proc cannot be read).
void EnumProcessIds(std::vector<int>& ids);

// The executable of a process; false when it is gone or cannot be read.
bool GetProcessPathById(int pid, std::string& path);

// True when a process runs the executable at `imagePath`. Backslashes count as
// separators; letters are compared without regard to case.
bool IsProcessRunning(const std::string& imagePath);

// The arguments a program receives from a command line: the text split at
// spaces, runs of spaces counting as one.
std::vector<std::string> SplitProgramArguments(const std::string& arguments);

// Starts `executablePath` (no shell, no PATH search) with `arguments` split by
// SplitProgramArguments, in `workingFolder`, detached so that it outlives the
// launcher. False with an errno value in `errorCode` (when not null) when it
// could not be started: a missing file gives ENOENT.
bool StartDetachedProgram(const std::string& executablePath, const std::string& workingFolder,
                          const std::string& arguments, int* errorCode);
