#include "QVLauncher/flow/ProcessQuery.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"

void EnumProcessIds(std::vector<int>& ids) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    std::vector<int> found;
    while (const dirent* entry = readdir(proc)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9') continue;
        char* end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        if (*end == '\0' && pid > 0) found.push_back(static_cast<int>(pid));
    }
    closedir(proc);
    std::sort(found.begin(), found.end());
    ids.insert(ids.end(), found.begin(), found.end());
}

bool GetProcessPathById(int pid, std::string& path) {
    std::string image = GetProcessImagePath(pid);
    if (image.empty()) return false;
    path = std::move(image);
    return true;
}

namespace {

// The path with every symbolic link resolved, as the kernel names a running
// program. A file that is gone (replaced while its program runs) is resolved
// through its folder. Unchanged when nothing can be resolved.
std::string ResolvedPath(const std::string& path) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        std::string result(resolved);
        std::free(resolved);
        return result;
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return path;
    if (char* folder = realpath(path.substr(0, slash).c_str(), nullptr)) {
        std::string result = std::string(folder) + path.substr(slash);
        std::free(folder);
        return result;
    }
    return path;
}

}  // namespace

bool IsProcessRunning(const std::string& imagePath) {
    const std::string wanted = NativePath(imagePath);
    // The kernel gives a program's path with links resolved: a game or data
    // folder reached through a link must still find its running programs.
    const std::string resolved = ResolvedPath(wanted);
    std::vector<int> ids;
    EnumProcessIds(ids);
    for (int pid : ids) {
        std::string path;
        if (GetProcessPathById(pid, path) && (EqualsNoCase(path, wanted) || path == resolved)) return true;
    }
    return false;
}

std::vector<std::string> SplitProgramArguments(const std::string& arguments) {
    std::vector<std::string> args;
    SplitText(arguments, " ", &args);
    return args;
}

bool StartDetachedProgram(const std::string& executablePath, const std::string& workingFolder,
                          const std::string& arguments, int* errorCode) {
    std::vector<std::string> argv{NativePath(executablePath)};
    for (auto& a : SplitProgramArguments(arguments)) argv.push_back(std::move(a));
    return SpawnDetachedProcess(argv, workingFolder, false, errorCode);
}
