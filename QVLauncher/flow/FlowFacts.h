// What the launch flow tells its hosts besides texts: why the run ends, which
// question it asks, and the download's progress as numbers. A host decides
// from these facts (the console maps end reasons to exit codes and question
// ids to --yes answers) and never from the texts, which are for the user.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

// Why the flow ends the process (the argument of ILaunchFlowHost::Terminate).
enum class FlowEndReason {
    GameStarted,      // the game process was started
    LauncherUpdated,  // the updater was started and replaces the launcher's files
    UserQuit,         // the user closed the launcher without a failure
    NoticeFailed,     // the notice server gave no update address and no retry was chosen
    CdnCheckFailed,   // the CDN manifest could not be fetched or read
    DownloadFailed,   // resources or launcher files could not be downloaded
    DiskSpace,        // too little free disk space, or it could not be queried
    GameStartFailed,  // the game executable could not be started
};

// Which question the flow asks (the first argument of ShowMessageBox).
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
};

// A file of the update could not be written here (a read-only or full disk,
// a missing permission): the machine's fault, not the server's. The batch
// fails or retries as its state says; a host can name the cause at once.
struct FlowFileError {
    std::string path;
    std::string reason;  // the system's words for errorNumber
    int errorNumber = 0;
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
