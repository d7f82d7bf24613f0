#include "QVLauncher/cdn/CDNResourceDownloader.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "QVLauncher/cdn/CDNResourceConfigDataProcessor.h"
#include "QVLauncher/cdn/CDNResourceDataProcessor.h"
#include "QVLauncher/cdn/KeptDownloads.h"
#include "QVLauncher/cdn/LeftoverTemporaries.h"
#include "QVLauncher/cdn/UnpackPool.h"
#include "QVLauncher/download/HttpWebRequest.h"
#include "QVLauncher/resources/LauncherPackage.h"
#include "QVLauncher/resources/ReleaseAcceptance.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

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
// A missing signature file gets one more attempt, for a publish that has
// written the manifest and is about to write its signature; then the
// manifest is refused.
constexpr int kMissingSignatureAttempts = 2;
// Written bytes a file's worker gathers before it adds them to the batch's
// counter: the workers adding every 1 KiB block to one shared counter kept
// its cache line moving between the cores, a few per cent of an install.
constexpr int64_t kProgressStep = 64 * 1024;

}  // namespace

// What a piece's result left to do once the processor lock is released.
struct CCDNResourceDownloader::Completion {
    // Taken out of the map: deleted without the lock (it may wait for an unpack).
    std::unique_ptr<DownloadDataProcessor> processor;
    bool rejected = false;   // an unsafe name: the piece fails
    int64_t unreported = 0;  // written bytes still to add to the progress
    bool reported = false;   // a resource file already reported installed
    // The manifest's parts are all in: to be judged.
    std::unique_ptr<ReleaseAcceptance> acceptance;
};

CCDNResourceDownloader::CCDNResourceDownloader(const EngineContext& context)
    : m_context(context),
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
    qv::MutexLock lock(&m_processorLock);
    for (auto& entry : m_processors) delete entry.second;
    m_processors.clear();
}

std::string CCDNResourceDownloader::BuildTaskUrl(int kind, const std::string& version,
                                                 std::time_t now) const {
    if (kind == KindManifest || kind == KindSignature) {
        std::tm local {};
        localtime_r(&now, &local);
        char stamp[32] = {};
        std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &local);
        // The signature's address mirrors the manifest's: a CDN's token in
        // the query applies to both.
        return (kind == KindSignature ? ReleaseSignatureUrl(m_manifestUrl) : m_manifestUrl) + "?r=" + stamp;
    }
    return PackageFileName(m_baseUrl, version);
}

bool CCDNResourceDownloader::DownloadManifest() {
    if (DownloaderTaskDispatcher* dispatcher = m_dispatcher.load()) dispatcher->ClearQueue();
    ResourceUpdateList updates(1);
    return DownloadResources(updates, KindManifest);
}

bool CCDNResourceDownloader::DownloadResources(const ResourceUpdateList& updates, int kind) {
    BeginBatch(kind);
    DownloaderTaskDispatcher* dispatcher = Dispatcher();
    PrepareBatch(kind, updates);
    if (kind == KindLauncher) StartLauncherPackage();
    if (kind == KindResource || kind == KindLauncher) KeptDownloadsOf(kind).Replace(updates);
    std::vector<DownloadTaskInfo> tasks = MakeTasks(updates, kind);
    dispatcher->AddTasks(tasks);
    return true;
}

void CCDNResourceDownloader::BeginBatch(int kind) {
    {
        qv::MutexLock lock(&m_statusLock);
        m_status = 0;
        m_kind = kind;
        m_batchTouched = false;
        m_serverFailure = false;
        m_fileError = false;
    }
    m_progress.Reset();
}

DownloaderTaskDispatcher* CCDNResourceDownloader::Dispatcher() {
    std::call_once(m_dispatcherMade, [this] {
        auto* dispatcher = new DownloaderTaskDispatcher(m_context);
        dispatcher->SetProcessor(this);
        dispatcher->SetThreadLimit(m_context.options.threadLimit);
        m_dispatcher.store(dispatcher);
    });
    return m_dispatcher.load();
}

void CCDNResourceDownloader::PrepareBatch(int kind, const ResourceUpdateList& updates) {
    qv::MutexLock lock(&m_processorLock);
    m_reported.clear();
    // Each batch looks at its folders afresh: the last one may have left the
    // temporaries of a cut file.
    m_leftovers = std::make_shared<LeftoverTemporaries>();
    if (kind == KindManifest) {
        m_acceptance = std::make_unique<ReleaseAcceptance>(m_trust, m_manifestUrl);
        return;
    }
    m_expectedContent.clear();
    for (const ResourceUpdateInfo& update : updates) {
        if (!update.content.IsEmpty()) m_expectedContent[update.key] = update.content;
    }
}

void CCDNResourceDownloader::StartLauncherPackage() {
    CreateFolderTree(m_launcherFolder);
    bool started = false;
    int error = 0;
    {
        qv::MutexLock lock(&m_packageLock);
        started = LauncherPackage(GetLauncherPackagePath()).Start();
        error = errno;
    }
    if (started) return;
    // Entries appended to a package without its flag byte would be misread:
    // the batch cannot succeed.
    LogLine("Launcher更新包创建失败");
    AddToStatus(kPackageWriteFailedResult);
    if (error != 0) OnFileError(error, GetLauncherPackagePath());
}

std::vector<DownloadTaskInfo> CCDNResourceDownloader::MakeTasks(const ResourceUpdateList& updates, int kind) {
    std::vector<DownloadTaskInfo> tasks;
    const std::time_t now = std::time(nullptr);
    AttemptLimits limits;
    if (m_otherCdnListed) limits.unreachableHost = 1;
    for (const ResourceUpdateInfo& update : updates) {
        DownloadTaskInfo task;
        task.url = BuildTaskUrl(kind, update.version, now);
        task.name = update.key;
        task.type = kind;
        task.extra = update.version;
        task.offset = update.offset;
        // Positive for files (a manifest with other sizes is refused), 0 for the manifest.
        task.size = static_cast<uint64_t>(std::max<int64_t>(update.size, 0));
        task.limits = limits;
        tasks.push_back(task);
        m_progress.AddExpected(static_cast<int64_t>(task.size));
    }
    if (kind == KindManifest && m_trust.IsEnabled()) {
        DownloadTaskInfo task;
        task.url = BuildTaskUrl(KindSignature, std::string(), now);
        task.name = kReleaseSignatureSuffix;
        task.type = KindSignature;
        task.limits = limits;
        task.limits.missingFile = kMissingSignatureAttempts;
        tasks.push_back(task);
    }
    return tasks;
}

KeptDownloads CCDNResourceDownloader::KeptDownloadsOf(int kind) const {
    return kind == KindLauncher ? KeptDownloads(m_launcherFolder, kKeptLauncherDownloadsFileName)
                                : KeptDownloads(m_resourceFolder, kKeptDownloadsFileName);
}

void CCDNResourceDownloader::ForgetKeptDownloads(int kind) { KeptDownloadsOf(kind).Replace(ResourceUpdateList()); }

bool CCDNResourceDownloader::IsIdle() {
    DownloaderTaskDispatcher* dispatcher = m_dispatcher.load();
    return dispatcher != nullptr && dispatcher->IsIdle();
}

bool CCDNResourceDownloader::LastBatchFailedOnServer() {
    qv::MutexLock lock(&m_statusLock);
    return m_serverFailure && !m_fileError;
}

bool CCDNResourceDownloader::LastBatchMetFileError() {
    qv::MutexLock lock(&m_statusLock);
    return m_fileError;
}

void CCDNResourceDownloader::StopAll() {
    if (DownloaderTaskDispatcher* dispatcher = m_dispatcher.load()) dispatcher->StopAll();
}

std::string CCDNResourceDownloader::GetLauncherPackagePath() const {
    return m_launcherFolder + kLauncherPackageFileName;
}

bool CCDNResourceDownloader::AppendToLauncherPackage(const std::string& name, const std::string& data) {
    qv::MutexLock lock(&m_packageLock);
    return LauncherPackage(GetLauncherPackagePath()).AppendEntry(name, data);
}

bool CCDNResourceDownloader::WriteLauncherPackageFlag(unsigned char value) {
    qv::MutexLock lock(&m_packageLock);
    return LauncherPackage(GetLauncherPackagePath()).WriteFlag(value);
}

void CCDNResourceDownloader::DeleteLauncherPackage() {
    qv::MutexLock lock(&m_packageLock);
    LauncherPackage(GetLauncherPackagePath()).Delete();
}

void CCDNResourceDownloader::MarkTouched() {
    qv::MutexLock lock(&m_statusLock);
    m_batchTouched = true;
}

void CCDNResourceDownloader::AddToStatus(int result) {
    qv::MutexLock lock(&m_statusLock);
    m_status |= result;
}

DownloadDataProcessor* CCDNResourceDownloader::OnTaskDownloadStart(const DownloadTaskInfo& task) {
    MarkTouched();
    if (task.type == KindResource || task.type == KindLauncher) return StartFile(task);
    if (task.type != KindManifest && task.type != KindSignature) return nullptr;
    auto processor = std::make_unique<CDNResourceConfigDataProcessor>(task);
    {
        qv::MutexLock lock(&m_processorLock);
        if (m_processors.emplace(task.name, processor.get()).second) return processor.release();
    }
    LogLine("CDNResourceConfigDataProcessor插入失败\t" + task.name);
    return nullptr;
}

DownloadDataProcessor* CCDNResourceDownloader::StartFile(const DownloadTaskInfo& task) {
    if (!IsSafeRelativePath(task.name)) {
        LogLine("资源路径不安全\t" + task.name);
        qv::MutexLock lock(&m_processorLock);
        m_rejected.insert(task.name);
        return nullptr;
    }
    auto processor = std::make_unique<CDNResourceDataProcessor>(task);
    processor->SetRootFolder(task.type == KindResource ? m_resourceFolder : m_launcherFolder);
    // The download never touches the launcher's installed files: they are
    // unpacked beside them, packed, and replaced by the updater.
    processor->SetKeepUnpacked(task.type == KindLauncher);
    processor->SetUnpackPool(m_unpackPool.get());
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
    // A resource counts as installed as soon as it is, not when its segment
    // ends: a cut later in the segment must not cost it.
    if (task.type == KindResource) processor->SetCompletedCallback([this, task] { OnFileCompleted(task); });
    processor->SetFileErrorCallback([this](int error, const std::string& path) { OnFileError(error, path); });
    {
        qv::MutexLock lock(&m_processorLock);
        processor->SetLeftoverTemporaries(m_leftovers);
        if (auto expected = m_expectedContent.find(task.name); expected != m_expectedContent.end())
            processor->SetExpectedContent(expected->second);
        if (m_processors.emplace(task.name, processor.get()).second) {
            m_unreportedBytes[task.name] = unreported;
            return processor.release();
        }
    }
    LogLine("CDNResourceConfigDataProcessor插入失败\t" + task.name);
    return nullptr;
}

void CCDNResourceDownloader::OnTaskDownloadComplete(const DownloadTaskResultInfo& result) {
    MarkTouched();
    Completion completion;
    {
        qv::MutexLock lock(&m_processorLock);
        completion = TakeResult(result);
    }
    if (completion.rejected) {
        FailFile(kRefusedResult);
        return;
    }
    if (completion.unreported > 0) OnBytesWritten(completion.unreported);
    if (!completion.processor) return;
    if (result.type == KindManifest || result.type == KindSignature) {
        CompleteManifestPart(result, completion);
    } else if (result.type == KindResource || result.type == KindLauncher) {
        CompleteFile(result, completion);
    }
}

CCDNResourceDownloader::Completion CCDNResourceDownloader::TakeResult(const DownloadTaskResultInfo& result) {
    Completion completion;
    if (m_rejected.erase(result.name) > 0) {
        completion.rejected = true;
        return completion;
    }
    if (auto unreported = m_unreportedBytes.find(result.name); unreported != m_unreportedBytes.end()) {
        completion.unreported = *unreported->second;
        m_unreportedBytes.erase(unreported);
    }
    auto found = m_processors.find(result.name);
    if (found == m_processors.end()) return completion;
    completion.processor.reset(found->second);
    m_processors.erase(found);
    completion.reported = m_reported.erase(result.name) > 0;
    const bool isSignature = result.type == KindSignature;
    if ((result.type == KindManifest || isSignature) && m_acceptance) {
        std::string body;
        if (result.result == 200)
            body = static_cast<CDNResourceConfigDataProcessor*>(completion.processor.get())->TakeRawData();
        if (m_acceptance->TakePart(isSignature, result.result, std::move(body)))
            completion.acceptance = std::move(m_acceptance);
    }
    return completion;
}

void CCDNResourceDownloader::CompleteManifestPart(const DownloadTaskResultInfo& result, Completion& completion) {
    if (result.type == KindManifest) AddToStatus(result.result);
    if (!completion.acceptance) return;
    ManifestIndex manifest;
    const CDNDownloadState state = completion.acceptance->Judge(manifest);
    // The accepted serials could not be read or recorded: named to the user
    // before the failure it causes.
    if (const ReleaseAcceptance::LocalFailure& local = completion.acceptance->GetLocalFailure(); local.error != 0) {
        {
            qv::MutexLock lock(&m_statusLock);
            m_fileError = true;
        }
        if (m_listener != nullptr) m_listener->OnFileError(local.error, local.path, local.reading);
    }
    if (m_listener != nullptr) m_listener->OnCdnManifestDownloaded(state, manifest);
}

void CCDNResourceDownloader::CompleteFile(const DownloadTaskResultInfo& result, Completion& completion) {
    auto* file = dynamic_cast<CDNResourceDataProcessor*>(completion.processor.get());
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
            qv::MutexLock lock(&m_statusLock);
            m_serverFailure = true;
        }
        FailFile(result.result);
        return;
    }
    if (result.type == KindLauncher) {
        std::string data;
        const bool packed = completion.processor->GetTextData(data) && AppendToLauncherPackage(result.name, data);
        dropUnpacked();
        if (!packed) {
            LogLine("Launcher文件写入更新包失败\t" + result.name);
            FailFile(kPackageWriteFailedResult);
            return;
        }
    }
    AddToStatus(result.result);
    // A resource file reported when it was installed is not reported again;
    // the segment's result still counts for the batch.
    if (!completion.reported && m_listener != nullptr) m_listener->OnFileDownloaded(result, CDNDownloadSucceeded);
}

void CCDNResourceDownloader::FailFile(int result) {
    AddToStatus(result);
    StopAll();
}

void CCDNResourceDownloader::OnFileError(int error, const std::string& key) {
    // Keys may separate folders with '\\'; the user is shown the real path.
    const std::string path = NativePath(key);
    LogLine("写入文件失败\t" + path + "\t" + std::strerror(error));
    // A read-only disk, a missing permission or a file where a folder must be
    // stay so however often the download is repeated: the batch ends now
    // instead of after every attempt. A full disk may get space back, so it
    // keeps the attempts.
    const bool lasting = error == EROFS || error == EACCES || error == EPERM || error == ENOTDIR;
    {
        qv::MutexLock lock(&m_statusLock);
        m_fileError = true;
        if (lasting) m_status |= kPackageWriteFailedResult;
    }
    if (lasting) StopAll();
    if (m_listener != nullptr) m_listener->OnFileError(error, path, false);
}

void CCDNResourceDownloader::OnFileCompleted(const DownloadTaskInfo& task) {
    {
        qv::MutexLock lock(&m_processorLock);
        m_reported.insert(task.name);
    }
    if (m_listener != nullptr) m_listener->OnFileDownloaded(task, CDNDownloadSucceeded);
}

void CCDNResourceDownloader::OnAllTasksFinished() {
    int kind = 0;
    int32_t status = 0;
    {
        qv::MutexLock lock(&m_statusLock);
        // The previous batch's last worker leaving while the segments of a
        // batch just added still wait for their workers: that batch has not
        // begun, and its own last worker will end it.
        if (!m_batchTouched) return;
        kind = m_kind;
        status = m_status;
    }
    if (kind == KindManifest) return;
    const CDNDownloadState state = status == 200 ? CDNDownloadSucceeded : CDNDownloadStatusFailed;
    // Every file arrived: no temporaries are left to look after.
    if (state == CDNDownloadSucceeded) KeptDownloadsOf(kind).Clear();
    if (state != CDNDownloadSucceeded && kind == KindLauncher) DeleteLauncherPackage();
    if (m_listener != nullptr) m_listener->OnDownloadFinished(state, kind, status);
}

void CCDNResourceDownloader::OnBytesWritten(int64_t count) {
    if (m_progress.AddWritten(count)) ReportProgress();
}

void CCDNResourceDownloader::OnBytesKept(int64_t count) {
    if (m_progress.TakeKept(count)) ReportProgress();
}

void CCDNResourceDownloader::ReportProgress() {
    if (m_listener == nullptr) return;
    m_progress.Deliver(
        [this](int64_t written, int64_t expected) { m_listener->OnDownloadProgress(written, expected); });
}
