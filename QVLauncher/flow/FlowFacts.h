// What the launch flow tells its hosts besides texts: why the run ends, which
// question it asks, the texts it shows by id, and the download's progress as
// numbers. A host decides from these facts (the console maps end reasons to
// exit codes and question ids to --yes answers) and never from the texts,
// which are for the user; it renders the texts in its audience's language
// (FlowTexts.h).
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// Why the flow ends the process (FlowEnd::reason).
enum class FlowEndReason {
    GameStarted,        // the game process was started
    LauncherUpdated,    // the updater was started and replaces the launcher's files
    UserQuit,           // the user closed the launcher without a failure
    NoticeFailed,       // the notice server gave no update address and no retry was chosen
    CdnCheckFailed,     // the CDN manifest could not be fetched or read
    DownloadFailed,     // resources or launcher files could not be downloaded
    DiskSpace,          // too little free disk space, or it could not be queried
    GameStartFailed,    // the game executable could not be started
    Interrupted,        // SIGINT or SIGTERM: the downloads were stopped and their records saved
    UpToDate,           // everything is current and the host does not start the game (--no-launch)
    UpdaterNotStarted,  // the launcher's update is ready but its updater could not be started
};

// Which question the flow asks (FlowPrompt::question).
enum class FlowQuestion {
    RetryNotice,          // "重试" / "退出" after a failed notice request
    RetryCdnCheck,        // "重试" / "退出" after a failed CDN check
    RetryDownload,        // "重试" / "退出" after a failed resource or launcher download
    DeleteCacheAndRetry,  // delete the local manifest so the next start checks every file
    DiskSpace,            // too little space: retry after freeing some, or give up
    DiskQueryFailed,      // a notice: the free space could not be queried
    LauncherUpdated,      // a notice: the launcher restarts to finish its update
    GameStartFailed,      // a notice: the game could not be started
};

// The message box of a question: one button (a notice) or two.
enum class FlowBox { OneButton, TwoButtons };

// Which button ended a question; Closed when the box was closed otherwise.
enum class FlowAnswer { First, Second, Closed };

// The step of a run a status line or a failure belongs to.
enum class FlowStep { None, Notice, CdnCheck, Download, LauncherDownload, DiskCheck, GameStart };

// Every text the flow shows, by id: status lines, questions, buttons and the
// names of its steps. FlowTexts.h holds each in the window's Chinese (the
// system's own texts) and in English.
enum class FlowText {
    None,  // no text; as a button caption: the box's default ("确定" / "取消")
    Initialising,
    WaitingForGame,
    RequestingAddress,
    LocalCheckStart,
    LocalCheckDone,
    CdnCheckStart,
    CdnCheckDone,
    CdnCheckConnectFailed,
    CdnCheckContentFailed,
    CdnCheckParseFailed,
    ResourceUpdateStart,
    ResourceUpdateFailed,  // %s: the error code
    LauncherUpdateStart,
    LauncherUpdateFailed,
    LauncherUpdateDone,
    ResourceUpdateDone,
    NoticeNoAddress,
    NoticeParseFailed,
    NoticeRequestFailed,
    // A request of the step failed and is tried again: step, attempt, of how
    // many, server, reason.
    AttemptFailedRetrying,
    AttemptFailedLast,  // the same for its last attempt
    // Under a question after a failure: the step and what failed (server or
    // file, and the reason).
    StepFailed,
    DeleteCache,
    DiskSpaceLow,  // %s: the disk, %s: the space missing
    DiskQueryFailed,
    LauncherUpdatedNotice,
    GameStartFailed,  // %s: the error code
    RateLimit,        // %s: the cap per second
    Retry,
    Quit,
    Ok,
    Cancel,
    StepNotice,
    StepCdnCheck,
    StepDownload,
    StepLauncherDownload,
    StepDiskCheck,
    StepGameStart,
};

// A text and what fills its "%s", left to right: plain words (a size, an
// address, the engine's reason) or another text of the table, rendered in the
// same language.
using FlowArg = std::variant<std::string, FlowText>;
struct FlowMessage {
    FlowText id = FlowText::None;
    std::vector<FlowArg> args;
};

// What made a step fail, as far as the run knows it.
struct FlowFailure {
    FlowStep step = FlowStep::None;
    FlowMessage message;     // the failure in the flow's words (its status line)
    std::string address;     // the server's address (no query or login) or the file's path; may be empty
    std::string reason;      // the engine's or the system's words ("host unreachable", "HTTP 404",
                             // "Read-only file system"); may be empty
    int attempts = 0;        // attempts made of the request that failed (0: no request failed)
    bool fileError = false;  // `address` is a file of this machine that could not be written
    bool fileRead = false;   // with fileError: it could not be read
    // The cause does not pass in seconds (a refused connection, an unknown
    // host, a missing file on the server, a read-only disk): trying the step
    // again soon is futile.
    bool lasting = false;
};

// A question: its id, its text, its buttons and, after a failure, what failed.
struct FlowPrompt {
    FlowQuestion question = FlowQuestion::RetryNotice;
    FlowMessage text;
    FlowBox box = FlowBox::TwoButtons;
    FlowText button1 = FlowText::None;
    FlowText button2 = FlowText::None;
    bool swapButtonSkins = false;
    FlowFailure failure;  // step None: the question follows no failure
};

// How the run ends: the reason, what failed (step None after a success) and,
// for Interrupted, the signal.
struct FlowEnd {
    FlowEndReason reason = FlowEndReason::UserQuit;
    FlowFailure failure;
    int signal = 0;
};

// The download's progress, once a second while it runs: the numbers and the
// status line that shows them.
struct FlowProgress {
    int64_t done = 0;            // bytes downloaded so far
    int64_t total = 0;           // bytes to download; 0 while unknown
    int64_t bytesPerSecond = 0;  // average over the last seconds; 0 while unknown
    int64_t secondsLeft = -1;    // -1 while unknown
    std::string statusLine;
};

// The launcher's update is ready but its updater could not be started; the
// flow keeps its last status (a window stays open, a console run ends).
struct FlowUpdaterNotStarted {};

// One attempt of a request failed (the notice server, the CDN manifest, a
// package range); the engine retries it until its attempts are used up, so a
// host can say what the run waits for.
struct FlowAttemptFailed {
    std::string url;     // without query
    std::string reason;  // "HTTP 404", "host unreachable", ...
    int status = 0;      // HTTP status, or 0
    int attempt = 0;     // 1-based
    int attempts = 0;
    bool lasting = false;  // the cause does not pass in seconds (HttpAttemptFailure::lasting)
};

// A file of the update could not be written here (a read-only or full disk,
// a missing permission), or one the check needs could not be read (the
// accepted release serials): the machine's fault, not the server's. The step
// fails or retries as its state says; a host can name the cause at once.
struct FlowFileError {
    std::string path;
    std::string reason;  // the system's words for errorNumber
    int errorNumber = 0;
    bool reading = false;
};

// The CDN in use failed (its manifest or a download) and the run goes on with
// the next CDN of the notice answer instead of asking the user.
struct FlowCdnSwitched {
    std::string from;  // manifest addresses, without query or login
    std::string to;
};

// Further facts for hosts that want them (ILaunchFlowHost::OnFlowEvent); a
// host handles the alternatives it needs and ignores the others.
using FlowEvent = std::variant<FlowUpdaterNotStarted, FlowAttemptFailed, FlowFileError, FlowCdnSwitched>;
