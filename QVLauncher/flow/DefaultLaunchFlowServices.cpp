/*
 * Implements the flow's services mostly by passing each call to a free function of the same name,
 * and owns the download side. The constructor makes the notice request at once. The downloader and
 * the resource manager are built on first use, and the resource manager is built over the
 * downloader. All three engine objects report failed HTTP attempts through one shared
 * AttemptRelay, whose callback the flow may replace at any time. ApplyCommandLine has to run
 * before the first ResourceManager or Downloader call, because the rate cap is read only when the
 * downloader is built.
 */
#include "QVLauncher/flow/DefaultLaunchFlowServices.h"

#include <sys/stat.h>

#include <cerrno>

#include "BuildConfig.h"
#include "QVLauncher/cdn/CDNResourceDownloader.h"
#include "QVLauncher/download/BandwidthLimiter.h"
#include "QVLauncher/download/EngineContext.h"
#include "QVLauncher/download/QVNoticeRequest.h"
#include "QVLauncher/flow/CommandLine.h"
#include "QVLauncher/flow/LauncherRestart.h"
#include "QVLauncher/flow/ProcessQuery.h"
#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/resources/ResourceManager.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/Mutex.h"

namespace {

// The keys whose signature a release must carry: the build's
// (QV_RELEASE_PUBLIC_KEYS), or those one executable is built with on its own
// (the tests' keyed launcher).
#ifdef QV_EXECUTABLE_RELEASE_PUBLIC_KEYS
constexpr const char* kReleasePublicKeys = QV_EXECUTABLE_RELEASE_PUBLIC_KEYS;
#else
constexpr const char* kReleasePublicKeys = QV_RELEASE_PUBLIC_KEYS;
#endif

}  // namespace

// The existence check comes first, so a missing executable reports ENOENT no matter what
// StartDetachedProgram would have set. `error` may be null. Both paths are converted with
// NativePath before the start.
bool StartProcess(const std::string& exePath, const std::string& workingFolder,
                  const std::string& arguments, int* error) {
    if (!::FileExists(exePath)) {
        if (error != nullptr) *error = ENOENT;
        return false;
    }
    return StartDetachedProgram(NativePath(exePath), NativePath(workingFolder), arguments, error);
}

// Works on permission bits only: masking with 07777 drops the file-type bits from both the
// comparison and the chmod. For example, 0644 becomes 0755 and 0600 becomes 0700, while 0755 is
// left alone and returns true without a chmod. It returns false when stat fails or the path is not
// a regular file.
bool MakeProgramExecutable(const std::string& path) {
    const std::string native = NativePath(path);
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    mode_t mode = st.st_mode & 07777;
    if (mode & S_IRUSR) mode |= S_IXUSR;
    if (mode & S_IRGRP) mode |= S_IXGRP;
    if (mode & S_IROTH) mode |= S_IXOTH;
    if (mode == (st.st_mode & 07777)) return true;
    return ::chmod(native.c_str(), mode) == 0;
}

namespace {

std::string NoticeAddress(const std::string& host, int port) { return "http://" + host + ":" + std::to_string(port); }

}  // namespace

// Holds the callback under its own mutex, so Set on the UI thread and Report on worker threads can
// overlap.
class CDefaultLaunchFlowServices::AttemptRelay {
public:
    void Set(std::function<void(const HttpAttemptFailure&)> callback) EXCLUDES(m_mutex) {
        qv::MutexLock lock(&m_mutex);
        m_callback = std::move(callback);
    }
    // On a worker thread; the callback is copied so it may be replaced meanwhile.
    void Report(const HttpAttemptFailure& failure) EXCLUDES(m_mutex) {
        std::function<void(const HttpAttemptFailure&)> callback;
        {
            qv::MutexLock lock(&m_mutex);
            callback = m_callback;
        }
        // The callback runs after the lock is released, so a slow callback never holds up Set.
        // After Set(nullptr) the failure is dropped.
        if (callback) callback(failure);
    }
    // The engine's observer: it keeps the relay alive as long as the engine.
    static HttpAttemptObserver ObserverOf(const std::shared_ptr<AttemptRelay>& relay) {
        // The lambda keeps its own shared_ptr copy, so the relay outlives the services for as long
        // as any engine holds the observer.
        return [relay](const HttpAttemptFailure& failure) { relay->Report(failure); };
    }

private:
    qv::Mutex m_mutex;
    std::function<void(const HttpAttemptFailure&)> m_callback GUARDED_BY(m_mutex);
};

// The notice request gets the relay's observer but no limiter, so LIMIT_RATE never caps it.
CDefaultLaunchFlowServices::CDefaultLaunchFlowServices()
    : m_attempts(std::make_shared<AttemptRelay>()),
      m_noticeAddress(NoticeAddress(QV_NOTICE_SERVER_HOST, QV_NOTICE_SERVER_PORT)) {
    EngineContext context;
    context.attemptObserver = AttemptRelay::ObserverOf(m_attempts);
    m_noticeRequest = std::make_unique<QVNoticeRequest>(context);
}

CDefaultLaunchFlowServices::~CDefaultLaunchFlowServices() {
    // The engine outlives the services: what it reports from now on goes nowhere.
    m_attempts->Set(nullptr);
    // Stop, then Wait, so the request has finished before m_noticeRequest is freed along with the
    // services.
    m_noticeRequest->Stop();
    m_noticeRequest->Wait();
}

CCDNResourceDownloader& CDefaultLaunchFlowServices::Downloader() {
    // m_rateLimit is read only here, on the first call. A cap applied after that has no effect.
    // With a cap of 0 no limiter is attached.
    if (m_downloader == nullptr) {
        EngineContext context;
        if (m_rateLimit > 0) context.limiter = std::make_shared<BandwidthLimiter>(m_rateLimit);
        context.attemptObserver = AttemptRelay::ObserverOf(m_attempts);
        // Never destroyed: download workers may still call into it while the process ends.
        m_downloader = new CCDNResourceDownloader(context);
    }
    return *m_downloader;
}

CResourceManager& CDefaultLaunchFlowServices::ResourceManager() {
    // The first call also builds the downloader through Downloader().
    if (m_resourceManager == nullptr) m_resourceManager = new CResourceManager(Downloader());
    return *m_resourceManager;
}

// A missing parameter gives 0. A text ParseRate rejects, or a rate above INT64_MAX, gives -1,
// because the cast would otherwise make it negative.
int64_t CDefaultLaunchFlowServices::RateLimitFromCommandLine() {
    std::string text;
    if (!GetCommandLineParam("LIMIT_RATE", text)) return 0;
    uint64_t rate = 0;
    if (!BandwidthLimiter::ParseRate(text, rate) || rate > static_cast<uint64_t>(INT64_MAX)) return -1;
    return static_cast<int64_t>(rate);
}

void CDefaultLaunchFlowServices::ApplyCommandLine() {
    const int64_t rate = RateLimitFromCommandLine();
    // On -1, m_rateLimit keeps its previous value.
    if (rate < 0) {
        LogLine(LogLevel::Warning, "LIMIT_RATE is not a rate; the download is not capped");
    } else if (rate > 0) {
        LogLine("download capped at " + std::to_string(rate) + " bytes per second");
        m_rateLimit = static_cast<uint64_t>(rate);
    }
    std::string server;
    // With no NOTICE_SERVER, or one ParseServer rejects, both the built-in server and the address
    // stay as they were, and nothing is logged.
    if (!GetCommandLineParam("NOTICE_SERVER", server)) return;
    std::string host;
    int port = 0;
    if (!QVNoticeRequest::ParseServer(server, host, port)) return;
    m_noticeRequest->SetServer(host, port);
    // The address is updated together with the server, so GetNoticeServerAddress names the server
    // the requests actually go to.
    m_noticeAddress = NoticeAddress(host, port);
}

bool CDefaultLaunchFlowServices::IsProcessRunning(const std::string& imagePath) {
    return ::IsProcessRunning(imagePath);
}

std::string CDefaultLaunchFlowServices::GetGameRoot() { return ::GetGameRoot(); }

void CDefaultLaunchFlowServices::SetNoticeResultCallback(NoticeResultCallback callback) {
    m_noticeRequest->SetResultCallback(std::move(callback));
}

void CDefaultLaunchFlowServices::SetAttemptFailureCallback(std::function<void(const HttpAttemptFailure&)> callback) {
    m_attempts->Set(std::move(callback));
}

void CDefaultLaunchFlowServices::StartNoticeRequest(std::unique_ptr<NoticeRequestParams> params) {
    // Ownership of the parameters passes to Start as a raw pointer.
    m_noticeRequest->Start(params.release());
}

void CDefaultLaunchFlowServices::SetProgressCallback(ResourceManagerProgressCallback callback) {
    ResourceManager().SetProgressCallback(std::move(callback));
}

void CDefaultLaunchFlowServices::StartResourceManager(const std::string& launcherFolder,
                                                      const std::string& gameFolder,
                                                      const std::string& cdnUrlRoot) {
    ReleaseTrust trust;
    std::string why;
    if (!ParsePublicKeyList(kReleasePublicKeys, trust.publicKeys, why)) {
        // The build checks the keys; a list that still does not read must not
        // quietly turn the checks off.
        LogLine(LogLevel::Error, "the release public keys are not valid: " + why);
        trust.publicKeys.assign(1, std::string(kPublicKeyBytes, '\0'));
    }
    // The accepted-releases file is kept under the launcher's data root.
    trust.acceptedReleasesPath = GetLauncherDataRoot() + kAcceptedReleasesFileName;
    ResourceManager().SetReleaseTrust(trust);
    // "--verify": hash every installed file and repair what differs.
    ResourceManager().SetContentVerification(HasCommandLineSwitch("--verify"));
    // The notice answer may list further CDNs after the one the flow got.
    std::vector<std::string> cdns = m_noticeRequest->GetAddresses();
    // The notice list is kept only when it starts with the flow's CDN. For example, [A, B] with
    // cdnUrlRoot A stays [A, B]. With cdnUrlRoot C, or with an empty list, it becomes [C].
    if (cdns.empty() || cdns.front() != cdnUrlRoot) cdns.assign(1, cdnUrlRoot);
    ResourceManager().Start(launcherFolder, gameFolder, cdns);
}

void CDefaultLaunchFlowServices::StartDownload() { ResourceManager().StartDownload(); }

void CDefaultLaunchFlowServices::StopDownloads() { ResourceManager().Stop(); }

bool CDefaultLaunchFlowServices::SwitchToNextCdn(std::string& from, std::string& to) {
    return ResourceManager().SwitchToNextCdn(&from, &to);
}

std::string CDefaultLaunchFlowServices::GetResourceHash() { return ResourceManager().GetResourceHash(); }

// Builds the downloader if no earlier call has.
bool CDefaultLaunchFlowServices::IsDownloaderIdle() { return Downloader().IsIdle(); }

bool CDefaultLaunchFlowServices::GetDriveRootOf(const std::string& folder, std::string& root) {
    return ::GetDriveRootOf(folder, root);
}

bool CDefaultLaunchFlowServices::GetFreeDiskSpace(const std::string& root, uint64_t& freeBytes) {
    // GetDiskSpace also fills the total size, which is not needed here and is discarded.
    uint64_t total = 0;
    return ::GetDiskSpace(root, total, freeBytes);
}

bool CDefaultLaunchFlowServices::StartGameProcess(const std::string& exePath, const std::string& workingFolder,
                                                  const std::string& arguments, int& error) {
    // The permission change is attempted on every start and its result is not checked. Only
    // StartProcess decides the return value and `error`.
    MakeProgramExecutable(exePath);
    return StartProcess(exePath, workingFolder, arguments, &error);
}

void CDefaultLaunchFlowServices::GetDeviceId(std::string& deviceId) { ::GetDeviceId(deviceId); }

std::string CDefaultLaunchFlowServices::GetModulePath() { return ::GetModulePath(); }

bool CDefaultLaunchFlowServices::GetFileVersion(const std::string& path, FileVersion& version) {
    return ::GetFileVersion(path, version);
}

bool CDefaultLaunchFlowServices::FileExists(const std::string& path) { return ::FileExists(path); }

void CDefaultLaunchFlowServices::DeleteFile(const std::string& path) { DeleteFileIfExists(path); }

bool CDefaultLaunchFlowServices::StartLauncherUpdater(const std::string& launcherFolder) {
    return ::StartLauncherUpdater(launcherFolder);
}
