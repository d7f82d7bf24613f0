// The console host driving the real launch flow over fake services whose
// notice request and resource manager report from worker threads, as the real
// ones do: how each run ends (exit code), what --yes answers, and the order of
// the posted reports.
#include "QVLauncher/flow/ConsoleFlowHost.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QVLauncher/download/QVNoticeRequest.h"
#include "QVLauncher/flow/LaunchFlow.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using S = ResourceManagerProgressState;

// One scripted report of the resource manager.
struct Report {
    // The progress state posted to the flow's callback.
    S state;
    // Builds the report's record afresh each time it is posted; Spawn deletes it as soon as the
    // callback returns, so the flow must not keep the pointer.
    std::function<ResourceManagerProgressInfoBase*()> record;
};

// A report that carries no record: the callback gets nullptr.
Report Plain(S state) { return {state, [] { return nullptr; }}; }

// Stands in for the flow's services: the notice request and resource manager answer from threads
// of their own, and counters and the deleted paths let a test check what the flow asked for.
class FakeServices : public ILaunchFlowServices {
public:
    // What each start of the notice request and of the resource manager, and
    // the download, report (each from its own worker thread).
    RequestNoticeResult noticeResult = NoticeSucceeded;
    std::vector<Report> checkReports;
    std::vector<Report> downloadReports;
    // 1 TiB free, so the disk question is only asked when a test lowers this.
    uint64_t freeBytes = uint64_t(1) << 40;
    bool gameStarts = true;
    bool manifestExists = true;
    bool updaterStarts = false;
    // Failed attempts the engine reports before the notice result.
    std::vector<HttpAttemptFailure> noticeAttempts;

    int noticeRequests = 0;
    int managerStarts = 0;
    int gameStartsSeen = 0;
    std::vector<std::string> deleted;

    // Joins every worker before the callbacks and fields they capture through `this` are
    // destroyed.
    ~FakeServices() override {
        for (auto& t : m_workers) t.join();
    }

    bool IsProcessRunning(const std::string&) override { return false; }
    std::string GetGameRoot() override { return "/games/zelk/"; }
    void SetNoticeResultCallback(NoticeResultCallback callback) override { m_notice = std::move(callback); }
    void SetAttemptFailureCallback(std::function<void(const HttpAttemptFailure&)> callback) override {
        m_attemptFailed = std::move(callback);
    }
    // The result and the attempt list are copied when the request starts, so later changes to the
    // fields do not reach a running request; the failed attempts are reported before the result,
    // which gives the order the output tests expect.
    void StartNoticeRequest(std::unique_ptr<NoticeRequestParams>) override {
        ++noticeRequests;
        const RequestNoticeResult result = noticeResult;
        m_workers.emplace_back([this, result, attempts = noticeAttempts] {
            for (const auto& failure : attempts) m_attemptFailed(failure);
            m_notice("http://cdn.test/live/version.txt", result);
        });
    }
    void SetProgressCallback(ResourceManagerProgressCallback callback) override { m_progress = std::move(callback); }
    // Each start replays checkReports from the beginning, so a retried check sees the same script
    // again.
    void StartResourceManager(const std::string&, const std::string&, const std::string&) override {
        ++managerStarts;
        Spawn(checkReports);
    }
    void StartDownload() override { Spawn(downloadReports); }
    std::string GetResourceHash() override { return "HASH"; }
    bool IsDownloaderIdle() override { return true; }
    bool GetDriveRootOf(const std::string&, std::string& root) override {
        root = "/";
        return true;
    }
    bool GetFreeDiskSpace(const std::string&, uint64_t& free) override {
        free = freeBytes;
        return true;
    }
    // The error is always 2, whether or not the start succeeds; the failing-start test expects
    // "错误代码:2".
    bool StartGameProcess(const std::string&, const std::string&, const std::string&, int& error) override {
        ++gameStartsSeen;
        error = 2;
        return gameStarts;
    }
    void GetDeviceId(std::string& id) override { id = "DEVICE"; }
    std::string GetModulePath() override { return "/opt/zelk/zelk-launcher"; }
    bool GetFileVersion(const std::string&, FileVersion& version) override {
        version = FileVersion{3, 0, 1, 1};
        return true;
    }
    // Every path gets the same answer.
    bool FileExists(const std::string&) override { return manifestExists; }
    void DeleteFile(const std::string& path) override { deleted.push_back(path); }
    bool StartLauncherUpdater(const std::string&) override { return updaterStarts; }
    std::string GetNoticeServerAddress() override { return "http://notice.test:8005"; }
    void StopDownloads() override { ++stopDownloads; }
    int stopDownloads = 0;

private:
    // The reports are copied into the thread, so it does not depend on the vector passed in.
    void Spawn(std::vector<Report> reports) {
        m_workers.emplace_back([this, reports] {
            for (const auto& r : reports) {
                std::unique_ptr<ResourceManagerProgressInfoBase> record(r.record());
                m_progress(r.state, record.get());
            }
        });
    }

    NoticeResultCallback m_notice;
    std::function<void(const HttpAttemptFailure&)> m_attemptFailed;
    ResourceManagerProgressCallback m_progress;
    std::vector<std::thread> m_workers;  // UI thread only
};

// The check's states in order, ending with the size still to download, which the flow weighs
// against freeBytes.
std::vector<Report> CheckWithDownload(int64_t size) {
    return {Plain(S::LocalResourceInitStart), Plain(S::LocalResourceInitDone), Plain(S::CdnCheckStart),
            Plain(S::CdnCheckDone),
            {S::DownloadTotalSize, [size] { return new RequestDownloadTotalSizeNoticeInfo(size); }}};
}

// Posts progress in steps of size / 50 + 1. For 6 << 20 (6291456) the step is 125830, so done runs
// 1, 125831, … up to 6165671 in 50 reports; a last report of size/size follows, so the counters
// end full whatever the step.
std::vector<Report> SuccessfulDownload(int64_t size) {
    std::vector<Report> reports = {Plain(S::ResourceUpdateStart)};
    for (int64_t done = 1; done <= size; done += size / 50 + 1)
        reports.push_back({S::UpdateProgress, [done, size] { return new ResourceManagerUpdateProgressInfo(done, size); }});
    reports.push_back({S::UpdateProgress, [size] { return new ResourceManagerUpdateProgressInfo(size, size); }});
    reports.push_back(Plain(S::ResourceUpdateDone));
    return reports;
}

// The code stays -1 if Run never set it.
struct RunResult {
    int code = -1;
    std::string output;
    std::string errors;
};

// One console run over `services`; `input` is the whole standard input.
RunResult RunConsole(FakeServices& services, ConsoleOptions options, const std::string& input = "") {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    RunResult result;
    {
        CConsoleFlowHost host(options, in, out, err, false, false);
        CLaunchFlow flow(host, services);
        result.code = host.Run(flow);
        // Called while both the host and the flow still exist, just before the block ends.
        flow.DetachHost();
    }
    // Rewinds, reads the whole file and closes it.
    auto readAll = [](std::FILE* f) {
        std::string text;
        std::rewind(f);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
        return text;
    };
    std::fclose(in);
    result.output = readAll(out);
    result.errors = readAll(err);
    return result;
}

// Counts matches that do not overlap: each search goes on after the end of the last match.
int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST(ConsoleFlowHostTest, ASuccessfulRunStartsTheGameAfterTheReportsInTheirOrder) {
    FakeServices services;
    // 6 << 20 is 6 MiB to download, far below freeBytes, so no disk question is asked.
    services.checkReports = CheckWithDownload(6 << 20);
    services.downloadReports = SuccessfulDownload(6 << 20);
    const RunResult r = RunConsole(services, {});
    EXPECT_EQ(r.code, kConsoleExitOk) << r.output;
    EXPECT_EQ(services.gameStartsSeen, 1);
    // The last progress report came last: the flow's counters end full.
    EXPECT_NE(r.output.find("正在为指挥官调配游戏资源...\n资源更新完成,准备启动游戏.\nThe game was started.\n"),
              std::string::npos)
        << r.output;
}

// While the engine retries, each failed attempt is a line with its reason and
// count; the run goes on to its end, and the question is logged with its answer.
TEST(ConsoleFlowHostTest, EachFailedAttemptIsALineWithItsReasonAndCount) {
    FakeServices services;
    // Three failed attempts, numbered 1 to 3 of 10, each with the same reason and address.
    for (int n = 1; n <= 3; ++n)
        services.noticeAttempts.push_back({"http://notice.test:8005", "host unreachable", 0, n, 10});
    services.noticeResult = NoticeRequestFailed;
    qvtest::LogCapture log;
    // The single answer, "2", quits at the retry question.
    const RunResult r = RunConsole(services, {}, "2\n");
    EXPECT_EQ(r.code, kConsoleExitNoticeFailed) << r.output;
    EXPECT_NE(r.output.find("获取游戏更新地址...\n"
                            "host unreachable, attempt 1/10: http://notice.test:8005\n"
                            "host unreachable, attempt 2/10: http://notice.test:8005\n"
                            "host unreachable, attempt 3/10: http://notice.test:8005\n"
                            "无法完成游戏资源更新，请求失败!\n"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(
        log.Contains("asked (retry notice): The update cannot be done: the notice server could not be asked! "
                     "(notice request failed: http://notice.test:8005 host unreachable); answer: Quit"))
        << r.output;
    EXPECT_TRUE(
        log.Contains("run ended: the notice request failed at http://notice.test:8005: host unreachable (3 attempts)"));
}

// A file of this machine that cannot be written (a download's) or read (the
// accepted release serials) is named with the system's reason as soon as it
// is reported, before the step's end and its question, and in the run's end.
TEST(ConsoleFlowHostTest, AFileErrorIsALineWithItsPathAndReasonAtOnce) {
    // The store of accepted releases whose read fails in the "read" case.
    const std::string store = "/home/p/.local/share/VMRX_PC/Zelk/accepted_releases.txt";
    const struct {
        const char* name;
        std::vector<Report> check, download;
        int code;
        std::string lines;
        std::string logged;
    } cases[] = {
        {"written",
         CheckWithDownload(6 << 20),
         {Plain(S::ResourceUpdateStart),
          {S::FileErrorOccurred, [] { return new FileErrorInfo("/games/zelk/data/a.bin.t", EROFS); }},
          {S::ResourceUpdateFailed, [] { return new ResourceManagerUpdateErrorInfo(-3); }}},
         kConsoleExitDownloadFailed,
         "cannot write /games/zelk/data/a.bin.t: Read-only file system\n加载服务器资源失败_Code:-3\n",
         "run ended: the download failed: cannot write /games/zelk/data/a.bin.t: Read-only file system"},
        {"read",
         {Plain(S::LocalResourceInitStart),
          Plain(S::LocalResourceInitDone),
          Plain(S::CdnCheckStart),
          {S::FileErrorOccurred, [store] { return new FileErrorInfo(store, EISDIR, true); }},
          Plain(S::CdnCheckParseFailed)},
         {},
         kConsoleExitCdnCheckFailed,
         "cannot read " + store + ": Is a directory\n",
         "run ended: the CDN check failed: cannot read " + store + ": Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::LogCapture log;
        FakeServices services;
        services.checkReports = c.check;
        services.downloadReports = c.download;
        // Two quit answers, one for each question a case's run may ask.
        const RunResult r = RunConsole(services, {}, "2\n2\n");
        EXPECT_EQ(r.code, c.code) << r.output;
        EXPECT_NE(r.output.find(c.lines), std::string::npos) << r.output;
        EXPECT_TRUE(log.Contains(c.logged)) << r.output;
    }
}

// The progress line's numbers fit beside a 20-column bar and the percentage
// (29 columns) on an 80-column terminal, whatever the sizes and time left.
TEST(ConsoleFlowHostTest, TheProgressNumbersFitAnEightyColumnLine) {
    // The fields are bytes done, bytes in all, bytes per second and seconds left. A speed of 0 and
    // -1 seconds leave their parts out, as in "512 B / 2.0 KB". 70 s shows as 1:10 and 3 * 3600 +
    // 62 as 3:01:02; 1 << 40 seconds is past the limit and shows as 99:59:59+. Sizes step by 1024
    // with one decimal, so 1600 MiB shows as 1.6 GB and 1 << 50 as 1024.0 TB.
    const struct {
        FlowProgress progress;
        const char* text;
    } cases[] = {
        {{600LL << 20, 1600LL << 20, 100LL << 20, 70, ""}, "600.0 MB / 1.6 GB  100.0 MB/s  1:10 left"},
        {{512, 2048, 0, -1, ""}, "512 B / 2.0 KB"},
        {{1023LL << 30, 1023LL << 30, 1023LL << 30, 45, ""}, "1023.0 GB / 1023.0 GB  1023.0 GB/s  45s left"},
        {{1, 1LL << 50, 1, 3 * 3600 + 62, ""}, "1 B / 1024.0 TB  1 B/s  3:01:02 left"},
        {{1, 1LL << 40, 1, 1LL << 40, ""}, "1 B / 1.0 TB  1 B/s  99:59:59+ left"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConsoleProgressDetail(c.progress), c.text);
    // Values just under 1 TiB and 99 hours; the text must fit the 51 columns left beside the bar
    // and the percentage.
    const FlowProgress widest{(1LL << 40) - 1, (1LL << 40) - 1, (1LL << 40) - 1, 99 * 3600, ""};
    EXPECT_LE(ConsoleProgressDetail(widest).size(), 80u - 29u) << ConsoleProgressDetail(widest);
}

TEST(ConsoleFlowHostTest, NoLaunchEndsWithoutStartingTheGame) {
    FakeServices services;
    // No total size is reported, so nothing is downloaded; {false, true} leaves --yes off and sets
    // --no-launch.
    services.checkReports = {Plain(S::LocalResourceInitStart), Plain(S::CdnCheckDone), Plain(S::ResourceUpdateDone)};
    const RunResult r = RunConsole(services, {false, true});
    EXPECT_EQ(r.code, kConsoleExitOk);
    EXPECT_EQ(services.gameStartsSeen, 0);
}

// --yes: three retries of a failing step, then "退出", with the step's code;
// the disk question is given up the same way; the local cache is never deleted.
TEST(ConsoleFlowHostTest, YesGivesUpEachFailingStepWithItsExitCode) {
    struct Case {
        const char* name;
        std::function<void(FakeServices&)> arrange;
        int code;
        const char* question;
    };
    // Each case makes one step fail, and gives the exit code and question the run must end with.
    const std::vector<Case> cases = {
        {"notice", [](FakeServices& s) { s.noticeResult = NoticeRequestFailed; }, kConsoleExitNoticeFailed,
         "无法完成游戏资源更新，请求失败!"},
        {"cdn check", [](FakeServices& s) { s.checkReports = {Plain(S::CdnCheckConnectFailed)}; },
         kConsoleExitCdnCheckFailed, "比对服务器资源失败!"},
        {"resource download",
         [](FakeServices& s) {
             s.checkReports = {{S::ResourceUpdateFailed, [] { return new ResourceManagerUpdateErrorInfo(-3); }}};
         },
         kConsoleExitDownloadFailed, "加载服务器资源失败_Code:-3"},
        {"launcher download", [](FakeServices& s) { s.checkReports = {Plain(S::LauncherUpdateFailed)}; },
         kConsoleExitDownloadFailed, "加载Launcher资源失败!"},
        {"disk space",
         [](FakeServices& s) {
             s.checkReports = CheckWithDownload(4096);
             // 1024 bytes free against 4096 needed, so the question asks for 4KB.
             s.freeBytes = 1024;
         },
         kConsoleExitDiskSpace, "/磁盘空间不足，无法完成此次更新，请确保释放出4KB空间后继续"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServices services;
        c.arrange(services);
        // --yes with no input: every answer comes from the option.
        const RunResult r = RunConsole(services, {true, false});
        EXPECT_EQ(r.code, c.code) << r.output;
        // The question appears four times: the first failure and three retries. --yes answers "1"
        // three times and then quits.
        EXPECT_EQ(CountOf(r.output, std::string(c.question) + "\n  [1] "), 4) << r.output;
        EXPECT_EQ(CountOf(r.output, "> 1 (--yes)"), 3) << r.output;
        // The cache question is never agreed to, so nothing is deleted.
        EXPECT_TRUE(services.deleted.empty());
        EXPECT_EQ(services.gameStartsSeen, 0);
    }
}

TEST(ConsoleFlowHostTest, AnswersComeFromTheInputAndItsEndIsItsOwnCode) {
    FakeServices services;
    services.checkReports = {{S::ResourceUpdateFailed, [] { return new ResourceManagerUpdateErrorInfo(7); }}};
    // "退出", then "确定" to deleting the local cache.
    RunResult r = RunConsole(services, {}, "2\n1\n");
    EXPECT_EQ(r.code, kConsoleExitDownloadFailed) << r.output;
    // Agreeing to delete after a failed download removes version.txt under the root given by
    // GetGameRoot.
    EXPECT_EQ(services.deleted, std::vector<std::string>{"/games/zelk/version.txt"});

    FakeServices closed;
    closed.checkReports = {Plain(S::CdnCheckParseFailed)};
    r = RunConsole(closed, {});
    // With no input left the question cannot be answered: the run ends with its own code, the
    // error names the question, and the check is not started again.
    EXPECT_EQ(r.code, kConsoleExitUnanswered) << r.output;
    EXPECT_NE(r.errors.find("cannot ask \"解压服务器资源失败!\""), std::string::npos) << r.errors;
    EXPECT_EQ(closed.managerStarts, 1);
}

TEST(ConsoleFlowHostTest, AGameThatCannotStartAndALauncherUpdateHaveTheirCodes) {
    FakeServices failing;
    failing.checkReports = {Plain(S::ResourceUpdateDone)};
    failing.gameStarts = false;
    RunResult r = RunConsole(failing, {});
    EXPECT_EQ(r.code, kConsoleExitGameNotStarted) << r.output;
    // The button line shows the error that StartGameProcess set.
    EXPECT_NE(r.output.find("启动失败，错误代码:2\n  [1] 确定\n"), std::string::npos) << r.output;

    // With and without an updater to restart the launcher.
    for (bool updaterStarts : {true, false}) {
        FakeServices updated;
        updated.updaterStarts = updaterStarts;
        updated.checkReports = {Plain(S::LauncherUpdateStart), Plain(S::LauncherUpdateDone)};
        r = RunConsole(updated, {});
        EXPECT_EQ(r.code, kConsoleExitLauncherUpdated) << r.output;
        EXPECT_NE(r.output.find("Launcher更新完成,准备重启Launcher!\n  [1] 确定\n"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(updaterStarts ? "the updater starts it again" : "updater could not be started"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(updated.gameStartsSeen, 0);
    }
}

// --yes gives a step up at once after its attempts when their cause does not
// pass in seconds; the run's closing line names the step and the cause.
TEST(ConsoleFlowHostTest, YesGivesALastingFailureUpAtOnceAndTheClosingLineNamesIt) {
    FakeServices services;
    // Attempt 5 of 5, marked lasting.
    HttpAttemptFailure refused{"http://notice.test:8005", "host unreachable", 0, 5, 5};
    refused.lasting = true;
    services.noticeAttempts = {refused};
    services.noticeResult = NoticeRequestFailed;
    const RunResult r = RunConsole(services, {true, false});
    EXPECT_EQ(r.code, kConsoleExitNoticeFailed) << r.output;
    // A single notice request and a single "2" answer: --yes quits with no retry.
    EXPECT_EQ(services.noticeRequests, 1);
    EXPECT_EQ(CountOf(r.output, "> 2 (--yes)"), 1) << r.output;
    // Exit code 2 is the one the table below gives NoticeFailed.
    EXPECT_EQ(r.errors,
              "Stopped: the notice request failed at http://notice.test:8005: host unreachable (5 attempts) "
              "(exit code 2).\n");
}

// A signal while a question waits for its answer ends the run at once: the
// downloads are stopped, the closing line says so, the code is 128 + signal.
TEST(ConsoleFlowHostTest, ASignalWhileAQuestionWaitsEndsTheRun) {
    FakeServices services;
    services.checkReports = {Plain(S::CdnCheckParseFailed)};
    // A pipe instead of a file: its write end stays open until after Run, so the host waits for an
    // answer instead of reaching the end of its input.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    std::FILE* in = fdopen(input[0], "r");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int code = -1;
    {
        CConsoleFlowHost host({}, in, out, err, false, false);
        CLaunchFlow flow(host, services);
        // Polls the output file through /proc until the question's second button is printed, so
        // the signal arrives while the host is waiting.
        std::thread signaller([&] {
            // Once the question is out, the run waits for its answer.
            qvtest::WaitFor([&] {
                return qvtest::ReadAll("/proc/self/fd/" + std::to_string(fileno(out))).find("[2]") != std::string::npos;
            });
            host.PostInterrupt(SIGINT);
        });
        code = host.Run(flow);
        signaller.join();
        flow.DetachHost();
    }
    // 128 + SIGINT (2).
    EXPECT_EQ(code, 130);
    EXPECT_EQ(services.stopDownloads, 1);
    EXPECT_EQ(qvtest::ReadAll("/proc/self/fd/" + std::to_string(fileno(err))),
              "Interrupted by SIGINT: the downloads were stopped and what arrived is kept (exit code 130).\n");
    // The write end is closed only after the run, and the streams after that.
    close(input[1]);
    for (std::FILE* f : {in, out, err}) std::fclose(f);
}

// Outside a Chinese locale the flow's texts and buttons are English, the
// game's tips are left out, and --no-launch says nothing of starting the game.
TEST(ConsoleFlowHostTest, InEnglishTheFlowsTextsAndButtonsAreEnglish) {
    FakeServices services;
    services.checkReports = {Plain(S::LocalResourceInitStart), Plain(S::ResourceUpdateDone)};
    ConsoleOptions options;
    options.noLaunch = true;
    options.language = FlowLanguage::English;
    // The output is checked whole: it has no tips and no game start.
    RunResult r = RunConsole(services, options);
    EXPECT_EQ(r.code, kConsoleExitOk);
    EXPECT_EQ(r.output,
              "Starting...\nAsking the notice server for the update address...\n"
              "Checking the installed files...\n"
              "Everything is up to date; the game is not started (--no-launch).\n");

    FakeServices failing;
    failing.checkReports = {Plain(S::CdnCheckParseFailed)};
    // The answer is given as the button's text instead of its number.
    r = RunConsole(failing, options, "Quit\n");
    EXPECT_EQ(r.code, kConsoleExitCdnCheckFailed) << r.output;
    EXPECT_NE(r.output.find("The server's release is not usable!\n  [1] Retry  [2] Quit\n"), std::string::npos)
        << r.output;
    // The address named is the one the fake notice request reported.
    EXPECT_EQ(r.errors,
              "Stopped: the CDN check failed at http://cdn.test/live/version.txt: The server's release "
              "is not usable (exit code 3).\n");
}

TEST(ConsoleExitCodeTest, EachEndReasonHasItsExitCode) {
    // GameStarted and UserQuit both end with 0; none of these reasons is given 1 or 7.
    const std::pair<FlowEndReason, int> cases[] = {
        {FlowEndReason::GameStarted, 0},    {FlowEndReason::UserQuit, 0},
        {FlowEndReason::NoticeFailed, 2},   {FlowEndReason::CdnCheckFailed, 3},
        {FlowEndReason::DownloadFailed, 4}, {FlowEndReason::DiskSpace, 5},
        {FlowEndReason::GameStartFailed, 6}, {FlowEndReason::LauncherUpdated, 8},
    };
    for (const auto& [reason, code] : cases) EXPECT_EQ(ConsoleExitCodeFor(reason), code) << static_cast<int>(reason);
}

}  // namespace
