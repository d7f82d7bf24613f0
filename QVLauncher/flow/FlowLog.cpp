#include "QVLauncher/flow/FlowLog.h"

#include "QVLauncher/util/Log.h"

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
    }
    return "unknown";
}

void LogQuestion(FlowQuestion question, const std::string& text, const std::string& button1,
                 const std::string& button2, int answer) {
    const std::string chosen = answer == 1 ? (button1.empty() ? "确定" : button1)
                               : answer == 7 ? (button2.empty() ? "取消" : button2)
                                             : "closed";
    LogLine(LogLevel::Warning,
            std::string("asked (") + FlowQuestionName(question) + "): " + text + "; answer: " + chosen);
}

void LogRunEnd(FlowEndReason reason) {
    const bool good = reason == FlowEndReason::GameStarted || reason == FlowEndReason::LauncherUpdated ||
                      reason == FlowEndReason::UserQuit;
    LogLine(good ? LogLevel::Info : LogLevel::Error, std::string("run ended: ") + FlowEndReasonName(reason));
}
