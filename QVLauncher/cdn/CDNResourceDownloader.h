// CCDNResourceDownloader: turns the resource manager's requests (the CDN
// manifest, a list of changed files) into download tasks for the dispatcher,
// creates each task's processor when a worker asks for it, collects each
// task's result and reports back through five callbacks. It also owns the
// launcher update package "launcher.tmp" in the launcher folder.
//
// Threads: the setters, DownloadManifest, DownloadResources, IsIdle and
// StopAll run on the caller's thread; OnTaskDownloadStart,
// OnTaskDownloadComplete, OnBytesWritten and OnAllTasksFinished run on
// download workers, several at a time. Task creation and result handling are
// serialised by m_processorLock (recursive: a callback may start the next
// batch on the same thread). m_statusLock is a short lock taken inside it,
// never the other way round. Each file's worker adds its written bytes to the
// batch's atomic counters in steps of 64 KiB and at the piece's result, not
// for every 1 KiB block (a lock or counter shared by the workers for each
// block was a contended hot spot of an install). The progress callback runs one report at a time, each with
// the counters as they stand at its turn, so reports never go backwards; it
// comes at most every 50 ms, and always for the byte that completes the
// batch. OnAllTasksFinished runs under the dispatcher's lock and
// therefore never takes m_processorLock.
//
// Finished files are unpacked on the instance's UnpackPool (two threads on a
// machine of two cores or more) while the workers go on with their segments;
// a resource file's completion is then reported on a pool thread, which takes
// m_processorLock like a worker. A worker's result for a piece still waits for
// the piece's unpack, so a batch ends only when every file is in place.
//
// Ownership: the instance owns its dispatcher, its unpack pool and the live processors. The
// product uses the process-wide GetInstance(); tests construct their own
// instances, whose destructor stops the workers and waits for them.
//
// A CDN manifest without entries, or with an entry that names no package
// bytes (offset below 0, size 0 or less), counts as a parse failure: an error
// page or an empty body must not make the installed files look removed.
//
// A task whose name is not a safe relative path gets no processor and counts
// as failed (-5), so nothing is written outside the resource or launcher
// folder and the batch ends in failure. A launcher file that cannot be added
// to the package counts as failed (-3) too, so an incomplete package is never
// marked complete.
//
// Kept bytes: a file batch lists its keys in the folder's kept-downloads file
// before it starts and removes the list when it succeeds. The next batch of
// that kind (or ForgetKeptDownloads, when there is none) removes the
// temporaries of every listed key it does not fetch itself, so bytes kept for
// a release that is no longer current never outlive the next run; the keys it
// fetches resume or start afresh in their processors.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QVLauncher/download/BandwidthLimiter.h"
#include "QVLauncher/download/DownloaderTaskDispatcher.h"
#include "QVLauncher/download/EngineOptions.h"
#include "QVLauncher/resources/ManifestIndex.h"
#include "QVLauncher/resources/ProgressInfo.h"
#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/resources/ResourceConfigInfo.h"

class LeftoverTemporaries;
class UnpackPool;

class CCDNResourceDownloader : public DownloaderTaskProcessor {
public:
    // Download kinds (the type field of a task).
    // KindSignature is the manifest's signature file, fetched beside it when
    // releases are checked.
    enum : int { KindManifest = 1, KindResource = 2, KindLauncher = 3, KindSignature = 4 };

    // The manifest is the callee's to take (moved from, not copied: a big
    // release lists 100,000 files); empty unless the state is success.
    using ManifestCallback = std::function<void(CDNDownloadState, ManifestIndex&)>;
    using BatchFinishedCallback = std::function<void(CDNDownloadState, int kind, int status)>;
    using FileStartedCallback = std::function<void(const DownloadTaskInfo&)>;
    using FileFinishedCallback = std::function<void(const DownloadTaskInfo&, CDNDownloadState)>;
    using ProgressCallback = std::function<void(int64_t written, int64_t expected)>;
    // A file operation of a download failed here: errno and path. Runs on the
    // worker that met it, with none of the downloader's locks held.
    using FileErrorCallback = std::function<void(int error, const std::string& path)>;

    static CCDNResourceDownloader& GetInstance();

    // Its dispatcher and workers get `options` (the product keeps the defaults).
    explicit CCDNResourceDownloader(const EngineOptions& options = {});
    virtual ~CCDNResourceDownloader();
    CCDNResourceDownloader(const CCDNResourceDownloader&) = delete;
    CCDNResourceDownloader& operator=(const CCDNResourceDownloader&) = delete;

    void SetBaseUrl(const std::string& url);
    void SetManifestUrl(const std::string& url);
    void SetResourceFolder(const std::string& folder);
    void SetLauncherFolder(const std::string& folder);
    // With keys, every manifest must come with a good signature file (see
    // ReleaseSignature.h); a manifest refused by it is a parse failure and
    // reaches the manifest callback without records.
    void SetReleaseTrust(const ReleaseTrust& trust);
    // Caps the bytes per second of all workers together (LIMIT_RATE); 0
    // removes the cap. For downloads started afterwards.
    void SetBandwidthLimit(uint64_t bytesPerSecond);

    void SetManifestCallback(ManifestCallback callback);
    void SetBatchFinishedCallback(BatchFinishedCallback callback);
    void SetFileStartedCallback(FileStartedCallback callback);
    void SetFileFinishedCallback(FileFinishedCallback callback);
    void SetProgressCallback(ProgressCallback callback);
    void SetFileErrorCallback(FileErrorCallback callback);

    bool DownloadManifest();
    bool DownloadResources(const ResourceUpdateList& updates, int kind);
    // Nothing of this kind (KindResource, KindLauncher) is to be fetched:
    // the temporaries an unfinished batch left go.
    void ForgetKeptDownloads(int kind);
    bool IsIdle();
    void StopAll();
    // The last batch had a file that failed for the server's or the
    // network's sake (an HTTP status, a broken connection, a damaged stream)
    // and none that met a file error here, so another CDN may do better. Read
    // in the batch-finished callback or later, before the next batch starts.
    bool LastBatchFailedOnServer();

    // The launcher update package "launcher.tmp" in the launcher folder.
    // AppendToLauncherPackage writes one whole entry (name length, name, data
    // length, data) at the end. False on a write error.
    bool AppendToLauncherPackage(const std::string& name, const std::string& data);
    bool WriteLauncherPackageFlag(unsigned char value);
    void DeleteLauncherPackage();
    std::string GetLauncherPackagePath() const;

    // The address a task of this kind is fetched from; `now` stamps the
    // manifest address ("?r=" and the local time as YYYYMMDDhhmmss).
    std::string BuildTaskUrl(int kind, const std::string& version, std::time_t now) const;

    DownloadDataProcessor* OnTaskDownloadStart(const DownloadTaskInfo& task) override;
    void OnTaskDownloadComplete(const DownloadTaskResultInfo& result) override;
    void OnAllTasksFinished() override;

    void OnBytesWritten(int64_t count);
    // Bytes a file took over from an earlier run: no longer to be fetched.
    void OnBytesKept(int64_t count);
    // A resource file was installed (on the worker that wrote it).
    void OnFileCompleted(const DownloadTaskInfo& task);
    // A file operation of a download failed (on the worker that met it).
    void OnFileError(int error, const std::string& path);

private:
    // The manifest and its signature file may arrive in either order; the
    // manifest is judged when both are in.
    struct ManifestPart {
        bool done = false;
        int result = 0;
        bool readable = false;
        std::string raw;  // the body as received
        // The body without a byte-order mark.
        std::string_view Text() const;
    };
    void CompleteManifestPart(const DownloadTaskResultInfo& result, DownloadDataProcessor* processor);
    void CompleteManifest();
    bool CheckRelease(std::string& why);
    void CompleteFile(const DownloadTaskResultInfo& result, DownloadDataProcessor* processor);
    void FailFile(int result);
    // Whether the counters go out now, with `downloaded` bytes written (at
    // most every 50 ms, and always when the batch's bytes are all there).
    bool IsReportDue(int64_t downloaded);
    void ReportProgress();
    std::string KeptDownloadsPath(int kind) const;
    // Removes the temporaries of listed keys outside `fetching`, then lists `fetching`.
    void ReplaceKeptDownloads(int kind, const ResourceUpdateList& fetching);

    std::string m_baseUrl;
    std::string m_manifestUrl;
    std::string m_resourceFolder;
    std::string m_launcherFolder;
    ReleaseTrust m_trust;
    ManifestPart m_manifestPart;   // guarded by m_processorLock
    ManifestPart m_signaturePart;  // guarded by m_processorLock

    ManifestCallback m_onManifestDownloaded;
    BatchFinishedCallback m_onBatchFinished;
    FileStartedCallback m_onFileStarted;
    FileFinishedCallback m_onFileFinished;
    ProgressCallback m_onProgress;
    FileErrorCallback m_onFileError;
    const EngineOptions m_engineOptions;
    std::shared_ptr<BandwidthLimiter> m_limiter;  // set on the caller's thread, before a batch

    std::atomic<DownloaderTaskDispatcher*> m_dispatcher{nullptr};
    std::shared_ptr<LeftoverTemporaries> m_leftovers;  // the batch's; guarded by m_processorLock
    std::unique_ptr<UnpackPool> m_unpackPool;  // outlives the processors and the dispatcher's workers
    std::map<std::string, DownloadDataProcessor*> m_processors;
    // Per live file processor: written bytes not yet added to m_downloadedBytes.
    std::map<std::string, std::shared_ptr<int64_t>> m_unreportedBytes;
    std::set<std::string> m_rejected;  // unsafe names of the running batch
    // The content each file of the running batch must unpack to.
    std::map<std::string, ExpectedContent> m_expectedContent;
    std::set<std::string> m_reported;  // files reported finished before their segment ended

    int32_t m_status = 0;
    std::atomic<int64_t> m_downloadedBytes{0};
    std::atomic<int64_t> m_totalBytes{0};
    // When the next progress report is due, in steady_clock ticks.
    std::atomic<std::chrono::steady_clock::rep> m_nextProgressReport{0};

    std::recursive_mutex m_processorLock;
    std::mutex m_statusLock;
    std::mutex m_progressReportLock;  // one progress report at a time

    // Guarded by m_statusLock: the batch kind, and whether a worker has
    // touched a task of the batch yet (see OnAllTasksFinished).
    int m_kind = 0;
    bool m_batchTouched = false;
    bool m_serverFailure = false;  // a piece failed for the server's or the network's sake
    bool m_fileError = false;      // a file operation failed here: no CDN can help
};
