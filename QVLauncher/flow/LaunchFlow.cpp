#include "QVLauncher/flow/LaunchFlow.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "QVLauncher/download/QVNoticeRequest.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/SystemNames.h"

namespace {

constexpr int kProgressBarPeriodMs = 50;
constexpr int kGameWatchPeriodMs = 500;
constexpr int kStartGameDelayMs = 30;
constexpr int kLauncherUpdatedPeriodMs = 1000;
constexpr int kSpeedPeriodMs = 1000;
constexpr uint64_t kDiskReserveThreshold = 0xA00000;  // 10 MiB

const char* const kRetry = "重试";
const char* const kQuit = "退出";

std::string NoticeFailureMessage(RequestNoticeResult result) {
    switch (static_cast<int>(result)) {
        case 2: return "无法完成游戏资源更新，未配置更新地址!";
        case 3: return "无法完成游戏资源更新，解析失败!";
        case 4: return "无法完成游戏资源更新，请求失败!";
        default: return std::string();
    }
}

}  // namespace

// ---- Worker side ---------------------------------------------------------------

void CLaunchFlow::PostGate::Post(int state, const ResourceManagerProgressInfoBase* record) {
    std::lock_guard<std::mutex> guard(lock);
    if (host == nullptr || !host->CanPostProgress()) return;
    ResourceManagerProgressInfoBase* copy = record != nullptr ? record->Clone() : nullptr;
    host->PostProgressMessage(state, copy);
}

void CLaunchFlow::PostGate::PostNotice(const std::string& cdnUrlRoot, RequestNoticeResult result) {
    std::lock_guard<std::mutex> guard(lock);
    if (host == nullptr || !host->CanPostProgress()) return;
    auto* record = new (std::nothrow) LauncherNoticeUpgradeInfo(cdnUrlRoot, result);
    host->PostProgressMessage(static_cast<int>(ResourceManagerProgressState::NoticeResultReady), record);
}

void CLaunchFlow::DetachHost() {
    std::lock_guard<std::mutex> guard(m_gate->lock);
    m_gate->host = nullptr;
}

// ---- UI thread -----------------------------------------------------------------

CLaunchFlow::CLaunchFlow(ILaunchFlowHost& host, ILaunchFlowServices& services)
    : m_host(host), m_services(services), m_gate(std::make_shared<PostGate>()) {
    m_gate->host = &host;
}

CLaunchFlow::~CLaunchFlow() { DetachHost(); }

std::string CLaunchFlow::GetLauncherFolder() { return m_services.GetGameRoot(); }

std::string CLaunchFlow::GetGameFolder() { return m_services.GetGameRoot(); }

void CLaunchFlow::EndProcess(FlowEndReason reason) { m_host.Terminate(reason); }

void CLaunchFlow::Init() {
    // Failed attempts reach the host as they happen, while the engine retries.
    std::shared_ptr<PostGate> gate = m_gate;
    m_services.SetAttemptFailureCallback([gate](const HttpAttemptFailure& failure) {
        const AttemptFailedInfo info(failure.url, failure.reason, failure.status, failure.attempt, failure.attempts);
        gate->Post(static_cast<int>(ResourceManagerProgressState::AttemptFailed), &info);
    });
    m_progress = 0.0f;
    m_host.SetProgressValue(0.0f);
    m_host.SetStatusText("游戏初始化中...");
    m_bShowSpeed = false;
    m_host.SetTimer(TIMER_PROGRESS_BAR, kProgressBarPeriodMs);
    m_host.SetTimer(TIMER_SPEED, kSpeedPeriodMs);
    InitStatusTemplates(m_statusTemplates);
    StartGameWatch();
    m_host.SetTipText(PickRandomTip(m_tips));
}

void CLaunchFlow::StartGameWatch() {
    // A player who starts the launcher with no game running should not wait
    // half a second for the first look; the timer is for waiting on a game.
    m_host.SetTimer(TIMER_GAME_WATCH, kGameWatchPeriodMs);
    OnGameWatchTick();
}

void CLaunchFlow::OnTimer(int id) {
    switch (id) {
        case TIMER_PROGRESS_BAR:
            m_host.SetProgressValue(m_progress);
            break;
        case TIMER_GAME_WATCH:
            OnGameWatchTick();
            break;
        case TIMER_START_GAME:
            m_host.KillTimer(TIMER_START_GAME);
            m_host.StartGame();
            break;
        case TIMER_LAUNCHER_UPDATED:
            m_host.KillTimer(TIMER_LAUNCHER_UPDATED);
            // The updater replaces the launcher's files once this process has
            // ended, then starts the launcher again; without it the window
            // keeps its last status.
            if (m_services.StartLauncherUpdater(GetLauncherFolder()))
                EndProcess(FlowEndReason::LauncherUpdated);
            else
                m_host.OnFlowEvent(FlowUpdaterNotStarted{});
            break;
        case TIMER_SPEED:
            OnSpeedTick();
            break;
        case TIMER_EXIT:
            m_host.KillTimer(TIMER_EXIT);
            EndProcess(FlowEndReason::GameStarted);
            break;
        default:
            break;
    }
}

void CLaunchFlow::OnGameWatchTick() {
    const std::string gameExePath = GetGameFolder() + kGameExecutableName;
    if (m_services.IsProcessRunning(gameExePath)) {
        m_host.SetStatusText("等待游戏结束...");
        return;
    }
    m_host.KillTimer(TIMER_GAME_WATCH);
    if (!m_bStartPending) return;
    m_bStartPending = 0;
    std::shared_ptr<PostGate> gate = m_gate;
    m_services.SetNoticeResultCallback([gate](std::string cdnUrlRoot, RequestNoticeResult result) {
        gate->PostNotice(cdnUrlRoot, result);
    });
    RequestUpdateAddress();
}

void CLaunchFlow::OnSpeedTick() {
    m_pStatusTemplate = SelectStatusTemplate(m_statusTemplates, m_pStatusTemplate, m_statusStage, m_progress);
    if (!m_bShowSpeed || m_pStatusTemplate == nullptr) return;
    FlowProgress progress;
    progress.statusLine = SpeedTick(*m_pStatusTemplate, m_sizeText, m_downloaded, m_total, m_lastDownloaded,
                                    m_speedSamples, m_speedIndex);
    progress.done = m_downloaded;
    progress.total = m_total;
    progress.bytesPerSecond = AverageSpeed(m_speedSamples);
    if (progress.bytesPerSecond > 0 && m_total > 0 && m_total >= m_downloaded)
        progress.secondsLeft = (m_total - m_downloaded) / progress.bytesPerSecond;
    m_host.ShowProgress(progress);
}

void CLaunchFlow::RequestUpdateAddress() {
    std::string deviceId;
    m_services.GetDeviceId(deviceId);
    FileVersion version;
    m_services.GetFileVersion(m_services.GetModulePath(), version);
    char versionText[64];
    std::snprintf(versionText, sizeof versionText, "%d.%d.%d.%d", version.major, version.minor, version.build,
                  version.revision);

    auto params = std::make_unique<NoticeRequestParams>();
    params->m_deviceId = deviceId;
    params->m_language = "Chinese";
    params->m_packageName = "com.velmo.vmrx.pc.zelk";
    params->m_launcherVersion = versionText;
    params->m_productCode = "100001";

    m_progress = 0.0f;
    m_host.SetStatusText("获取游戏更新地址...");
    m_services.StartNoticeRequest(std::move(params));
}

void CLaunchFlow::HandleNoticeResult(const std::string& cdnUrlRoot, RequestNoticeResult result) {
    m_progress = 1.0f;
    if (result == RequestNoticeResult::NoticeSucceeded) {
        m_lastDownloaded = m_downloaded = m_total = 0;
        m_bShowSpeed = false;
        if (m_speedSamples.size() > 5) {
            for (int i = 0; i < kSpeedSampleCount; ++i) m_speedSamples[i] = 0;
        } else {
            m_speedSamples.insert(m_speedSamples.end(), kSpeedSampleCount, 0);
        }
        std::shared_ptr<PostGate> gate = m_gate;
        m_services.SetProgressCallback(
            [gate](ResourceManagerProgressState state, const ResourceManagerProgressInfoBase* record) {
                gate->Post(static_cast<int>(state), record);
            });
        m_services.StartResourceManager(GetLauncherFolder(), GetGameFolder(), cdnUrlRoot);
        return;
    }

    const std::string message = NoticeFailureMessage(result);
    m_host.SetStatusText(message);
    if (m_host.ShowMessageBox(FlowQuestion::RetryNotice, message, 1, kRetry, kQuit, false) == 1) {
        RequestUpdateAddress();
        return;
    }
    EndProcess(FlowEndReason::NoticeFailed);
}

struct CLaunchFlow::ProgressRow {
    ResourceManagerProgressState state;
    const char* status;  // the status line, with the bar at `bar`; nullptr: both stay
    float bar;
    void (CLaunchFlow::*then)(const ProgressRow&, ResourceManagerProgressInfoBase*);
};

int CLaunchFlow::OnResourceProgressMessage(int state, ResourceManagerProgressInfoBase* rawRecord) {
    // The record belongs to this message whatever happens below.
    std::unique_ptr<ResourceManagerProgressInfoBase> record(rawRecord);
    using S = ResourceManagerProgressState;
    const S s = static_cast<S>(state);

    if (s == S::AttemptFailed) {
        // A fact for the host; the run's state and status stay as they are.
        if (auto* info = dynamic_cast<AttemptFailedInfo*>(record.get()))
            m_host.OnFlowEvent(FlowAttemptFailed{info->url, info->reason, info->status, info->attempt, info->attempts});
        return 0;
    }
    if (s == S::FileErrorOccurred) {
        if (auto* info = dynamic_cast<FileErrorInfo*>(record.get()))
            m_host.OnFlowEvent(FlowFileError{info->path, std::strerror(info->errorNumber), info->errorNumber});
        return 0;
    }

    m_bShowSpeed = s == S::ResourceUpdateStart || s == S::LauncherUpdateStart || s == S::UpdateProgress;

    // A failure the next CDN may not have is taken there before the user
    // hears of it. The switch runs here, on the UI thread, where no lock of
    // the download engine is held.
    const bool failed = s == S::CdnCheckConnectFailed || s == S::CdnCheckContentFailed ||
                        s == S::CdnCheckParseFailed || s == S::ResourceUpdateFailed || s == S::LauncherUpdateFailed;
    if (failed && SwitchToNextCdn()) return 0;

    const ProgressRow* row = FindProgressRow(s);
    if (row == nullptr) return 0;
    if (row->status != nullptr) {
        m_host.SetStatusText(row->status);
        m_progress = row->bar;
    }
    if (row->then != nullptr) (this->*row->then)(*row, record.get());
    return 0;
}

const CLaunchFlow::ProgressRow* CLaunchFlow::FindProgressRow(ResourceManagerProgressState state) {
    using S = ResourceManagerProgressState;
    using F = CLaunchFlow;
    static const ProgressRow kRows[] = {
        {S::LocalResourceInitStart, "开始校验本地资源...", 0.0f, &F::ResetStatusStage},
        {S::LocalResourceInitDone, "校验本地资源完成...", 1.0f, nullptr},
        {S::CdnCheckStart, "开始比对服务器资源...", 0.0f, nullptr},
        {S::CdnCheckDone, "比对服务器资源完成...", 1.0f, nullptr},
        {S::DownloadTotalSize, nullptr, 0.0f, &F::CheckDiskSpaceForDownload},
        {S::CdnCheckConnectFailed, "比对服务器资源失败!", 1.0f, &F::AskToRetry},
        {S::CdnCheckContentFailed, "获取服务器资源失败!", 1.0f, &F::AskToRetry},
        {S::CdnCheckParseFailed, "解压服务器资源失败!", 1.0f, &F::AskToRetry},
        {S::ResourceUpdateStart, "正在为指挥官调配游戏资源...", 0.0f, nullptr},
        {S::ResourceUpdateFailed, nullptr, 1.0f, &F::ReportUpdateFailure},
        {S::LauncherUpdateStart, "加载Launcher资源中,请耐心等待...", 0.0f, nullptr},
        {S::LauncherUpdateFailed, "加载Launcher资源失败!", 1.0f, &F::AskToRetry},
        {S::UpdateProgress, nullptr, 0.0f, &F::ShowDownloadProgress},
        {S::LauncherUpdateDone, "Launcher更新完成,正在重启Launcher...", 1.0f, &F::AnnounceLauncherUpdated},
        {S::ResourceUpdateDone, "资源更新完成,准备启动游戏.", 1.0f, &F::ScheduleGameStart},
        {S::NoticeResultReady, nullptr, 0.0f, &F::TakeNoticeResult},
    };
    for (const ProgressRow& row : kRows)
        if (row.state == state) return &row;
    return nullptr;
}

void CLaunchFlow::ResetStatusStage(const ProgressRow&, ResourceManagerProgressInfoBase*) { m_statusStage = 0; }

void CLaunchFlow::AskToRetry(const ProgressRow& row, ResourceManagerProgressInfoBase*) {
    ShowErrorBox(row.state, row.status);
}

void CLaunchFlow::CheckDiskSpaceForDownload(const ProgressRow&, ResourceManagerProgressInfoBase* record) {
    if (auto* info = dynamic_cast<RequestDownloadTotalSizeNoticeInfo*>(record))
        CheckDiskSpace(static_cast<uint64_t>(info->totalSize));
}

// The status line names the error code, which only the record knows.
void CLaunchFlow::ReportUpdateFailure(const ProgressRow& row, ResourceManagerProgressInfoBase* record) {
    int code = 999999;
    if (auto* info = dynamic_cast<ResourceManagerUpdateErrorInfo*>(record)) code = info->errorCode;
    char text[128];
    std::snprintf(text, sizeof text, "加载服务器资源失败_Code:%d", code);
    m_host.SetStatusText(text);
    m_progress = row.bar;
    ShowErrorBox(row.state, text);
}

void CLaunchFlow::ShowDownloadProgress(const ProgressRow&, ResourceManagerProgressInfoBase* record) {
    auto* info = dynamic_cast<ResourceManagerUpdateProgressInfo*>(record);
    if (info == nullptr) return;
    // A report without a known total shows an empty bar.
    m_progress = info->totalSize != 0 ? static_cast<float>(static_cast<double>(info->downloadedSize) /
                                                           static_cast<double>(info->totalSize))
                                      : 0.0f;
    m_downloaded = info->downloadedSize;
    m_total = info->totalSize;
    m_sizeText = FormatSizeText(info->downloadedSize, info->totalSize);
}

void CLaunchFlow::AnnounceLauncherUpdated(const ProgressRow&, ResourceManagerProgressInfoBase*) {
    m_host.ShowMessageBox(FlowQuestion::LauncherUpdated, "Launcher更新完成,准备重启Launcher!", 0, std::string(),
                          std::string(), false);
    m_host.SetTimer(TIMER_LAUNCHER_UPDATED, kLauncherUpdatedPeriodMs);
}

void CLaunchFlow::ScheduleGameStart(const ProgressRow&, ResourceManagerProgressInfoBase*) {
    m_host.SetTimer(TIMER_START_GAME, kStartGameDelayMs);
}

void CLaunchFlow::TakeNoticeResult(const ProgressRow&, ResourceManagerProgressInfoBase* record) {
    if (auto* info = dynamic_cast<LauncherNoticeUpgradeInfo*>(record)) HandleNoticeResult(info->cdnUrlRoot, info->result);
}

bool CLaunchFlow::SwitchToNextCdn() {
    std::string from, to;
    if (!m_services.SwitchToNextCdn(from, to)) return false;
    m_host.OnFlowEvent(FlowCdnSwitched{UrlForLog(from), UrlForLog(to)});
    return true;
}

void CLaunchFlow::ShowErrorBox(ResourceManagerProgressState state, const std::string& message) {
    using S = ResourceManagerProgressState;
    const bool cdnCheck = state == S::CdnCheckConnectFailed || state == S::CdnCheckContentFailed ||
                          state == S::CdnCheckParseFailed;
    const FlowQuestion question = cdnCheck ? FlowQuestion::RetryCdnCheck : FlowQuestion::RetryDownload;
    if (m_host.ShowMessageBox(question, message, 1, kRetry, kQuit, false) == 1) {
        RequestUpdateAddress();
        return;
    }
    if (state == S::ResourceUpdateFailed) {
        const std::string manifest = GetGameFolder() + kResourceManifestFileName;
        if (m_services.FileExists(manifest) &&
            m_host.ShowMessageBox(FlowQuestion::DeleteCacheAndRetry, "删除本地缓存资源后重试", 1, "确定", kQuit,
                                  false) == 1)
            m_services.DeleteFile(manifest);
    }
    EndProcess(cdnCheck ? FlowEndReason::CdnCheckFailed : FlowEndReason::DownloadFailed);
}

bool CLaunchFlow::CheckDiskSpace(uint64_t needSize) {
    if (needSize > kDiskReserveThreshold)
        needSize = static_cast<uint64_t>(static_cast<double>(needSize) * 0.9);

    const std::string root = GetGameFolder();
    std::string diskRoot;
    // Without a mount table entry the folder itself is queried and named, so
    // the run never stalls silently waiting for a download that never starts.
    if (!m_services.GetDriveRootOf(root, diskRoot)) diskRoot = root;

    for (;;) {
        uint64_t freeBytes = 0;
        if (!m_services.GetFreeDiskSpace(diskRoot, freeBytes)) {
            m_host.ShowMessageBox(FlowQuestion::DiskQueryFailed, "无法完成下载，没有成功获取磁盘大小!", 0,
                                  std::string(), std::string(), false);
            EndProcess(FlowEndReason::DiskSpace);
            return false;
        }
        if (freeBytes >= needSize) break;
        const std::string content =
            FillTemplate("%s磁盘空间不足，无法完成此次更新，请确保释放出%s空间后继续",
                         {diskRoot, FormatSize(static_cast<uint64_t>(needSize - freeBytes))});
        if (m_host.ShowMessageBox(FlowQuestion::DiskSpace, content, 1, std::string(), std::string(), false) != 1) {
            EndProcess(FlowEndReason::DiskSpace);
            return false;
        }
    }

    while (!m_services.IsDownloaderIdle()) m_host.WaitStep();
    m_services.StartDownload();
    return true;
}

// ---- Game launch -----------------------------------------------------------------

std::string CLaunchFlow::BuildEntrance() { return BackslashesToSlashes(m_services.GetModulePath()); }

std::string CLaunchFlow::BuildLoginText(std::map<std::string, std::string>& loginData) {
    return FillTemplate("auth_key=%s,uid=%s,extraInfo=%s",
                        {loginData["auth_key"], loginData["uid"], loginData["extraInfo"]});
}

void CLaunchFlow::StartGame() {
    std::string deviceId;
    m_services.GetDeviceId(deviceId);
    const std::string md5Hash = m_services.GetResourceHash();
    const std::string arguments =
        FillTemplate("ENTRANCE=%s DEVICE_ID=%s RESOURCE_HASH=%s", {BuildEntrance(), deviceId, md5Hash});
    LaunchGame(arguments, 0);
}

void CLaunchFlow::StartGameWithLogin(std::map<std::string, std::string>& loginData) {
    std::string deviceId;
    m_services.GetDeviceId(deviceId);
    const std::string md5Hash = m_services.GetResourceHash();
    const std::string entrance = BuildEntrance();

    std::string utf8;
    AnsiToUtf8(BuildLoginText(loginData), utf8);
    const std::string loginBase64 =
        Base64Encode(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
    m_host.SetClipboardText(loginBase64);

    const std::string arguments = FillTemplate("ENTRANCE=%s DEVICE_ID=%s RESOURCE_HASH=%s LOGIN_DATA=%s",
                                               {entrance, deviceId, md5Hash, loginBase64});
    LaunchGame(arguments, 0);
}

void CLaunchFlow::LaunchGame(const std::string& arguments, int delayMs) {
    const std::string root = GetGameFolder();
    const std::string gameExePath = root + kGameExecutableName;
    int error = 0;
    if (m_services.StartGameProcess(gameExePath, root, arguments, error)) {
        m_host.SetConfirmClose(false);
        if (delayMs != 0) {
            m_host.SetTimer(TIMER_EXIT, delayMs);
            return;
        }
        EndProcess(FlowEndReason::GameStarted);
        return;
    }
    char message[128];
    std::snprintf(message, sizeof message, "启动失败，错误代码:%d", error);
    m_host.ShowMessageBox(FlowQuestion::GameStartFailed, message, 0, std::string(), std::string(), false);
    EndProcess(FlowEndReason::GameStartFailed);
}
