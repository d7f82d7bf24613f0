/*
 * Builds a record from the task's name, extra, offset, size and hash as fixed "field=value" lines,
 * writes that text to a file, and compares it whole with a file's contents.
 */
#include "QVLauncher/cdn/KeptBytesRecord.h"

#include "QVLauncher/util/Utility.h"

KeptBytesRecord::KeptBytesRecord(const DownloadTaskInfo& task, const std::string& sha256)
    : m_text("key=" + task.name + "\nversion=" + task.extra + "\noffset=" + std::to_string(task.offset) +
             "\nsize=" + std::to_string(task.size) + "\nsha256=" + sha256 + "\n") {}

bool KeptBytesRecord::Write(const std::string& path) const { return WriteFileBytes(path, m_text); }

bool KeptBytesRecord::Matches(const std::string& path) const {
    std::string record;
    // An unreadable or missing record fails the match, as does any difference in any field, even
    // just the trailing newline.
    return ReadFileBytes(path, record) && record == m_text;
}
