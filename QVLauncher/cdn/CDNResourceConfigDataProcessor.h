// The processor of the CDN manifest download.
//
// Collects the manifest in memory exactly like DownloadTextProcessor; it is its
// own type so that manifest tasks are told apart from file tasks. Created and
// deleted by CCDNResourceDownloader; driven by one download worker at a time.
#pragma once

#include "QVLauncher/download/DownloadTextProcessor.h"

class CDNResourceConfigDataProcessor : public DownloadTextProcessor {
public:
    explicit CDNResourceConfigDataProcessor(const DownloadTaskInfo& task);

    // A manifest of a whole game is a few MiB; anything past this is not one.
    static constexpr size_t kManifestLimit = 64 * 1024 * 1024;
};
