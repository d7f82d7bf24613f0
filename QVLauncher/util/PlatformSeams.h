// The current values of the platform seams declared in Utility.h, for the
// util sources only. Each getter answers the test's replacement when one is
// set, else reads the machine. Thread-safe: the seams sit behind one lock.
#pragma once

#include <string>
#include <vector>

#include "QVLauncher/util/Utility.h"

namespace platform::seams {
std::string MountTablePath();
// False when the adapter list cannot be read.
bool ReadAdapters(std::vector<NetworkAdapter>& adapters);
// "" when the machine has none.
std::string AppDataFolder();
std::string DesktopFolder();
std::string LockFolder();
// A test's answer to a disk-space query: 1 answered, 0 failed, -1 no test
// source (ask the machine).
int QueryDiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& freeBytes);
}  // namespace platform::seams
