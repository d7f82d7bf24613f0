// The record "<target>.t.part" beside the partly arrived package bytes
// "<target>.t" of a file: which manifest line those bytes belong to (key,
// version, offset, size and SHA-256).
//
// Kept bytes are continued only while the record on disk names the same line,
// so bytes of another release, or of a file that changed, are never taken for
// this one's. The record is written before the first byte goes into
// "<target>.t", without a sync: after a crash a damaged record only means a
// fresh start, and damaged kept bytes fail the check of the whole stream.
//
// A value; any thread.
#pragma once

#include <string>

#include "QVLauncher/download/DownloadTaskInfo.h"

class KeptBytesRecord {
public:
    // The record of the task's manifest line, whose content has `sha256`
    // ("" when the line lists none).
    KeptBytesRecord(const DownloadTaskInfo& task, const std::string& sha256);

    const std::string& Text() const { return m_text; }
    // Writes the record at `path`; false when it could not be written (the
    // bytes are then simply not kept).
    bool Write(const std::string& path) const;
    // Whether the record at `path` names this line.
    bool Matches(const std::string& path) const;

private:
    std::string m_text;
};
