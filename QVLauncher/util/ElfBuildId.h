// The build id of an ELF program: the linker's hash of what it linked
// (`-Wl,--build-id`, the GNU note NT_GNU_BUILD_ID), which names one build.
// Two programs with the same id are the same build, whatever their file's
// time or size says; a rebuilt program with other built-in settings (a key,
// an address) has another.
//
// Read from the program headers' notes, as the loader sees the program, so a
// program stripped of its section table still has it. Stateless; any thread.
#pragma once

#include <string>

// The raw bytes of `path`'s build id. False when the file cannot be read, is
// not an ELF program of this machine's byte order, or carries no build id.
bool ReadElfBuildId(const std::string& path, std::string& id);
