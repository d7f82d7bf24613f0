// CLaunchFlow: the update-and-launch state machine of the main window.
//
// wait until the game is not running -> ask the notice server for the update
// address -> start the resource manager with it -> show verification,
// download and self-update progress -> check the disk space before a
// download -> start the game and end the process. A failed CDN check or
// download first moves to the next CDN of the notice answer when the services
// can; every failure that stands becomes a "重试" / "退出" question that names
// the step and what failed. While a request is retried the status line says
// which step, which server and which attempt. The flow logs every question
// with its answer and how the run ended (FlowLog.h); a signal ends it through
// Interrupt, which stops the downloads and keeps what arrived.
//
// Threads: everything runs on the UI thread (timers, posted messages, the
// message boxes), except the progress and notice callbacks the flow hands to
// its services, which worker threads call. Those only copy the report and
// post it through the host; after DetachHost (or the flow's destruction) they
// drop reports without allocating anything. They hold a shared reference to
// that posting gate, never to the flow itself, so a report arriving after the
// flow is gone is harmless.
//
// Ownership: the flow owns its status templates and tips; host and services
// belong to the caller and must outlive the flow. Records posted with
// WM_RESOURCE_PROGRESS belong to the message; OnResourceProgressMessage
// deletes them.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QVLauncher/flow/LaunchFlowHost.h"
#include "QVLauncher/flow/LaunchFlowServices.h"
#include "QVLauncher/flow/ProgressText.h"
#include "QVLauncher/resources/ProgressInfo.h"
#include "QVLauncher/util/SystemNames.h"

class CLaunchFlow {
public:
    enum TimerId : int {
        TIMER_PROGRESS_BAR = 50000,
        TIMER_GAME_WATCH = 50001,
        TIMER_START_GAME = 50002,
        TIMER_LAUNCHER_UPDATED = 50003,
        TIMER_SPEED = 50005,
        TIMER_EXIT = 50006,
    };

    CLaunchFlow(ILaunchFlowHost& host, ILaunchFlowServices& services);
    ~CLaunchFlow();
    CLaunchFlow(const CLaunchFlow&) = delete;
    CLaunchFlow& operator=(const CLaunchFlow&) = delete;

    // The window is initialised: bar 0, "游戏初始化中...", the bar and speed
    // timers, the templates, the game watch and a random tip.
    void Init();
    // Looks for the running game at once and then every 500 ms while it runs;
    // the first look that finds no game starts the run.
    void StartGameWatch();

    void OnTimer(int id);
    // The handler of WM_RESOURCE_PROGRESS; takes ownership of `record`.
    int OnResourceProgressMessage(int state, ResourceManagerProgressInfoBase* record);

    // SIGINT or SIGTERM (delivered on the UI thread, also while a question
    // waits): stops the downloads, which saves the records of every file that
    // arrived, and ends the run as Interrupted. Nothing once the run has ended.
    void Interrupt(int signal);
    // The host ends the run itself (a console that does not start the game,
    // or has nothing more to wait for): logged and ended like any end.
    void EndRun(FlowEndReason reason) { EndProcess(reason); }

    void RequestUpdateAddress();
    void HandleNoticeResult(const std::string& cdnUrlRoot, RequestNoticeResult result);
    // False when the process was ended (failed query or the user gave up).
    bool CheckDiskSpace(uint64_t needSize);

    // "ENTRANCE=%s DEVICE_ID=%s RESOURCE_HASH=%s", then LaunchGame.
    void StartGame();
    // The product's form: adds LOGIN_DATA, the Base64 of
    // "auth_key=%s,uid=%s,extraInfo=%s" read from `loginData` (missing keys
    // are inserted empty), and puts it on the clipboard first.
    void StartGameWithLogin(std::map<std::string, std::string>& loginData);
    void LaunchGame(const std::string& arguments, int delayMs);

    // The window is going away: later reports are dropped. Any thread.
    void DetachHost();

    // The texts of the game command line, exposed for the front ends.
    std::string BuildEntrance();
    static std::string BuildLoginText(std::map<std::string, std::string>& loginData);

    // Read-only views for the window and for tests.
    float GetProgress() const { return m_progress; }
    bool IsShowingSpeed() const { return m_bShowSpeed; }
    int64_t GetDownloaded() const { return m_downloaded; }
    const std::string& GetSizeText() const { return m_sizeText; }
    const StatusTemplate* GetStatusTemplate() const { return m_pStatusTemplate; }
    const std::vector<int64_t>& GetSpeedSamples() const { return m_speedSamples; }

private:
    // Shared with the worker-side callbacks; outlives the flow when needed.
    struct PostGate {
        std::mutex lock;
        ILaunchFlowHost* host = nullptr;
        void Post(int state, const ResourceManagerProgressInfoBase* record);
        void PostNotice(const std::string& cdnUrlRoot, RequestNoticeResult result);
    };

    std::string GetLauncherFolder();
    std::string GetGameFolder();
    void OnGameWatchTick();
    void OnSpeedTick();
    // After a failure report: true when the run went on with the next CDN.
    bool SwitchToNextCdn();
    void ShowErrorBox(ResourceManagerProgressState state, const FlowMessage& message);
    void ShowStatus(const FlowMessage& status);
    // Asks the host and logs the question with its answer; Closed without
    // asking once the run has ended.
    FlowAnswer Ask(FlowPrompt prompt);
    // Logs how the run ended and ends it through the host, once.
    void EndProcess(FlowEnd end);
    void EndProcess(FlowEndReason reason, const FlowFailure& failure = FlowFailure());

    // The step the run is in; a new step forgets the last one's failure.
    void EnterStep(FlowStep step);
    // A failed attempt or a file error of the current step, kept for the
    // question and the end it may lead to.
    void NoteAttemptFailed(const FlowAttemptFailed& attempt);
    void NoteFileError(const FlowFileError& error);
    // What failed in `step`: what the step noted (only a file error when the
    // server `answered` and its answer was the failure), or the server it
    // was talking to, with `message` in the flow's words.
    FlowFailure FailureOf(FlowStep step, const FlowMessage& message, bool answered = false);

    // What each progress state does: a row of the table in
    // OnResourceProgressMessage, with its status line, bar and next step.
    struct ProgressRow;
    static const ProgressRow* FindProgressRow(ResourceManagerProgressState state);
    void ResetStatusStage(const ProgressRow& row, ResourceManagerProgressInfoBase* record);
    void AskToRetry(const ProgressRow& row, ResourceManagerProgressInfoBase* record);
    void CheckDiskSpaceForDownload(const ProgressRow& row, ResourceManagerProgressInfoBase* record);
    void ReportUpdateFailure(const ProgressRow& row, ResourceManagerProgressInfoBase* record);
    void ShowDownloadProgress(const ProgressRow& row, ResourceManagerProgressInfoBase* record);
    void AnnounceLauncherUpdated(const ProgressRow& row, ResourceManagerProgressInfoBase* record);
    void ScheduleGameStart(const ProgressRow& row, ResourceManagerProgressInfoBase* record);
    void TakeNoticeResult(const ProgressRow& row, ResourceManagerProgressInfoBase* record);

    ILaunchFlowHost& m_host;
    ILaunchFlowServices& m_services;
    std::shared_ptr<PostGate> m_gate;

    int m_bStartPending = 1;
    bool m_ended = false;
    FlowStep m_step = FlowStep::None;
    FlowFailure m_failure;     // of m_step, as far as noted
    std::string m_cdnAddress;  // the CDN manifest in use, for naming it
    int m_retryHoldTicks = 0;  // speed ticks that leave a failed attempt's status line standing
    int64_t m_lastDownloaded = 0;
    int64_t m_downloaded = 0;
    int64_t m_total = 0;
    bool m_bShowSpeed = false;
    int m_speedIndex = 0;
    std::vector<int64_t> m_speedSamples;
    int m_statusStage = 0;
    std::string m_sizeText;
    StatusTemplate* m_pStatusTemplate = nullptr;
    StatusTemplateList m_statusTemplates;
    float m_progress = 0.0f;
    std::list<std::string> m_tips;
};
