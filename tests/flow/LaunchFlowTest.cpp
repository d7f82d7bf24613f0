// The launch flow driven through fakes of its window and its services, on one
// thread: no Qt, no network, no real process.
#include "QVLauncher/flow/LaunchFlow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "QVLauncher/download/QVNoticeRequest.h"
#include "QVLauncher/flow/FlowTexts.h"
#include "QVLauncher/util/StringHelper.h"

namespace {

// One message box as the window would show it: texts in Chinese, type 1 for a two-button box and 0
// for any other, and both button captions, which stay empty when the prompt names no button text.
struct Box {
    std::string text;
    unsigned type;
    std::string button1;
    std::string button2;
};

// Records every call the flow makes on its window, so a test can read the order of statuses, boxes
// and ends afterwards. `flow` must be set before the flow runs: StartGame and DeliverPosted call
// back into it.
class FakeHost : public ILaunchFlowHost {
public:
    CLaunchFlow* flow = nullptr;
    // Keyed by timer id; SetTimer on an armed id only replaces its period, and KillTimer drops the
    // entry, so HasTimer reads as "still armed".
    std::map<int, int> timers;  // armed timers and their periods
    std::vector<std::string> statuses;
    // Starts as "unset" so a test can tell SetTipText("") from no call at all.
    std::string tip = "unset";
    // Every value the progress bar was given, in order; the last one is what the bar shows.
    std::vector<float> barValues;
    std::vector<Box> boxes;
    // 1 is read as the first button and 7 as the second, as ShowMessageBox maps them; an empty
    // queue answers 1, so a test that queues nothing always takes the first choice.
    std::deque<int> answers;  // answers of the next message boxes (1 when empty)
    std::vector<bool> confirmClose;
    int terminated = 0;
    std::vector<FlowEndReason> endReasons;
    std::vector<FlowQuestion> questions;
    std::vector<FlowPrompt> prompts;
    std::vector<FlowEnd> ends;
    std::vector<FlowProgress> progress;
    int updaterNotStarted = 0;
    std::vector<FlowCdnSwitched> cdnSwitches;
    int waitSteps = 0;
    std::string clipboard;
    // Records posted but not yet delivered. The host owns each one until DeliverPosted hands it to
    // the flow; the destructor deletes any left over.
    std::vector<std::pair<int, ResourceManagerProgressInfoBase*>> posted;

    ~FakeHost() override {
        for (auto& p : posted) delete p.second;
    }

    void SetTimer(int id, int periodMs) override { timers[id] = periodMs; }
    void KillTimer(int id) override { timers.erase(id); }
    void SetStatusText(const std::string& text) override { statuses.push_back(text); }
    void SetTipText(const std::string& text) override { tip = text; }
    void SetProgressValue(float value) override { barValues.push_back(value); }
    void ShowProgress(const FlowProgress& report) override {
        progress.push_back(report);
        // Also runs the interface's own ShowProgress, so whatever it does with a report still
        // happens while the report is recorded.
        ILaunchFlowHost::ShowProgress(report);
    }
    // Records the box as the window shows it: Chinese texts, type 0 or 1,
    // and answers 1 or 7 as the dialog base gives them.
    FlowAnswer ShowMessageBox(const FlowPrompt& prompt) override {
        // Every prompt the flow shows is expected to keep the usual button skins.
        EXPECT_FALSE(prompt.swapButtonSkins);
        questions.push_back(prompt.question);
        prompts.push_back(prompt);
        // Texts are rendered in the default language, which FlowTextsTest shows to be Chinese, so
        // tests compare against the Chinese strings.
        boxes.push_back({FlowTextOf(prompt.text), prompt.box == FlowBox::TwoButtons ? 1u : 0u,
                         FlowTextOf(prompt.button1), FlowTextOf(prompt.button2)});
        int answer = 1;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        // Any queued value other than 1 or 7 counts as the box being closed.
        return answer == 1 ? FlowAnswer::First : answer == 7 ? FlowAnswer::Second : FlowAnswer::Closed;
    }
    void SetConfirmClose(bool confirm) override { confirmClose.push_back(confirm); }
    void Terminate(const FlowEnd& end) override {
        ++terminated;
        endReasons.push_back(end.reason);
        ends.push_back(end);
    }
    void OnFlowEvent(const FlowEvent& event) override {
        if (std::holds_alternative<FlowUpdaterNotStarted>(event)) ++updaterNotStarted;
        if (const auto* switched = std::get_if<FlowCdnSwitched>(&event)) cdnSwitches.push_back(*switched);
    }
    void PostProgressMessage(int state, ResourceManagerProgressInfoBase* record) override {
        posted.emplace_back(state, record);
    }
    void WaitStep() override { ++waitSteps; }
    void SetClipboardText(const std::string& text) override { clipboard = text; }
    // The window's start request goes straight back to the flow, as the real window hands it on.
    void StartGame() override { flow->StartGame(); }

    // Delivers the queued messages the way the window's event loop does.
    void DeliverPosted() {
        // The queue is moved out before delivery: a handler that posts again lands in the fresh
        // `posted` and waits for the next call instead of growing the vector under the loop.
        auto pending = std::move(posted);
        // A moved-from vector is only valid but unspecified; clearing it makes it empty for what
        // is posted during delivery.
        posted.clear();
        for (auto& p : pending) flow->OnResourceProgressMessage(p.first, p.second);
    }
    bool HasTimer(int id) const { return timers.count(id) != 0; }
    const std::string& LastStatus() const { return statuses.back(); }
};

// Scripted answers for everything the flow asks of the system, plus a log of what it asked; queues
// answer once per call and fall back to a fixed default when empty.
class FakeServices : public ILaunchFlowServices {
public:
    // Read by Init and by each game-watch tick, one value per look.
    std::deque<bool> gameRunning;  // answers of IsProcessRunning (false when empty)
    std::vector<std::string> queriedProcesses;
    std::string gameRoot = "/games/zelk/";
    // The flow installs this itself; tests call it to play the notice request's answer.
    NoticeResultCallback noticeCallback;
    std::vector<NoticeRequestParams> noticeStarts;
    // Installed by the flow; tests call it as the resource manager's worker would, with a record
    // the flow must copy.
    ResourceManagerProgressCallback progressCallback;
    std::vector<std::vector<std::string>> managerStarts;
    int startDownloads = 0;
    std::deque<bool> cdnSwitchAnswers;  // answers of SwitchToNextCdn (false when empty)
    int cdnSwitchQueries = 0;
    // Counts down per poll, so a value of 3 makes the flow wait three times before the downloader
    // counts as idle.
    int busyPolls = 0;  // IsDownloaderIdle answers false this many times
    bool driveKnown = true;
    std::string driveRoot = "/mnt/games/";
    // Unlike the other queues, the last value is kept and repeated; only a queue empty from the
    // start makes the query fail.
    std::deque<uint64_t> freeSpace;  // successive answers; empty: query fails
    std::vector<std::string> diskQueries;
    bool startSucceeds = true;
    // Written to `error` only when startSucceeds is false.
    int startError = 2;
    struct Started {
        std::string exe, folder, arguments;
    };
    std::vector<Started> started;
    std::string deviceId = "0123456789ABCDEF0123456789ABCDEF";
    std::string modulePath = "/opt/launcher/zelkvmrx.exe";
    std::map<std::string, bool> files;
    std::vector<std::string> deleted;
    bool updaterStarts = false;
    std::vector<std::string> updaterFolders;
    int stopDownloads = 0;

    void StopDownloads() override { ++stopDownloads; }

    bool StartLauncherUpdater(const std::string& launcherFolder) override {
        updaterFolders.push_back(launcherFolder);
        return updaterStarts;
    }

    bool IsProcessRunning(const std::string& imagePath) override {
        queriedProcesses.push_back(imagePath);
        if (gameRunning.empty()) return false;
        bool running = gameRunning.front();
        gameRunning.pop_front();
        return running;
    }
    std::string GetGameRoot() override { return gameRoot; }
    void SetNoticeResultCallback(NoticeResultCallback callback) override { noticeCallback = std::move(callback); }
    void StartNoticeRequest(std::unique_ptr<NoticeRequestParams> params) override {
        // Keeps a copy of the parameters so tests can check each field after the unique_ptr is
        // gone.
        noticeStarts.push_back(*params);
    }
    void SetProgressCallback(ResourceManagerProgressCallback callback) override {
        progressCallback = std::move(callback);
    }
    void StartResourceManager(const std::string& launcherFolder, const std::string& gameFolder,
                              const std::string& cdnUrlRoot) override {
        managerStarts.push_back({launcherFolder, gameFolder, cdnUrlRoot});
    }
    void StartDownload() override { ++startDownloads; }
    bool SwitchToNextCdn(std::string& from, std::string& to) override {
        ++cdnSwitchQueries;
        if (cdnSwitchAnswers.empty()) return false;
        const bool switched = cdnSwitchAnswers.front();
        cdnSwitchAnswers.pop_front();
        if (switched) {
            // The source address carries user info and a query; the test for CDN switching expects
            // the host to be told it without them.
            from = "http://u:p@cdn1.example/live/version.txt?k=1";
            to = "http://cdn2.example/live/version.txt";
        }
        return switched;
    }
    std::string GetResourceHash() override { return "00112233445566778899AABBCCDDEEFF"; }
    bool IsDownloaderIdle() override {
        if (busyPolls > 0) {
            --busyPolls;
            return false;
        }
        return true;
    }
    bool GetDriveRootOf(const std::string& folder, std::string& root) override {
        // The flow must ask for the mount of the game root, not of any other folder.
        EXPECT_EQ(folder, gameRoot);
        if (!driveKnown) return false;
        root = driveRoot;
        return true;
    }
    bool GetFreeDiskSpace(const std::string& root, uint64_t& freeBytes) override {
        diskQueries.push_back(root);
        if (freeSpace.empty()) return false;
        freeBytes = freeSpace.front();
        // With one value left it stays in place, so any further queries get the same free space.
        if (freeSpace.size() > 1) freeSpace.pop_front();
        return true;
    }
    bool StartGameProcess(const std::string& exe, const std::string& folder, const std::string& arguments,
                          int& error) override {
        started.push_back({exe, folder, arguments});
        if (!startSucceeds) error = startError;
        return startSucceeds;
    }
    void GetDeviceId(std::string& id) override { id = deviceId; }
    std::string GetModulePath() override { return modulePath; }
    bool GetFileVersion(const std::string& path, FileVersion& version) override {
        EXPECT_EQ(path, modulePath);
        version = {3, 0, 1, 1};
        return true;
    }
    // operator[] inserts false for a path never set, so unknown files read as absent.
    bool FileExists(const std::string& path) override { return files[path]; }
    void DeleteFile(const std::string& path) override {
        deleted.push_back(path);
        // Marks the file gone so later existence checks see the deletion.
        files[path] = false;
    }
};

// A record that counts its copies and deletions.
struct CountingRecord : ResourceManagerProgressInfoBase {
    // Counts live records across the whole process, including copies the flow makes on worker
    // threads, hence atomics.
    static inline std::atomic<int> alive{0};
    static inline std::atomic<int> clones{0};
    CountingRecord() { ++alive; }
    // A copy counts as alive too; the base is default-constructed, so nothing of the original's
    // data is copied.
    CountingRecord(const CountingRecord&) : ResourceManagerProgressInfoBase() { ++alive; }
    ~CountingRecord() override { --alive; }
    // The progress callback copies a report through Clone; `clones` tells a test whether a report
    // was taken in at all.
    CountingRecord* Clone() const override {
        ++clones;
        return new CountingRecord(*this);
    }
};

using S = ResourceManagerProgressState;

class LaunchFlowTest : public ::testing::Test {
protected:
    // The flow keeps a reference to the host, and the host needs the flow back for StartGame and
    // delivery.
    void SetUp() override {
        m_host.flow = &m_flow;
        // The counters are static and outlive a test, so each test starts them from zero.
        CountingRecord::alive = 0;
        CountingRecord::clones = 0;
    }

    // Runs the flow to a started resource manager.
    void StartToManager() {
        m_flow.Init();
        // With no game running, Init already asks for the address; this tick shows a late tick
        // changes nothing.
        m_flow.OnTimer(CLaunchFlow::TIMER_GAME_WATCH);
        ASSERT_TRUE(m_services.noticeCallback);
        // A successful notice carries the CDN address; delivering it starts the resource manager
        // with that address.
        m_services.noticeCallback("http://cdn.example/zelk/v1/version.txt", NoticeSucceeded);
        m_host.DeliverPosted();
        ASSERT_EQ(m_services.managerStarts.size(), 1u);
    }
    // A report as the resource manager sends it from a worker thread.
    void Report(S state, const ResourceManagerProgressInfoBase* record = nullptr) {
        // Called synchronously, then delivered, so every report is handled before the next line of
        // the test.
        m_services.progressCallback(state, record);
        m_host.DeliverPosted();
    }

    FakeHost m_host;
    FakeServices m_services;
    // Declared after the host and services, so it is built after them and destroyed before them,
    // while both references it holds are still alive.
    CLaunchFlow m_flow{m_host, m_services};
};

TEST_F(LaunchFlowTest, InitShowsTheFirstStatusAndArmsTheTimers) {
    // One value: Init's own first look finds the game running, and nothing further is asked.
    m_services.gameRunning = {true};
    m_flow.Init();
    EXPECT_EQ(m_host.statuses, (std::vector<std::string>{"游戏初始化中...", "等待游戏结束..."}));
    // Init arms three timers, each id with its own period in milliseconds.
    EXPECT_EQ(m_host.timers, (std::map<int, int>{{50000, 50}, {50001, 500}, {50005, 1000}}));
    EXPECT_EQ(m_host.tip, "");
    EXPECT_EQ(m_host.barValues, std::vector<float>{0.0f});
}

// The first look for the game is at once: with no game running the run starts
// without waiting for the first tick.
TEST_F(LaunchFlowTest, WithNoGameRunningTheAddressIsAskedForAtOnce) {
    m_flow.Init();
    // The empty queue answers "not running" to Init's first look, so the address request follows
    // in the same call and the watch timer is gone.
    EXPECT_EQ(m_host.statuses, (std::vector<std::string>{"游戏初始化中...", "获取游戏更新地址..."}));
    EXPECT_FALSE(m_host.HasTimer(CLaunchFlow::TIMER_GAME_WATCH));
    EXPECT_EQ(m_services.noticeStarts.size(), 1u);
    m_flow.OnTimer(CLaunchFlow::TIMER_GAME_WATCH);  // a tick already queued
    EXPECT_EQ(m_services.noticeStarts.size(), 1u);
}

TEST_F(LaunchFlowTest, WaitsWhileTheGameRunsThenAsksForTheAddressOnce) {
    // Init takes the first true, the first tick the second, and the second tick the false that
    // ends the wait.
    m_services.gameRunning = {true, true, false};
    m_flow.Init();
    m_flow.OnTimer(CLaunchFlow::TIMER_GAME_WATCH);
    EXPECT_EQ(m_host.LastStatus(), "等待游戏结束...");
    EXPECT_TRUE(m_host.HasTimer(CLaunchFlow::TIMER_GAME_WATCH));
    EXPECT_TRUE(m_services.noticeStarts.empty());

    m_flow.OnTimer(CLaunchFlow::TIMER_GAME_WATCH);
    EXPECT_FALSE(m_host.HasTimer(CLaunchFlow::TIMER_GAME_WATCH));
    EXPECT_EQ(m_host.LastStatus(), "获取游戏更新地址...");
    // The process looked for is the game executable inside the game root.
    EXPECT_EQ(m_services.queriedProcesses.back(), "/games/zelk/vmrx_game.exe");

    // A late tick (or a second watch) never starts the flow again.
    m_flow.StartGameWatch();
    m_flow.OnTimer(CLaunchFlow::TIMER_GAME_WATCH);
    ASSERT_EQ(m_services.noticeStarts.size(), 1u);

    const NoticeRequestParams& p = m_services.noticeStarts[0];
    EXPECT_EQ(p.m_deviceId, m_services.deviceId);
    EXPECT_EQ(p.m_language, "Chinese");
    EXPECT_EQ(p.m_packageName, "com.velmo.vmrx.pc.zelk");
    EXPECT_EQ(p.m_launcherVersion, "3.0.1.1");
    EXPECT_EQ(p.m_extra1, "");
    EXPECT_EQ(p.m_extra2, "");
    EXPECT_EQ(p.m_productCode, "100001");
}

TEST_F(LaunchFlowTest, ThreeFailedNoticesRetriedThenSuccessStartTheManagerOnce) {
    m_flow.Init();
    m_flow.OnTimer(CLaunchFlow::TIMER_GAME_WATCH);
    // Each failing result has its own message; all are asked as retry-or-quit boxes.
    const std::pair<RequestNoticeResult, const char*> failures[] = {
        {NoticeNoAddress, "无法完成游戏资源更新，未配置更新地址!"},
        {NoticeParseFailed, "无法完成游戏资源更新，解析失败!"},
        {NoticeRequestFailed, "无法完成游戏资源更新，请求失败!"},
    };
    for (const auto& [result, message] : failures) {
        // No answers are queued, so each box takes the first button and retries: one start from
        // the watch plus three retries makes four starts.
        m_services.noticeCallback("", result);
        m_host.DeliverPosted();
        ASSERT_FALSE(m_host.boxes.empty());
        EXPECT_EQ(m_host.boxes.back().text, message);
        EXPECT_EQ(m_host.boxes.back().type, 1u);
        EXPECT_EQ(m_host.boxes.back().button1, "重试");
        EXPECT_EQ(m_host.boxes.back().button2, "退出");
        EXPECT_EQ(m_host.LastStatus(), "获取游戏更新地址...");
    }
    EXPECT_EQ(m_services.noticeStarts.size(), 4u);
    EXPECT_TRUE(m_services.managerStarts.empty());

    m_services.noticeCallback("http://cdn.example/zelk/version.txt", NoticeSucceeded);
    m_host.DeliverPosted();
    ASSERT_EQ(m_services.managerStarts.size(), 1u);
    EXPECT_EQ(m_services.managerStarts[0],
              (std::vector<std::string>{"/games/zelk/", "/games/zelk/", "http://cdn.example/zelk/version.txt"}));
    // Before any phase report the bar stands full, and the speed history holds six zero samples.
    EXPECT_FLOAT_EQ(m_flow.GetProgress(), 1.0f);
    EXPECT_EQ(m_flow.GetSpeedSamples(), std::vector<int64_t>(6, 0));
    EXPECT_EQ(m_host.terminated, 0);
}

TEST_F(LaunchFlowTest, QuitOnAFailedNoticeEndsTheProcess) {
    m_flow.Init();
    m_flow.OnTimer(CLaunchFlow::TIMER_GAME_WATCH);
    // 7 is the second button, the quit choice.
    m_host.answers = {7};
    m_services.noticeCallback("", NoticeRequestFailed);
    m_host.DeliverPosted();
    EXPECT_EQ(m_host.terminated, 1);
    // Quitting sends no new request: the only start is the one from the game watch.
    EXPECT_EQ(m_services.noticeStarts.size(), 1u);
}

// Each phase sets its own status and resets the bar to 0 for a start or 1 for a done; a
// progress-bar tick copies that value to the window.
TEST_F(LaunchFlowTest, PhaseStatesSetTextAndBar) {
    StartToManager();
    const struct {
        S state;
        const char* text;
        float bar;
    } cases[] = {
        {S::LocalResourceInitStart, "开始校验本地资源...", 0.0f},
        {S::LocalResourceInitDone, "校验本地资源完成...", 1.0f},
        {S::CdnCheckStart, "开始比对服务器资源...", 0.0f},
        {S::CdnCheckDone, "比对服务器资源完成...", 1.0f},
        {S::ResourceUpdateStart, "正在为指挥官调配游戏资源...", 0.0f},
        {S::LauncherUpdateStart, "加载Launcher资源中,请耐心等待...", 0.0f},
    };
    for (const auto& c : cases) {
        Report(c.state);
        EXPECT_EQ(m_host.LastStatus(), c.text);
        EXPECT_FLOAT_EQ(m_flow.GetProgress(), c.bar);
        m_flow.OnTimer(CLaunchFlow::TIMER_PROGRESS_BAR);
        EXPECT_FLOAT_EQ(m_host.barValues.back(), c.bar);
    }
    const size_t shown = m_host.statuses.size();
    // The launcher-info phases change no text and ask nothing.
    Report(S::LauncherInfoInitStart);
    Report(S::LauncherInfoInitDone);
    EXPECT_EQ(m_host.statuses.size(), shown);
    EXPECT_TRUE(m_host.boxes.empty());
}

TEST_F(LaunchFlowTest, DownloadProgressDrivesBarAndSpeedLine) {
    StartToManager();
    Report(S::ResourceUpdateStart);
    // A resource update start switches the speed line on.
    EXPECT_TRUE(m_flow.IsShowingSpeed());

    // 6 MiB of 16 MiB one second after the start: 1.00MB per second.
    ResourceManagerUpdateProgressInfo part(6 * 1048576, 16 * 1048576);
    Report(S::UpdateProgress, &part);
    // 6 MiB of 16 MiB is 0.375; sizes are shown in MB with two decimals.
    EXPECT_FLOAT_EQ(m_flow.GetProgress(), 0.375f);
    EXPECT_EQ(m_flow.GetSizeText(), "6.00MB/16.00MB");
    m_flow.OnTimer(CLaunchFlow::TIMER_SPEED);
    // 10 seconds left is the 10 MiB still missing at 1.00MB per second.
    EXPECT_EQ(m_host.LastStatus(), "资源更新中,速度:1.00MB/秒,预计:10秒(6.00MB/16.00MB)");

    // Progress 1.0 matches no template: the one chosen earlier stays.
    ResourceManagerUpdateProgressInfo full(16 * 1048576, 16 * 1048576);
    Report(S::UpdateProgress, &full);
    m_flow.OnTimer(CLaunchFlow::TIMER_SPEED);
    ASSERT_NE(m_flow.GetStatusTemplate(), nullptr);
    EXPECT_EQ(m_flow.GetStatusTemplate()->m_stage, 0);
    // 2.67MB per second is 16 MiB divided by six, as the first line's 1.00 was 6 MiB divided by
    // six; zero bytes remain, so zero seconds.
    EXPECT_EQ(m_host.LastStatus(), "资源更新中,速度:2.67MB/秒,预计:0秒(16.00MB/16.00MB)");

    // Any other state stops the speed line; the last text stays.
    Report(S::ResourceUpdateDone);
    const size_t shown = m_host.statuses.size();
    m_flow.OnTimer(CLaunchFlow::TIMER_SPEED);
    EXPECT_EQ(m_host.statuses.size(), shown);
}

// A total of 0 leaves the bar at 0 and the speed line without numbers, showing only a plain
// downloading text.
TEST_F(LaunchFlowTest, ProgressWithoutTotalShowsAnEmptyBarAndNoSpeed) {
    StartToManager();
    Report(S::ResourceUpdateStart);
    ResourceManagerUpdateProgressInfo none(4096, 0);
    Report(S::UpdateProgress, &none);
    EXPECT_FLOAT_EQ(m_flow.GetProgress(), 0.0f);
    m_flow.OnTimer(CLaunchFlow::TIMER_SPEED);
    EXPECT_EQ(m_host.LastStatus(), "资源下载中...");
}

TEST_F(LaunchFlowTest, SpeedLineBeforeAnyTemplateMatchesStaysSilent) {
    m_flow.Init();
    // Progress 1.0 from the start: no template was ever chosen.
    m_flow.OnTimer(CLaunchFlow::TIMER_GAME_WATCH);
    // The manager starts straight from the notice, with no phase report before the download.
    m_services.noticeCallback("http://cdn/x.txt", NoticeSucceeded);
    m_host.DeliverPosted();
    Report(S::ResourceUpdateStart);
    ResourceManagerUpdateProgressInfo full(10, 10);
    Report(S::UpdateProgress, &full);
    const size_t shown = m_host.statuses.size();
    m_flow.OnTimer(CLaunchFlow::TIMER_SPEED);
    EXPECT_EQ(m_host.statuses.size(), shown);
    // The speed tick writes nothing when no status template was ever chosen.
    EXPECT_EQ(m_flow.GetStatusTemplate(), nullptr);
}

// Up to 10 MiB the whole total must be free; above it, 90 % of the total. Each case uses fresh
// objects and quits at the box.
TEST_F(LaunchFlowTest, DownloadTotalSizeAboveTenMebibytesIsCheckedAtNinetyPercent) {
    const struct {
        int64_t total;
        uint64_t freeBytes;
        bool asks;
    } cases[] = {
        {0xA00000, 0xA00000, false},
        {0xA00000, 0x9FFFFF, true},
        {0xA00001, 9437184, false},
        {0xA00001, 9437183, true},
        {3LL << 30, (3ULL << 30) * 9 / 10, false},
    };
    for (const auto& c : cases) {
        FakeHost host;
        FakeServices services;
        CLaunchFlow flow(host, services);
        host.flow = &flow;
        services.freeSpace = {c.freeBytes};
        host.answers = {7};
        RequestDownloadTotalSizeNoticeInfo record(c.total);
        // Delivered directly with a clone, as DeliverPosted would hand over a posted record the
        // flow then owns.
        flow.OnResourceProgressMessage(S::DownloadTotalSize, record.Clone());
        EXPECT_EQ(host.boxes.size(), c.asks ? 1u : 0u) << c.total << " " << c.freeBytes;
        EXPECT_EQ(services.startDownloads, c.asks ? 0 : 1);
        EXPECT_EQ(host.terminated, c.asks ? 1 : 0);
        if (c.asks) {
            // A one-byte shortfall is asked for as 1 KB.
            EXPECT_EQ(host.boxes[0].text, "/mnt/games/磁盘空间不足，无法完成此次更新，请确保释放出1 KB空间后继续");
        }
    }
}

// A game's data compresses: 6 MiB of package may unpack to 6 GiB. The disk
// must hold what is installed; without that number the package bytes stand in.
TEST_F(LaunchFlowTest, TheDiskCheckWantsRoomForTheInstalledContent) {
    const struct {
        int64_t disk;
        bool asks;
    } cases[] = {{6LL << 30, true}, {-1, false}, {(5LL << 30) * 10 / 9, false}};
    for (const auto& c : cases) {
        FakeHost host;
        FakeServices services;
        CLaunchFlow flow(host, services);
        host.flow = &flow;
        services.freeSpace = {5ULL << 30};
        host.answers = {7};
        // The first argument is the package size, the second the size once installed.
        RequestDownloadTotalSizeNoticeInfo record(6LL << 20, c.disk);
        flow.OnResourceProgressMessage(S::DownloadTotalSize, record.Clone());
        ASSERT_EQ(host.boxes.size(), c.asks ? 1u : 0u) << c.disk;
        EXPECT_EQ(services.startDownloads, c.asks ? 0 : 1);
        // 90 % of 6 GiB less the 5 GiB there are.
        if (c.asks) {
            EXPECT_EQ(host.boxes[0].text, "/mnt/games/磁盘空间不足，无法完成此次更新，请确保释放出409.60MB空间后继续");
        }
    }
}

TEST_F(LaunchFlowTest, TooLittleSpaceAsksUntilEnoughThenWaitsForTheDownloaderAndStarts) {
    StartToManager();
    // 5 MiB is below the 10 MiB line, so all of it must be free.
    const uint64_t need = 5 * 1048576;
    // Three looks: 2048 bytes short, then 1 MiB short, then enough. The last value repeats for any
    // later query.
    m_services.freeSpace = {need - 2048, need - 1048576, need};
    m_services.busyPolls = 3;
    RequestDownloadTotalSizeNoticeInfo record(static_cast<int64_t>(need));
    // No answers are queued, so each box takes the first button and the disk is looked at again.
    Report(S::DownloadTotalSize, &record);

    ASSERT_EQ(m_host.boxes.size(), 2u);
    // A 2048-byte shortfall is asked for as 3KB, and 1 MiB as 1.00MB in the next box.
    EXPECT_EQ(m_host.boxes[0].text, "/mnt/games/磁盘空间不足，无法完成此次更新，请确保释放出3KB空间后继续");
    EXPECT_EQ(m_host.boxes[0].type, 1u);
    EXPECT_EQ(m_host.boxes[0].button1, "");
    EXPECT_EQ(m_host.boxes[0].button2, "");
    EXPECT_EQ(m_host.boxes[1].text, "/mnt/games/磁盘空间不足，无法完成此次更新，请确保释放出1.00MB空间后继续");
    EXPECT_EQ(m_services.diskQueries, (std::vector<std::string>(3, "/mnt/games/")));
    // Three busy polls give three wait steps before StartDownload, which runs once.
    EXPECT_EQ(m_host.waitSteps, 3);
    EXPECT_EQ(m_services.startDownloads, 1);
    EXPECT_EQ(m_host.terminated, 0);
}

TEST_F(LaunchFlowTest, FailedDiskQueryEndsAfterANotice) {
    // An empty queue makes the very first free-space query fail.
    m_services.freeSpace.clear();
    RequestDownloadTotalSizeNoticeInfo record(100);
    m_flow.OnResourceProgressMessage(S::DownloadTotalSize, record.Clone());
    ASSERT_EQ(m_host.boxes.size(), 1u);
    EXPECT_EQ(m_host.boxes[0].text, "无法完成下载，没有成功获取磁盘大小!");
    // A type 0 box: a notice with no choice, after which the run ends.
    EXPECT_EQ(m_host.boxes[0].type, 0u);
    EXPECT_EQ(m_host.terminated, 1);
    EXPECT_EQ(m_services.startDownloads, 0);
}

TEST_F(LaunchFlowTest, UnknownMountQueriesAndNamesTheGameFolder) {
    // When the mount is unknown, the game root itself is queried and named in the message.
    m_services.driveKnown = false;
    // The first look is short and asks; the first-button answer looks again and finds enough.
    m_services.freeSpace = {10, 1000};
    RequestDownloadTotalSizeNoticeInfo record(1000);
    m_flow.OnResourceProgressMessage(S::DownloadTotalSize, record.Clone());
    ASSERT_EQ(m_host.boxes.size(), 1u);
    EXPECT_EQ(m_host.boxes[0].text.rfind("/games/zelk/磁盘空间不足", 0), 0u);
    EXPECT_EQ(m_services.startDownloads, 1);
}

TEST_F(LaunchFlowTest, DownloadTotalSizeWithoutRecordDoesNothing) {
    // A size report without its record is ignored: no disk query, no download.
    m_flow.OnResourceProgressMessage(S::DownloadTotalSize, nullptr);
    EXPECT_TRUE(m_services.diskQueries.empty());
    EXPECT_EQ(m_services.startDownloads, 0);
}

// Each CDN-check failure and a failed launcher update asks retry or quit; retry sends a new notice
// request and sets the bar to 0, quit ends with the bar still full.
TEST_F(LaunchFlowTest, ErrorStatesOfferRetryOrQuit) {
    const std::pair<S, const char*> cases[] = {
        {S::CdnCheckConnectFailed, "比对服务器资源失败!"},
        {S::CdnCheckContentFailed, "获取服务器资源失败!"},
        {S::CdnCheckParseFailed, "解压服务器资源失败!"},
        {S::LauncherUpdateFailed, "加载Launcher资源失败!"},
    };
    for (const auto& [state, text] : cases) {
        for (int answer : {1, 7}) {
            FakeHost host;
            FakeServices services;
            // The manifest exists, yet these states never offer to delete it.
            services.files["/games/zelk/version.txt"] = true;
            CLaunchFlow flow(host, services);
            host.flow = &flow;
            host.answers = {answer};
            flow.OnResourceProgressMessage(state, nullptr);
            ASSERT_EQ(host.boxes.size(), 1u) << text;
            EXPECT_EQ(host.boxes[0].text, text);
            EXPECT_EQ(host.boxes[0].button1, "重试");
            EXPECT_EQ(host.boxes[0].button2, "退出");
            EXPECT_EQ(services.noticeStarts.size(), answer == 1 ? 1u : 0u);
            EXPECT_EQ(host.terminated, answer == 1 ? 0 : 1);
            EXPECT_TRUE(services.deleted.empty());
            EXPECT_FLOAT_EQ(flow.GetProgress(), answer == 1 ? 0.0f : 1.0f);
        }
    }
}

// A failed CDN check or download goes to the next CDN when the services can
// switch: the user hears nothing of it and the host learns of the switch.
// Once they cannot, the failure is asked about as before.
TEST_F(LaunchFlowTest, AFailureMovesToTheNextCdnBeforeTheUserIsAsked) {
    for (const S state : {S::CdnCheckConnectFailed, S::CdnCheckContentFailed, S::CdnCheckParseFailed,
                          S::ResourceUpdateFailed, S::LauncherUpdateFailed}) {
        // Scoped per state so a failure names the state it came from.
        SCOPED_TRACE(static_cast<int>(state));
        FakeHost host;
        FakeServices services;
        CLaunchFlow flow(host, services);
        host.flow = &flow;
        // One successful switch, then the empty queue refuses the next one.
        services.cdnSwitchAnswers = {true};
        host.answers = {7, 7};
        flow.OnResourceProgressMessage(state, nullptr);
        EXPECT_TRUE(host.boxes.empty());
        EXPECT_TRUE(host.statuses.empty());
        EXPECT_EQ(host.terminated, 0);
        EXPECT_TRUE(services.noticeStarts.empty());
        ASSERT_EQ(host.cdnSwitches.size(), 1u);
        // The host hears the source address without user info or query.
        EXPECT_EQ(host.cdnSwitches[0].from, "http://cdn1.example/live/version.txt");
        EXPECT_EQ(host.cdnSwitches[0].to, "http://cdn2.example/live/version.txt");

        // The second failure of the same state finds no CDN to switch to, asks, and ends on the
        // queued quit.
        flow.OnResourceProgressMessage(state, nullptr);
        EXPECT_EQ(services.cdnSwitchQueries, 2);
        EXPECT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.terminated, 1);
    }
    // Reports that are no failure never ask for a switch.
    FakeHost host;
    FakeServices services;
    CLaunchFlow flow(host, services);
    host.flow = &flow;
    // Done and start reports leave the CDN alone.
    for (const S state : {S::CdnCheckDone, S::ResourceUpdateStart, S::LauncherUpdateDone, S::ResourceUpdateDone})
        flow.OnResourceProgressMessage(state, nullptr);
    EXPECT_EQ(services.cdnSwitchQueries, 0);
}

// A failed resource update shows its error code in the status (999999 when no record came), then
// asks retry or quit; after a quit, a second box offers to delete the manifest, but only when the
// manifest exists.
TEST_F(LaunchFlowTest, ResourceUpdateFailedOffersToDeleteTheLocalManifest) {
    const std::string manifest = "/games/zelk/version.txt";
    const struct {
        bool withRecord;
        bool manifestExists;
        std::vector<int> answers;
        const char* status;
        size_t boxes;
        bool deleted;
    } cases[] = {
        {false, true, {7, 1}, "加载服务器资源失败_Code:999999", 2, true},
        {true, true, {7, 7}, "加载服务器资源失败_Code:-3", 2, false},
        {true, false, {7}, "加载服务器资源失败_Code:-3", 1, false},
        {false, true, {1}, "获取游戏更新地址...", 1, false},
    };
    for (const auto& c : cases) {
        FakeHost host;
        FakeServices services;
        services.files[manifest] = c.manifestExists;
        CLaunchFlow flow(host, services);
        host.flow = &flow;
        host.answers.assign(c.answers.begin(), c.answers.end());
        ResourceManagerUpdateErrorInfo error(-3);
        flow.OnResourceProgressMessage(S::ResourceUpdateFailed, c.withRecord ? error.Clone() : nullptr);
        EXPECT_EQ(host.LastStatus(), c.status);
        ASSERT_EQ(host.boxes.size(), c.boxes);
        if (c.boxes == 2) {
            EXPECT_EQ(host.boxes[1].text, "删除本地缓存资源后重试");
            EXPECT_EQ(host.boxes[1].button1, "确定");
            EXPECT_EQ(host.boxes[1].button2, "退出");
        }
        EXPECT_EQ(services.deleted, c.deleted ? std::vector<std::string>{manifest} : std::vector<std::string>{});
        // A first-button answer on the first box never ends the run; a quit always does.
        EXPECT_EQ(host.terminated, c.answers[0] == 1 ? 0 : 1);
    }
}

TEST_F(LaunchFlowTest, UnknownStatesOnlyDeleteTheirRecord) {
    m_flow.Init();
    const size_t shown = m_host.statuses.size();
    // States the flow does not know return 0, touch nothing, and delete their record.
    for (int state : {0, 15, 16, 21, 99, -1}) {
        EXPECT_EQ(m_flow.OnResourceProgressMessage(state, new CountingRecord), 0);
    }
    // A record of the wrong type for its state is deleted too, unread.
    m_flow.OnResourceProgressMessage(S::UpdateProgress, new CountingRecord);
    m_flow.OnResourceProgressMessage(S::NoticeResultReady, new CountingRecord);
    // Zero alive proves the flow deleted all eight records it was given.
    EXPECT_EQ(CountingRecord::alive, 0);
    EXPECT_EQ(m_host.statuses.size(), shown);
    EXPECT_TRUE(m_host.boxes.empty());
    EXPECT_EQ(m_host.terminated, 0);
}

TEST_F(LaunchFlowTest, ReportsAfterTheWindowIsGoneAreDroppedWithoutCopying) {
    StartToManager();
    CountingRecord record;
    // A report is copied once on the sending thread before it is posted; the sender keeps its own
    // record.
    m_services.progressCallback(S::UpdateProgress, &record);
    EXPECT_EQ(CountingRecord::clones, 1);
    m_host.DeliverPosted();

    // Once detached, reports and notice answers are dropped before any copy is made.
    m_flow.DetachHost();
    m_services.progressCallback(S::UpdateProgress, &record);
    m_services.noticeCallback("x", NoticeSucceeded);
    EXPECT_EQ(CountingRecord::clones, 1);
    EXPECT_TRUE(m_host.posted.empty());
    // The delivered copy was deleted by the flow, so only the stack record is left.
    EXPECT_EQ(CountingRecord::alive, 1);  // only the sender's own record
}

TEST_F(LaunchFlowTest, ReportsFromManyWorkersWhileTheWindowGoes) {
    StartToManager();
    // A copy of the callback, so the workers do not read the services' member while the test runs.
    ResourceManagerProgressCallback progress = m_services.progressCallback;
    std::atomic<int> sent{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ResourceManagerUpdateProgressInfo record(i, 200);
                progress(S::UpdateProgress, &record);
                ++sent;
            }
        });
    }
    while (sent < 100) std::this_thread::yield();
    m_flow.DetachHost();
    const size_t postedAtDetach = m_host.posted.size();
    for (auto& worker : workers) worker.join();

    // Nothing reached the window after it went; what did arrive is intact.
    EXPECT_EQ(m_host.posted.size(), postedAtDetach);
    EXPECT_GE(postedAtDetach, 100u);
    for (const auto& [state, record] : m_host.posted) {
        EXPECT_EQ(state, S::UpdateProgress);
        ASSERT_NE(dynamic_cast<ResourceManagerUpdateProgressInfo*>(record), nullptr);
    }
}

// The callbacks handed to the services are copied out and called after the flow is destroyed; no
// clone shows that they no longer reach it.
TEST_F(LaunchFlowTest, CallbacksOutliveTheFlow) {
    ResourceManagerProgressCallback progress;
    NoticeResultCallback notice;
    {
        FakeHost host;
        FakeServices services;
        CLaunchFlow flow(host, services);
        host.flow = &flow;
        flow.Init();
        flow.OnTimer(CLaunchFlow::TIMER_GAME_WATCH);
        services.noticeCallback("u", NoticeSucceeded);
        host.DeliverPosted();
        progress = services.progressCallback;
        notice = services.noticeCallback;
    }
    CountingRecord record;
    progress(S::UpdateProgress, &record);
    notice("u", NoticeSucceeded);
    EXPECT_EQ(CountingRecord::clones, 0);
}

TEST_F(LaunchFlowTest, LauncherUpdateDoneNotifiesAndStaysOpen) {
    StartToManager();
    Report(S::LauncherUpdateDone);
    // The status says the launcher restarts, and a type 0 notice box follows.
    EXPECT_EQ(m_host.LastStatus(), "Launcher更新完成,正在重启Launcher...");
    ASSERT_EQ(m_host.boxes.size(), 1u);
    EXPECT_EQ(m_host.boxes[0].text, "Launcher更新完成,准备重启Launcher!");
    EXPECT_EQ(m_host.boxes[0].type, 0u);
    // The updater is started only on this 1000 ms timer, not at the report.
    EXPECT_EQ(m_host.timers[CLaunchFlow::TIMER_LAUNCHER_UPDATED], 1000);
    m_flow.OnTimer(CLaunchFlow::TIMER_LAUNCHER_UPDATED);
    EXPECT_FALSE(m_host.HasTimer(CLaunchFlow::TIMER_LAUNCHER_UPDATED));
    EXPECT_EQ(m_host.terminated, 0);
    EXPECT_TRUE(m_services.started.empty());
    // No updater could be started: the window stays as it is.
    EXPECT_EQ(m_services.updaterFolders, std::vector<std::string>{m_services.gameRoot});
}

TEST_F(LaunchFlowTest, LauncherUpdateDoneHandsOverToTheUpdaterAndEnds) {
    m_services.updaterStarts = true;
    StartToManager();
    Report(S::LauncherUpdateDone);
    // Nothing is started before the timer fires.
    EXPECT_TRUE(m_services.updaterFolders.empty());  // not before the timer
    m_flow.OnTimer(CLaunchFlow::TIMER_LAUNCHER_UPDATED);
    EXPECT_EQ(m_services.updaterFolders, std::vector<std::string>{m_services.gameRoot});
    // A started updater ends the run and never starts the game.
    EXPECT_EQ(m_host.terminated, 1);
    EXPECT_TRUE(m_services.started.empty());
}

TEST_F(LaunchFlowTest, ResourceUpdateDoneStartsTheGameAndEnds) {
    StartToManager();
    Report(S::ResourceUpdateDone);
    EXPECT_EQ(m_host.LastStatus(), "资源更新完成,准备启动游戏.");
    // The game starts on a 30 ms timer, which is killed when it fires.
    EXPECT_EQ(m_host.timers[CLaunchFlow::TIMER_START_GAME], 30);
    m_flow.OnTimer(CLaunchFlow::TIMER_START_GAME);
    EXPECT_FALSE(m_host.HasTimer(CLaunchFlow::TIMER_START_GAME));
    ASSERT_EQ(m_services.started.size(), 1u);
    EXPECT_EQ(m_services.started[0].exe, "/games/zelk/vmrx_game.exe");
    EXPECT_EQ(m_services.started[0].folder, "/games/zelk/");
    // Arguments are the module path, device id and resource hash as KEY=value pairs joined by
    // single spaces.
    EXPECT_EQ(m_services.started[0].arguments,
              "ENTRANCE=/opt/launcher/zelkvmrx.exe DEVICE_ID=0123456789ABCDEF0123456789ABCDEF "
              "RESOURCE_HASH=00112233445566778899AABBCCDDEEFF");
    // Close confirmation is switched off once before the run ends.
    EXPECT_EQ(m_host.confirmClose, std::vector<bool>{false});
    EXPECT_EQ(m_host.terminated, 1);
}

TEST_F(LaunchFlowTest, ProductCommandLineCarriesTheLoginTextUnsplit) {
    // A path with backslashes and a space shows how the entrance is written.
    m_services.modulePath = "C:\\Games\\My Launcher\\zelkvmrx.exe";
    std::map<std::string, std::string> loginData;
    m_flow.StartGameWithLogin(loginData);
    ASSERT_EQ(m_services.started.size(), 1u);
    const std::string login = "YXA5gA0lPJe5OIBlEY4eDWz9wjQAdoIkYB==";  // "auth_key=,uid=,extraInfo="
    // Backslashes become forward slashes and the space stays unquoted; the login text is appended
    // as LOGIN_DATA and also put on the clipboard.
    EXPECT_EQ(m_services.started[0].arguments,
              "ENTRANCE=C:/Games/My Launcher/zelkvmrx.exe DEVICE_ID=0123456789ABCDEF0123456789ABCDEF "
              "RESOURCE_HASH=00112233445566778899AABBCCDDEEFF LOGIN_DATA=" +
                  login);
    EXPECT_EQ(m_host.clipboard, login);
    // The three keys missing from the map are added to the caller's map.
    EXPECT_EQ(loginData.size(), 3u);

    loginData["auth_key"] = "k%s";
    loginData["uid"] = "7";
    // The keys come in a fixed order and values are copied as they are, with no format expansion
    // of "%s".
    EXPECT_EQ(CLaunchFlow::BuildLoginText(loginData), "auth_key=k%s,uid=7,extraInfo=");
}

TEST_F(LaunchFlowTest, FailedGameStartShowsTheErrorCodeAndEnds) {
    m_services.startSucceeds = false;
    m_services.startError = 13;
    m_flow.StartGame();
    ASSERT_EQ(m_host.boxes.size(), 1u);
    // The error code the services wrote is shown in a type 0 box, and close confirmation is left
    // untouched.
    EXPECT_EQ(m_host.boxes[0].text, "启动失败，错误代码:13");
    EXPECT_EQ(m_host.boxes[0].type, 0u);
    EXPECT_TRUE(m_host.confirmClose.empty());
    EXPECT_EQ(m_host.terminated, 1);
}

TEST_F(LaunchFlowTest, DelayedLaunchEndsThroughTheExitTimer) {
    // With a delay, LaunchGame only arms the exit timer, for the delay given; the run ends when it
    // fires.
    m_flow.LaunchGame("A=1", 250);
    EXPECT_EQ(m_host.terminated, 0);
    EXPECT_EQ(m_host.timers[CLaunchFlow::TIMER_EXIT], 250);
    m_flow.OnTimer(CLaunchFlow::TIMER_EXIT);
    EXPECT_FALSE(m_host.HasTimer(CLaunchFlow::TIMER_EXIT));
    EXPECT_EQ(m_host.terminated, 1);
}

// Each way the run ends names its reason, and each question its id: the
// console's exit codes and --yes answers depend on them, not on texts.
TEST_F(LaunchFlowTest, EveryEndNamesItsReasonAndEveryQuestionItsId) {
    using Q = FlowQuestion;
    using R = FlowEndReason;
    // Each case runs one path from fresh objects with its answers queued, and lists the questions
    // asked and the reasons the host was given, in order.
    const struct {
        const char* name;
        std::function<void(CLaunchFlow&, FakeHost&, FakeServices&)> run;
        std::vector<int> answers;
        std::vector<Q> questions;
        std::vector<R> reasons;
    } cases[] = {
        {"notice",
         [](CLaunchFlow& f, FakeHost& h, FakeServices& s) {
             f.Init();
             f.OnTimer(CLaunchFlow::TIMER_GAME_WATCH);
             s.noticeCallback("", NoticeRequestFailed);
             h.DeliverPosted();
         },
         {7}, {Q::RetryNotice}, {R::NoticeFailed}},
        {"cdn", [](CLaunchFlow& f, FakeHost&, FakeServices&) { f.OnResourceProgressMessage(S::CdnCheckParseFailed, nullptr); },
         {7}, {Q::RetryCdnCheck}, {R::CdnCheckFailed}},
        {"launcher files",
         [](CLaunchFlow& f, FakeHost&, FakeServices&) { f.OnResourceProgressMessage(S::LauncherUpdateFailed, nullptr); },
         {7}, {Q::RetryDownload}, {R::DownloadFailed}},
        {"resources",
         [](CLaunchFlow& f, FakeHost&, FakeServices& s) {
             // The manifest exists, so a quit on the retry box leads to the delete question as
             // well.
             s.files["/games/zelk/version.txt"] = true;
             f.OnResourceProgressMessage(S::ResourceUpdateFailed, nullptr);
         },
         {7, 7}, {Q::RetryDownload, Q::DeleteCacheAndRetry}, {R::DownloadFailed}},
        {"disk full",
         [](CLaunchFlow& f, FakeHost&, FakeServices& s) {
             s.freeSpace = {1};
             // One byte free against 100 needed: the disk question, quit, disk-space end.
             f.OnResourceProgressMessage(S::DownloadTotalSize, new RequestDownloadTotalSizeNoticeInfo(100));
         },
         {7}, {Q::DiskSpace}, {R::DiskSpace}},
        {"disk query",
         [](CLaunchFlow& f, FakeHost&, FakeServices& s) {
             s.freeSpace.clear();
             f.OnResourceProgressMessage(S::DownloadTotalSize, new RequestDownloadTotalSizeNoticeInfo(100));
         },
         {}, {Q::DiskQueryFailed}, {R::DiskSpace}},
        {"game started", [](CLaunchFlow& f, FakeHost&, FakeServices&) { f.StartGame(); }, {}, {}, {R::GameStarted}},
        {"game not started",
         [](CLaunchFlow& f, FakeHost&, FakeServices& s) {
             s.startSucceeds = false;
             f.StartGame();
         },
         {}, {Q::GameStartFailed}, {R::GameStartFailed}},
        {"delayed game start",
         [](CLaunchFlow& f, FakeHost&, FakeServices&) {
             f.LaunchGame("A=1", 250);
             f.OnTimer(CLaunchFlow::TIMER_EXIT);
         },
         {}, {}, {R::GameStarted}},
        {"launcher updated",
         [](CLaunchFlow& f, FakeHost&, FakeServices& s) {
             s.updaterStarts = true;
             f.OnResourceProgressMessage(S::LauncherUpdateDone, nullptr);
             f.OnTimer(CLaunchFlow::TIMER_LAUNCHER_UPDATED);
         },
         {}, {Q::LauncherUpdated}, {R::LauncherUpdated}},
    };
    for (const auto& c : cases) {
        FakeHost host;
        FakeServices services;
        CLaunchFlow flow(host, services);
        host.flow = &flow;
        host.answers.assign(c.answers.begin(), c.answers.end());
        c.run(flow, host, services);
        EXPECT_EQ(host.questions, c.questions) << c.name;
        EXPECT_EQ(host.endReasons, c.reasons) << c.name;
        // No path here fires the updater-not-started event: the one that starts an updater has it
        // succeed.
        EXPECT_EQ(host.updaterNotStarted, 0) << c.name;
    }
}

// While a download's request is retried, the status line names the step,
// the server and the attempt, and the speed line gives way to it through the
// pause before the next attempt. The failure that follows is asked about and
// ends the run with the step and what failed.
TEST_F(LaunchFlowTest, ARetriedRequestNamesItsStepServerAndAttemptUntilTheRunEnds) {
    StartToManager();
    Report(S::ResourceUpdateStart);
    // 1 MiB of 4 MiB, so a speed line exists to give way to.
    ResourceManagerUpdateProgressInfo part(1 << 20, 4 << 20);
    Report(S::UpdateProgress, &part);
    // The failing attempt's url, error text, HTTP status 0, attempt 2 of 10.
    const AttemptFailedInfo failed("http://u@cdn.example:8080/zelk/1/qv_game.qvpkg", "connection closed early", 0, 2,
                                   10);
    Report(S::AttemptFailed, &failed);
    // The status names the step, the attempt, the server with its port but without user info, and
    // the error.
    const std::string retrying = "下载游戏资源:第2/10次请求失败(cdn.example:8080 connection closed early),正在重试...";
    EXPECT_EQ(m_host.LastStatus(), retrying);
    // The retry text holds through five speed ticks and the speed line comes back on the sixth.
    for (int tick = 0; tick < 5; ++tick) m_flow.OnTimer(CLaunchFlow::TIMER_SPEED);
    EXPECT_EQ(m_host.LastStatus(), retrying);
    m_flow.OnTimer(CLaunchFlow::TIMER_SPEED);
    EXPECT_NE(m_host.LastStatus(), retrying) << "the speed line is back";

    m_host.answers = {7, 7};
    const ResourceManagerUpdateErrorInfo error(-3);
    Report(S::ResourceUpdateFailed, &error);
    ASSERT_EQ(m_host.prompts.size(), 1u);
    // The prompt adds a line with the full url and the error after the code line.
    EXPECT_EQ(FlowPromptText(m_host.prompts[0]),
              "加载服务器资源失败_Code:-3\n下载游戏资源失败:http://u@cdn.example:8080/zelk/1/qv_game.qvpkg connection "
              "closed early");
    ASSERT_EQ(m_host.ends.size(), 1u);
    // The end carries the last attempt's cause: the step, the reason, the attempt count, and
    // lasting false for a plain failed attempt.
    const FlowFailure& cause = m_host.ends[0].failure;
    EXPECT_EQ(cause.step, FlowStep::Download);
    EXPECT_EQ(cause.reason, "connection closed early");
    EXPECT_EQ(cause.attempts, 2);
    EXPECT_FALSE(cause.lasting);
}

// What --yes needs: a cause that does not pass in seconds (a refused
// connection, a 404, a read-only disk) is marked lasting; a full disk is not.
// A file error of the step stays its cause whatever the server does after it.
TEST_F(LaunchFlowTest, AFailuresCauseTellsWhetherItLasts) {
    // Each case sends its reports during a resource update, then fails it twice; only the first
    // failure asks, and the prompt carries the cause.
    const struct {
        const char* name;
        std::vector<std::function<ResourceManagerProgressInfoBase*()>> reports;
        bool lasting;
        std::string reason;
    } cases[] = {
        {"refused",
         {[] {
             auto* a = new AttemptFailedInfo("http://cdn.example/x", "host unreachable", 0, 10, 10);
             // Whether an attempt's cause lasts comes from the record's own flag.
             a->lasting = true;
             return a;
         }},
         true,
         "host unreachable"},
        {"stalled",
         {[] { return new AttemptFailedInfo("http://cdn.example/x", "no data for 30 s", 0, 10, 10); }},
         false,
         "no data for 30 s"},
        {"read-only",
         {[] { return new FileErrorInfo("/games/zelk/a.bin", EROFS); },
          [] { return new AttemptFailedInfo("http://cdn.example/x", "HTTP 503", 503, 1, 10); }},
         true,
         "Read-only file system"},
        {"full disk",
         {[] { return new FileErrorInfo("/games/zelk/a.bin", ENOSPC); }},
         false,
         "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        FakeServices services;
        CLaunchFlow flow(host, services);
        host.flow = &flow;
        host.answers = {7};
        flow.OnResourceProgressMessage(S::ResourceUpdateStart, nullptr);
        for (const auto& report : c.reports) {
            std::unique_ptr<ResourceManagerProgressInfoBase> record(report());
            // File error records go with their own state, all others as failed attempts.
            const int state = dynamic_cast<FileErrorInfo*>(record.get()) ? S::FileErrorOccurred : S::AttemptFailed;
            flow.OnResourceProgressMessage(state, record.release());
        }
        flow.OnResourceProgressMessage(S::ResourceUpdateFailed, nullptr);
        flow.OnResourceProgressMessage(S::ResourceUpdateFailed, nullptr);
        ASSERT_EQ(host.prompts.size(), 1u) << "nothing more is asked once the run has ended";
        EXPECT_EQ(host.prompts[0].failure.lasting, c.lasting);
        EXPECT_EQ(host.prompts[0].failure.reason, c.reason);
    }
}

// Attempts that failed before the server answered are not the cause of a
// failure its answer made: an unreadable notice answer after a refused
// attempt does not count as lasting.
TEST_F(LaunchFlowTest, AnAnswerThatFailsIsTheCauseNotTheAttemptsBeforeIt) {
    m_flow.Init();
    m_flow.OnTimer(CLaunchFlow::TIMER_GAME_WATCH);
    // A refused attempt of the notice request, marked lasting.
    auto* refused = new AttemptFailedInfo("http://notice.example:8005", "host unreachable", 0, 1, 5);
    refused->lasting = true;
    m_flow.OnResourceProgressMessage(S::AttemptFailed, refused);
    m_host.answers = {7, 7};
    m_services.noticeCallback("", NoticeParseFailed);
    m_host.DeliverPosted();
    ASSERT_EQ(m_host.prompts.size(), 1u);
    EXPECT_FALSE(m_host.prompts[0].failure.lasting);
    // The failure comes from the parse of the answer: no reason, not lasting, the notice step.
    EXPECT_EQ(m_host.prompts[0].failure.reason, "");
    EXPECT_EQ(m_host.prompts[0].failure.step, FlowStep::Notice);
}

// A signal stops the downloads and ends the run once, whatever comes after:
// a question left open answers nothing more, a second end does nothing.
TEST_F(LaunchFlowTest, AnInterruptStopsTheDownloadsAndEndsTheRunOnce) {
    StartToManager();
    Report(S::ResourceUpdateStart);
    // The interrupt stops downloads, ends with the signal number, and names the step that was
    // running.
    m_flow.Interrupt(SIGTERM);
    EXPECT_EQ(m_services.stopDownloads, 1);
    ASSERT_EQ(m_host.ends.size(), 1u);
    EXPECT_EQ(m_host.ends[0].reason, FlowEndReason::Interrupted);
    EXPECT_EQ(m_host.ends[0].signal, SIGTERM);
    EXPECT_EQ(m_host.ends[0].failure.step, FlowStep::Download);

    // After the end, a second signal and a later failure report neither stop downloads again, end
    // again, nor ask.
    m_flow.Interrupt(SIGINT);
    Report(S::ResourceUpdateFailed);
    EXPECT_EQ(m_services.stopDownloads, 1);
    EXPECT_EQ(m_host.ends.size(), 1u);
    EXPECT_TRUE(m_host.boxes.empty());
}

TEST_F(LaunchFlowTest, AnUpdaterThatCannotStartIsAFactNotAnEnd) {
    // No updater can start: the host gets one event and the run goes on.
    m_flow.OnResourceProgressMessage(S::LauncherUpdateDone, nullptr);
    m_flow.OnTimer(CLaunchFlow::TIMER_LAUNCHER_UPDATED);
    EXPECT_EQ(m_host.updaterNotStarted, 1);
    EXPECT_TRUE(m_host.endReasons.empty());
}

TEST_F(LaunchFlowTest, TheSpeedLineComesWithItsNumbers) {
    StartToManager();
    Report(S::ResourceUpdateStart);
    ResourceManagerUpdateProgressInfo part(6 * 1048576, 16 * 1048576);
    Report(S::UpdateProgress, &part);
    m_flow.OnTimer(CLaunchFlow::TIMER_SPEED);
    ASSERT_EQ(m_host.progress.size(), 1u);
    const FlowProgress& p = m_host.progress[0];
    // The progress report carries the same line that was written to the status.
    EXPECT_EQ(p.statusLine, m_host.LastStatus());
    EXPECT_EQ(p.done, 6 * 1048576);
    EXPECT_EQ(p.total, 16 * 1048576);
    // 1048576 bytes per second and 10 seconds are the numbers the text shows as 1.00MB/秒 and 10秒.
    EXPECT_EQ(p.bytesPerSecond, 1048576);
    EXPECT_EQ(p.secondsLeft, 10);

    ResourceManagerUpdateProgressInfo unknown(4096, 0);
    Report(S::UpdateProgress, &unknown);
    m_flow.OnTimer(CLaunchFlow::TIMER_SPEED);
    ASSERT_EQ(m_host.progress.size(), 2u);
    EXPECT_EQ(m_host.progress[1].total, 0);
    // With no total, no time left can be known, and -1 says so.
    EXPECT_EQ(m_host.progress[1].secondsLeft, -1);
}

}  // namespace
