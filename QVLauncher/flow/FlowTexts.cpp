/*
 * Holds every flow text in a constant table of Chinese and English rows and renders ids and
 * messages from it. FlowTextOf finds an id by a linear scan. For a message, it first renders each
 * FlowText argument in the same language, then FillTemplate fills the "%s" markers in order. The
 * locale functions pick the language from LC_ALL, LC_MESSAGES and LANG. The remaining helpers
 * build the failed-attempt status line and the failure line a question shows under its text, both
 * rendered through the same table.
 */
#include "QVLauncher/flow/FlowTexts.h"

#include <cstdlib>
#include <string_view>

#include "QVLauncher/flow/ProgressText.h"

namespace {

// One id with its two renderings. Each FlowText id appears in exactly one row of the table, so the
// first match is the only match.
struct Row {
    FlowText id;
    const char* chinese;
    const char* english;
};

// The Chinese texts are the system's own and stay exactly as they are.
constexpr Row kTexts[] = {
    {FlowText::None, "", ""},
    {FlowText::Initialising, "游戏初始化中...", "Starting..."},
    {FlowText::WaitingForGame, "等待游戏结束...", "Waiting for the game to end..."},
    {FlowText::RequestingAddress, "获取游戏更新地址...", "Asking the notice server for the update address..."},
    {FlowText::LocalCheckStart, "开始校验本地资源...", "Checking the installed files..."},
    {FlowText::LocalCheckDone, "校验本地资源完成...", "The installed files are checked."},
    {FlowText::CdnCheckStart, "开始比对服务器资源...", "Comparing them with the server's release..."},
    {FlowText::CdnCheckDone, "比对服务器资源完成...", "Compared with the server's release."},
    {FlowText::CdnCheckConnectFailed, "比对服务器资源失败!", "The server's release could not be fetched!"},
    {FlowText::CdnCheckContentFailed, "获取服务器资源失败!", "The server's release could not be read!"},
    {FlowText::CdnCheckParseFailed, "解压服务器资源失败!", "The server's release is not usable!"},
    {FlowText::ResourceUpdateStart, "正在为指挥官调配游戏资源...", "Downloading the game's files..."},
    {FlowText::ResourceUpdateFailed, "加载服务器资源失败_Code:%s",
     "The game's files could not be downloaded (code %s)!"},
    {FlowText::LauncherUpdateStart, "加载Launcher资源中,请耐心等待...", "Downloading the launcher's files..."},
    {FlowText::LauncherUpdateFailed, "加载Launcher资源失败!", "The launcher's files could not be downloaded!"},
    {FlowText::LauncherUpdateDone, "Launcher更新完成,正在重启Launcher...",
     "The launcher was updated; it starts again..."},
    {FlowText::ResourceUpdateDone, "资源更新完成,准备启动游戏.", "The game is up to date; starting it."},
    {FlowText::NoticeNoAddress, "无法完成游戏资源更新，未配置更新地址!",
     "The update cannot be done: the notice server named no update address!"},
    {FlowText::NoticeParseFailed, "无法完成游戏资源更新，解析失败!",
     "The update cannot be done: the notice server's answer could not be read!"},
    {FlowText::NoticeRequestFailed, "无法完成游戏资源更新，请求失败!",
     "The update cannot be done: the notice server could not be asked!"},
    {FlowText::AttemptFailedRetrying, "%s:第%s/%s次请求失败(%s %s),正在重试...",
     "%s: attempt %s/%s failed (%s: %s), trying again..."},
    {FlowText::AttemptFailedLast, "%s:第%s/%s次请求失败(%s %s)", "%s: attempt %s/%s failed (%s: %s)"},
    {FlowText::StepFailed, "%s失败:%s", "%s failed: %s"},
    {FlowText::DeleteCache, "删除本地缓存资源后重试",
     "Delete the local record of installed files, so that the next start checks every file?"},
    {FlowText::DiskSpaceLow, "%s磁盘空间不足，无法完成此次更新，请确保释放出%s空间后继续",
     "Too little space on %s for this update: free %s, then continue."},
    {FlowText::DiskQueryFailed, "无法完成下载，没有成功获取磁盘大小!",
     "The download cannot be done: the free disk space could not be queried!"},
    {FlowText::LauncherUpdatedNotice, "Launcher更新完成,准备重启Launcher!",
     "The launcher was updated and starts again!"},
    {FlowText::GameStartFailed, "启动失败，错误代码:%s", "The game could not be started, error code %s!"},
    {FlowText::RateLimit, "限速:%s/秒", "limit %s/s"},
    {FlowText::Retry, "重试", "Retry"},
    {FlowText::Quit, "退出", "Quit"},
    {FlowText::Ok, "确定", "OK"},
    {FlowText::Cancel, "取消", "Cancel"},
    {FlowText::StepNotice, "获取游戏更新地址", "notice request"},
    {FlowText::StepCdnCheck, "比对服务器资源", "CDN check"},
    {FlowText::StepDownload, "下载游戏资源", "download"},
    {FlowText::StepLauncherDownload, "下载Launcher资源", "launcher download"},
    {FlowText::StepDiskCheck, "检查磁盘空间", "disk check"},
    {FlowText::StepGameStart, "启动游戏", "game start"},
};

// Null and "" both count as unset, so a variable that is exported but empty passes the choice on
// to the next one.
bool IsSet(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

FlowLanguage FlowLanguageOfLocale(const char* lcAll, const char* lcMessages, const char* lang) {
    // The first set variable decides, even when it names no Chinese locale: LC_ALL=C with
    // LANG=zh_CN.UTF-8 gives English.
    const char* locale = IsSet(lcAll) ? lcAll : IsSet(lcMessages) ? lcMessages : IsSet(lang) ? lang : "";
    const std::string_view name(locale);
    const bool chinese =
        name.substr(0, 2) == "zh" && (name.size() == 2 || name[2] == '_' || name[2] == '.' || name[2] == '@');
    return chinese ? FlowLanguage::Chinese : FlowLanguage::English;
}

FlowLanguage FlowLanguageOfEnvironment() {
    return FlowLanguageOfLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

// A linear search over the small table. An id without a row yields "", and the returned text keeps
// its "%s" markers unfilled.
std::string FlowTextOf(FlowText id, FlowLanguage language) {
    for (const Row& row : kTexts)
        if (row.id == id) return language == FlowLanguage::Chinese ? row.chinese : row.english;
    return std::string();
}

std::string FlowTextOf(const FlowMessage& message, FlowLanguage language) {
    std::vector<std::string> args;
    for (const FlowArg& arg : message.args) {
        const auto* text = std::get_if<std::string>(&arg);
        // Plain words go in as given. A FlowText argument, such as a step name, is rendered in the
        // message's own language, so a Chinese line never gets an English step name.
        args.push_back(text != nullptr ? *text : FlowTextOf(std::get<FlowText>(arg), language));
    }
    // The template comes from the id's row; FillTemplate substitutes the rendered arguments left
    // to right.
    return FillTemplate(FlowTextOf(message.id, language), args);
}

FlowText FlowStepText(FlowStep step) {
    switch (step) {
        case FlowStep::None: return FlowText::None;
        case FlowStep::Notice: return FlowText::StepNotice;
        case FlowStep::CdnCheck: return FlowText::StepCdnCheck;
        case FlowStep::Download: return FlowText::StepDownload;
        case FlowStep::LauncherDownload: return FlowText::StepLauncherDownload;
        case FlowStep::DiskCheck: return FlowText::StepDiskCheck;
        case FlowStep::GameStart: return FlowText::StepGameStart;
    }
    return FlowText::None;
}

std::string ServerOfAddress(const std::string& url) {
    size_t begin = url.find("://");
    begin = begin == std::string::npos ? 0 : begin + 3;
    const size_t end = url.find_first_of("/?#", begin);
    std::string server = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // The last '@' ends any login part, which the short status line drops.
    const size_t login = server.rfind('@');
    return login == std::string::npos ? server : server.substr(login + 1);
}

FlowMessage AttemptFailedStatus(FlowStep step, const FlowAttemptFailed& attempt) {
    // Attempt 2 of 5 takes the retrying text and attempt 5 of 5 the last-attempt text. An attempt
    // number at or past the count is treated as the last.
    const FlowText id =
        attempt.attempt < attempt.attempts ? FlowText::AttemptFailedRetrying : FlowText::AttemptFailedLast;
    return FlowMessage{id,
                       {FlowStepText(step), std::to_string(attempt.attempt), std::to_string(attempt.attempts),
                        ServerOfAddress(attempt.url), attempt.reason}};
}

std::string FlowFailureLine(const FlowFailure& failure, FlowLanguage language) {
    std::string detail = failure.address;
    if (!failure.reason.empty()) detail += (detail.empty() ? "" : " ") + failure.reason;
    // No line is produced for a question that follows no failure, nor for a failure that names
    // neither a place nor a reason.
    if (failure.step == FlowStep::None || detail.empty()) return std::string();
    return FlowTextOf(FlowMessage{FlowText::StepFailed, {FlowStepText(failure.step), detail}}, language);
}

std::string FlowPromptText(const FlowPrompt& prompt, FlowLanguage language) {
    const std::string text = FlowTextOf(prompt.text, language);
    const std::string line = FlowFailureLine(prompt.failure, language);
    // The failure line goes on its own line under the question's text.
    return line.empty() ? text : text + "\n" + line;
}
