// CDNDownloadListener: what CCDNResourceDownloader reports, to the one
// listener set before its first download (the resource manager in the
// product). A listener overrides what it wants to hear.
//
// Threads: every call comes on a download worker (a resource file's
// OnFileDownloaded on an unpack thread) with none of the downloader's locks
// held, and calls may come from several threads at once; a batch's
// OnDownloadFinished comes after every other call of its batch. A listener
// may start the next batch from any call but OnDownloadProgress.
//
// Ownership: the downloader does not own its listener; the listener must
// outlive the downloader's workers.
#pragma once

#include <cstdint>
#include <string>

#include "QVLauncher/download/DownloadTaskInfo.h"
#include "QVLauncher/resources/ManifestIndex.h"
#include "QVLauncher/resources/ProgressInfo.h"

class CDNDownloadListener {
public:
    // The manifest is the callee's to take (moved from, not copied: a big
    // release lists 100,000 files); empty unless the state is success.
    virtual void OnCdnManifestDownloaded(CDNDownloadState /*state*/, ManifestIndex& /*manifest*/) {}
    // A file batch ended: its state, kind and the OR of its results.
    virtual void OnDownloadFinished(CDNDownloadState /*state*/, int /*kind*/, int /*status*/) {}
    // A file arrived (a resource file: installed).
    virtual void OnFileDownloaded(const DownloadTaskInfo& /*task*/, CDNDownloadState /*state*/) {}
    // Bytes written and expected in the batch; one report at a time,
    // never backwards. Must not call into the downloader.
    virtual void OnDownloadProgress(int64_t /*written*/, int64_t /*expected*/) {}
    // A file operation failed here: errno, path, and whether the file was
    // being read (the accepted release serials) rather than written.
    virtual void OnFileError(int /*error*/, const std::string& /*path*/, bool /*reading*/) {}

protected:
    ~CDNDownloadListener() = default;
};
