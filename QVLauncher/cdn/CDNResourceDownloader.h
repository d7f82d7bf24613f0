// CCDNResourceDownloader: turns the resource manager's requests (the CDN
// manifest, a list of changed files) into download tasks for the dispatcher,
// creates each task's processor when a worker asks for it, collects each
// task's result and reports back to one Listener (the resource manager). It
// also owns the launcher update package "launcher.tmp" in the launcher
// folder. Beside it: ReleaseAcceptance judges the manifest and its signature,
// KeptDownloads looks after the temporaries a cut batch leaves, and
// ProgressThrottle paces the progress reports; the UnpackPool unpacks
// finished files while the workers go on.
//
// Threads: the configuration setters, SetListener, DownloadManifest,
// DownloadResources, ForgetKeptDownloads, IsIdle and StopAll run on the
// caller's thread (the UI thread, or the worker that delivered the manifest
// when the next batch follows at once); the configuration is set while no
// batch runs. OnTaskDownloadStart, OnTaskDownloadComplete and
// OnAllTasksFinished run on download workers, several at a time; a resource
// file's completion is reported from an unpack thread. Each of those gathers
// what it found under the downloader's locks and calls the listener, the
// dispatcher and the file system after releasing them, so a listener may
// start the next batch from any of its calls; see the lock table in
// docs/architecture.md. A worker's result for a piece waits for the piece's
// unpack, so a batch ends only when every file is in place and reported.
//
// Ownership: the downloader owns its dispatcher, its unpack pool and the live
// processors; the listener is not owned and must outlive the downloader's
// workers. The destructor stops the workers and waits for them.
//
// A task whose name is not a safe relative path gets no processor and counts
// as failed (-5), so nothing is written outside the resource or launcher
// folder and the batch ends in failure. A launcher file that cannot be added
// to the package counts as failed (-3) too, so an incomplete package is never
// marked complete.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "QVLauncher/cdn/CDNDownloadListener.h"
#include "QVLauncher/cdn/ProgressThrottle.h"
#include "QVLauncher/download/DownloaderTaskDispatcher.h"
#include "QVLauncher/download/EngineContext.h"
#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/resources/ResourceConfigInfo.h"
#include "QVLauncher/util/Mutex.h"

class KeptDownloads;
class LeftoverTemporaries;
class ReleaseAcceptance;
class UnpackPool;

class CCDNResourceDownloader : public DownloaderTaskProcessor {
public:
    // Download kinds (the type field of a task).
    // KindSignature is the manifest's signature file, fetched beside it when
    // releases are checked.
    enum : int { KindManifest = 1, KindResource = 2, KindLauncher = 3, KindSignature = 4 };

    // What the downloader reports (CDNDownloadListener.h); the resource
    // manager is the product's listener.
    using Listener = CDNDownloadListener;

    // Its dispatcher and workers get `context` (timings, cap, attempt observer).
    explicit CCDNResourceDownloader(const EngineContext& context = {});
    virtual ~CCDNResourceDownloader();
    CCDNResourceDownloader(const CCDNResourceDownloader&) = delete;
    CCDNResourceDownloader& operator=(const CCDNResourceDownloader&) = delete;

    // Set once, before the first download.
    void SetListener(Listener* listener) { m_listener = listener; }

    void SetBaseUrl(const std::string& url) { m_baseUrl = url; }
    void SetManifestUrl(const std::string& url) { m_manifestUrl = url; }
    void SetResourceFolder(const std::string& folder) { m_resourceFolder = folder; }
    void SetLauncherFolder(const std::string& folder) { m_launcherFolder = folder; }
    // With keys, every manifest must come with a good signature file (see
    // ReleaseAcceptance.h); a manifest refused by it is a parse failure and
    // reaches the listener without records.
    void SetReleaseTrust(const ReleaseTrust& trust) { m_trust = trust; }
    // Another CDN can take over when this one fails: a host that refuses
    // connections or is unknown is left after its first failed attempt
    // instead of after every attempt (HTTP errors keep them all).
    void SetOtherCdnListed(bool listed) { m_otherCdnListed = listed; }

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
    // in OnDownloadFinished or later, before the next batch starts.
    bool LastBatchFailedOnServer() EXCLUDES(m_statusLock);
    // The last batch (the manifest's too) met a file error here: another CDN
    // would fail alike. Read as LastBatchFailedOnServer.
    bool LastBatchMetFileError() EXCLUDES(m_statusLock);

    // The launcher update package "launcher.tmp" in the launcher folder.
    // AppendToLauncherPackage writes one whole entry (name length, name, data
    // length, data) at the end. False on a write error. Safe from any thread.
    bool AppendToLauncherPackage(const std::string& name, const std::string& data) EXCLUDES(m_packageLock);
    bool WriteLauncherPackageFlag(unsigned char value) EXCLUDES(m_packageLock);
    void DeleteLauncherPackage() EXCLUDES(m_packageLock);
    std::string GetLauncherPackagePath() const;

    // The address a task of this kind is fetched from; `now` stamps the
    // manifest address ("?r=" and the local time as YYYYMMDDhhmmss).
    std::string BuildTaskUrl(int kind, const std::string& version, std::time_t now) const;

    // DownloaderTaskProcessor, on the workers.
    DownloadDataProcessor* OnTaskDownloadStart(const DownloadTaskInfo& task) override
        EXCLUDES(m_processorLock, m_statusLock);
    void OnTaskDownloadComplete(const DownloadTaskResultInfo& result) override EXCLUDES(m_processorLock, m_statusLock);
    void OnAllTasksFinished() override EXCLUDES(m_processorLock, m_statusLock);

private:
    // What a piece's result left to do once the processor lock is released.
    struct Completion;

    // The steps of DownloadResources.
    void BeginBatch(int kind) EXCLUDES(m_statusLock);
    DownloaderTaskDispatcher* Dispatcher();
    void PrepareBatch(int kind, const ResourceUpdateList& updates) EXCLUDES(m_processorLock);
    void StartLauncherPackage() EXCLUDES(m_statusLock);
    std::vector<DownloadTaskInfo> MakeTasks(const ResourceUpdateList& updates, int kind);

    DownloadDataProcessor* StartFile(const DownloadTaskInfo& task) EXCLUDES(m_processorLock);
    Completion TakeResult(const DownloadTaskResultInfo& result) REQUIRES(m_processorLock);
    void CompleteManifestPart(const DownloadTaskResultInfo& result, Completion& completion)
        EXCLUDES(m_processorLock, m_statusLock);
    void CompleteFile(const DownloadTaskResultInfo& result, Completion& completion) EXCLUDES(m_processorLock);
    // A piece failed: its result joins the batch's status and the workers stop.
    void FailFile(int result) EXCLUDES(m_statusLock);
    void MarkTouched() EXCLUDES(m_statusLock);
    void AddToStatus(int result) EXCLUDES(m_statusLock);
    KeptDownloads KeptDownloadsOf(int kind) const;

    // Reports from the processors.
    void OnBytesWritten(int64_t count);
    // Bytes a file took over from an earlier run: no longer to be fetched.
    void OnBytesKept(int64_t count);
    // A resource file was installed (on the thread that unpacked it).
    void OnFileCompleted(const DownloadTaskInfo& task) EXCLUDES(m_processorLock);
    // A file operation of a download failed (on the thread that met it).
    void OnFileError(int error, const std::string& path) EXCLUDES(m_statusLock);
    void ReportProgress();

    // Configuration: set on the caller's thread while no batch runs.
    std::string m_baseUrl;
    std::string m_manifestUrl;
    std::string m_resourceFolder;
    std::string m_launcherFolder;
    ReleaseTrust m_trust;
    bool m_otherCdnListed = false;
    Listener* m_listener = nullptr;
    const EngineContext m_context;

    std::once_flag m_dispatcherMade;
    std::atomic<DownloaderTaskDispatcher*> m_dispatcher{nullptr};  // made by the first download
    std::unique_ptr<UnpackPool> m_unpackPool;  // outlives the processors and the dispatcher's workers
    ProgressThrottle m_progress;

    // The live processors and what the running batch knows of its files.
    qv::Mutex m_processorLock;
    std::map<std::string, DownloadDataProcessor*> m_processors GUARDED_BY(m_processorLock);
    // Per live file processor: written bytes not yet added to the progress.
    std::map<std::string, std::shared_ptr<int64_t>> m_unreportedBytes GUARDED_BY(m_processorLock);
    std::set<std::string> m_rejected GUARDED_BY(m_processorLock);  // unsafe names of the running batch
    // The content each file of the running batch must unpack to.
    std::map<std::string, ExpectedContent> m_expectedContent GUARDED_BY(m_processorLock);
    std::set<std::string> m_reported GUARDED_BY(m_processorLock);  // files reported finished before their segment ended
    std::shared_ptr<LeftoverTemporaries> m_leftovers GUARDED_BY(m_processorLock);  // the batch's
    // The running manifest batch's parts, until they are judged.
    std::unique_ptr<ReleaseAcceptance> m_acceptance GUARDED_BY(m_processorLock);

    // The batch's kind and outcome so far.
    qv::Mutex m_statusLock;
    int32_t m_status GUARDED_BY(m_statusLock) = 0;
    int m_kind GUARDED_BY(m_statusLock) = 0;
    // Whether a worker has touched a task of the batch yet (see OnAllTasksFinished).
    bool m_batchTouched GUARDED_BY(m_statusLock) = false;
    bool m_serverFailure GUARDED_BY(m_statusLock) = false;  // a piece failed for the server's or the network's sake
    bool m_fileError GUARDED_BY(m_statusLock) = false;      // a file operation failed here: no CDN can help

    // Serialises the writes of "launcher.tmp" (workers append, the resource
    // manager completes or deletes it).
    qv::Mutex m_packageLock;
};
