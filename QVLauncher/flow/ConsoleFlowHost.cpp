#include "QVLauncher/flow/ConsoleFlowHost.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "QVLauncher/flow/FlowLog.h"
#include "QVLauncher/flow/LaunchFlow.h"
#include "QVLauncher/flow/ProgressText.h"
#include "QVLauncher/resources/ProgressInfo.h"
#include "QVLauncher/util/Log.h"

namespace {

constexpr int kBarWidth = 20;
constexpr int kWaitStepMs = 16;
// --yes answers the same failing step with its first button this often, then
// takes the second.
constexpr int kAssumeYesRetries = 3;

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
        case FlowEndReason::Interrupted: return kConsoleExitInterrupted;
        case FlowEndReason::UpToDate: return kConsoleExitOk;
        case FlowEndReason::UpdaterNotStarted: return kConsoleExitLauncherUpdated;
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
      m_outIsTerminal(outIsTerminal) {
    if (pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) m_wakePipe[0] = m_wakePipe[1] = -1;
}

CConsoleFlowHost::~CConsoleFlowHost() {
    for (int fd : m_wakePipe)
        if (fd >= 0) close(fd);
}

// ---- The loop ------------------------------------------------------------------

int CConsoleFlowHost::Run(CLaunchFlow& flow) {
    m_flow = &flow;
    flow.Init();
    while (!m_done) {
        if (TakeInterrupt()) continue;
        std::unique_lock<std::mutex> lock(m_queueLock);
        Clock::time_point wakeUp = Clock::now() + std::chrono::hours(1);
        for (const auto& [id, timer] : m_timers) wakeUp = std::min(wakeUp, timer.due);
        m_queueSignal.wait_until(lock, wakeUp, [this] { return !m_queue.empty() || m_interrupt.load() != 0; });
        if (m_interrupt.load() != 0) continue;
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

void CConsoleFlowHost::PostInterrupt(int signal) {
    int none = 0;
    if (!m_interrupt.compare_exchange_strong(none, signal)) return;
    {
        // Taken under the queue's lock, so the loop cannot miss the wake-up
        // between its check and its wait.
        std::lock_guard<std::mutex> lock(m_queueLock);
    }
    m_queueSignal.notify_one();
    if (m_wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = write(m_wakePipe[1], &byte, 1);
    }
}

bool CConsoleFlowHost::TakeInterrupt() {
    const int signal = m_interrupt.load();
    if (signal == 0 || m_done || m_flow == nullptr) return false;
    m_flow->Interrupt(signal);
    return true;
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

void CConsoleFlowHost::WaitStep() {
    if (TakeInterrupt()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
}

// ---- How the run ends --------------------------------------------------------------

void CConsoleFlowHost::StartGame() {
    if (m_options.noLaunch) {
        m_flow->EndRun(FlowEndReason::UpToDate);
        return;
    }
    // The product window's form of the game start; its login data stays empty.
    std::map<std::string, std::string> loginData;
    m_flow->StartGameWithLogin(loginData);
}

void CConsoleFlowHost::SetConfirmClose(bool /*confirm*/) {}

void CConsoleFlowHost::Terminate(const FlowEnd& end) {
    EndProgressLine();
    int code = ConsoleExitCodeFor(end.reason);
    if (end.reason == FlowEndReason::Interrupted)
        code += end.signal;
    else if (m_unanswered)
        code = kConsoleExitUnanswered;
    PrintClosingLine(end, code);
    Finish(code);
}

// One line that says how the run ended: a success on `out`, anything else
// on `err` with what failed.
void CConsoleFlowHost::PrintClosingLine(const FlowEnd& end, int exitCode) {
    switch (end.reason) {
        case FlowEndReason::GameStarted: std::fprintf(m_out, "The game was started.\n"); return;
        case FlowEndReason::LauncherUpdated:
            std::fprintf(m_out, "The launcher was updated; the updater starts it again with these arguments.\n");
            return;
        case FlowEndReason::UserQuit: std::fprintf(m_out, "The launcher was closed.\n"); return;
        case FlowEndReason::UpToDate:
            std::fprintf(m_out, "Everything is up to date; the game is not started (--no-launch).\n");
            return;
        case FlowEndReason::UpdaterNotStarted:
            std::fprintf(m_out, "The launcher's update is ready, but its updater could not be started.\n");
            return;
        case FlowEndReason::Interrupted:
            std::fprintf(m_err,
                         "Interrupted by %s: the downloads were stopped and what arrived is kept (exit code %d).\n",
                         SignalName(end.signal).c_str(), exitCode);
            return;
        default: break;
    }
    const std::string unanswered =
        m_unanswered ? "; its question could not be asked, the standard input is closed" : "";
    std::fprintf(m_err, "Stopped: %s%s (exit code %d).\n", DescribeFlowEnd(end).c_str(), unanswered.c_str(), exitCode);
}

void CConsoleFlowHost::OnFlowEvent(const FlowEvent& event) {
    m_statusIsLastLine = false;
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
        std::fprintf(m_out, "cannot %s %s: %s\n", file->reading ? "read" : "write", file->path.c_str(),
                     file->reason.c_str());
        std::fflush(m_out);
        return;
    }
    if (const auto* switched = std::get_if<FlowCdnSwitched>(&event)) {
        EndProgressLine();
        std::fprintf(m_out, "CDN %s failed, trying %s\n", switched->from.c_str(), switched->to.c_str());
        std::fflush(m_out);
        return;
    }
    // The window keeps its last status then; a console run has nothing more
    // to wait for.
    if (std::holds_alternative<FlowUpdaterNotStarted>(event) && !m_done)
        m_flow->EndRun(FlowEndReason::UpdaterNotStarted);
}

// ---- Questions -----------------------------------------------------------------------

FlowAnswer CConsoleFlowHost::ShowMessageBox(const FlowPrompt& prompt) { return Ask(prompt); }

FlowAnswer CConsoleFlowHost::Ask(const FlowPrompt& prompt) {
    EndProgressLine();
    const FlowLanguage language = m_options.language;
    const bool twoButtons = prompt.box == FlowBox::TwoButtons;
    const std::string text = FlowTextOf(prompt.text, language);
    const std::string first = FlowTextOf(prompt.button1 == FlowText::None ? FlowText::Ok : prompt.button1, language);
    const std::string second =
        FlowTextOf(prompt.button2 == FlowText::None ? FlowText::Cancel : prompt.button2, language);

    // The flow shows a failure as its status line and then asks about it:
    // the text is printed once.
    if (!(m_statusIsLastLine && text == m_lastStatus)) std::fprintf(m_out, "%s\n", text.c_str());
    m_statusIsLastLine = false;
    if (twoButtons)
        std::fprintf(m_out, "  [1] %s  [2] %s\n", first.c_str(), second.c_str());
    else
        std::fprintf(m_out, "  [1] %s\n", first.c_str());

    if (m_options.assumeYes) {
        const FlowAnswer answer = AnswerByDefault(prompt);
        std::fprintf(m_out, "> %d (--yes)\n", answer == FlowAnswer::First ? 1 : 2);
        std::fflush(m_out);
        return answer;
    }

    for (;;) {
        if (m_inIsTerminal) std::fprintf(m_out, twoButtons ? "Choose 1 or 2: " : "Press Enter to continue: ");
        std::fflush(m_out);
        std::string line;
        if (!ReadAnswerLine(line)) {
            // A signal ends the run here and now, as it would between questions.
            if (TakeInterrupt()) return FlowAnswer::Closed;
            // A notice asks nothing; only a real choice needs an answer.
            if (!twoButtons) return FlowAnswer::First;
            std::fprintf(m_err,
                         "zelk-launcher: cannot ask \"%s\" ([1] %s  [2] %s): the standard input is closed; "
                         "answer from a terminal or a script, or pass --yes\n",
                         text.c_str(), first.c_str(), second.c_str());
            std::fflush(m_err);
            m_unanswered = true;
            return FlowAnswer::Closed;
        }
        const std::string answer = Trim(line);
        if (!twoButtons) return FlowAnswer::First;
        // A caption counts in either language.
        const auto names = [&answer](FlowText button, FlowText fallback) {
            const FlowText id = button == FlowText::None ? fallback : button;
            return answer == FlowTextOf(id, FlowLanguage::Chinese) || answer == FlowTextOf(id, FlowLanguage::English);
        };
        if (answer == "1" || names(prompt.button1, FlowText::Ok)) return FlowAnswer::First;
        if (answer == "2" || names(prompt.button2, FlowText::Cancel)) return FlowAnswer::Second;
        std::fprintf(m_out, "Please answer 1 (%s) or 2 (%s).\n", first.c_str(), second.c_str());
    }
}

// --yes: the first button, except that the local cache is never deleted, and a
// step that keeps failing (or a disk that stays full) is given up after the
// retry limit instead of being retried for ever; at once when its cause does
// not pass in seconds (a refused connection, an unknown host, a 404, a
// read-only disk), since its attempts have waited for it already.
FlowAnswer CConsoleFlowHost::AnswerByDefault(const FlowPrompt& prompt) {
    if (prompt.box != FlowBox::TwoButtons) return FlowAnswer::First;
    if (prompt.question == FlowQuestion::DeleteCacheAndRetry) return FlowAnswer::Second;
    if (prompt.failure.lasting) return FlowAnswer::Second;
    int& asked = m_yesRetries[prompt.question];
    ++asked;
    return asked <= kAssumeYesRetries ? FlowAnswer::First : FlowAnswer::Second;
}

// The input is read from its descriptor, a line at a time, and waited for
// together with the wake-up of a signal: a question never keeps a stopped
// run waiting. Streams without a descriptor are read as streams.
bool CConsoleFlowHost::ReadAnswerLine(std::string& line) {
    line.clear();
    const int fd = fileno(m_in);
    if (fd < 0) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, m_in) != nullptr) {
            line += buffer;
            if (!line.empty() && line.back() == '\n') return true;
        }
        return !line.empty();
    }
    for (;;) {
        const size_t end = m_inputBuffer.find('\n');
        if (end != std::string::npos) {
            line = m_inputBuffer.substr(0, end + 1);
            m_inputBuffer.erase(0, end + 1);
            return true;
        }
        if (m_interrupt.load() != 0) return false;
        pollfd waits[2] = {{fd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        const int ready = poll(waits, m_wakePipe[0] >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (m_interrupt.load() != 0) return false;
        char buffer[4096];
        const ssize_t n = ready > 0 ? read(fd, buffer, sizeof buffer) : -1;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            line.swap(m_inputBuffer);
            return !line.empty();
        }
        m_inputBuffer.append(buffer, static_cast<size_t>(n));
    }
}

// ---- Status and progress ---------------------------------------------------------------

void CConsoleFlowHost::ShowProgress(const FlowProgress& progress) {
    m_speedText = progress.statusLine;
    m_numbers = progress;
    DrawProgress(true);
}

void CConsoleFlowHost::SetStatusText(const std::string& text) { PrintStatus(text); }

void CConsoleFlowHost::ShowStatus(const FlowMessage& status) {
    // Each failed attempt has a line of the console's own (OnFlowEvent).
    if (status.id == FlowText::AttemptFailedRetrying || status.id == FlowText::AttemptFailedLast) return;
    // The game is not started: the closing line says so instead.
    if (status.id == FlowText::ResourceUpdateDone && m_options.noLaunch) return;
    PrintStatus(FlowTextOf(status, m_options.language));
}

void CConsoleFlowHost::PrintStatus(const std::string& text) {
    if (text == m_lastStatus) return;
    EndProgressLine();
    m_lastStatus = text;
    m_speedText.clear();
    m_numbers = FlowProgress();
    m_plainLineWritten = false;
    std::fprintf(m_out, "%s\n", text.c_str());
    std::fflush(m_out);
    m_statusIsLastLine = true;
}

void CConsoleFlowHost::SetTipText(const std::string& text) {
    // The tips are the game's own Chinese lines.
    if (text.empty() || m_options.language != FlowLanguage::Chinese) return;
    EndProgressLine();
    std::fprintf(m_out, "%s\n", text.c_str());
    m_statusIsLastLine = false;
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
        // The flow's own speed line until the numbers are known, in Chinese.
        const std::string& detail = !m_speedText.empty() ? m_speedText : m_flow->GetSizeText();
        if (!detail.empty() && m_options.language == FlowLanguage::Chinese) line += "  " + detail;
    }
    if (m_options.rateLimit > 0)
        line += "  " + FlowTextOf(FlowMessage{FlowText::RateLimit, {FormatSize(m_options.rateLimit)}},
                                  m_options.language);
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
        m_statusIsLastLine = false;
        std::fflush(m_out);
        return;
    }
    if (!force) return;
    const Clock::time_point now = Clock::now();
    if (m_plainLineWritten && now - m_lastPlainLine < m_plainInterval) return;
    m_plainLineWritten = true;
    m_statusIsLastLine = false;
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
