#include "QVLauncher/resources/ResourceManager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "QVLauncher/resources/LauncherPackage.h"
#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

namespace {

// "key=hash\r\n" per record of a map, in its order, as SerializeManifest
// writes a list, without copying the records into a list first (at 100,000
// files that copy was the largest allocation of a start).
void SerializeManifestMap(const ResourceConfigMap& records, std::string& text) {
    size_t length = text.size();
    for (const auto& entry : records) length += entry.second.key.size() + entry.second.hash.size() + 3;
    text.reserve(length);
    for (const auto& entry : records) {
        text += entry.second.key;
        text += '=';
        text += entry.second.hash;
        text += "\r\n";
    }
}

// Moves the record into the map unless its key is there already (then the
// record is left as it was). Manifests list their keys in the map's order,
// so the end is tried first: one comparison instead of a search per record.
bool EmplaceInOrder(ResourceConfigMap& map, ResoureConfigInfo& record) {
    const size_t before = map.size();
    map.try_emplace(map.end(), record.key, std::move(record));
    return map.size() > before;
}

// The first entry at or after `key`, searched forward from `at`: both maps
// of a comparison are in one order, so walking them side by side costs a
// comparison or two per entry instead of a search of the other map each.
ResourceConfigMap::const_iterator SeekForward(ResourceConfigMap::const_iterator at,
                                              ResourceConfigMap::const_iterator end, const std::string& key) {
    while (at != end && CompareOrdinalUtf16(at->first, key) < 0) ++at;
    return at;
}

ResourceConfigMap::iterator SeekForward(ResourceConfigMap::iterator at, ResourceConfigMap::iterator end,
                                        const std::string& key) {
    while (at != end && CompareOrdinalUtf16(at->first, key) < 0) ++at;
    return at;
}

// Orders keys as the files they name: '\\' and '/' both separate folders.
bool SameFileLess(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = a[i] == '\\' ? '/' : a[i];
        const char y = b[i] == '\\' ? '/' : b[i];
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
}

// For each record, whether it is the first in the list to name its file
// among the records of its kind (launcher or game). Sorting indices costs
// 4 bytes a record where a set of native paths cost a string each.
std::vector<bool> FirstOfEachFile(const ResourceConfigList& records) {
    std::vector<uint32_t> order(records.size());
    std::vector<bool> launcher(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        order[i] = static_cast<uint32_t>(i);
        launcher[i] = records[i].IsLauncherFile();
    }
    auto less = [&](uint32_t a, uint32_t b) -> bool {
        if (launcher[a] != launcher[b]) return static_cast<bool>(launcher[b]);
        return SameFileLess(records[a].key, records[b].key);
    };
    std::stable_sort(order.begin(), order.end(), less);
    std::vector<bool> first(records.size(), true);
    for (size_t i = 1; i < order.size(); ++i) {
        if (!less(order[i - 1], order[i])) first[order[i]] = false;
    }
    return first;
}

}  // namespace

CResourceManager& CResourceManager::GetInstance() {
    // Lives until the process ends: download workers may still call into it.
    static CResourceManager* instance = new CResourceManager(CCDNResourceDownloader::GetInstance());
    return *instance;
}

CResourceManager::CResourceManager(CCDNResourceDownloader& downloader) : m_downloader(downloader) {}

void CResourceManager::SetProgressCallback(ResourceManagerProgressCallback callback) {
    m_progressCallback = std::move(callback);
}

void CResourceManager::SetReleaseTrust(const ReleaseTrust& trust) { m_trust = trust; }

void CResourceManager::SetContentVerification(bool verify) { m_verifyContent = verify; }

CResourceManager::VerifyReport CResourceManager::GetVerifyReport() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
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
        std::lock_guard<std::recursive_mutex> lock(m_lock);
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
    m_downloader.SetManifestCallback(
        [this](CDNDownloadState state, ResourceConfigList& records) { OnCdnManifestDownloaded(state, records); });
    m_downloader.SetBatchFinishedCallback(
        [this](CDNDownloadState state, int kind, int code) { OnDownloadFinished(state, kind, code); });
    m_downloader.SetFileStartedCallback([this](const DownloadTaskInfo& task) { OnFileDownloadStarted(task); });
    m_downloader.SetFileFinishedCallback(
        [this](const DownloadTaskInfo& task, CDNDownloadState state) { OnFileDownloaded(task, state); });
    m_downloader.SetProgressCallback([this](int64_t written, int64_t total) { OnDownloadProgress(written, total); });
    m_downloader.SetFileErrorCallback([this](int error, const std::string& path) { OnFileError(error, path); });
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
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_verifyReport.checked = 0;
        m_verifyReport.damaged = m_verifyReport.repaired;
    }
    Begin();
    return true;
}

void CResourceManager::Begin() {
    m_cdnFailure.store(kCdnFine);
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_damagedFiles.clear();
        m_damagedLauncherFiles.clear();
        m_localResources.clear();
        m_localLauncherFiles.clear();
        m_cdnResources.clear();
        m_cdnLauncherFiles.clear();
    }
    LoadLocalManifest(m_gameRoot, kResourceManifestFileName, m_localResources, "初始化本地资源信息",
                      "LocalResourceInfo插入失败", "初始化本地资源信息完成，配置数量", LocalResourceInitStart,
                      LocalResourceInitDone);
    LoadLocalManifest(m_launcherRoot, kLauncherManifestFileName, m_localLauncherFiles, "初始化Launcher信息",
                      "LauncherInfo插入失败", "初始化Launcher配置信息完成，配置数量", LauncherInfoInitStart,
                      LauncherInfoInitDone);

    LogLine("初始化cdn资源信息");
    Notify(CdnCheckStart, nullptr);
    m_downloader.DownloadManifest();
}

void CResourceManager::LoadLocalManifest(const std::optional<std::string>& root, const char* fileName,
                                         ResourceConfigMap& map, const char* startText,
                                         const char* duplicateText, const char* doneText,
                                         ResourceManagerProgressState startState,
                                         ResourceManagerProgressState doneState) {
    LogLine(startText);
    Notify(startState, nullptr);
    size_t count = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        ResourceConfigList records;
        if (root && ReadManifestFile(*root + fileName, &records)) {
            for (ResoureConfigInfo& record : records) {
                if (!EmplaceInOrder(map, record)) LogLine(std::string(duplicateText) + "\t" + record.key);
            }
        }
        count = map.size();
    }
    LogLine(std::string(doneText) + std::to_string(count));
    Notify(doneState, nullptr);
}

void CResourceManager::OnCdnManifestDownloaded(CDNDownloadState state, ResourceConfigList& records) {
    m_launcherUpdates.clear();
    m_launcherRemovals.clear();
    m_resourceUpdates.clear();
    m_resourceRemovals.clear();

    if (state != CDNDownloadSucceeded) {
        // Whatever kept the manifest from being fetched or read, another CDN
        // of the notice answer may serve it.
        m_cdnFailure.store(kCdnManifestFailed);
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

    uint64_t total = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Keys that name one file ("a\\b" and "a/b") are one entry, the first
        // winning as with exact duplicates: two downloads never write one path.
        const std::vector<bool> first = FirstOfEachFile(records);
        for (size_t i = 0; i < records.size(); ++i) {
            ResoureConfigInfo& record = records[i];
            const bool launcher = record.IsLauncherFile();
            ResourceConfigMap& map = launcher ? m_cdnLauncherFiles : m_cdnResources;
            // Moved, not copied: the list and the map never both hold a big
            // release.
            if (!first[i] || !EmplaceInOrder(map, record)) {
                LogLine((launcher ? "CDNLauncherInfo插入失败\t" : "CDNResourceInfo插入失败\t") + record.key);
            }
        }
        ResourceConfigList().swap(records);
        AdoptCdnSpelling(m_localLauncherFiles, m_cdnLauncherFiles);
        AdoptCdnSpelling(m_localResources, m_cdnResources);
        if (m_verifyContent) VerifyLauncherFiles();
        if (Diff(m_localLauncherFiles, m_cdnLauncherFiles, m_launcherUpdates, m_launcherRemovals, false)) {
            for (const ResourceUpdateInfo& update : m_launcherUpdates) total += static_cast<uint32_t>(update.size);
        }
        if (Diff(m_localResources, m_cdnResources, m_resourceUpdates, m_resourceRemovals, true)) {
            for (const ResourceUpdateInfo& update : m_resourceUpdates) total += static_cast<uint32_t>(update.size);
        }
    }
    SaveLocalResourceManifest();

    if (total > 0) {
        const RequestDownloadTotalSizeNoticeInfo info(static_cast<int64_t>(total));
        Notify(DownloadTotalSize, &info);
        return;
    }
    StartDownload();
}

bool CResourceManager::IsInstalledContentIntact(const std::string& path, int64_t size,
                                                const ResoureConfigInfo& published) {
    // The size is cheap and catches a cut file on every start.
    if (!m_verifyContent) return published.length < 0 || size == published.length;
    if (published.sha256.empty() && published.length < 0) return true;
    std::string sha256;
    int64_t length = 0;
    const bool read = Sha256OfFile(path, sha256, length);
    ++m_verifyReport.checked;
    const bool intact = read && (published.length < 0 || length == published.length) &&
                        (published.sha256.empty() || EqualsNoCase(sha256, published.sha256));
    if (!intact) ++m_verifyReport.damaged;
    return intact;
}

// Runs only when verifying, where the size is read with the content.
void CResourceManager::VerifyLauncherFiles() {
    const std::string folder = m_launcherFolder.value_or(std::string());
    for (auto& [key, record] : m_localLauncherFiles) {
        const auto published = m_cdnLauncherFiles.find(key);
        if (published == m_cdnLauncherFiles.end() || published->second.hash != record.hash) continue;
        if (!IsSafeRelativePath(key) || published->second.sha256.empty()) continue;
        // A damaged launcher file is fetched again and packed like a changed
        // one; the updater puts it in place.
        if (!IsInstalledContentIntact(folder + key, -1, published->second)) {
            LogLine("Launcher文件已损坏\t" + NativePath(folder + key));
            record.hash.clear();
            m_damagedLauncherFiles.insert(key);
        }
    }
}

void CResourceManager::AdoptCdnSpelling(ResourceConfigMap& local, const ResourceConfigMap& cdn) {
    std::vector<const std::string*> unlisted;  // installed keys the release does not spell so
    auto at = cdn.begin();
    for (const auto& entry : local) {
        at = SeekForward(at, cdn.end(), entry.first);
        if (at == cdn.end() || at->first != entry.first) unlisted.push_back(&entry.first);
    }
    // Nearly every start lists every installed key: no index of the CDN's
    // paths is needed then.
    if (unlisted.empty()) return;
    std::map<std::string, std::string> listed;  // native path -> the CDN's key
    for (const auto& entry : cdn) listed.emplace(NativePath(entry.first), entry.first);
    std::vector<std::pair<std::string, std::string>> renames;
    for (const std::string* key : unlisted) {
        auto found = listed.find(NativePath(*key));
        if (found != listed.end() && local.count(found->second) == 0) renames.emplace_back(*key, found->second);
    }
    // An installed file whose key the release now spells another way ('\\'
    // for '/') is the same file: it keeps its hash under the new spelling
    // instead of being deleted and fetched again.
    for (const auto& [from, to] : renames) {
        auto node = local.extract(from);
        if (node.empty() || local.count(to) > 0) continue;
        node.key() = to;
        node.mapped().key = to;
        local.insert(std::move(node));
    }
}

bool CResourceManager::Diff(ResourceConfigMap& local, const ResourceConfigMap& cdn, ResourceUpdateList& updates,
                            ResourceUpdateList& removals, bool checkMissing) {
    if (checkMissing) {
        const std::string folder = m_resourceFolder.value_or(std::string());
        std::string path;
        auto published = cdn.begin();
        for (auto& [key, record] : local) {
            // A key that would lead outside the folder is never looked up
            // there: it counts as missing.
            path.assign(folder).append(key);
            int64_t size = 0;
            if (!IsSafeRelativePath(key) || !FileExistsWithSize(path, size)) {
                record.hash.clear();
                continue;
            }
            published = SeekForward(published, cdn.end(), key);
            if (published == cdn.end() || published->first != key || published->second.hash != record.hash)
                continue;
            if (!IsInstalledContentIntact(path, size, published->second)) {
                LogLine("本地资源已损坏\t" + folder + key);
                record.hash.clear();
                m_damagedFiles.insert(key);
            }
        }
    }
    auto makeUpdate = [](const ResoureConfigInfo& from, const std::string& localHash, const std::string& hash,
                         int32_t kind) {
        ResourceUpdateInfo update;
        update.key = from.key;
        update.localHash = localHash;
        update.hash = hash;
        update.updateKind = kind;
        update.version = from.version;
        update.offset = from.offset;
        update.size = from.size;
        update.content = from.GetExpectedContent();
        return update;
    };
    if (!local.empty()) {
        auto found = local.begin();
        for (const auto& [key, entry] : cdn) {
            found = SeekForward(found, local.end(), key);
            if (found == local.end() || found->first != key) {
                updates.push_back(makeUpdate(entry, std::string(), entry.hash, UpdateKindAdded));
            } else if (found->second.hash != entry.hash) {
                updates.push_back(makeUpdate(entry, found->second.hash, entry.hash, UpdateKindChanged));
            }
        }
        auto listed = cdn.begin();
        for (const auto& [key, entry] : local) {
            listed = SeekForward(listed, cdn.end(), key);
            if (listed == cdn.end() || listed->first != key) {
                removals.push_back(makeUpdate(entry, std::string(), entry.hash, UpdateKindRemoved));
            }
        }
    } else {
        for (const auto& [key, entry] : cdn) {
            updates.push_back(makeUpdate(entry, std::string(), entry.hash, UpdateKindAdded));
        }
    }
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

void CResourceManager::CompareResources() {
    LogLine("开始比对CDN与本地资源");
    const std::string folder = m_resourceFolder.value_or(std::string());
    std::set<std::string> listedPaths;
    if (!m_resourceRemovals.empty()) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (const auto& entry : m_cdnResources) listedPaths.insert(NativePath(entry.first));
    }
    for (const ResourceUpdateInfo& removal : m_resourceRemovals) {
        if (!IsSafeRelativePath(removal.key)) {
            // Only files below the game folder are ours to delete; the entry
            // is forgotten instead.
            LogLine("资源路径不安全\t" + removal.key);
        } else if (listedPaths.count(NativePath(removal.key)) > 0) {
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
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_localResources.erase(removal.key);
    }
    {
        // A file about to be replaced no longer holds what its entry names
        // once its new content is renamed over it: until the new hash is
        // recorded the entry names none, so an interruption in between never
        // leaves a record that claims content the disk does not have.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (const ResourceUpdateInfo& update : m_resourceUpdates) {
            auto installed = m_localResources.find(update.key);
            if (installed != m_localResources.end()) installed->second.hash.clear();
        }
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

void CResourceManager::OnFileDownloadStarted(const DownloadTaskInfo&) {}

void CResourceManager::OnFileDownloaded(const DownloadTaskInfo& task, CDNDownloadState state) {
    if (state != CDNDownloadSucceeded) return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    ResourceConfigMap* local = nullptr;
    ResourceConfigMap* cdn = nullptr;
    if (task.type == CCDNResourceDownloader::KindResource) {
        local = &m_localResources;
        cdn = &m_cdnResources;
    } else if (task.type == CCDNResourceDownloader::KindLauncher) {
        local = &m_localLauncherFiles;
        cdn = &m_cdnLauncherFiles;
    } else {
        return;
    }
    auto fromCdn = cdn->find(task.name);
    if (fromCdn == cdn->end()) return;
    // A launcher file counts as repaired once its content is in the package.
    std::set<std::string>& damaged =
        task.type == CCDNResourceDownloader::KindResource ? m_damagedFiles : m_damagedLauncherFiles;
    if (damaged.erase(task.name) > 0) ++m_verifyReport.repaired;
    auto installed = local->find(task.name);
    if (installed == local->end()) {
        local->emplace(task.name, fromCdn->second);
    } else {
        installed->second.hash = fromCdn->second.hash;
    }
    // Files installed so far stay installed for the next run, whatever ends
    // this one; saving at most about once a second keeps big releases of
    // small files from rewriting the record per file.
    if (task.type == CCDNResourceDownloader::KindResource) {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastSave >= kProgressSaveInterval) SaveLocalResourceManifest();
    }
}

void CResourceManager::OnFileError(int error, const std::string& path) {
    const FileErrorInfo info(path, error);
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
    int error = 0;
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_lastSave = std::chrono::steady_clock::now();
        if (!m_gameRoot) return;
        path = *m_gameRoot + kResourceManifestFileName;
        // A release that removed the last installed file empties the record
        // instead of leaving it naming deleted files.
        if (m_localResources.empty() && !FileExists(path)) return;
        std::string text;
        SerializeManifestMap(m_localResources, text);
        // Old record or new, never half of one: a kill while saving must not
        // cost the whole installation's record.
        if (ReplaceFileAtomically(NativePath(path), text)) return;
        error = errno;
    }
    LogLine("保存本地资源信息失败\t" + path + "\t" + std::strerror(error));
    // Said at once: a read-only or full disk is this machine's fault.
    OnFileError(error, path);
}

bool CResourceManager::CompleteLauncherPackage() {
    std::string text;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (m_localLauncherFiles.empty()) return true;
        SerializeManifestMap(m_localLauncherFiles, text);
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
    SaveLocalResourceManifest();
    m_downloader.StopAll();
}
