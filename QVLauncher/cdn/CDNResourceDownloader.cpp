#include "QVLauncher/cdn/CDNResourceDownloader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <thread>

#include "QVLauncher/cdn/CDNResourceConfigDataProcessor.h"
#include "QVLauncher/cdn/CDNResourceDataProcessor.h"
#include "QVLauncher/cdn/LeftoverTemporaries.h"
#include "QVLauncher/cdn/UnpackPool.h"
#include "QVLauncher/download/HttpWebRequest.h"
#include "QVLauncher/resources/LauncherPackage.h"
#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"
#include "QVLauncher/util/SystemNames.h"

namespace {

// The result of a request whose processor refused to begin: an unsafe name
// fails its piece with it.
constexpr int kRefusedResult = -5;
// A launcher file that did not reach the package fails like a file whose
// processor could not finish.
constexpr int kPackageWriteFailedResult = -3;
// Package bytes of finished files that may wait for the unpack pool before a
// worker waits with its transfer: a few files, so the temporaries on disk and
// the wait at a segment's end stay small.
constexpr int64_t kUnpackQueueBytes = 4 * 1024 * 1024;
// The least time between two progress reports of a batch.
constexpr std::chrono::milliseconds kProgressReportInterval{50};
// Written bytes a file's worker gathers before it adds them to the batch's
// counter: the workers adding every 1 KiB block to one shared counter kept
// its cache line moving between the cores, a few per cent of an install.
constexpr int64_t kProgressStep = 64 * 1024;


bool HasControlCharacter(std::string_view field) {
    for (const char c : field) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

// The grammar takes any text, an error page or an empty body included; taken
// as the CDN's list such a text would have every installed file removed. A
// real manifest is text, lists files, and each entry names bytes of a
// package that exist: a gzip stream is never empty, and its end fits in a
// 64-bit offset. A zero byte or another control character in an entry means
// damaged bytes, and a damaged list must not decide what is deleted.
bool IsUsableManifest(const ManifestIndex& manifest) {
    if (manifest.Empty() || manifest.Text().find('\0') != std::string::npos) return false;
    for (size_t i = 0; i < manifest.Count(); ++i) {
        const ManifestIndex::Line& line = manifest.At(i);
        if (line.offset < 0 || line.size <= 0) return false;
        if (line.offset > INT64_MAX - line.size) return false;
        if (HasControlCharacter(manifest.Field(line.key)) || HasControlCharacter(manifest.Field(line.hash)) ||
            HasControlCharacter(manifest.Field(line.version)) || HasControlCharacter(manifest.Field(line.type)))
            return false;
    }
    return true;
}

}  // namespace

CCDNResourceDownloader& CCDNResourceDownloader::GetInstance() {
    // Lives until the process ends: worker threads may still call into it.
    static CCDNResourceDownloader* instance = new CCDNResourceDownloader();
    return *instance;
}

CCDNResourceDownloader::CCDNResourceDownloader(const EngineOptions& options)
    : m_engineOptions(options),
      m_unpackPool(std::make_unique<UnpackPool>(UnpackPool::ThreadsFor(std::thread::hardware_concurrency()),
                                                kUnpackQueueBytes)) {}

CCDNResourceDownloader::~CCDNResourceDownloader() {
    if (DownloaderTaskDispatcher* dispatcher = m_dispatcher.exchange(nullptr)) {
        dispatcher->ClearQueue();
        dispatcher->StopAll();
        // A stopped worker reports its pieces and leaves; the dispatcher may
        // only be destroyed once none runs.
        while (!dispatcher->IsIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        delete dispatcher;
    }
    for (auto& entry : m_processors) delete entry.second;
    m_processors.clear();
}

void CCDNResourceDownloader::SetBaseUrl(const std::string& url) { m_baseUrl = url; }
void CCDNResourceDownloader::SetManifestUrl(const std::string& url) { m_manifestUrl = url; }
void CCDNResourceDownloader::SetResourceFolder(const std::string& folder) { m_resourceFolder = folder; }
void CCDNResourceDownloader::SetLauncherFolder(const std::string& folder) { m_launcherFolder = folder; }
void CCDNResourceDownloader::SetReleaseTrust(const ReleaseTrust& trust) { m_trust = trust; }

void CCDNResourceDownloader::SetBandwidthLimit(uint64_t bytesPerSecond) {
    m_limiter = bytesPerSecond > 0 ? std::make_shared<BandwidthLimiter>(bytesPerSecond) : nullptr;
    if (DownloaderTaskDispatcher* dispatcher = m_dispatcher.load()) dispatcher->SetBandwidthLimiter(m_limiter);
}

void CCDNResourceDownloader::SetManifestCallback(ManifestCallback callback) {
    m_onManifestDownloaded = std::move(callback);
}
void CCDNResourceDownloader::SetBatchFinishedCallback(BatchFinishedCallback callback) {
    m_onBatchFinished = std::move(callback);
}
void CCDNResourceDownloader::SetFileStartedCallback(FileStartedCallback callback) {
    m_onFileStarted = std::move(callback);
}
void CCDNResourceDownloader::SetFileFinishedCallback(FileFinishedCallback callback) {
    m_onFileFinished = std::move(callback);
}
void CCDNResourceDownloader::SetProgressCallback(ProgressCallback callback) {
    m_onProgress = std::move(callback);
}
void CCDNResourceDownloader::SetFileErrorCallback(FileErrorCallback callback) {
    m_onFileError = std::move(callback);
}

std::string CCDNResourceDownloader::BuildTaskUrl(int kind, const std::string& version,
                                                 std::time_t now) const {
    if (kind == KindManifest || kind == KindSignature) {
        std::tm local {};
        localtime_r(&now, &local);
        char stamp[32] = {};
        std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local);
        const char* suffix = kind == KindSignature ? kReleaseSignatureSuffix : "";
        return m_manifestUrl + suffix + "?r=" + stamp;
    }
    return PackageFileName(m_baseUrl, version);
}

bool CCDNResourceDownloader::DownloadManifest() {
    if (DownloaderTaskDispatcher* dispatcher = m_dispatcher.load()) dispatcher->ClearQueue();
    ResourceUpdateList updates(1);
    return DownloadResources(updates, KindManifest);
}

bool CCDNResourceDownloader::DownloadResources(const ResourceUpdateList& updates, int kind) {
    {
        std::lock_guard<std::mutex> lock(m_statusLock);
        m_status = 0;
        m_kind = kind;
        m_batchTouched = false;
        m_serverFailure = false;
        m_fileError = false;
    }
    m_totalBytes = 0;
    m_downloadedBytes = 0;
    m_nextProgressReport = 0;

    DownloaderTaskDispatcher* dispatcher = m_dispatcher.load();
    if (dispatcher == nullptr) {
        std::lock_guard<std::recursive_mutex> lock(m_processorLock);
        dispatcher = m_dispatcher.load();
        if (dispatcher == nullptr) {
            dispatcher = new DownloaderTaskDispatcher(m_engineOptions);
            dispatcher->SetProcessor(this);
            dispatcher->SetThreadLimit(m_engineOptions.threadLimit);
            dispatcher->SetBandwidthLimiter(m_limiter);
            m_dispatcher.store(dispatcher);
        }
    }

    {
        std::lock_guard<std::recursive_mutex> lock(m_processorLock);
        m_reported.clear();
        // Each batch looks at its folders afresh: the last one may have left
        // the temporaries of a cut file.
        m_leftovers = std::make_shared<LeftoverTemporaries>();
    }
    if (kind == KindLauncher) {
        CreateFolderTree(m_launcherFolder);
        if (!LauncherPackage(GetLauncherPackagePath()).Start()) {
            // Entries appended to a package without its flag byte would be
            // misread: the batch cannot succeed.
            const int error = errno;
            LogLine("Launcher更新包创建失败");
            {
                std::lock_guard<std::mutex> lock(m_statusLock);
                m_status |= kPackageWriteFailedResult;
            }
            if (error != 0) OnFileError(error, GetLauncherPackagePath());
        }
    }

    if (kind == KindResource || kind == KindLauncher) ReplaceKeptDownloads(kind, updates);

    {
        std::lock_guard<std::recursive_mutex> lock(m_processorLock);
        if (kind == KindManifest) {
            m_manifestPart = ManifestPart();
            m_signaturePart = ManifestPart();
        } else {
            m_expectedContent.clear();
            for (const ResourceUpdateInfo& update : updates) {
                if (!update.content.IsEmpty()) m_expectedContent[update.key] = update.content;
            }
        }
    }

    std::vector<DownloadTaskInfo> tasks;
    const std::time_t now = std::time(nullptr);
    for (const ResourceUpdateInfo& update : updates) {
        DownloadTaskInfo task;
        task.url = BuildTaskUrl(kind, update.version, now);
        task.name = update.key;
        task.type = kind;
        task.extra = update.version;
        task.offset = update.offset;
        task.size = static_cast<uint32_t>(update.size);
        tasks.push_back(task);
        m_totalBytes += static_cast<uint32_t>(update.size);
    }
    if (kind == KindManifest && m_trust.IsEnabled()) {
        DownloadTaskInfo task;
        task.url = BuildTaskUrl(KindSignature, std::string(), now);
        task.name = kReleaseSignatureSuffix;
        task.type = KindSignature;
        tasks.push_back(task);
    }
    dispatcher->AddTasks(tasks);
    return true;
}

std::string CCDNResourceDownloader::KeptDownloadsPath(int kind) const {
    return kind == KindLauncher ? m_launcherFolder + kKeptLauncherDownloadsFileName
                                : m_resourceFolder + kKeptDownloadsFileName;
}

void CCDNResourceDownloader::ReplaceKeptDownloads(int kind, const ResourceUpdateList& fetching) {
    const std::string folder = kind == KindLauncher ? m_launcherFolder : m_resourceFolder;
    // Without a folder nothing is written anywhere (the files' own paths would be relative too).
    if (folder.empty()) return;
    const std::string path = KeptDownloadsPath(kind);
    std::set<std::string> keys;
    for (const ResourceUpdateInfo& update : fetching) keys.insert(update.key);
    std::string listed;
    if (ReadFileBytes(path, listed)) {
        std::vector<std::string> lines;
        SplitText(listed, "\n", &lines);
        for (const std::string& key : lines) {
            if (key.empty() || keys.count(key) > 0 || !IsSafeRelativePath(key)) continue;
            const std::string temporary = folder + key + kDownloadSuffix;
            DeleteFileIfExists(temporary);
            DeleteFileIfExists(temporary + kKeptRecordSuffix);
            DeleteFileIfExists(folder + key + kUnpackSuffix);
        }
    }
    if (keys.empty()) {
        DeleteFileIfExists(path);
        return;
    }
    std::string text;
    for (const std::string& key : keys) text += key + "\n";
    CreateFolderTree(folder);
    // Replaced whole, so a kill leaves the old list or the new one.
    if (!ReplaceFileAtomically(NativePath(path), text)) LogLine("保存下载记录失败\t" + path);
}

void CCDNResourceDownloader::ForgetKeptDownloads(int kind) { ReplaceKeptDownloads(kind, ResourceUpdateList()); }

bool CCDNResourceDownloader::IsIdle() {
    DownloaderTaskDispatcher* dispatcher = m_dispatcher.load();
    return dispatcher != nullptr && dispatcher->IsIdle();
}

bool CCDNResourceDownloader::LastBatchFailedOnServer() {
    std::lock_guard<std::mutex> lock(m_statusLock);
    return m_serverFailure && !m_fileError;
}

void CCDNResourceDownloader::StopAll() {
    if (DownloaderTaskDispatcher* dispatcher = m_dispatcher.load()) dispatcher->StopAll();
}

std::string CCDNResourceDownloader::GetLauncherPackagePath() const {
    return m_launcherFolder + kLauncherPackageFileName;
}

bool CCDNResourceDownloader::AppendToLauncherPackage(const std::string& name, const std::string& data) {
    return LauncherPackage(GetLauncherPackagePath()).AppendEntry(name, data);
}

bool CCDNResourceDownloader::WriteLauncherPackageFlag(unsigned char value) {
    return LauncherPackage(GetLauncherPackagePath()).WriteFlag(value);
}

void CCDNResourceDownloader::DeleteLauncherPackage() { LauncherPackage(GetLauncherPackagePath()).Delete(); }

DownloadDataProcessor* CCDNResourceDownloader::OnTaskDownloadStart(const DownloadTaskInfo& task) {
    std::lock_guard<std::recursive_mutex> lock(m_processorLock);
    {
        std::lock_guard<std::mutex> statusLock(m_statusLock);
        m_batchTouched = true;
    }
    if (task.type == KindManifest || task.type == KindSignature) {
        auto* processor = new CDNResourceConfigDataProcessor(task);
        if (!m_processors.emplace(task.name, processor).second) {
            LogLine("CDNResourceConfigDataProcessor插入失败\t" + task.name);
            delete processor;
            return nullptr;
        }
        return processor;
    }
    if (task.type != KindResource && task.type != KindLauncher) return nullptr;

    if (!IsSafeRelativePath(task.name)) {
        LogLine("资源路径不安全\t" + task.name);
        m_rejected.insert(task.name);
        return nullptr;
    }
    auto* processor = new CDNResourceDataProcessor(task);
    processor->SetRootFolder(task.type == KindResource ? m_resourceFolder : m_launcherFolder);
    // The download never touches the launcher's installed files: they are
    // unpacked beside them, packed, and replaced by the updater.
    processor->SetKeepUnpacked(task.type == KindLauncher);
    processor->SetUnpackPool(m_unpackPool.get());
    processor->SetLeftoverTemporaries(m_leftovers);
    // Touched only by the worker that drives the processor; the rest is
    // added when the piece's result comes (OnTaskDownloadComplete).
    auto unreported = std::make_shared<int64_t>(0);
    processor->SetBytesWrittenCallback([this, unreported](int64_t count) {
        *unreported += count;
        if (*unreported < kProgressStep) return;
        OnBytesWritten(*unreported);
        *unreported = 0;
    });
    processor->SetBytesKeptCallback([this](int64_t count) { OnBytesKept(count); });
    if (auto expected = m_expectedContent.find(task.name); expected != m_expectedContent.end())
        processor->SetExpectedContent(expected->second);
    // A resource counts as installed as soon as it is, not when its segment
    // ends: a cut later in the segment must not cost it.
    if (task.type == KindResource) processor->SetCompletedCallback([this, task] { OnFileCompleted(task); });
    processor->SetFileErrorCallback([this](int error, const std::string& path) { OnFileError(error, path); });
    if (!m_processors.emplace(task.name, processor).second) {
        LogLine("CDNResourceConfigDataProcessor插入失败\t" + task.name);
        delete processor;
        return nullptr;
    }
    m_unreportedBytes[task.name] = unreported;
    if (m_onFileStarted) m_onFileStarted(task);
    return processor;
}

void CCDNResourceDownloader::OnTaskDownloadComplete(const DownloadTaskResultInfo& result) {
    std::lock_guard<std::recursive_mutex> lock(m_processorLock);
    {
        std::lock_guard<std::mutex> statusLock(m_statusLock);
        m_batchTouched = true;
    }
    if (m_rejected.erase(result.name) > 0) {
        FailFile(kRefusedResult);
        return;
    }
    if (auto unreported = m_unreportedBytes.find(result.name); unreported != m_unreportedBytes.end()) {
        if (*unreported->second > 0) OnBytesWritten(*unreported->second);
        m_unreportedBytes.erase(unreported);
    }
    auto found = m_processors.find(result.name);
    if (found == m_processors.end()) return;
    DownloadDataProcessor* processor = found->second;
    if (result.type == KindManifest || result.type == KindSignature) {
        CompleteManifestPart(result, processor);
    } else if (result.type == KindResource || result.type == KindLauncher) {
        CompleteFile(result, processor);
    }
    // The manifest callback may have started a new batch, but never one with
    // this name: file names are never empty.
    found = m_processors.find(result.name);
    if (found != m_processors.end() && found->second == processor) m_processors.erase(found);
    delete processor;
}

void CCDNResourceDownloader::CompleteManifestPart(const DownloadTaskResultInfo& result,
                                                  DownloadDataProcessor* processor) {
    ManifestPart& part = result.type == KindSignature ? m_signaturePart : m_manifestPart;
    part.done = true;
    part.result = result.result;
    if (result.result == 200) {
        // A text body is always readable; it is taken over, not copied.
        part.readable = true;
        part.raw = static_cast<CDNResourceConfigDataProcessor*>(processor)->TakeRawData();
    }
    if (result.type == KindManifest) {
        std::lock_guard<std::mutex> statusLock(m_statusLock);
        m_status |= result.result;
    }
    if (!m_manifestPart.done || (m_trust.IsEnabled() && !m_signaturePart.done)) return;
    CompleteManifest();
}

std::string_view CCDNResourceDownloader::ManifestPart::Text() const {
    std::string_view text(raw);
    text.remove_prefix(ByteOrderMarkLength(text));
    return text;
}

bool CCDNResourceDownloader::CheckRelease(std::string& why) {
    if (m_signaturePart.result != 200 || !m_signaturePart.readable) {
        why = "no signature file (" + std::to_string(m_signaturePart.result) + ")";
        return false;
    }
    const std::string channel = ChannelOfManifestUrl(m_manifestUrl);
    const uint64_t accepted = ReadAcceptedSerial(m_trust.acceptedReleasesPath, channel);
    ReleaseSignatureInfo info;
    if (!CheckReleaseSignature(std::string(m_signaturePart.Text()), m_manifestPart.raw, m_trust.publicKeys, channel, accepted,
                               static_cast<int64_t>(std::time(nullptr)), info, why))
        return false;
    // Kept before anything is installed, so a release older than this one is
    // refused from now on, even when this update does not finish.
    if (!RecordAcceptedSerial(m_trust.acceptedReleasesPath, channel, info.serial))
        LogLine("发布序号保存失败\t" + m_trust.acceptedReleasesPath);
    LogLine("发布签名校验通过\t" + channel + "\t" + std::to_string(info.serial));
    return true;
}

void CCDNResourceDownloader::CompleteManifest() {
    CDNDownloadState state = CDNDownloadStatusFailed;
    ManifestIndex manifest;
    if (m_manifestPart.result == 200) {
        std::string why;
        if (!m_manifestPart.readable) {
            state = CDNDownloadReadFailed;
        } else if (m_trust.IsEnabled() && !CheckRelease(why)) {
            // Nothing of an unproven manifest is used: no download, no
            // removal, no record.
            LogLine("发布签名校验失败\t" + UrlForLog(m_manifestUrl) + "\t" + why);
            state = CDNDownloadParseFailed;
        } else {
            // Every received byte counts (a text cut at a zero byte would make
            // the files after it look removed); the ANSI code page is UTF-8,
            // so both readings of the bytes decode alike. The body becomes
            // the manifest's text in place (the signature was checked over it
            // as received): at 100,000 lines a copy is many MiB. Only
            // ill-formed bytes are repaired into a copy.
            std::string text = std::move(m_manifestPart.raw);
            text.erase(0, ByteOrderMarkLength(text));
            if (!IsWellFormedUtf8(text)) {
                std::string repaired;
                Utf8ToText(text, &repaired);
                text.swap(repaired);
            }
            state = manifest.Parse(std::move(text)) ? CDNDownloadSucceeded : CDNDownloadParseFailed;
            if (state == CDNDownloadSucceeded && !IsUsableManifest(manifest)) {
                LogLine("CDN资源配置无效\t" + std::to_string(manifest.Count()));
                state = CDNDownloadParseFailed;
                manifest.Clear();
            }
        }
    }
    m_manifestPart = ManifestPart();
    m_signaturePart = ManifestPart();
    if (m_onManifestDownloaded) m_onManifestDownloaded(state, manifest);
}

void CCDNResourceDownloader::FailFile(int result) {
    {
        std::lock_guard<std::mutex> statusLock(m_statusLock);
        m_status |= result;
    }
    StopAll();
}

void CCDNResourceDownloader::OnFileError(int error, const std::string& key) {
    // Keys may separate folders with '\\'; the user is shown the real path.
    const std::string path = NativePath(key);
    LogLine("写入文件失败\t" + path + "\t" + std::strerror(error));
    {
        std::lock_guard<std::mutex> statusLock(m_statusLock);
        m_fileError = true;
    }
    // A read-only disk, a missing permission or a file where a folder must be
    // stay so however often the download is repeated: the batch ends now
    // instead of after every attempt. A full disk may get space back, so it
    // keeps the attempts.
    if (error == EROFS || error == EACCES || error == EPERM || error == ENOTDIR) {
        {
            std::lock_guard<std::mutex> statusLock(m_statusLock);
            m_status |= kPackageWriteFailedResult;
        }
        StopAll();
    }
    if (m_onFileError) m_onFileError(error, path);
}

void CCDNResourceDownloader::OnFileCompleted(const DownloadTaskInfo& task) {
    std::lock_guard<std::recursive_mutex> lock(m_processorLock);
    m_reported.insert(task.name);
    if (m_onFileFinished) m_onFileFinished(task, CDNDownloadSucceeded);
}

void CCDNResourceDownloader::CompleteFile(const DownloadTaskResultInfo& result,
                                          DownloadDataProcessor* processor) {
    // Reported when it was installed; the segment's result still counts for
    // the batch.
    const bool reported = m_reported.erase(result.name) > 0;
    auto* file = dynamic_cast<CDNResourceDataProcessor*>(processor);
    // A launcher file's unpacked copy lives only until the package holds it.
    auto dropUnpacked = [&] {
        if (result.type == KindLauncher && file != nullptr) DeleteFileIfExists(file->GetUnpackedPath());
    };
    if (result.result != 200) {
        dropUnpacked();
        // An HTTP status, a broken transfer or a damaged stream (refused
        // while it was written or at its end) is the server's doing; a file
        // error here also lands in these results but is marked by
        // OnFileError.
        if (result.result > 0 || result.result == HttpWebRequest::kErrorNetwork ||
            result.result == HttpWebRequest::kErrorWriteData) {
            std::lock_guard<std::mutex> statusLock(m_statusLock);
            m_serverFailure = true;
        }
        FailFile(result.result);
        return;
    }
    if (result.type == KindLauncher) {
        std::string data;
        const bool packed = processor->GetTextData(data) && AppendToLauncherPackage(result.name, data);
        dropUnpacked();
        if (!packed) {
            LogLine("Launcher文件写入更新包失败\t" + result.name);
            FailFile(kPackageWriteFailedResult);
            return;
        }
    }
    {
        std::lock_guard<std::mutex> statusLock(m_statusLock);
        m_status |= result.result;
    }
    if (!reported && m_onFileFinished) m_onFileFinished(result, CDNDownloadSucceeded);
}

void CCDNResourceDownloader::OnAllTasksFinished() {
    int kind = 0;
    int32_t status = 0;
    {
        std::lock_guard<std::mutex> statusLock(m_statusLock);
        kind = m_kind;
        status = m_status;
        // The previous batch's last worker leaving while the segments of a
        // batch just added still wait for their workers: that batch has not
        // begun, and its own last worker will end it.
        if (!m_batchTouched) return;
    }
    if (kind == KindManifest) return;
    const CDNDownloadState state = status == 200 ? CDNDownloadSucceeded : CDNDownloadStatusFailed;
    // Every file arrived: no temporaries are left to look after.
    if (state == CDNDownloadSucceeded) DeleteFileIfExists(KeptDownloadsPath(kind));
    if (state != CDNDownloadSucceeded && kind == KindLauncher) DeleteLauncherPackage();
    if (m_onBatchFinished) m_onBatchFinished(state, kind, status);
}

void CCDNResourceDownloader::OnBytesWritten(int64_t count) {
    if (IsReportDue(m_downloadedBytes.fetch_add(count) + count)) ReportProgress();
}

void CCDNResourceDownloader::OnBytesKept(int64_t count) {
    // The progress of a run covers what it fetches: kept bytes count neither
    // as fetched (the speed would jump) nor as still to fetch.
    int64_t total = m_totalBytes.load();
    while (!m_totalBytes.compare_exchange_weak(total, total - std::min(count, total))) {
    }
    if (IsReportDue(m_downloadedBytes.load())) ReportProgress();
}

bool CCDNResourceDownloader::IsReportDue(int64_t downloaded) {
    // Bytes come in 1 KiB blocks, about a million per GiB, and every report
    // crosses to the UI thread as a message of its own; a few dozen a second
    // keep the bar and the speed current. The report that completes the
    // batch always goes out.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    const auto next = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(kProgressReportInterval).count();
    if (downloaded >= m_totalBytes.load()) {
        m_nextProgressReport = next;
        return true;
    }
    auto due = m_nextProgressReport.load(std::memory_order_relaxed);
    // Of the workers that find a report due, one sends it.
    return now >= due && m_nextProgressReport.compare_exchange_strong(due, next);
}

void CCDNResourceDownloader::ReportProgress() {
    if (!m_onProgress) return;
    // Workers report one at a time, each with the counters as they stand when
    // its turn comes, so the reports never go backwards and the last one
    // holds the final count.
    std::lock_guard<std::mutex> turn(m_progressReportLock);
    m_onProgress(m_downloadedBytes.load(), m_totalBytes.load());
}
