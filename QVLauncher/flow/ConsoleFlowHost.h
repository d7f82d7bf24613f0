// CConsoleFlowHost: the launch flow (CLaunchFlow) on a terminal instead of a
// window – for game servers, remote machines and scripts.
//
// It runs the same flow as the window with a single-threaded event loop: the
// flow's timers (ids and periods as the flow arms them) and a queue of posted
// progress messages, delivered in posting order to
// CLaunchFlow::OnResourceProgressMessage. The flow's status texts and
// questions are printed in the console's language (Chinese, the window's
// texts, or English; FlowTexts.h), one line each when they change; the
// console's own lines (attempts, file errors, prompts, the closing line) are
// English. While a download runs, the flow's progress report becomes a
// progress line (bar, percentage, sizes, speed, time left), redrawn in place
// on a terminal and printed every few seconds otherwise. Questions are asked
// on the terminal with their buttons as numbered choices, or answered by
// --yes from their ids and causes.
//
// Threads: Run and every ILaunchFlowHost operation run on the thread that
// called Run, except PostProgressMessage and PostInterrupt, which any thread
// may call (the queue has its own lock and wakes the loop, also while a
// question waits for its answer). Ownership: the host owns the records in its
// queue until it hands them to the flow; the flow and the streams belong to
// the caller and must outlive Run.
//
// Ending: the flow's Terminate ends the loop instead of the process and
// prints one closing line (how the run ended; after a failure the step and
// its cause, on `err`); Run then answers the exit code (ConsoleExitCodeFor,
// 128 + the signal after an interrupt), and the caller ends the process.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "QVLauncher/flow/FlowTexts.h"
#include "QVLauncher/flow/LaunchFlowHost.h"

class CLaunchFlow;

struct ConsoleOptions {
    bool assumeYes = false;  // --yes: take the first button (see AnswerByDefault)
    bool noLaunch = false;   // --no-launch: stop when everything is current
    uint64_t rateLimit = 0;  // LIMIT_RATE in bytes per second, shown beside the speed; 0: none
    // The flow's texts as the window shows them unless set (the product takes
    // the locale's: FlowLanguageOfEnvironment).
    FlowLanguage language = FlowLanguage::Chinese;
};

// How a console run ended; the process's exit code.
enum ConsoleExitCode : int {
    kConsoleExitOk = 0,               // game started, or (--no-launch) everything current
    kConsoleExitNotRun = 1,           // bad option, or another launcher or the game running
    kConsoleExitNoticeFailed = 2,     // the notice server gave no update address
    kConsoleExitCdnCheckFailed = 3,   // the CDN manifest could not be fetched or read
    kConsoleExitDownloadFailed = 4,   // resources or launcher files could not be downloaded
    kConsoleExitDiskSpace = 5,        // too little free disk space, or it could not be queried
    kConsoleExitGameNotStarted = 6,   // the game executable could not be started
    kConsoleExitUnanswered = 7,       // a question came up and the standard input was closed
    kConsoleExitLauncherUpdated = 8,  // the launcher's files were updated (its updater restarts it
                                      // with the same arguments); the game was not started
    kConsoleExitInterrupted = 128,    // plus the signal: 130 SIGINT, 143 SIGTERM
};

// The exit code of a run the flow ended for `reason` (Interrupted: 128; the
// host adds the signal).
ConsoleExitCode ConsoleExitCodeFor(FlowEndReason reason);

// The numbers of a progress line in the console's words: "600.0 MB / 1.6 GB
// 100.0 MB/s  1:10 left". At most 50 columns, so the whole progress line
// (bar and percentage first) fits an 80-column terminal.
std::string ConsoleProgressDetail(const FlowProgress& progress);

class CConsoleFlowHost : public ILaunchFlowHost {
public:
    // `in` answers the questions; `out` gets status, progress and questions;
    // `err` the reasons of a failed run. The flags tell whether `in` and `out`
    // are terminals (progress redrawn in place, prompts).
    CConsoleFlowHost(ConsoleOptions options, std::FILE* in, std::FILE* out, std::FILE* err, bool inIsTerminal,
                     bool outIsTerminal);
    ~CConsoleFlowHost() override;
    CConsoleFlowHost(const CConsoleFlowHost&) = delete;
    CConsoleFlowHost& operator=(const CConsoleFlowHost&) = delete;

    // Initialises the flow and runs the loop until the flow ends the run.
    int Run(CLaunchFlow& flow);

    // Any thread, also a signal's watcher: the run is to stop
    // (CLaunchFlow::Interrupt on the loop's thread, at once even while a
    // question waits). Only the first signal counts.
    void PostInterrupt(int signal);

    // Width of the terminal in columns (0: unknown). A progress line redrawn
    // in place is cut to fit, or it would wrap and could not be redrawn.
    void SetTerminalColumns(int columns) { m_terminalColumns = columns; }

    // ILaunchFlowHost
    void SetTimer(int id, int periodMs) override;
    void KillTimer(int id) override;
    void SetStatusText(const std::string& text) override;
    void ShowStatus(const FlowMessage& status) override;
    void SetTipText(const std::string& text) override;
    void SetProgressValue(float value) override;
    void ShowProgress(const FlowProgress& progress) override;
    FlowAnswer ShowMessageBox(const FlowPrompt& prompt) override;
    void SetConfirmClose(bool confirm) override;
    void Terminate(const FlowEnd& end) override;
    void OnFlowEvent(const FlowEvent& event) override;
    void PostProgressMessage(int state, ResourceManagerProgressInfoBase* record) override;
    void WaitStep() override;
    void StartGame() override;

private:
    using Clock = std::chrono::steady_clock;

    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
    };
    struct Message {
        int state;
        std::unique_ptr<ResourceManagerProgressInfoBase> record;
    };

    void DeliverMessage(Message message);
    void FireDueTimers();
    void Finish(int exitCode);
    // Hands a posted signal to the flow; true when there was one.
    bool TakeInterrupt();
    // The closing line of a run that ends for `end` with `exitCode`.
    void PrintClosingLine(const FlowEnd& end, int exitCode);

    FlowAnswer AnswerByDefault(const FlowPrompt& prompt);
    // The question on the terminal (or answered by --yes).
    FlowAnswer Ask(const FlowPrompt& prompt);
    // A line of `in` without its line break; false at the end of the input
    // and when a signal came first (m_interrupt set).
    bool ReadAnswerLine(std::string& line);
    // Prints a status line unless it is the last one printed.
    void PrintStatus(const std::string& text);

    void DrawProgress(bool force);
    void EndProgressLine();
    std::string ProgressLine() const;

    ConsoleOptions m_options;
    std::FILE* m_in;
    std::FILE* m_out;
    std::FILE* m_err;
    bool m_inIsTerminal;
    bool m_outIsTerminal;
    CLaunchFlow* m_flow = nullptr;

    std::mutex m_queueLock;
    std::condition_variable m_queueSignal;
    std::deque<Message> m_queue;
    std::atomic<int> m_interrupt{0};  // the signal posted, 0 while none
    int m_wakePipe[2] = {-1, -1};     // wakes a question's wait for its answer
    std::string m_inputBuffer;        // read from `in` beyond the last answer

    std::map<int, Timer> m_timers;

    bool m_done = false;
    int m_exitCode = kConsoleExitOk;
    bool m_unanswered = false;
    std::map<FlowQuestion, int> m_yesRetries;

    std::string m_lastStatus;
    bool m_statusIsLastLine = false;  // nothing was printed after m_lastStatus
    std::string m_speedText;
    FlowProgress m_numbers;  // the last progress numbers (total 0: none yet)
    float m_bar = 0.0f;
    bool m_progressLineOpen = false;  // a line redrawn in place lacks its line break
    std::string m_lastDrawn;
    int m_terminalColumns = 0;
    const std::chrono::milliseconds m_plainInterval{3000};
    Clock::time_point m_lastPlainLine{};
    bool m_plainLineWritten = false;
};
