// The kept-downloads list of one folder: the keys of the file batch that
// last ran there ("downloads_kept.txt" in the game folder,
// "launcher_downloads_kept.txt" in the launcher folder), one per line.
//
// A batch lists its keys before it starts (Replace) and removes the list
// when it succeeds (Clear). The next batch of that folder, or a run with
// nothing to fetch there (Replace with no keys), removes the temporaries of
// every listed key it does not fetch itself ("<file>.t", its record
// "<file>.t.part" and "<file>.unz"), so bytes kept for a release that is no
// longer current never outlive the next run; the keys it fetches resume or
// start afresh in their processors. Listed keys that are not safe relative
// paths are left alone.
//
// A plain value over a folder; the list is replaced whole (a kill leaves the
// old list or the new one). Used on the thread that starts or ends a batch.
#pragma once

#include <string>

#include "QVLauncher/resources/ResourceConfigInfo.h"

class KeptDownloads {
public:
    // `folder` ends with a separator; without a folder nothing is written.
    KeptDownloads(std::string folder, const char* fileName);

    std::string Path() const { return m_folder + m_fileName; }
    // Removes the temporaries of listed keys outside `fetching`, then lists
    // `fetching` (removes the list when it is empty).
    void Replace(const ResourceUpdateList& fetching) const;
    // The batch succeeded: no temporaries are left to look after.
    void Clear() const;

private:
    std::string m_folder;
    std::string m_fileName;
};
