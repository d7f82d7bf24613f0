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
// confirmed). The CDNDownloadListener calls come on download workers and
// unpack threads, with none of the downloader's locks held. m_lock guards the
// records and what the comparison found; "version.txt" is written, synced and
// renamed outside it, one save at a time (m_saveLock), from a copy of the
// record taken under it. Everything else follows the order of the flow
// (comparison, removals and the first save before a batch starts; the
// end-of-batch save after its last file). See the lock table in
// docs/architecture.md.
//
// Ownership: the manager is its downloader's listener from construction on;
// the downloader is not owned and must outlive the manager. The product's
// services own both.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QVLauncher/cdn/CDNDownloadListener.h"
#include "QVLauncher/resources/InstalledManifest.h"
#include "QVLauncher/resources/ManifestIndex.h"
#include "QVLauncher/resources/ProgressInfo.h"
#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/resources/ResourceConfigInfo.h"
#include "QVLauncher/util/Mutex.h"

class CCDNResourceDownloader;

class CResourceManager final : public CDNDownloadListener {
public:
    // Becomes `downloader`'s listener.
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
    VerifyReport GetVerifyReport() EXCLUDES(m_lock);
    // Folders end with a separator. `cdnUrl` is the CDN manifest's address.
    void Start(const std::string& launcherRoot, const std::string& gameRoot, const std::string& cdnUrl);
    // The same with every CDN of the notice answer, in its order. The first
    // is used; a Start with the list of the previous Start keeps the CDN that
    // was in use (a retry goes on where the run left off).
    void Start(const std::string& launcherRoot, const std::string& gameRoot, const std::vector<std::string>& cdnUrls);
    // On the owner's thread, after a failure report (CdnCheckConnectFailed,
    // CdnCheckContentFailed, CdnCheckParseFailed, ResourceUpdateFailed,
    // LauncherUpdateFailed) and before the user is asked. When the failure
    // was the CDN's (its manifest could not be fetched, read or accepted, or
    // the batch failed for the server's or the network's sake, and neither
    // met a file error here) and a CDN of the list has not been tried since
    // Start: logs the switch, moves to the next CDN and starts the check
    // again there; its reports follow as after Start, and files installed so
    // far stay installed. `from` and `to` get the two manifest addresses.
    // False otherwise, with nothing changed: the failure stands. While a CDN
    // of the list is left to try, requests leave a host that refuses
    // connections or is unknown after their first attempt.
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

    // CDNDownloadListener.
    // Takes the manifest over: `manifest` is left empty.
    void OnCdnManifestDownloaded(CDNDownloadState state, ManifestIndex& manifest) override EXCLUDES(m_lock);
    void OnDownloadFinished(CDNDownloadState state, int kind, int errorCode) override;
    void OnFileDownloaded(const DownloadTaskInfo& task, CDNDownloadState state) override EXCLUDES(m_lock);
    void OnDownloadProgress(int64_t downloaded, int64_t total) override;
    // A file of the update could not be written, or one the check needs read
    // (errno, path): FileErrorOccurred.
    void OnFileError(int error, const std::string& path, bool reading) override;

    // The comparison of a record joined to the CDN's lines (exposed for
    // tests). With `checkMissing`, recorded files missing under the resource
    // folder get an empty hash first, and so do files whose size differs from
    // the length the CDN line gives (a cut file) and, with verification,
    // files whose content differs from its SHA-256.
    bool Diff(InstalledManifest& local, ResourceUpdateList& updates, ResourceUpdateList& removals, bool checkMissing)
        EXCLUDES(m_lock);

    // The base address of the package folders for a manifest address.
    static std::string MakeBaseUrl(const std::string& manifestUrl);

private:
    void Notify(ResourceManagerProgressState state, const ResourceManagerProgressInfoBase* info);
    // Loads the local manifests and fetches the current CDN's manifest.
    void Begin() EXCLUDES(m_lock, m_localReadLock);
    void UseCdn(size_t index);
    // Into the launcher files' record or the resources'.
    void LoadLocalManifest(const std::optional<std::string>& root, const char* fileName, bool launcher,
                           const char* startText, const char* duplicateText, const char* doneText,
                           ResourceManagerProgressState startState, ResourceManagerProgressState doneState)
        EXCLUDES(m_lock);
    // The comparison of OnCdnManifestDownloaded; the package bytes to fetch
    // and the room they need on the disk.
    RequestDownloadTotalSizeNoticeInfo Compare(ManifestIndex& manifest) EXCLUDES(m_lock);
    bool DiffLocked(InstalledManifest& local, ResourceUpdateList& updates, ResourceUpdateList& removals,
                    bool checkMissing) REQUIRES(m_lock);
    // Saves "version.txt" unless the record is what the file holds.
    void SaveLocalResourceManifest() EXCLUDES(m_lock, m_saveLock);
    // The save after a file, when a second has passed since the last one
    // and no other save is under way.
    void SaveLocalResourceManifestIfDue() EXCLUDES(m_lock, m_saveLock);
    // A save that failed: errno and path (error 0: saved, or nothing to save).
    struct SaveFailure {
        int error = 0;
        std::string path;
    };
    SaveFailure WriteLocalResourceManifest(bool onlyIfDue) REQUIRES(m_saveLock) EXCLUDES(m_lock);
    // Logs a failed save and reports it as a file error, without the save lock.
    void ReportSaveFailure(const SaveFailure& failure) EXCLUDES(m_saveLock);
    // The installed file (of `size` bytes) still has the size (and, when
    // verifying, the content) the CDN line gives. Counts into m_verifyReport.
    bool IsInstalledContentIntact(const std::string& path, int64_t size, std::string_view sha256, int64_t length)
        REQUIRES(m_lock);
    // With verification: installed launcher files whose CDN line carries a
    // SHA-256 are hashed; a damaged one loses its hash and is fetched again.
    void VerifyLauncherFiles() REQUIRES(m_lock);
    bool CompleteLauncherPackage() EXCLUDES(m_lock);
    bool CompareLauncher();
    void CompareResources() EXCLUDES(m_lock);
    // The CDN lists a key naming the same file as `key` ('\\' and '/' alike).
    bool ListsSameFile(std::string_view key) EXCLUDES(m_lock);
    void WaitForLocalRecords() EXCLUDES(m_localReadLock);

    CCDNResourceDownloader& m_downloader;

    // Set by Start and the CDN switch on the owner's thread, before the
    // downloads that read them.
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

    // The CDN manifest is fetched while the local records are read; its
    // callback waits until they are (m_localRead, set at the end of Begin),
    // so what is reported of it comes after what is reported of them.
    qv::Mutex m_localReadLock;
    qv::CondVar m_localReadSignal;
    bool m_localRead GUARDED_BY(m_localReadLock) = true;
    // Set on the owner's thread before a check starts.
    ResourceManagerProgressCallback m_progressCallback;
    ReleaseTrust m_trust;
    bool m_verifyContent = false;

    // Held over a whole save of "version.txt", taken before m_lock.
    qv::Mutex m_saveLock ACQUIRED_BEFORE(m_lock);
    qv::Mutex m_lock;
    VerifyReport m_verifyReport GUARDED_BY(m_lock);
    std::set<std::string> m_damagedFiles GUARDED_BY(m_lock);
    std::set<std::string> m_damagedLauncherFiles GUARDED_BY(m_lock);
    // The CDN manifest (both roots' lines), and each root's record joined to
    // its lines.
    ManifestIndex m_cdnManifest GUARDED_BY(m_lock);
    InstalledManifest m_localResources GUARDED_BY(m_lock);
    InstalledManifest m_localLauncherFiles GUARDED_BY(m_lock);
    // When "version.txt" was last saved.
    static constexpr std::chrono::seconds kProgressSaveInterval{1};
    std::chrono::steady_clock::time_point m_lastSave GUARDED_BY(m_lock);

    // What the comparison found: written by it, read by StartDownload after it.
    ResourceUpdateList m_launcherUpdates;
    ResourceUpdateList m_launcherRemovals;
    ResourceUpdateList m_resourceUpdates;
    ResourceUpdateList m_resourceRemovals;
};
