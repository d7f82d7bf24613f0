/*
 * Finds the temporaries an earlier run may have left next to a batch's target files. MayExist
 * splits a path into folder and name and, the first time a folder is asked about, has Read list it
 * once under the lock; later calls only look the name up in the cached set. A folder that cannot
 * be opened for a reason other than being absent is cached as unreadable, so every name in it
 * counts as possibly present.
 */
#include "QVLauncher/cdn/LeftoverTemporaries.h"

#include <dirent.h>

#include <cerrno>
#include <string_view>

#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

namespace {

// Strictly longer than the suffix: a name that is only ".part" is not a temporary.
bool EndsWith(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// ".t.part" ends in ".part": the three suffixes cover every temporary.
bool IsTemporaryName(std::string_view name) {
    return EndsWith(name, kDownloadSuffix) || EndsWith(name, kUnpackSuffix) || EndsWith(name, kKeptRecordSuffix);
}

}  // namespace

// An empty folder means the current directory, as MayExist leaves it for a path without a slash.
LeftoverTemporaries::Folder LeftoverTemporaries::Read(const std::string& folder) {
    Folder found;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        // A folder that is not there yet holds nothing from before.
        found.readable = errno == ENOENT || errno == ENOTDIR;
        return found;
    }
    // readdir returns null both at the end and on an error; errno is cleared before each call so
    // only an error leaves it non-zero.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (IsTemporaryName(entry->d_name)) found.names.insert(entry->d_name);
        errno = 0;
    }
    if (errno != 0) found.readable = false;
    ::closedir(dir);
    return found;
}

bool LeftoverTemporaries::MayExist(const std::string& path) {
    const std::string native = NativePath(path);
    const size_t slash = native.rfind('/');
    // The folder keeps its trailing slash: "a/b/x.t" gives folder "a/b/" and name "x.t".
    const std::string folder = slash == std::string::npos ? std::string() : native.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    qv::MutexLock lock(&m_mutex);
    auto known = m_folders.find(folder);
    // Read runs while the lock is held, so two files of one new folder cannot both list it.
    if (known == m_folders.end()) known = m_folders.emplace(folder, Read(folder)).first;
    return !known->second.readable || known->second.names.count(name) > 0;
}
