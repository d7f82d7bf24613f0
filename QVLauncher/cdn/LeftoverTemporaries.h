// What an interrupted earlier run may have left in the folders of a batch:
// the temporaries of its files ("<file>.t", "<file>.unz", "<file>.t.part").
//
// A file's processor removes its temporaries before an attempt that starts
// the file afresh. On a normal run none of them exists, and with many small
// files those removals were thousands of failed system calls. Instead, the
// first file of a folder has the folder read once, and the names there that
// end in a temporary's suffix are kept; a processor then removes only what
// was found, plus what it made itself. A folder that is not there holds
// nothing; one that cannot be read counts as holding everything.
//
// One per batch: what the batch's own files make is known to their
// processors (one per file), and the next batch looks again. Safe from any
// thread.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "QVLauncher/util/Mutex.h"

class LeftoverTemporaries {
public:
    // Whether the temporary at `path` (the target's path with its suffix;
    // '\' separates folders too) may have been there before the batch.
    bool MayExist(const std::string& path) EXCLUDES(m_mutex);

private:
    struct Folder {
        bool readable = true;
        std::unordered_set<std::string> names;  // the temporaries found
    };
    static Folder Read(const std::string& folder);

    // Held while a folder is read, so each is read once.
    qv::Mutex m_mutex;
    std::unordered_map<std::string, Folder> m_folders GUARDED_BY(m_mutex);
};
