/*
 * Turns the flow's facts into English log lines and end descriptions. DescribeFailure builds the
 * tail of an end line from a FlowFailure: it prefers the engine's reason and falls back to the
 * step's English status text. DescribeFlowEnd joins that tail to the reason's name, and LogRunEnd
 * logs the result at Info or Error depending on the reason. LogQuestion renders the question, its
 * failure line and the caption of the chosen button in English, whatever language the host shows.
 */
#include "QVLauncher/flow/FlowLog.h"

#include <csignal>

#include "QVLauncher/flow/FlowTexts.h"
#include "QVLauncher/util/Log.h"

namespace {

// A message as the middle of a sentence: without its closing mark.
std::string Clause(std::string text) {
    while (!text.empty() && (text.back() == '!' || text.back() == '.')) text.pop_back();
    return text;
}

// " at <server>: <cause>", or ": cannot write <file>: <reason>" (or read).
std::string DescribeFailure(const FlowFailure& failure) {
    // A file error names only the path and the system's reason, with no server and no attempt
    // count.
    if (failure.fileError)
        return std::string(failure.fileRead ? ": cannot read " : ": cannot write ") + failure.address + ": " +
               failure.reason;
    std::string text = failure.address.empty() ? std::string() : " at " + failure.address;
    // The engine's reason wins. Only when there is none does the step's English status text stand
    // in as the cause.
    const std::string cause =
        !failure.reason.empty() ? failure.reason : Clause(FlowTextOf(failure.message, FlowLanguage::English));
    if (!cause.empty()) text += ": " + cause;
    if (failure.attempts > 1) text += " (" + std::to_string(failure.attempts) + " attempts)";
    return text;
}

// A button left at None is logged with the box's default caption, so the fallback passed is OK for
// the first button and Cancel for the second.
std::string ButtonCaption(FlowText button, FlowText fallback) {
    return FlowTextOf(button == FlowText::None ? fallback : button, FlowLanguage::English);
}

}  // namespace

const char* FlowQuestionName(FlowQuestion question) {
    switch (question) {
        case FlowQuestion::RetryNotice: return "retry notice";
        case FlowQuestion::RetryCdnCheck: return "retry CDN check";
        case FlowQuestion::RetryDownload: return "retry download";
        case FlowQuestion::DeleteCacheAndRetry: return "delete cache and retry";
        case FlowQuestion::DiskSpace: return "disk space";
        case FlowQuestion::DiskQueryFailed: return "disk query failed";
        case FlowQuestion::LauncherUpdated: return "launcher updated";
        case FlowQuestion::GameStartFailed: return "game start failed";
    }
    // Reached only for a value that is not one of the listed enumerators.
    return "question";
}

const char* FlowEndReasonName(FlowEndReason reason) {
    switch (reason) {
        case FlowEndReason::GameStarted: return "the game was started";
        case FlowEndReason::LauncherUpdated: return "the launcher was updated";
        case FlowEndReason::UserQuit: return "the user quit";
        case FlowEndReason::NoticeFailed: return "the notice request failed";
        case FlowEndReason::CdnCheckFailed: return "the CDN check failed";
        case FlowEndReason::DownloadFailed: return "the download failed";
        case FlowEndReason::DiskSpace: return "too little disk space";
        case FlowEndReason::GameStartFailed: return "the game could not be started";
        case FlowEndReason::Interrupted: return "interrupted";
        case FlowEndReason::UpToDate: return "everything is up to date, the game is not started";
        case FlowEndReason::UpdaterNotStarted:
            return "the launcher's update is ready, but its updater could not be started";
    }
    return "unknown";
}

std::string SignalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    return "signal " + std::to_string(signal);
}

std::string DescribeFlowEnd(const FlowEnd& end) {
    std::string text = FlowEndReasonName(end.reason);
    // An interruption names its signal and nothing else, even though Interrupt records the step
    // that was running.
    if (end.reason == FlowEndReason::Interrupted) return text + " (" + SignalName(end.signal) + ")";
    if (end.failure.step != FlowStep::None) text += DescribeFailure(end.failure);
    return text;
}

void LogQuestion(const FlowPrompt& prompt, FlowAnswer answer) {
    // A box closed without a button is logged as "closed" rather than with a caption.
    const std::string chosen = answer == FlowAnswer::First    ? ButtonCaption(prompt.button1, FlowText::Ok)
                               : answer == FlowAnswer::Second ? ButtonCaption(prompt.button2, FlowText::Cancel)
                                                              : "closed";
    const std::string failure = FlowFailureLine(prompt.failure, FlowLanguage::English);
    LogLine(LogLevel::Warning, std::string("asked (") + FlowQuestionName(prompt.question) +
                                   "): " + FlowTextOf(prompt.text, FlowLanguage::English) +
                                   (failure.empty() ? "" : " (" + failure + ")") + "; answer: " + chosen);
}

void LogRunEnd(const FlowEnd& end) {
    // The four reasons that are not failures log at Info; every other reason logs at Error.
    const bool good = end.reason == FlowEndReason::GameStarted || end.reason == FlowEndReason::LauncherUpdated ||
                      end.reason == FlowEndReason::UserQuit || end.reason == FlowEndReason::UpToDate;
    LogLine(good ? LogLevel::Info : LogLevel::Error, "run ended: " + DescribeFlowEnd(end));
}
