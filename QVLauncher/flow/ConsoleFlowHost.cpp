#include "QVLauncher/flow/ConsoleFlowHost.h"

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "QVLauncher/flow/FlowLog.h"
#include "QVLauncher/flow/LaunchFlow.h"
#include "QVLauncher/flow/ProgressText.h"
#include "QVLauncher/resources/ProgressInfo.h"

namespace {

constexpr int kBarWidth = 20;
constexpr int kWaitStepMs = 16;

// `text` cut to at most `columns` terminal columns: wide (East Asian)
// characters take two, everything else one.
std::string FitColumns(const std::string& text, int columns) {
    int used = 0;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        uint32_t code = lead;
        if (length > 1 && i + length <= text.size()) {
            code = lead & (0x7F >> length);
            for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                          (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                          (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                          (code >= 0xFFE0 && code <= 0xFFE6) || code >= 0x20000;
        const int width = wide ? 2 : 1;
        if (used + width > columns) break;
        used += width;
        i += length;
    }
    return text.substr(0, std::min(i, text.size()));
}

// "812 B", "1.5 KB", "600.0 MB", "1.6 GB" (units of 1024).
std::string SizeText(int64_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(std::max<int64_t>(bytes, 0));
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

// "45s", "3:07", "1:02:03"; beyond 99 hours "99:59:59+".
std::string TimeText(int64_t seconds) {
    char text[32];
    if (seconds >= 100 * 3600) return "99:59:59+";
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(seconds));
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

std::string ConsoleProgressDetail(const FlowProgress& progress) {
    std::string detail = SizeText(progress.done) + " / " + SizeText(progress.total);
    if (progress.bytesPerSecond > 0) detail += "  " + SizeText(progress.bytesPerSecond) + "/s";
    if (progress.secondsLeft >= 0) detail += "  " + TimeText(progress.secondsLeft) + " left";
    return detail;
}

namespace {

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

ConsoleExitCode ConsoleExitCodeFor(FlowEndReason reason) {
    switch (reason) {
        case FlowEndReason::GameStarted: return kConsoleExitOk;
        case FlowEndReason::LauncherUpdated: return kConsoleExitLauncherUpdated;
        case FlowEndReason::UserQuit: return kConsoleExitOk;
        case FlowEndReason::NoticeFailed: return kConsoleExitNoticeFailed;
        case FlowEndReason::CdnCheckFailed: return kConsoleExitCdnCheckFailed;
        case FlowEndReason::DownloadFailed: return kConsoleExitDownloadFailed;
        case FlowEndReason::DiskSpace: return kConsoleExitDiskSpace;
        case FlowEndReason::GameStartFailed: return kConsoleExitGameNotStarted;
    }
    return kConsoleExitOk;
}

CConsoleFlowHost::CConsoleFlowHost(ConsoleOptions options, std::FILE* in, std::FILE* out, std::FILE* err,
                                   bool inIsTerminal, bool outIsTerminal)
    : m_options(options),
      m_in(in),
      m_out(out),
      m_err(err),
      m_inIsTerminal(inIsTerminal),
      m_outIsTerminal(outIsTerminal) {}

CConsoleFlowHost::~CConsoleFlowHost() = default;

// ---- The loop ------------------------------------------------------------------

int CConsoleFlowHost::Run(CLaunchFlow& flow) {
    m_flow = &flow;
    flow.Init();
    while (!m_done) {
        std::unique_lock<std::mutex> lock(m_queueLock);
        Clock::time_point wakeUp = Clock::now() + std::chrono::hours(1);
        for (const auto& [id, timer] : m_timers) wakeUp = std::min(wakeUp, timer.due);
        m_queueSignal.wait_until(lock, wakeUp, [this] { return !m_queue.empty(); });
        if (!m_queue.empty()) {
            Message message = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            DeliverMessage(std::move(message));
        } else {
            lock.unlock();
        }
        if (!m_done) FireDueTimers();
    }
    EndProgressLine();
    std::fflush(m_out);
    std::fflush(m_err);
    m_flow = nullptr;
    return m_exitCode;
}

void CConsoleFlowHost::DeliverMessage(Message message) {
    m_flow->OnResourceProgressMessage(message.state, message.record.release());
}

void CConsoleFlowHost::FireDueTimers() {
    const Clock::time_point now = Clock::now();
    // Fire each timer that was due on entry once, earliest first; the flow may
    // kill or re-arm any of them meanwhile.
    std::vector<std::pair<Clock::time_point, int>> due;
    for (const auto& [id, timer] : m_timers)
        if (timer.due <= now) due.emplace_back(timer.due, id);
    std::sort(due.begin(), due.end());
    for (const auto& [when, id] : due) {
        if (m_done) return;
        auto found = m_timers.find(id);
        if (found == m_timers.end() || found->second.due != when) continue;
        // A loop that fell behind does not fire a burst to catch up.
        found->second.due = std::max(when + found->second.period, now);
        m_flow->OnTimer(id);
    }
}

void CConsoleFlowHost::Finish(int exitCode) {
    if (m_done) return;
    m_done = true;
    m_exitCode = exitCode;
}

void CConsoleFlowHost::SetTimer(int id, int periodMs) {
    const std::chrono::milliseconds period(std::max(periodMs, 1));
    m_timers[id] = Timer{period, Clock::now() + period};
}

void CConsoleFlowHost::KillTimer(int id) { m_timers.erase(id); }

void CConsoleFlowHost::PostProgressMessage(int state, ResourceManagerProgressInfoBase* record) {
    std::unique_ptr<ResourceManagerProgressInfoBase> owned(record);
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.push_back(Message{state, std::move(owned)});
    }
    m_queueSignal.notify_one();
}

void CConsoleFlowHost::WaitStep() { std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs)); }

// ---- How the run ends --------------------------------------------------------------

void CConsoleFlowHost::StartGame() {
    if (m_options.noLaunch) {
        EndProgressLine();
        std::fprintf(m_out, "Everything is up to date; the game is not started (--no-launch).\n");
        Finish(kConsoleExitOk);
        return;
    }
    // The product window's form of the game start; its login data stays empty.
    std::map<std::string, std::string> loginData;
    m_flow->StartGameWithLogin(loginData);
}

void CConsoleFlowHost::SetConfirmClose(bool /*confirm*/) {}

void CConsoleFlowHost::Terminate(FlowEndReason reason) {
    EndProgressLine();
    LogRunEnd(reason);
    if (m_unanswered) {
        Finish(kConsoleExitUnanswered);
        return;
    }
    if (reason == FlowEndReason::LauncherUpdated)
        std::fprintf(m_out, "The launcher was updated; the updater starts it again with these arguments.\n");
    if (reason == FlowEndReason::GameStarted) std::fprintf(m_out, "The game was started.\n");
    Finish(ConsoleExitCodeFor(reason));
}

void CConsoleFlowHost::OnFlowEvent(const FlowEvent& event) {
    if (const auto* failed = std::get_if<FlowAttemptFailed>(&event)) {
        // What the run waits for while the engine retries.
        EndProgressLine();
        std::fprintf(m_out, "%s, attempt %d/%d: %s\n", failed->reason.c_str(), failed->attempt, failed->attempts,
                     failed->url.c_str());
        std::fflush(m_out);
        return;
    }
    if (const auto* file = std::get_if<FlowFileError>(&event)) {
        // This machine's fault, named while it happens: no retry of the
        // server mends it.
        EndProgressLine();
        std::fprintf(m_out, "cannot write %s: %s\n", file->path.c_str(), file->reason.c_str());
        std::fflush(m_out);
        return;
    }
    if (const auto* switched = std::get_if<FlowCdnSwitched>(&event)) {
        EndProgressLine();
        std::fprintf(m_out, "CDN %s failed, trying %s\n", switched->from.c_str(), switched->to.c_str());
        std::fflush(m_out);
        return;
    }
    if (std::holds_alternative<FlowUpdaterNotStarted>(event) && !m_done) {
        // The window keeps its last status then; a console run has nothing
        // more to wait for.
        std::fprintf(m_out, "The launcher's update is ready, but its updater could not be started.\n");
        Finish(kConsoleExitLauncherUpdated);
    }
}

// ---- Questions -----------------------------------------------------------------------

int CConsoleFlowHost::ShowMessageBox(FlowQuestion question, const std::string& text, unsigned type, const std::string& button1,
                                     const std::string& button2, bool /*swapButtonSkins*/) {
    const int answer = Ask(question, text, type, button1, button2);
    LogQuestion(question, text, button1, button2, answer);
    return answer;
}

int CConsoleFlowHost::Ask(FlowQuestion question, const std::string& text, unsigned type, const std::string& button1,
                          const std::string& button2) {
    EndProgressLine();
    const bool twoButtons = type == 1;
    const std::string first = button1.empty() ? "确定" : button1;
    const std::string second = button2.empty() ? "取消" : button2;

    std::fprintf(m_out, "%s\n", text.c_str());
    if (twoButtons)
        std::fprintf(m_out, "  [1] %s  [2] %s\n", first.c_str(), second.c_str());
    else
        std::fprintf(m_out, "  [1] %s\n", first.c_str());

    if (m_options.assumeYes) {
        const int answer = AnswerByDefault(question, type);
        std::fprintf(m_out, "> %d (--yes)\n", answer == 1 ? 1 : 2);
        std::fflush(m_out);
        return answer;
    }

    for (;;) {
        if (m_inIsTerminal) std::fprintf(m_out, twoButtons ? "Choose 1 or 2: " : "Press Enter to continue: ");
        std::fflush(m_out);
        std::string line;
        if (!ReadAnswerLine(line)) {
            // A notice asks nothing; only a real choice needs an answer.
            if (!twoButtons) return 1;
            std::fprintf(m_err,
                         "zelk-launcher: cannot ask \"%s\" ([1] %s  [2] %s): the standard input is closed; "
                         "answer from a terminal or a script, or pass --yes\n",
                         text.c_str(), first.c_str(), second.c_str());
            std::fflush(m_err);
            m_unanswered = true;
            return 2;
        }
        const std::string answer = Trim(line);
        if (!twoButtons) return 1;
        if (answer == "1" || answer == first) return 1;
        if (answer == "2" || answer == second) return 7;
        std::fprintf(m_out, "Please answer 1 (%s) or 2 (%s).\n", first.c_str(), second.c_str());
    }
}

// --yes: the first button, except that the local cache is never deleted, and a
// step that keeps failing (or a disk that stays full) is given up after the
// retry limit instead of being retried for ever.
int CConsoleFlowHost::AnswerByDefault(FlowQuestion question, unsigned type) {
    if (type != 1) return 1;
    if (question == FlowQuestion::DeleteCacheAndRetry) return 7;
    int& asked = m_yesRetries[question];
    ++asked;
    return asked <= m_retryLimit ? 1 : 7;
}

bool CConsoleFlowHost::ReadAnswerLine(std::string& line) {
    line.clear();
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, m_in) != nullptr) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') return true;
    }
    return !line.empty();
}

// ---- Status and progress ---------------------------------------------------------------

void CConsoleFlowHost::ShowProgress(const FlowProgress& progress) {
    m_speedText = progress.statusLine;
    m_numbers = progress;
    DrawProgress(true);
}

void CConsoleFlowHost::SetStatusText(const std::string& text) {
    if (text == m_lastStatus) return;
    EndProgressLine();
    m_lastStatus = text;
    m_speedText.clear();
    m_numbers = FlowProgress();
    m_plainLineWritten = false;
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
}

void CConsoleFlowHost::SetTipText(const std::string& text) {
    if (text.empty()) return;
    EndProgressLine();
    std::fprintf(m_out, "%s\n", text.c_str());
}

void CConsoleFlowHost::SetProgressValue(float value) {
    m_bar = value;
    if (m_outIsTerminal) DrawProgress(false);
}

std::string CConsoleFlowHost::ProgressLine() const {
    const float bar = std::clamp(m_bar, 0.0f, 1.0f);
    const int percent = static_cast<int>(bar * 100.0f);
    const int filled = static_cast<int>(bar * kBarWidth);
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] ";
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    line += number;
    if (m_numbers.total > 0) {
        line += "  " + ConsoleProgressDetail(m_numbers);
    } else {
        const std::string& detail = !m_speedText.empty() ? m_speedText : m_flow->GetSizeText();
        if (!detail.empty()) line += "  " + detail;
    }
    if (m_options.rateLimit > 0) line += "  限速:" + FormatSize(m_options.rateLimit) + "/秒";
    return line;
}

// While the flow shows its speed line (a download runs), the progress line
// follows the bar and the speed text: in place on a terminal, otherwise as a
// plain line at most every m_plainInterval.
void CConsoleFlowHost::DrawProgress(bool force) {
    if (m_flow == nullptr || !m_flow->IsShowingSpeed()) return;
    const std::string line = ProgressLine();
    if (m_outIsTerminal) {
        if (!force && line == m_lastDrawn) return;
        m_lastDrawn = line;
        // The last column stays free: some terminals wrap on writing it.
        const std::string shown = m_terminalColumns > 1 ? FitColumns(line, m_terminalColumns - 1) : line;
        std::fprintf(m_out, "\r%s\x1b[K", shown.c_str());
        m_progressLineOpen = true;
        std::fflush(m_out);
        return;
    }
    if (!force) return;
    const Clock::time_point now = Clock::now();
    if (m_plainLineWritten && now - m_lastPlainLine < m_plainInterval) return;
    m_plainLineWritten = true;
    m_lastPlainLine = now;
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);
}

void CConsoleFlowHost::EndProgressLine() {
    if (!m_progressLineOpen) return;
    std::fprintf(m_out, "\n");
    m_progressLineOpen = false;
    m_lastDrawn.clear();
}
