#include "QVLauncher/resources/ResourceManager.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "QVLauncher/cdn/CDNResourceDownloader.h"
#include "QVLauncher/resources/LauncherPackage.h"
#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/FolderLookup.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

namespace {

// The CDN's lines of one root (in line order) in key order, one per file:
// keys that name one file ("a\\b" and "a/b") are one entry, the first line
// winning as with exact duplicates, so two downloads never write one path.
// The lines left out go to `dropped`, in line order.
std::vector<uint32_t> OneLinePerFile(const ManifestIndex& manifest, std::vector<uint32_t> lines,
                                     std::vector<uint32_t>& dropped) {
    bool slash = false, backslash = false;
    for (const uint32_t line : lines) {
        const std::string_view key = manifest.Key(line);
        slash = slash || key.find('/') != std::string_view::npos;
        backslash = backslash || key.find('\\') != std::string_view::npos;
    }
    // Keys that use one separator only name one file only when they are
    // equal: the key order finds those (nearly every release).
    if (slash && backslash) {
        std::vector<uint32_t> order = lines;
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return CompareAsSameFile(manifest.Key(a), manifest.Key(b)) < 0; });
        std::vector<bool> later(manifest.Count(), false);
        for (size_t i = 1; i < order.size(); ++i) {
            if (CompareAsSameFile(manifest.Key(order[i - 1]), manifest.Key(order[i])) >= 0) later[order[i]] = true;
        }
        size_t kept = 0;
        for (const uint32_t line : lines) {
            if (later[line]) {
                dropped.push_back(line);
            } else {
                lines[kept++] = line;
            }
        }
        lines.resize(kept);
    }
    return OrderByKey(manifest, std::move(lines), &dropped);
}

// What an update fetches and what it needs on the disk (see
// RequestDownloadTotalSizeNoticeInfo). Sums saturate: every size is below
// 2^63, but a manifest may list many absurd ones.
struct UpdateSizes {
    int64_t package = 0;
    int64_t content = 0;
    int64_t largestPackage = 0;

    static int64_t Sum(int64_t a, int64_t b) {
        int64_t sum = 0;
        return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
    }
    void Add(const ResourceUpdateList& updates) {
        for (const ResourceUpdateInfo& update : updates) {
            const int64_t size = std::max<int64_t>(update.size, 0);
            package = Sum(package, size);
            content = Sum(content, update.content.length >= 0 ? update.content.length : size);
            largestPackage = std::max(largestPackage, size);
        }
    }
    int64_t Disk() const { return Sum(content, largestPackage); }
};

}  // namespace

CResourceManager::CResourceManager(CCDNResourceDownloader& downloader) : m_downloader(downloader) {
    m_downloader.SetListener(this);
}

void CResourceManager::SetProgressCallback(ResourceManagerProgressCallback callback) {
    m_progressCallback = std::move(callback);
}

void CResourceManager::SetReleaseTrust(const ReleaseTrust& trust) { m_trust = trust; }

void CResourceManager::SetContentVerification(bool verify) { m_verifyContent = verify; }

CResourceManager::VerifyReport CResourceManager::GetVerifyReport() {
    qv::MutexLock lock(&m_lock);
    return m_verifyReport;
}

void CResourceManager::Notify(ResourceManagerProgressState state, const ResourceManagerProgressInfoBase* info) {
    if (m_progressCallback) m_progressCallback(state, info);
}

std::string CResourceManager::MakeBaseUrl(const std::string& manifestUrl) {
    std::string base = manifestUrl;
    for (int cut = 0; cut < 2; ++cut) {
        const size_t slash = base.rfind('/');
        if (slash != std::string::npos) base.erase(slash);
    }
    return BackslashesToSlashes(base + "/");
}

void CResourceManager::Start(const std::string& launcherRoot, const std::string& gameRoot,
                             const std::string& cdnUrl) {
    Start(launcherRoot, gameRoot, std::vector<std::string>{cdnUrl});
}

void CResourceManager::Start(const std::string& launcherRoot, const std::string& gameRoot,
                             const std::vector<std::string>& cdnUrls) {
    {
        qv::MutexLock lock(&m_lock);
        m_verifyReport = VerifyReport();
    }
    m_gameRoot = gameRoot;
    m_resourceFolder = gameRoot;
    m_launcherRoot = launcherRoot;
    m_launcherFolder = launcherRoot;
    if (cdnUrls != m_cdnUrls) {
        m_cdnUrls = cdnUrls;
        m_cdnIndex = 0;
    }
    if (m_cdnUrls.empty()) m_cdnUrls.emplace_back();
    m_cdnSwitchesLeft = m_cdnUrls.size() - 1;
    UseCdn(m_cdnIndex);

    m_downloader.SetResourceFolder(*m_resourceFolder);
    m_downloader.SetLauncherFolder(*m_launcherFolder);
    m_downloader.SetReleaseTrust(m_trust);
    Begin();
}

void CResourceManager::UseCdn(size_t index) {
    m_cdnIndex = index;
    const std::string& cdnUrl = m_cdnUrls[index];
    m_cdnManifestUrl = BackslashesToSlashes(cdnUrl);
    m_cdnBaseUrl = MakeBaseUrl(cdnUrl);
    m_downloader.SetManifestUrl(*m_cdnManifestUrl);
    m_downloader.SetBaseUrl(*m_cdnBaseUrl);
}

bool CResourceManager::SwitchToNextCdn(std::string* from, std::string* to) {
    const int failure = m_cdnFailure.load();
    if (failure == kCdnFine || m_cdnSwitchesLeft == 0) return false;
    --m_cdnSwitchesLeft;
    const std::string old = m_cdnUrls[m_cdnIndex];
    UseCdn((m_cdnIndex + 1) % m_cdnUrls.size());
    const std::string& next = m_cdnUrls[m_cdnIndex];
    LogLine(LogLevel::Warning, std::string("CDN switch after a failed ") +
                                   (failure == kCdnManifestFailed ? "manifest" : "download") + ": " +
                                   UrlForLog(old) + " -> " + UrlForLog(next));
    if (from != nullptr) *from = old;
    if (to != nullptr) *to = next;
    {
        // The check runs again and counts what it finds again; files already
        // repaired stay counted as damaged and repaired.
        qv::MutexLock lock(&m_lock);
        m_verifyReport.checked = 0;
        m_verifyReport.damaged = m_verifyReport.repaired;
    }
    Begin();
    return true;
}

void CResourceManager::Begin() {
    m_cdnFailure.store(kCdnFine);
    // A dead CDN costs seconds, not every attempt, while another can be tried.
    m_downloader.SetOtherCdnListed(m_cdnSwitchesLeft > 0);
    {
        qv::MutexLock lock(&m_lock);
        m_damagedFiles.clear();
        m_damagedLauncherFiles.clear();
        m_localResources.Clear();
        m_localLauncherFiles.Clear();
        m_cdnManifest.Clear();
    }
    {
        qv::MutexLock lock(&m_localReadLock);
        m_localRead = false;
    }
    // The manifest's request goes first: its pause before the request and
    // its transfer run while the local records are read.
    m_downloader.DownloadManifest();
    LoadLocalManifest(m_gameRoot, kResourceManifestFileName, false, "初始化本地资源信息", "LocalResourceInfo插入失败",
                      "初始化本地资源信息完成，配置数量", LocalResourceInitStart, LocalResourceInitDone);
    LoadLocalManifest(m_launcherRoot, kLauncherManifestFileName, true, "初始化Launcher信息", "LauncherInfo插入失败",
                      "初始化Launcher配置信息完成，配置数量", LauncherInfoInitStart, LauncherInfoInitDone);

    LogLine("初始化cdn资源信息");
    Notify(CdnCheckStart, nullptr);
    {
        qv::MutexLock lock(&m_localReadLock);
        m_localRead = true;
    }
    m_localReadSignal.SignalAll();
}

void CResourceManager::LoadLocalManifest(const std::optional<std::string>& root, const char* fileName, bool launcher,
                                         const char* startText, const char* duplicateText, const char* doneText,
                                         ResourceManagerProgressState startState,
                                         ResourceManagerProgressState doneState) {
    LogLine(startText);
    Notify(startState, nullptr);
    ManifestIndex text;
    const bool read = root && text.ReadFile(*root + fileName);
    size_t count = 0;
    std::vector<std::string> duplicates;
    {
        qv::MutexLock lock(&m_lock);
        InstalledManifest& record = launcher ? m_localLauncherFiles : m_localResources;
        if (read) record.Load(std::move(text), &duplicates);
        count = record.Count();
    }
    for (const std::string& key : duplicates) LogLine(std::string(duplicateText) + "\t" + key);
    LogLine(std::string(doneText) + std::to_string(count));
    Notify(doneState, nullptr);
}

void CResourceManager::WaitForLocalRecords() {
    qv::MutexLock lock(&m_localReadLock);
    while (!m_localRead) m_localReadSignal.Wait(&m_localReadLock);
}

void CResourceManager::OnCdnManifestDownloaded(CDNDownloadState state, ManifestIndex& manifest) {
    WaitForLocalRecords();
    m_launcherUpdates.clear();
    m_launcherRemovals.clear();
    m_resourceUpdates.clear();
    m_resourceRemovals.clear();

    if (state != CDNDownloadSucceeded) {
        // Whatever kept the manifest from being fetched or read, another CDN
        // of the notice answer may serve it; not so a file of this machine.
        if (!m_downloader.LastBatchMetFileError()) m_cdnFailure.store(kCdnManifestFailed);
        LogLine("校验cdn资源信息失败");
        if (state == CDNDownloadReadFailed) {
            LogLine("校验cdn资源信息失败_Http连接正常_获取内容时失败");
            Notify(CdnCheckContentFailed, nullptr);
        } else if (state == CDNDownloadParseFailed) {
            LogLine("校验cdn资源信息失败_Http连接正常_获取内容正常_序列化失败");
            Notify(CdnCheckParseFailed, nullptr);
        } else {
            LogLine("校验cdn资源信息失败_Http连接异常");
            Notify(CdnCheckConnectFailed, nullptr);
        }
        return;
    }
    Notify(CdnCheckDone, nullptr);
    const RequestDownloadTotalSizeNoticeInfo total = Compare(manifest);
    SaveLocalResourceManifest();

    if (total.totalSize > 0) {
        Notify(DownloadTotalSize, &total);
        return;
    }
    StartDownload();
}

RequestDownloadTotalSizeNoticeInfo CResourceManager::Compare(ManifestIndex& manifest) {
    UpdateSizes sizes;
    {
        qv::MutexLock lock(&m_lock);
        // Taken over, not copied: the text and its index are the only copy
        // of a big release.
        m_cdnManifest = std::move(manifest);
        manifest.Clear();
        std::vector<uint32_t> launcherLines, resourceLines;
        for (size_t i = 0; i < m_cdnManifest.Count(); ++i)
            (m_cdnManifest.IsLauncherFile(i) ? launcherLines : resourceLines).push_back(static_cast<uint32_t>(i));
        std::vector<uint32_t> droppedLaunchers, droppedResources;
        launcherLines = OneLinePerFile(m_cdnManifest, std::move(launcherLines), droppedLaunchers);
        resourceLines = OneLinePerFile(m_cdnManifest, std::move(resourceLines), droppedResources);
        for (const uint32_t line : droppedLaunchers)
            LogLine("CDNLauncherInfo插入失败\t" + std::string(m_cdnManifest.Key(line)));
        for (const uint32_t line : droppedResources)
            LogLine("CDNResourceInfo插入失败\t" + std::string(m_cdnManifest.Key(line)));
        m_localLauncherFiles.Join(&m_cdnManifest, std::move(launcherLines));
        m_localResources.Join(&m_cdnManifest, std::move(resourceLines));
        m_localLauncherFiles.AdoptCdnSpelling();
        m_localResources.AdoptCdnSpelling();
        if (m_verifyContent) VerifyLauncherFiles();
        if (DiffLocked(m_localLauncherFiles, m_launcherUpdates, m_launcherRemovals, false))
            sizes.Add(m_launcherUpdates);
        if (DiffLocked(m_localResources, m_resourceUpdates, m_resourceRemovals, true)) sizes.Add(m_resourceUpdates);
    }
    return RequestDownloadTotalSizeNoticeInfo(sizes.package, sizes.Disk());
}

bool CResourceManager::IsInstalledContentIntact(const std::string& path, int64_t size, std::string_view sha256,
                                                int64_t length) {
    // The size is cheap and catches a cut file on every start.
    if (!m_verifyContent) return length < 0 || size == length;
    if (sha256.empty() && length < 0) return true;
    std::string actual;
    int64_t actualLength = 0;
    const bool read = Sha256OfFile(path, actual, actualLength);
    ++m_verifyReport.checked;
    const bool intact = read && (length < 0 || actualLength == length) &&
                        (sha256.empty() || EqualsNoCase(actual, sha256));
    if (!intact) ++m_verifyReport.damaged;
    return intact;
}

// Runs only when verifying, where the size is read with the content.
void CResourceManager::VerifyLauncherFiles() {
    const std::string folder = m_launcherFolder.value_or(std::string());
    m_localLauncherFiles.CheckRecorded([&](std::string_view key, const ManifestIndex::Line* published) {
        m_lock.AssertHeld();
        if (published == nullptr || published->sha256.size == 0 || !IsSafeRelativePath(key)) return true;
        const std::string path = folder + std::string(key);
        // A damaged launcher file is fetched again and packed like a changed
        // one; the updater puts it in place.
        if (IsInstalledContentIntact(path, -1, m_cdnManifest.Field(published->sha256), published->length))
            return true;
        LogLine("Launcher文件已损坏\t" + NativePath(path));
        m_damagedLauncherFiles.emplace(key);
        return false;
    });
}

bool CResourceManager::Diff(InstalledManifest& local, ResourceUpdateList& updates, ResourceUpdateList& removals,
                            bool checkMissing) {
    qv::MutexLock lock(&m_lock);
    return DiffLocked(local, updates, removals, checkMissing);
}

bool CResourceManager::DiffLocked(InstalledManifest& local, ResourceUpdateList& updates, ResourceUpdateList& removals,
                                  bool checkMissing) {
    if (checkMissing) {
        const std::string folder = m_resourceFolder.value_or(std::string());
        // Each file is looked up from its own folder, kept open while the
        // keys (in key order) stay in it: the kernel walks only the base
        // name, and no path text is built per file. The look-ups run on
        // every core before the check uses their answers.
        UniqueFd opened;
        int at = AT_FDCWD;
        if (!folder.empty()) {
            opened = UniqueFd(open(NativePath(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            at = opened ? opened.Get() : -1;
        }
        std::vector<std::string_view> keys = local.RecordedKeys();
        // A key that would lead outside the folder is never looked up
        // there: it counts as missing.
        for (std::string_view& key : keys)
            if (at == -1 || !IsSafeRelativePath(key)) key = std::string_view();
        std::vector<int64_t> sizes;
        LookUpFileSizes(at, keys, sizes, std::max(1u, std::thread::hardware_concurrency()));
        size_t next = 0;
        local.CheckRecorded([&](std::string_view key, const ManifestIndex::Line* published) {
            m_lock.AssertHeld();
            const size_t i = next++;
            int64_t size = -1;
            if (i < keys.size() && keys[i].data() == key.data()) {
                size = sizes[i];
            } else if (at != -1 && IsSafeRelativePath(key)) {
                // Not among the keys looked up (an unsafe key never is).
                if (!FolderLookup(at).FileExistsWithSize(key, size)) size = -1;
            }
            if (size < 0) return false;
            if (published == nullptr) return true;
            const std::string_view sha256 = m_cdnManifest.Field(published->sha256);
            if (!m_verifyContent && (published->length < 0 || size == published->length)) return true;
            const std::string path = folder + std::string(key);
            if (IsInstalledContentIntact(path, size, sha256, published->length)) return true;
            LogLine("本地资源已损坏\t" + path);
            m_damagedFiles.emplace(key);
            return false;
        });
    }
    local.Compare(updates, removals);
    return true;
}

void CResourceManager::StartDownload() {
    if (CompareLauncher()) return;
    CompareResources();
}

bool CResourceManager::CompareLauncher() {
    LogLine("开始比对CDN与本地Launcher");
    if (!m_launcherUpdates.empty()) {
        Notify(LauncherUpdateStart, nullptr);
        m_downloader.DownloadResources(m_launcherUpdates, CCDNResourceDownloader::KindLauncher);
        return true;
    }
    LogLine("Launcher校验完毕,没有Launcher资源需要更新");
    m_downloader.ForgetKeptDownloads(CCDNResourceDownloader::KindLauncher);
    return false;
}

bool CResourceManager::ListsSameFile(std::string_view key) {
    qv::MutexLock lock(&m_lock);
    return m_localResources.ListsSameFile(key);
}

void CResourceManager::CompareResources() {
    LogLine("开始比对CDN与本地资源");
    const std::string folder = m_resourceFolder.value_or(std::string());
    for (const ResourceUpdateInfo& removal : m_resourceRemovals) {
        if (!IsSafeRelativePath(removal.key)) {
            // Only files below the game folder are ours to delete; the entry
            // is forgotten instead.
            LogLine("资源路径不安全\t" + removal.key);
        } else if (ListsSameFile(removal.key)) {
            // The release still lists the file under another spelling of its
            // key: it stays, and the entry of that spelling takes over.
        } else {
            const std::string path = folder + removal.key;
            DeleteFileIfExists(path);
            // Temporaries an interrupted download of the file left go with it.
            DeleteFileIfExists(path + kDownloadSuffix);
            DeleteFileIfExists(path + kDownloadSuffix + kKeptRecordSuffix);
            DeleteFileIfExists(path + kUnpackSuffix);
        }
        qv::MutexLock lock(&m_lock);
        m_localResources.Forget(removal.key);
    }
    {
        // A file about to be replaced no longer holds what its entry names
        // once its new content is renamed over it: until the new hash is
        // recorded the entry names none, so an interruption in between never
        // leaves a record that claims content the disk does not have.
        qv::MutexLock lock(&m_lock);
        for (const ResourceUpdateInfo& update : m_resourceUpdates) m_localResources.ClearHash(update.key);
    }
    // The removals are on disk now, and the record says so.
    SaveLocalResourceManifest();
    if (!m_resourceUpdates.empty()) {
        Notify(ResourceUpdateStart, nullptr);
        m_downloader.DownloadResources(m_resourceUpdates, CCDNResourceDownloader::KindResource);
        return;
    }
    LogLine("资源校验完毕,没有资源需要更新");
    m_downloader.ForgetKeptDownloads(CCDNResourceDownloader::KindResource);
    Notify(ResourceUpdateDone, nullptr);
}

void CResourceManager::OnFileDownloaded(const DownloadTaskInfo& task, CDNDownloadState state) {
    if (state != CDNDownloadSucceeded) return;
    if (task.type != CCDNResourceDownloader::KindResource && task.type != CCDNResourceDownloader::KindLauncher) return;
    const bool resource = task.type == CCDNResourceDownloader::KindResource;
    bool saveDue = false;
    {
        qv::MutexLock lock(&m_lock);
        InstalledManifest& local = resource ? m_localResources : m_localLauncherFiles;
        if (local.Published(task.name) == nullptr) return;
        // A launcher file counts as repaired once its content is in the package.
        std::set<std::string>& damaged = resource ? m_damagedFiles : m_damagedLauncherFiles;
        if (damaged.erase(task.name) > 0) ++m_verifyReport.repaired;
        local.RecordCdnHash(task.name);
        saveDue = resource && std::chrono::steady_clock::now() - m_lastSave >= kProgressSaveInterval;
    }
    // Files installed so far stay installed for the next run, whatever ends
    // this one; saving at most about once a second keeps big releases of
    // small files from rewriting the record per file.
    if (saveDue) SaveLocalResourceManifestIfDue();
}

void CResourceManager::OnFileError(int error, const std::string& path, bool reading) {
    const FileErrorInfo info(path, error, reading);
    Notify(FileErrorOccurred, &info);
}

void CResourceManager::OnDownloadProgress(int64_t downloaded, int64_t total) {
    const ResourceManagerUpdateProgressInfo info(downloaded, total);
    Notify(UpdateProgress, &info);
}

void CResourceManager::OnDownloadFinished(CDNDownloadState state, int kind, int errorCode) {
    if (state != CDNDownloadSucceeded && m_downloader.LastBatchFailedOnServer())
        m_cdnFailure.store(kCdnDownloadFailed);
    if (kind == CCDNResourceDownloader::KindLauncher) {
        if (state == CDNDownloadSucceeded && CompleteLauncherPackage()) {
            Notify(LauncherUpdateDone, nullptr);
        } else {
            Notify(LauncherUpdateFailed, nullptr);
        }
    } else if (kind == CCDNResourceDownloader::KindResource) {
        if (state == CDNDownloadSucceeded) {
            SaveLocalResourceManifest();
            Notify(ResourceUpdateDone, nullptr);
        } else {
            // What did arrive stays recorded for the retry or the next run.
            SaveLocalResourceManifest();
            const ResourceManagerUpdateErrorInfo info(errorCode);
            Notify(ResourceUpdateFailed, &info);
        }
    }
}

void CResourceManager::SaveLocalResourceManifest() {
    SaveFailure failure;
    {
        qv::MutexLock save(&m_saveLock);
        failure = WriteLocalResourceManifest(false);
    }
    ReportSaveFailure(failure);
}

void CResourceManager::SaveLocalResourceManifestIfDue() {
    // A save under way writes this file's record too, or the next one will.
    if (!m_saveLock.TryLock()) return;
    const SaveFailure failure = WriteLocalResourceManifest(true);
    m_saveLock.Unlock();
    ReportSaveFailure(failure);
}

CResourceManager::SaveFailure CResourceManager::WriteLocalResourceManifest(bool onlyIfDue) {
    if (!m_gameRoot) return {};
    const std::string path = *m_gameRoot + kResourceManifestFileName;
    // The record as it stands, copied under the lock; the file is written,
    // synced and renamed without it, so no worker recording its file waits
    // for the disk.
    std::string text;
    bool empty = false;
    {
        qv::MutexLock lock(&m_lock);
        const auto now = std::chrono::steady_clock::now();
        if (onlyIfDue && now - m_lastSave < kProgressSaveInterval) return {};
        m_lastSave = now;
        // The same bytes are not written again: a start with nothing to do
        // saves twice, and the record of a big release is several MiB.
        if (m_localResources.MatchesItsFile()) return {};
        empty = m_localResources.Count() == 0;
        m_localResources.Serialize(text);
    }
    // A release that removed the last installed file empties the record
    // instead of leaving it naming deleted files.
    if (empty && !FileExists(path)) return {};
    // Old record or new, never half of one: a kill while saving must not
    // cost the whole installation's record.
    if (ReplaceFileAtomically(NativePath(path), text)) return {};
    return SaveFailure{errno, path};
}

void CResourceManager::ReportSaveFailure(const SaveFailure& failure) {
    if (failure.error == 0) return;
    LogLine("保存本地资源信息失败\t" + failure.path + "\t" + std::strerror(failure.error));
    // Said at once: a read-only or full disk is this machine's fault.
    OnFileError(failure.error, failure.path, false);
}

bool CResourceManager::CompleteLauncherPackage() {
    std::string text;
    {
        qv::MutexLock lock(&m_lock);
        if (m_localLauncherFiles.Count() == 0) return true;
        m_localLauncherFiles.Serialize(text);
    }
    std::string bytes;
    TextToUtf8(text, bytes);
    // A package is marked complete only when its manifest entry is in it.
    if (!m_downloader.AppendToLauncherPackage(kLauncherManifestFileName, bytes) ||
        !m_downloader.WriteLauncherPackageFlag(LauncherPackage::kFlagComplete)) {
        LogLine("Launcher更新包写入失败");
        m_downloader.DeleteLauncherPackage();
        return false;
    }
    return true;
}

std::string CResourceManager::GetResourceHash() {
    if (!m_gameRoot) return std::string();
    ResourceConfigList records;
    if (!ReadManifestFile(*m_gameRoot + kResourceManifestFileName, &records)) return std::string();
    std::stable_sort(records.begin(), records.end(), [](const ResoureConfigInfo& a, const ResoureConfigInfo& b) {
        return CompareOrdinalUtf16(a.key, b.key) < 0;
    });
    std::string joined;
    for (const ResoureConfigInfo& record : records) joined += record.hash;
    return Md5Hex(joined);
}

void CResourceManager::Stop() {
    // The workers go first: a file whose last byte has arrived is unpacked
    // and recorded before its worker leaves, so the record saved after them
    // holds every such file. A worker in its pause before the next attempt
    // may take a few seconds; the wait is bounded all the same.
    m_downloader.StopAll();
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (!m_downloader.IsIdle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SaveLocalResourceManifest();
}
