/*
 * Runs the launcher's update and start sequence on the host's UI thread. It waits until no game
 * process runs, asks the notice server for a CDN, runs the resource manager, checks disk space and
 * downloads, then starts the game or the launcher's updater. Engine callbacks on worker threads
 * only post records through a shared PostGate. The host hands each record back to
 * OnResourceProgressMessage, which looks its state up in a table of rows that set step, status and
 * bar and call a handler. Failures gather per step in m_failure, questions go through Ask, and
 * EndProcess ends the run once.
 */
#include "QVLauncher/flow/LaunchFlow.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "QVLauncher/download/QVNoticeRequest.h"
#include "QVLauncher/flow/FlowLog.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/SystemNames.h"

namespace {

// The bar is redrawn from m_progress on this period; the handlers only set m_progress.
constexpr int kProgressBarPeriodMs = 50;
constexpr int kGameWatchPeriodMs = 500;
constexpr int kStartGameDelayMs = 30;
constexpr int kLauncherUpdatedPeriodMs = 1000;
constexpr int kSpeedPeriodMs = 1000;
// Above this size only 90% of the reported need is checked, see CheckDiskSpace.
constexpr uint64_t kDiskReserveThreshold = 0xA00000;  // 10 MiB
// A failed attempt's status line stands through the pause before the next
// attempt (5 s) instead of giving way to the next speed line.
constexpr int kRetryHoldTicks = 5;

// Results 2, 3 and 4 map to the notice failure texts. Any other value gives None, which renders as
// an empty line.
FlowText NoticeFailureText(RequestNoticeResult result) {
    switch (static_cast<int>(result)) {
        case 2: return FlowText::NoticeNoAddress;
        case 3: return FlowText::NoticeParseFailed;
        case 4: return FlowText::NoticeRequestFailed;
        default: return FlowText::None;
    }
}

// A question after a failure: "重试" / "退出".
FlowPrompt RetryPrompt(FlowQuestion question, const FlowMessage& text, const FlowFailure& failure) {
    FlowPrompt prompt;
    prompt.question = question;
    prompt.text = text;
    prompt.box = FlowBox::TwoButtons;
    prompt.button1 = FlowText::Retry;
    prompt.button2 = FlowText::Quit;
    prompt.failure = failure;
    return prompt;
}

// A notice: one button with the box's default caption.
FlowPrompt Notice(FlowQuestion question, const FlowMessage& text, const FlowFailure& failure = FlowFailure()) {
    FlowPrompt prompt;
    prompt.question = question;
    prompt.text = text;
    prompt.box = FlowBox::OneButton;
    prompt.failure = failure;
    return prompt;
}

// A file error that waiting cannot mend: anything but a full disk or quota.
bool IsLastingFileError(int errorNumber) { return errorNumber != ENOSPC && errorNumber != EDQUOT; }

}  // namespace

// ---- Worker side ---------------------------------------------------------------

void CLaunchFlow::PostGate::Post(int state, const ResourceManagerProgressInfoBase* record) {
    // The lock covers both the check and the post, so DetachHost cannot clear the host between
    // them.
    std::lock_guard<std::mutex> guard(lock);
    if (host == nullptr || !host->CanPostProgress()) return;
    // The caller keeps its own record (Init's callback passes a stack object). The copy travels
    // with the message to OnResourceProgressMessage, which takes ownership of it.
    ResourceManagerProgressInfoBase* copy = record != nullptr ? record->Clone() : nullptr;
    host->PostProgressMessage(state, copy);
}

void CLaunchFlow::PostGate::PostNotice(const std::string& cdnUrlRoot, RequestNoticeResult result) {
    std::lock_guard<std::mutex> guard(lock);
    if (host == nullptr || !host->CanPostProgress()) return;
    // Allocated here and owned by the message from then on, like Post's copies. It carries the
    // result over to the UI thread.
    auto* record = new (std::nothrow) LauncherNoticeUpgradeInfo(cdnUrlRoot, result);
    host->PostProgressMessage(static_cast<int>(ResourceManagerProgressState::NoticeResultReady), record);
}

// After this, posts from engine threads are dropped. The gate itself lives on in the callbacks
// that hold it.
void CLaunchFlow::DetachHost() {
    std::lock_guard<std::mutex> guard(m_gate->lock);
    m_gate->host = nullptr;
}

// ---- UI thread -----------------------------------------------------------------

CLaunchFlow::CLaunchFlow(ILaunchFlowHost& host, ILaunchFlowServices& services)
    : m_host(host), m_services(services), m_gate(std::make_shared<PostGate>()) {
    m_gate->host = &host;
}

// Detaching first keeps engine callbacks that still hold the gate from reaching a destroyed host.
CLaunchFlow::~CLaunchFlow() { DetachHost(); }

// The launcher and the game share one folder, the game root.
std::string CLaunchFlow::GetLauncherFolder() { return m_services.GetGameRoot(); }

std::string CLaunchFlow::GetGameFolder() { return m_services.GetGameRoot(); }

void CLaunchFlow::ShowStatus(const FlowMessage& status) { m_host.ShowStatus(status); }

FlowAnswer CLaunchFlow::Ask(FlowPrompt prompt) {
    // After the run has ended, no box is shown and nothing is logged; the caller sees Closed, as
    // if the user had closed the box.
    if (m_ended) return FlowAnswer::Closed;
    const FlowAnswer answer = m_host.ShowMessageBox(prompt);
    LogQuestion(prompt, answer);
    return answer;
}

void CLaunchFlow::EndProcess(FlowEnd end) {
    // Only the first end counts: it is logged and passed to the host. Later calls, such as a
    // signal arriving during a final question, do nothing.
    if (m_ended) return;
    m_ended = true;
    LogRunEnd(end);
    m_host.Terminate(end);
}

void CLaunchFlow::EndProcess(FlowEndReason reason, const FlowFailure& failure) {
    FlowEnd end;
    end.reason = reason;
    end.failure = failure;
    EndProcess(end);
}

void CLaunchFlow::Interrupt(int signal) {
    if (m_ended) return;
    LogLine(LogLevel::Warning, "stopping the downloads after a signal");
    // Downloads are stopped before the end is reported, and the step that was running goes into
    // the end.
    m_services.StopDownloads();
    FlowEnd end;
    end.reason = FlowEndReason::Interrupted;
    end.signal = signal;
    end.failure.step = m_step;
    EndProcess(end);
}

// ---- Steps and their failures ------------------------------------------------------

void CLaunchFlow::EnterStep(FlowStep step) {
    // Each step starts with an empty failure record, so attempts of an earlier step or an earlier
    // run never describe this one.
    m_step = step;
    m_failure = FlowFailure();
    m_failure.step = step;
}

void CLaunchFlow::NoteAttemptFailed(const FlowAttemptFailed& attempt) {
    // A file of this machine that failed is the cause; the server's
    // attempts meanwhile do not change that.
    if (!m_failure.fileError) {
        // attempts takes the number of the latest attempt, so the record counts the attempts made
        // so far.
        m_failure.address = attempt.url;
        m_failure.reason = attempt.reason;
        m_failure.attempts = attempt.attempt;
        m_failure.lasting = attempt.lasting;
    }
    ShowStatus(AttemptFailedStatus(m_step, attempt));
    // The attempt's line stays up for the next five speed ticks, one second each.
    m_retryHoldTicks = kRetryHoldTicks;
}

void CLaunchFlow::NoteFileError(const FlowFileError& error) {
    // The first file error of a step is kept. Later file errors do not replace it, and server
    // attempts no longer change the record.
    if (m_failure.fileError) return;
    m_failure.address = error.path;
    m_failure.reason = error.reason;
    m_failure.attempts = 0;
    m_failure.fileError = true;
    m_failure.fileRead = error.reading;
    // Only ENOSPC and EDQUOT count as passing; any other errno marks the cause as lasting.
    m_failure.lasting = IsLastingFileError(error.errorNumber);
}

FlowFailure CLaunchFlow::FailureOf(FlowStep step, const FlowMessage& message, bool answered) {
    FlowFailure failure;
    // Attempts that failed before an answer came are not what failed.
    if (m_failure.step == step && (!answered || m_failure.fileError)) failure = m_failure;
    failure.step = step;
    failure.message = message;
    // A failure without an address of its own is given one: a notice failure names the notice
    // server, a CDN check failure the current manifest address.
    if (failure.address.empty()) {
        if (step == FlowStep::Notice) failure.address = m_services.GetNoticeServerAddress();
        if (step == FlowStep::CdnCheck) failure.address = m_cdnAddress;
    }
    return failure;
}

void CLaunchFlow::Init() {
    // Failed attempts reach the host as they happen, while the engine retries.
    std::shared_ptr<PostGate> gate = m_gate;
    // The lambda holds the gate rather than this, so an attempt reported after the flow is gone
    // finds a detached gate.
    m_services.SetAttemptFailureCallback([gate](const HttpAttemptFailure& failure) {
        // A stack record is enough here because Post copies it before posting.
        AttemptFailedInfo info(failure.url, failure.reason, failure.status, failure.attempt, failure.attempts);
        info.lasting = failure.lasting;
        gate->Post(static_cast<int>(ResourceManagerProgressState::AttemptFailed), &info);
    });
    m_progress = 0.0f;
    m_host.SetProgressValue(0.0f);
    ShowStatus({FlowText::Initialising, {}});
    m_bShowSpeed = false;
    m_host.SetTimer(TIMER_PROGRESS_BAR, kProgressBarPeriodMs);
    m_host.SetTimer(TIMER_SPEED, kSpeedPeriodMs);
    // Templates are filled before the game watch, because its first tick may already start the
    // notice request.
    InitStatusTemplates(m_statusTemplates);
    StartGameWatch();
    m_host.SetTipText(PickRandomTip(m_tips));
}

void CLaunchFlow::StartGameWatch() {
    // A player who starts the launcher with no game running should not wait
    // half a second for the first look; the timer is for waiting on a game.
    m_host.SetTimer(TIMER_GAME_WATCH, kGameWatchPeriodMs);
    // The first look runs now; the timer goes on only while a game process is running.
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
            // Each one-shot timer is killed before its action, so it fires once.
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
            // Reached only when LaunchGame was given a delay, after the game process has started.
            EndProcess(FlowEndReason::GameStarted);
            break;
        default:
            break;
    }
}

void CLaunchFlow::OnGameWatchTick() {
    const std::string gameExePath = GetGameFolder() + kGameExecutableName;
    // While the game runs, the status says so and the next tick looks again.
    if (m_services.IsProcessRunning(gameExePath)) {
        ShowStatus({FlowText::WaitingForGame, {}});
        return;
    }
    m_host.KillTimer(TIMER_GAME_WATCH);
    // The watch timer stops once the game is gone. The notice request follows only if a start is
    // pending, and clearing the flag keeps a later tick from requesting twice.
    if (!m_bStartPending) return;
    m_bStartPending = 0;
    std::shared_ptr<PostGate> gate = m_gate;
    // The notice callback is set before the request starts, so no result can arrive without it. It
    // posts through the gate like the other callbacks.
    m_services.SetNoticeResultCallback([gate](std::string cdnUrlRoot, RequestNoticeResult result) {
        gate->PostNotice(cdnUrlRoot, result);
    });
    RequestUpdateAddress();
}

void CLaunchFlow::OnSpeedTick() {
    // The template is reselected on every tick, even while speed is hidden.
    m_pStatusTemplate = SelectStatusTemplate(m_statusTemplates, m_pStatusTemplate, m_statusStage, m_progress);
    if (!m_bShowSpeed || m_pStatusTemplate == nullptr) return;
    FlowProgress progress;
    // SpeedTick is called before the hold check, so it runs on every tick where speed is shown;
    // during a hold its line is discarded.
    progress.statusLine = SpeedTick(*m_pStatusTemplate, m_sizeText, m_downloaded, m_total, m_lastDownloaded,
                                    m_speedSamples, m_speedIndex);
    // The status line names a failed attempt until the next one may have
    // mended it.
    if (m_retryHoldTicks > 0) {
        --m_retryHoldTicks;
        return;
    }
    progress.done = m_downloaded;
    progress.total = m_total;
    progress.bytesPerSecond = AverageSpeed(m_speedSamples);
    // The remaining time needs a speed and a known total that is not below the bytes done.
    // Example: 100 MB total, 40 MB done at 2 MB/s gives 30 s. Otherwise it stays -1.
    if (progress.bytesPerSecond > 0 && m_total > 0 && m_total >= m_downloaded)
        progress.secondsLeft = (m_total - m_downloaded) / progress.bytesPerSecond;
    m_host.ShowProgress(progress);
}

void CLaunchFlow::RequestUpdateAddress() {
    std::string deviceId;
    m_services.GetDeviceId(deviceId);
    FileVersion version;
    m_services.GetFileVersion(m_services.GetModulePath(), version);
    // 64 bytes hold four ints with their dots; snprintf truncates rather than write past the
    // buffer.
    char versionText[64];
    std::snprintf(versionText, sizeof versionText, "%d.%d.%d.%d", version.major, version.minor, version.build,
                  version.revision);

    auto params = std::make_unique<NoticeRequestParams>();
    params->m_deviceId = deviceId;
    // Fixed request fields; only the device id and the module's version come from this machine.
    params->m_language = "Chinese";
    params->m_packageName = "com.velmo.vmrx.pc.zelk";
    params->m_launcherVersion = versionText;
    params->m_productCode = "100001";

    m_progress = 0.0f;
    // Every retry from a question comes back here, so each new notice step starts with an empty
    // failure record.
    EnterStep(FlowStep::Notice);
    ShowStatus({FlowText::RequestingAddress, {}});
    m_services.StartNoticeRequest(std::move(params));
}

void CLaunchFlow::HandleNoticeResult(const std::string& cdnUrlRoot, RequestNoticeResult result) {
    // The bar is full whatever the result.
    m_progress = 1.0f;
    if (result == RequestNoticeResult::NoticeSucceeded) {
        // On success, the download counters are reset and speed is hidden before the resource
        // manager reports anything.
        m_lastDownloaded = m_downloaded = m_total = 0;
        m_bShowSpeed = false;
        if (m_speedSamples.size() > 5) {
            for (int i = 0; i < kSpeedSampleCount; ++i) m_speedSamples[i] = 0;
        } else {
            m_speedSamples.insert(m_speedSamples.end(), kSpeedSampleCount, 0);
        }
        std::shared_ptr<PostGate> gate = m_gate;
        // The progress callback is in place before StartResourceManager, so its first state
        // reaches the flow.
        m_services.SetProgressCallback(
            [gate](ResourceManagerProgressState state, const ResourceManagerProgressInfoBase* record) {
                gate->Post(static_cast<int>(state), record);
            });
        EnterStep(FlowStep::CdnCheck);
        // Kept for FailureOf, which names it when a CDN check failure has no address of its own.
        m_cdnAddress = UrlForLog(cdnUrlRoot);
        m_services.StartResourceManager(GetLauncherFolder(), GetGameFolder(), cdnUrlRoot);
        return;
    }

    const FlowMessage message{NoticeFailureText(result), {}};
    // Every result except a failed request is an answer from the server, so attempts that failed
    // before it are not the failure.
    const FlowFailure failure = FailureOf(FlowStep::Notice, message, result != NoticeRequestFailed);
    ShowStatus(message);
    // Retry restarts the notice request, looping until the user quits. Quit or closing the box
    // ends the run with the same failure.
    if (Ask(RetryPrompt(FlowQuestion::RetryNotice, message, failure)) == FlowAnswer::First) {
        RequestUpdateAddress();
        return;
    }
    EndProcess(FlowEndReason::NoticeFailed, failure);
}

struct CLaunchFlow::ProgressRow {
    ResourceManagerProgressState state;
    FlowText status;  // the status line, with the bar at `bar`; None: both stay
    float bar;
    FlowStep enters;  // the step the state begins; None: the step stays
    // Runs after step, status and bar are applied, with the message's record; nullptr means
    // nothing more happens.
    void (CLaunchFlow::*then)(const ProgressRow&, ResourceManagerProgressInfoBase*);
};

int CLaunchFlow::OnResourceProgressMessage(int state, ResourceManagerProgressInfoBase* rawRecord) {
    // The record belongs to this message whatever happens below.
    std::unique_ptr<ResourceManagerProgressInfoBase> record(rawRecord);
    using S = ResourceManagerProgressState;
    const S s = static_cast<S>(state);

    // Attempt failures and file errors only update the step's failure record and tell the host.
    // They have no rows and leave the speed display as it is.
    if (s == S::AttemptFailed) {
        // The run's state stays; the status line says what is retried.
        if (auto* info = dynamic_cast<AttemptFailedInfo*>(record.get())) {
            const FlowAttemptFailed attempt{info->url,     info->reason,   info->status,
                                            info->attempt, info->attempts, info->lasting};
            NoteAttemptFailed(attempt);
            m_host.OnFlowEvent(attempt);
        }
        return 0;
    }
    if (s == S::FileErrorOccurred) {
        if (auto* info = dynamic_cast<FileErrorInfo*>(record.get())) {
            const FlowFileError error{info->path, std::strerror(info->errorNumber), info->errorNumber, info->reading};
            NoteFileError(error);
            m_host.OnFlowEvent(error);
        }
        return 0;
    }

    // Speed is shown only in these three states; every other state reaching this line hides it.
    m_bShowSpeed = s == S::ResourceUpdateStart || s == S::LauncherUpdateStart || s == S::UpdateProgress;

    // A failure the next CDN may not have is taken there before the user
    // hears of it. The switch runs here, on the UI thread, where no lock of
    // the download engine is held.
    const bool failed = s == S::CdnCheckConnectFailed || s == S::CdnCheckContentFailed ||
                        s == S::CdnCheckParseFailed || s == S::ResourceUpdateFailed || s == S::LauncherUpdateFailed;
    // When the engine has another CDN, the failure is absorbed: no row, status or question
    // follows. When none is left, the row below asks the user.
    if (failed && SwitchToNextCdn()) return 0;

    const ProgressRow* row = FindProgressRow(s);
    if (row == nullptr) return 0;
    // The step changes before the status and the handler, so a failure the handler reports belongs
    // to the new step.
    if (row->enters != FlowStep::None) EnterStep(row->enters);
    if (row->status != FlowText::None) {
        // A fresh status line ends any retry hold at once.
        m_retryHoldTicks = 0;
        ShowStatus({row->status, {}});
        m_progress = row->bar;
    }
    // Handlers may ask questions or end the run. The record is still alive here and is deleted
    // when this method returns.
    if (row->then != nullptr) (this->*row->then)(*row, record.get());
    return 0;
}

const CLaunchFlow::ProgressRow* CLaunchFlow::FindProgressRow(ResourceManagerProgressState state) {
    using S = ResourceManagerProgressState;
    using T = FlowText;
    using F = CLaunchFlow;
    constexpr FlowStep kStays = FlowStep::None;
    // A state without a row is ignored. DownloadTotalSize enters the disk check, while
    // ResourceUpdateStart, LauncherUpdateStart and ResourceUpdateDone enter the download, launcher
    // download and game start steps; every other row keeps the current step.
    static const ProgressRow kRows[] = {
        {S::LocalResourceInitStart, T::LocalCheckStart, 0.0f, kStays, &F::ResetStatusStage},
        {S::LocalResourceInitDone, T::LocalCheckDone, 1.0f, kStays, nullptr},
        {S::CdnCheckStart, T::CdnCheckStart, 0.0f, kStays, nullptr},
        {S::CdnCheckDone, T::CdnCheckDone, 1.0f, kStays, nullptr},
        {S::DownloadTotalSize, T::None, 0.0f, FlowStep::DiskCheck, &F::CheckDiskSpaceForDownload},
        {S::CdnCheckConnectFailed, T::CdnCheckConnectFailed, 1.0f, kStays, &F::AskToRetry},
        {S::CdnCheckContentFailed, T::CdnCheckContentFailed, 1.0f, kStays, &F::AskToRetry},
        {S::CdnCheckParseFailed, T::CdnCheckParseFailed, 1.0f, kStays, &F::AskToRetry},
        {S::ResourceUpdateStart, T::ResourceUpdateStart, 0.0f, FlowStep::Download, nullptr},
        {S::ResourceUpdateFailed, T::None, 1.0f, kStays, &F::ReportUpdateFailure},
        {S::LauncherUpdateStart, T::LauncherUpdateStart, 0.0f, FlowStep::LauncherDownload, nullptr},
        {S::LauncherUpdateFailed, T::LauncherUpdateFailed, 1.0f, kStays, &F::AskToRetry},
        {S::UpdateProgress, T::None, 0.0f, kStays, &F::ShowDownloadProgress},
        {S::LauncherUpdateDone, T::LauncherUpdateDone, 1.0f, kStays, &F::AnnounceLauncherUpdated},
        {S::ResourceUpdateDone, T::ResourceUpdateDone, 1.0f, FlowStep::GameStart, &F::ScheduleGameStart},
        {S::NoticeResultReady, T::None, 0.0f, kStays, &F::TakeNoticeResult},
    };
    for (const ProgressRow& row : kRows)
        if (row.state == state) return &row;
    return nullptr;
}

// The stage goes back to 0 each time the local check starts, and SelectStatusTemplate uses it on
// the next speed tick.
void CLaunchFlow::ResetStatusStage(const ProgressRow&, ResourceManagerProgressInfoBase*) { m_statusStage = 0; }

void CLaunchFlow::AskToRetry(const ProgressRow& row, ResourceManagerProgressInfoBase*) {
    // The row's own status text becomes the question's text.
    ShowErrorBox(row.state, {row.status, {}});
}

void CLaunchFlow::CheckDiskSpaceForDownload(const ProgressRow&, ResourceManagerProgressInfoBase* record) {
    // Only a total-size record leads to the disk check and, from there, to StartDownload.
    if (auto* info = dynamic_cast<RequestDownloadTotalSizeNoticeInfo*>(record))
        CheckDiskSpace(static_cast<uint64_t>(info->NeededDiskSpace()));
}

// The status line names the error code, which only the record knows.
void CLaunchFlow::ReportUpdateFailure(const ProgressRow& row, ResourceManagerProgressInfoBase* record) {
    // 999999 is shown when the record is not an update error record.
    int code = 999999;
    if (auto* info = dynamic_cast<ResourceManagerUpdateErrorInfo*>(record)) code = info->errorCode;
    const FlowMessage message{FlowText::ResourceUpdateFailed, {std::to_string(code)}};
    // The row's status is None because the text needs the code, so the hold reset, status and bar
    // are done here instead.
    m_retryHoldTicks = 0;
    ShowStatus(message);
    m_progress = row.bar;
    ShowErrorBox(row.state, message);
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
    // The updater timer is set once the notice's Ask returns. One second later, OnTimer starts the
    // updater.
    Ask(Notice(FlowQuestion::LauncherUpdated, {FlowText::LauncherUpdatedNotice, {}}));
    m_host.SetTimer(TIMER_LAUNCHER_UPDATED, kLauncherUpdatedPeriodMs);
}

void CLaunchFlow::ScheduleGameStart(const ProgressRow&, ResourceManagerProgressInfoBase*) {
    // The game starts from a 30 ms timer in OnTimer rather than from inside this message handler.
    m_host.SetTimer(TIMER_START_GAME, kStartGameDelayMs);
}

void CLaunchFlow::TakeNoticeResult(const ProgressRow&, ResourceManagerProgressInfoBase* record) {
    // Notice results travel as progress messages so that HandleNoticeResult runs on the UI thread.
    if (auto* info = dynamic_cast<LauncherNoticeUpgradeInfo*>(record)) HandleNoticeResult(info->cdnUrlRoot, info->result);
}

bool CLaunchFlow::SwitchToNextCdn() {
    std::string from, to;
    // Returns false when the engine offers no further CDN; from and to are filled by the engine.
    if (!m_services.SwitchToNextCdn(from, to)) return false;
    // The new CDN's check is a fresh step with an empty failure record, named by the new address.
    EnterStep(FlowStep::CdnCheck);
    m_cdnAddress = UrlForLog(to);
    m_host.OnFlowEvent(FlowCdnSwitched{UrlForLog(from), UrlForLog(to)});
    return true;
}

void CLaunchFlow::ShowErrorBox(ResourceManagerProgressState state, const FlowMessage& message) {
    using S = ResourceManagerProgressState;
    const bool cdnCheck = state == S::CdnCheckConnectFailed || state == S::CdnCheckContentFailed ||
                          state == S::CdnCheckParseFailed;
    // CDN states fail the CDN check, LauncherUpdateFailed fails the launcher download, and
    // ResourceUpdateFailed fails the download.
    FlowStep step = cdnCheck ? FlowStep::CdnCheck : FlowStep::Download;
    if (state == S::LauncherUpdateFailed) step = FlowStep::LauncherDownload;
    // A manifest that came but cannot be used is the failure, not the
    // attempts before it.
    const bool answered = state == S::CdnCheckContentFailed || state == S::CdnCheckParseFailed;
    const FlowFailure failure = FailureOf(step, message, answered);
    const FlowQuestion question = cdnCheck ? FlowQuestion::RetryCdnCheck : FlowQuestion::RetryDownload;
    // Retry starts the whole run again from the notice request, not only the failed step.
    if (Ask(RetryPrompt(question, message, failure)) == FlowAnswer::First) {
        RequestUpdateAddress();
        return;
    }
    // Only after a failed resource download, and only if the manifest exists, is the user offered
    // to delete it. The run ends whatever the answer.
    if (state == S::ResourceUpdateFailed) {
        const std::string manifest = GetGameFolder() + kResourceManifestFileName;
        FlowPrompt deleteCache;
        deleteCache.question = FlowQuestion::DeleteCacheAndRetry;
        deleteCache.text = {FlowText::DeleteCache, {}};
        deleteCache.button1 = FlowText::Ok;
        deleteCache.button2 = FlowText::Quit;
        if (m_services.FileExists(manifest) && Ask(deleteCache) == FlowAnswer::First) m_services.DeleteFile(manifest);
    }
    // A failed launcher download also ends as DownloadFailed.
    EndProcess(cdnCheck ? FlowEndReason::CdnCheckFailed : FlowEndReason::DownloadFailed, failure);
}

bool CLaunchFlow::CheckDiskSpace(uint64_t needSize) {
    // Above 10 MiB only 90% of the need is required: 100 MiB needed requires 90 MiB free. Needs of
    // 10 MiB or less are checked in full.
    if (needSize > kDiskReserveThreshold)
        needSize = static_cast<uint64_t>(static_cast<double>(needSize) * 0.9);

    const std::string root = GetGameFolder();
    std::string diskRoot;
    // Without a mount table entry the folder itself is queried and named, so
    // the run never stalls silently waiting for a download that never starts.
    if (!m_services.GetDriveRootOf(root, diskRoot)) diskRoot = root;

    // Each First answer queries the space again, so the user can free space and continue; any
    // other answer ends the run.
    for (;;) {
        uint64_t freeBytes = 0;
        if (!m_services.GetFreeDiskSpace(diskRoot, freeBytes)) {
            const FlowMessage message{FlowText::DiskQueryFailed, {}};
            FlowFailure failure = FailureOf(FlowStep::DiskCheck, message);
            failure.address = diskRoot;
            // The failure names the queried disk even though the notice shows only the message.
            Ask(Notice(FlowQuestion::DiskQueryFailed, message));
            EndProcess(FlowEndReason::DiskSpace, failure);
            return false;
        }
        if (freeBytes >= needSize) break;
        const FlowMessage message{FlowText::DiskSpaceLow,
                                  {diskRoot, FormatSize(static_cast<uint64_t>(needSize - freeBytes))}};
        // The box keeps its default two buttons and captions, and First retries the query.
        FlowPrompt prompt;
        prompt.question = FlowQuestion::DiskSpace;
        prompt.text = message;
        if (Ask(prompt) != FlowAnswer::First) {
            EndProcess(FlowEndReason::DiskSpace, FailureOf(FlowStep::DiskCheck, message));
            return false;
        }
    }

    // A signal may end the run while the downloader finishes its manifest.
    while (!m_ended && !m_services.IsDownloaderIdle()) m_host.WaitStep();
    if (m_ended) return false;
    m_services.StartDownload();
    return true;
}

// ---- Game launch -----------------------------------------------------------------

std::string CLaunchFlow::BuildEntrance() { return BackslashesToSlashes(m_services.GetModulePath()); }

std::string CLaunchFlow::BuildLoginText(std::map<std::string, std::string>& loginData) {
    // operator[] gives "" for a missing key and inserts that key into the map, which is why the
    // map is not const.
    return FillTemplate("auth_key=%s,uid=%s,extraInfo=%s",
                        {loginData["auth_key"], loginData["uid"], loginData["extraInfo"]});
}

void CLaunchFlow::StartGame() {
    std::string deviceId;
    m_services.GetDeviceId(deviceId);
    const std::string md5Hash = m_services.GetResourceHash();
    // The arguments are KEY=value pairs separated by spaces, in this fixed order.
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
    // The login text is converted to UTF-8 and Base64-encoded, then put on the clipboard and
    // passed as LOGIN_DATA.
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
        // Closing no longer asks for confirmation once the game process has started.
        m_host.SetConfirmClose(false);
        // Both callers pass 0, so the run ends at once. A delay would instead end it from
        // TIMER_EXIT.
        if (delayMs != 0) {
            m_host.SetTimer(TIMER_EXIT, delayMs);
            return;
        }
        EndProcess(FlowEndReason::GameStarted);
        return;
    }
    const FlowMessage message{FlowText::GameStartFailed, {std::to_string(error)}};
    FlowFailure failure = FailureOf(FlowStep::GameStart, message);
    failure.address = gameExePath;
    // The message shows the error number, while the failure carries the system's words for it.
    failure.reason = std::strerror(error);
    // The notice is shown first, and the run then ends whatever the answer.
    Ask(Notice(FlowQuestion::GameStartFailed, message));
    EndProcess(FlowEndReason::GameStartFailed, failure);
}
