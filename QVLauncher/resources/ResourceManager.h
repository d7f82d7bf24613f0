// CResourceManager: compares the installed game resources and launcher files
// with the CDN manifest and drives their update.
//
// Start asks the CDN downloader for the CDN manifest and, while it is
// fetched, loads the two local manifests ("version.txt" in the game root,
// "launcher_manifest.txt" in the launcher root); the comparison, the total to download, the launcher
// update (first, and alone) or the removals and the resource download follow
// from the downloader's callbacks. Every step is reported to one subscriber as
// a ResourceManagerProgressState and an optional record.
//
// Threads: SetProgressCallback, Start, StartDownload, GetResourceHash and Stop
// run on the caller's thread (the UI thread; StartDownload also on the
// download worker that delivered the manifest when nothing must be
// confirmed). The On... callbacks run on download workers; the manifest and
// file callbacks run while the downloader holds its processor lock, which may
// be held while m_lock is taken, never the other way round. m_lock guards the
// local maps while files are recorded and while "version.txt" is saved;
// everything else follows the order of the flow (comparison, removals and the
// first save before a batch starts; the end-of-batch save after its last file).
//
// Ownership: the product uses the process-wide GetInstance() over the
// process-wide downloader; tests construct an instance over a downloader of
// their own, which must outlive it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QVLauncher/cdn/CDNResourceDownloader.h"
#include "QVLauncher/resources/InstalledManifest.h"
#include "QVLauncher/resources/ManifestIndex.h"
#include "QVLauncher/resources/ProgressInfo.h"
#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/resources/ResourceConfigInfo.h"

class CResourceManager {
public:
    static CResourceManager& GetInstance();

    explicit CResourceManager(CCDNResourceDownloader& downloader);
    CResourceManager(const CResourceManager&) = delete;
    CResourceManager& operator=(const CResourceManager&) = delete;

    void SetProgressCallback(ResourceManagerProgressCallback callback);
    // The keys a release must be signed with, handed to the downloader at
    // every Start; without keys manifests are taken unsigned.
    void SetReleaseTrust(const ReleaseTrust& trust);
    // With verification, every installed game file and launcher file whose
    // CDN line carries a SHA-256 is hashed at the comparison and fetched
    // again when it differs (a launcher file then goes to the updater).
    void SetContentVerification(bool verify);
    struct VerifyReport {
        int checked = 0;   // installed files hashed
        int damaged = 0;   // of those, files whose content or size differed
        int repaired = 0;  // damaged files installed again since (launcher files: packed for the updater)
    };
    VerifyReport GetVerifyReport();
    // Folders end with a separator. `cdnUrl` is the CDN manifest's address.
    void Start(const std::string& launcherRoot, const std::string& gameRoot, const std::string& cdnUrl);
    // The same with every CDN of the notice answer, in its order. The first
    // is used; a Start with the list of the previous Start keeps the CDN that
    // was in use (a retry goes on where the run left off).
    void Start(const std::string& launcherRoot, const std::string& gameRoot, const std::vector<std::string>& cdnUrls);
    // On the owner's thread, after a failure report (CdnCheckConnectFailed,
    // CdnCheckContentFailed, CdnCheckParseFailed, ResourceUpdateFailed,
    // LauncherUpdateFailed) and before the user is asked. When the failure
    // was the CDN's (its manifest could not be fetched or read, or the batch
    // failed for the server's or the network's sake and met no file error
    // here) and a CDN of the list has not been tried since Start: logs the
    // switch, moves to the next CDN and starts the check again there; its
    // reports follow as after Start, and files installed so far stay
    // installed. `from` and `to` get the two manifest addresses. False
    // otherwise, with nothing changed: the failure stands.
    // The download workers have left by then, so no engine lock is held
    // while the new check starts.
    bool SwitchToNextCdn(std::string* from = nullptr, std::string* to = nullptr);
    // Continues after DownloadTotalSize: the launcher first, else the resources.
    void StartDownload();
    // MD5 (32 upper-case hex digits) of the hashes in "version.txt" in key
    // order; empty before Start or without a readable "version.txt".
    std::string GetResourceHash();
    // Stops the downloader's tasks, waits until their workers have left (at
    // most kStopWait) and saves "version.txt". UI thread.
    void Stop();
    static constexpr std::chrono::seconds kStopWait{10};

    // Callbacks installed in the downloader by Start.
    // Takes the manifest over: `manifest` is left empty.
    void OnCdnManifestDownloaded(CDNDownloadState state, ManifestIndex& manifest);
    void OnDownloadFinished(CDNDownloadState state, int kind, int errorCode);
    void OnFileDownloadStarted(const DownloadTaskInfo& task);
    void OnFileDownloaded(const DownloadTaskInfo& task, CDNDownloadState state);
    void OnDownloadProgress(int64_t downloaded, int64_t total);
    // A file of the update could not be written (errno, path): FileErrorOccurred.
    void OnFileError(int error, const std::string& path);

    // The comparison of a record joined to the CDN's lines (exposed for
    // tests). With `checkMissing`, recorded files missing under the resource
    // folder get an empty hash first, and so do files whose size differs from
    // the length the CDN line gives (a cut file) and, with verification,
    // files whose content differs from its SHA-256.
    bool Diff(InstalledManifest& local, ResourceUpdateList& updates, ResourceUpdateList& removals,
              bool checkMissing);

    // The base address of the package folders for a manifest address.
    static std::string MakeBaseUrl(const std::string& manifestUrl);

private:
    void Notify(ResourceManagerProgressState state, const ResourceManagerProgressInfoBase* info);
    // Loads the local manifests and fetches the current CDN's manifest.
    void Begin();
    void UseCdn(size_t index);
    void LoadLocalManifest(const std::optional<std::string>& root, const char* fileName,
                           InstalledManifest& record, const char* startText, const char* duplicateText,
                           const char* doneText, ResourceManagerProgressState startState,
                           ResourceManagerProgressState doneState);
    void SaveLocalResourceManifest();
    // The installed file (of `size` bytes) still has the size (and, when
    // verifying, the content) the CDN line gives. Counts into m_verifyReport.
    bool IsInstalledContentIntact(const std::string& path, int64_t size, std::string_view sha256, int64_t length);
    // With verification: installed launcher files whose CDN line carries a
    // SHA-256 are hashed; a damaged one loses its hash and is fetched again.
    void VerifyLauncherFiles();
    bool CompleteLauncherPackage();
    bool CompareLauncher();
    void CompareResources();

    CCDNResourceDownloader& m_downloader;

    std::optional<std::string> m_resourceFolder;
    std::optional<std::string> m_gameRoot;
    std::optional<std::string> m_launcherFolder;
    std::optional<std::string> m_launcherRoot;
    std::optional<std::string> m_cdnManifestUrl;
    std::optional<std::string> m_cdnBaseUrl;
    // The notice answer's CDNs, the one in use, and how many are left to
    // try since Start: owner's thread only.
    std::vector<std::string> m_cdnUrls;
    size_t m_cdnIndex = 0;
    size_t m_cdnSwitchesLeft = 0;
    // Set by a worker when a failure it reports was the CDN's (what failed:
    // kCdnManifestFailed or kCdnDownloadFailed), cleared when a check begins;
    // read by SwitchToNextCdn after the report reached the owner.
    enum : int { kCdnFine = 0, kCdnManifestFailed = 1, kCdnDownloadFailed = 2 };
    std::atomic<int> m_cdnFailure{kCdnFine};

    std::recursive_mutex m_lock;
    // The CDN manifest is fetched while the local records are read; its
    // callback waits until they are (m_localRead, set at the end of Begin),
    // so what is reported of it comes after what is reported of them.
    std::mutex m_localReadLock;
    std::condition_variable m_localReadSignal;
    bool m_localRead = true;  // guarded by m_localReadLock
    ResourceManagerProgressCallback m_progressCallback;
    ReleaseTrust m_trust;
    bool m_verifyContent = false;
    VerifyReport m_verifyReport;           // guarded by m_lock
    std::set<std::string> m_damagedFiles;          // guarded by m_lock
    std::set<std::string> m_damagedLauncherFiles;  // guarded by m_lock

    // The CDN manifest (both roots' lines), and each root's record joined to
    // its lines; guarded by m_lock.
    ManifestIndex m_cdnManifest;
    InstalledManifest m_localResources;
    InstalledManifest m_localLauncherFiles;

    ResourceUpdateList m_launcherUpdates;
    ResourceUpdateList m_launcherRemovals;
    ResourceUpdateList m_resourceUpdates;
    ResourceUpdateList m_resourceRemovals;

    // Guarded by m_lock: when "version.txt" was last saved.
    static constexpr std::chrono::seconds kProgressSaveInterval{1};
    std::chrono::steady_clock::time_point m_lastSave{};
};
