#include "QVLauncher/cdn/KeptDownloads.h"

#include <set>
#include <utility>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

KeptDownloads::KeptDownloads(std::string folder, const char* fileName)
    : m_folder(std::move(folder)), m_fileName(fileName) {}

void KeptDownloads::Replace(const ResourceUpdateList& fetching) const {
    // Without a folder nothing is written anywhere (the files' own paths would be relative too).
    if (m_folder.empty()) return;
    const std::string path = Path();
    std::set<std::string> keys;
    for (const ResourceUpdateInfo& update : fetching) keys.insert(update.key);
    std::string listed;
    if (ReadFileBytes(path, listed)) {
        std::vector<std::string> lines;
        SplitText(listed, "\n", &lines);
        for (const std::string& key : lines) {
            if (key.empty() || keys.count(key) > 0 || !IsSafeRelativePath(key)) continue;
            const std::string temporary = m_folder + key + kDownloadSuffix;
            DeleteFileIfExists(temporary);
            DeleteFileIfExists(temporary + kKeptRecordSuffix);
            DeleteFileIfExists(m_folder + key + kUnpackSuffix);
        }
    }
    if (keys.empty()) {
        DeleteFileIfExists(path);
        return;
    }
    std::string text;
    for (const std::string& key : keys) text += key + "\n";
    CreateFolderTree(m_folder);
    // Replaced whole, so a kill leaves the old list or the new one.
    if (!ReplaceFileAtomically(NativePath(path), text)) LogLine("保存下载记录失败\t" + path);
}

void KeptDownloads::Clear() const {
    // Without a folder no list was written: a file of that name in the
    // current folder is not ours.
    if (!m_folder.empty()) DeleteFileIfExists(Path());
}
