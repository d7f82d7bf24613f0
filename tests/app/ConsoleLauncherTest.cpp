// The console front end, run as the real program: `zelk-launcher --console`
// with its own home, data, runtime and config folders, against a CDN laid out
// by qvpack and served by nginx, and a scripted notice server. Its standard
// input is a pipe the test writes answers to (or closes); its output is read
// back. The game is a stand-in that records how it was started.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "QVLauncher/resources/ResourceConfigInfo.h"
#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"
#include "tools/qvpack/ReleasePublisher.h"

namespace {

using namespace std::chrono_literals;

// One run of the launcher: standard input is a pipe held by the test,
// standard output and error go to one pipe the test reads.
class ConsoleRun : public qvtest::ChildProcess {
public:
    // `wrapper` runs before the launcher and execs it with its arguments
    // (a private mount namespace, say).
    ConsoleRun(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::vector<std::string>& wrapper = {}, const std::string& binary = QV_LAUNCHER_BINARY)
        : ChildProcess(LauncherCommand(wrapper, binary, args), env) {}

    void Answer(const std::string& line) { ASSERT_TRUE(Write(line + "\n")); }

private:
    static std::vector<std::string> LauncherCommand(const std::vector<std::string>& wrapper,
                                                    const std::string& binary,
                                                    const std::vector<std::string>& args) {
        std::vector<std::string> argv = wrapper;
        argv.push_back(binary);
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

// The flow's status lines of a run that installs a release and starts the game.
const std::vector<std::string> kInstallAndStart = {
    "游戏初始化中...",  "获取游戏更新地址...",         "开始校验本地资源...",
    "校验本地资源完成...", "开始比对服务器资源...",       "比对服务器资源完成...",
    "正在为指挥官调配游戏资源...", "资源更新完成,准备启动游戏.", "The game was started.",
};

// The lines of `output` that are one of `wanted`, in their order.
std::vector<std::string> StatusLines(const std::string& output, const std::vector<std::string>& wanted) {
    std::vector<std::string> lines, found;
    SplitText(output, "\n", &lines);
    for (const auto& line : lines)
        for (const auto& w : wanted)
            if (line == w) found.push_back(line);
    return found;
}

int CountIn(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class ConsoleLauncherTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        int type = 0;
        GetDriveTypeOf(root(), type);
        if (type != DRIVE_FIXED) GTEST_SKIP() << "the temporary folder is not on a fixed disk";
        for (const char* folder : {"home/Desktop/", "run/", "config/", "game/", "cdn/", "release/"})
            CreateFolderTree(root() + folder);
        m_gameRoot = root() + "game/";
        m_dir.Write("data/VMRX_PC/Zelk/game_root.txt", m_gameRoot);
        m_record = root() + "game_starts.txt";
        ASSERT_TRUE(ReadFileBytes(QV_TEST_GAME, m_game));

        m_notice.SetHandler([this](const qvtest::TestHttpServer::Request&) {
            qvtest::TestHttpServer::Reply reply;
            std::lock_guard<std::mutex> lock(m_noticeLock);
            reply.body = m_noticeAnswers.front();
            if (m_noticeAnswers.size() > 1) m_noticeAnswers.pop_front();
            return reply;
        });
    }

    // The release folder's files, then qvpack's layout of them on the CDN.
    void Publish(const std::string& version, const std::vector<std::pair<std::string, std::string>>& files,
                 const std::vector<std::pair<std::string, std::string>>& launcherFiles = {}) {
        for (const auto& [key, content] : files) m_dir.Write("release/" + key, content);
        for (const auto& [key, content] : launcherFiles) m_dir.Write("launcher/" + key, content);
        PublishOptions options;
        options.gameFolder = root() + "release/";
        if (!launcherFiles.empty()) options.launcherFolder = root() + "launcher/";
        options.outFolder = root() + "cdn/";
        options.channel = "live";
        options.version = version;
        options.signingKey = m_signingKey;
        PublishResult result;
        std::string error;
        ASSERT_TRUE(CReleasePublisher(options).Publish(result, error)) << error;
    }

    void PublishGame() {
        Publish("1", {{"vmrx_game.exe", m_game},
                      {"data/config.txt", "difficulty=normal\n"},
                      {"data/maps/harbour.map", qvtest::Incompressible(200 * 1024, 3)}});
    }

    // The CDN on nginx (with extra server directives), and the notice
    // answers in the order they are given, the last one staying ("GOOD": the
    // address of the CDN's manifest).
    void StartServers(const std::vector<std::string>& directives = {},
                      const std::vector<std::string>& noticeAnswers = {"GOOD"}) {
        m_cdn = std::make_unique<qvtest::NginxFixture>(root() + "cdn/");
        for (const auto& d : directives) m_cdn->AddServerDirective(d);
        ASSERT_TRUE(m_cdn->Start()) << m_cdn->ErrorLog();
        std::lock_guard<std::mutex> lock(m_noticeLock);
        m_noticeAnswers.clear();
        for (const auto& answer : noticeAnswers) m_noticeAnswers.push_back(answer == "GOOD" ? GoodNotice() : answer);
    }

    std::string GoodNotice() const {
        return R"({"resdata":[{"Type":"resource","URL":")" + m_cdn->BaseUrl() + R"(live/version.txt"}]})";
    }

    std::unique_ptr<ConsoleRun> Start(std::vector<std::string> args, const std::vector<std::string>& wrapper = {},
                                      int noticePort = 0) {
        args.insert(args.begin(), "--console");
        args.push_back("NOTICE_SERVER=127.0.0.1:" + std::to_string(noticePort != 0 ? noticePort : m_notice.Port()));
        std::vector<std::string> env = qvtest::LauncherEnvironment(root(), {"QV_TEST_GAME_RECORD=" + m_record});
        env.insert(env.end(), m_extraEnv.begin(), m_extraEnv.end());
        auto run = std::make_unique<ConsoleRun>(args, env, wrapper, m_binary);
        EXPECT_TRUE(run->started());
        return run;
    }

    // The log a player sends to support.
    std::string Log() const { return qvtest::ReadAll(root() + "data/VMRX_PC/Zelk/logs/launcher.log"); }

    // Runs to the end; `answers` are written to the standard input at once,
    // which is then closed.
    int RunClosed(const std::vector<std::string>& args, std::string& output,
                  const std::vector<std::string>& answers = {}) {
        auto run = Start(args);
        for (const auto& answer : answers) run->Answer(answer);
        run->CloseInput();
        const int code = run->Wait();
        output = run->output();
        return code;
    }

    // The launcher with exactly `args` (no --console, no notice server).
    int RunPlain(const std::vector<std::string>& args, std::string& output) {
        std::vector<std::string> env = qvtest::LauncherEnvironment(root());
        ConsoleRun run(args, env);
        EXPECT_TRUE(run.started());
        run.CloseInput();
        const int code = run.Wait();
        output = run.output();
        return code;
    }

    // Points the notice answer at `cdn`'s manifest.
    void UseCdn(const qvtest::NginxFixture& cdn) {
        std::lock_guard<std::mutex> lock(m_noticeLock);
        m_noticeAnswers.assign(1,
                               R"({"resdata":[{"Type":"resource","URL":")" + cdn.BaseUrl() + R"(live/version.txt"}]})");
    }

    bool WaitForGameStart() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (qvtest::ReadAll(m_record).find("end\n") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    std::string m_gameRoot, m_record, m_game;
    std::string m_binary = QV_LAUNCHER_BINARY;
    std::string m_signingKey;  // releases are signed with it when set
    // The flow's texts as the window shows them, unless a test asks for another locale.
    std::vector<std::string> m_extraEnv = {"LANG=zh_CN.UTF-8"};
    std::unique_ptr<qvtest::NginxFixture> m_cdn;
    qvtest::TestHttpServer m_notice;
    std::mutex m_noticeLock;
    std::deque<std::string> m_noticeAnswers;
};

TEST_F(ConsoleLauncherTest, InstallsAndStartsTheGameShowingTheFlowsStatusTexts) {
    PublishGame();
    StartServers();
    std::string output;
    ASSERT_EQ(RunClosed({}, output), 0) << output;
    EXPECT_EQ(StatusLines(output, kInstallAndStart), kInstallAndStart) << output;
    ASSERT_TRUE(WaitForGameStart()) << output;
    const std::string record = qvtest::ReadAll(m_record);
    EXPECT_NE(record.find("cwd=" + root() + "game\n"), std::string::npos) << record;
    EXPECT_NE(record.find("arg=ENTRANCE=" + std::string(QV_LAUNCHER_BINARY) + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("arg=LOGIN_DATA=YXV0aF9rZXk9LHVpZD0sZXh0cmFJbmZvPQ==\n"), std::string::npos) << record;
    EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "data/maps/harbour.map"), qvtest::Incompressible(200 * 1024, 3));
    EXPECT_EQ(m_notice.RequestCount(), 1u);
}

TEST_F(ConsoleLauncherTest, NoLaunchUpdatesWithoutStartingTheGame) {
    PublishGame();
    StartServers();
    std::string output;
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
    EXPECT_EQ(output.find("资源更新完成,准备启动游戏."), std::string::npos)
        << "no word of starting the game: " << output;
    EXPECT_NE(output.find("Everything is up to date; the game is not started (--no-launch).\n"), std::string::npos)
        << output;
    EXPECT_EQ(output.find("The game was started."), std::string::npos) << output;
    EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "data/config.txt"), "difficulty=normal\n");
    EXPECT_FALSE(FileExists(m_record));
}

// A file changed on disk with its size kept is found and repaired only by
// --verify; a file cut short is repaired by any start.
TEST_F(ConsoleLauncherTest, VerifyRepairsChangedContentAndAnyStartACutFile) {
    PublishGame();
    StartServers();
    std::string output;
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
    const std::string map = qvtest::Incompressible(200 * 1024, 3);

    std::string changed = map;
    changed[1000] ^= 1;
    m_dir.Write("game/data/maps/harbour.map", changed);
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
    EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "data/maps/harbour.map"), changed);
    ASSERT_EQ(RunClosed({"--no-launch", "--verify"}, output), 0) << output;
    EXPECT_NE(output.find("Verified 3 files: 1 damaged, 1 repaired."), std::string::npos) << output;
    EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "data/maps/harbour.map"), map);

    m_dir.Write("game/data/maps/harbour.map", map.substr(0, 4096));
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
    EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "data/maps/harbour.map"), map);
    EXPECT_EQ(output.find("Verified"), std::string::npos) << output;
}

// A slow CDN: the flow's speed line becomes periodic progress lines with the
// bar, the percentage and the flow's numbers: sizes, speed and time left.
TEST_F(ConsoleLauncherTest, ADownloadWritesProgressLines) {
    Publish("1", {{"vmrx_game.exe", m_game}, {"data/big.pak", qvtest::Incompressible(1536 * 1024, 9)}});
    StartServers({"limit_rate 400k;"});
    std::string output;
    ASSERT_EQ(RunClosed({}, output), 0) << output;
    const std::regex progress(R"(\[[#-]{20}\] +[0-9]{1,3}%  [0-9.]+ (B|KB|MB) / [0-9.]+ (KB|MB))"
                              R"((  [0-9.]+ (B|KB|MB)/s)?(  [0-9:]+s? left)?\n)");
    EXPECT_TRUE(std::regex_search(output, progress)) << output;
    EXPECT_EQ(StatusLines(output, kInstallAndStart), kInstallAndStart) << output;
}

// LIMIT_RATE caps the download and the progress line shows the cap after the
// speed; a value that is not a rate ends the run before anything is done.
TEST_F(ConsoleLauncherTest, LimitRateShowsTheCapBesideTheSpeed) {
    Publish("1", {{"vmrx_game.exe", m_game}, {"data/big.pak", qvtest::Incompressible(1536 * 1024, 11)}});
    StartServers({});
    std::string output;
    ASSERT_EQ(RunClosed({"LIMIT_RATE=400K"}, output), 0) << output;
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(\] +[0-9]{1,3}%  [^\n]*  限速:[0-9.]+ ?(KB|MB|G)/秒\n)")))
        << output;
    EXPECT_EQ(RunClosed({"LIMIT_RATE=fast"}, output), 1) << output;
}

// On a terminal the progress line is redrawn in place (carriage return, then
// the line, then erase to its end) instead of being printed line by line, and
// cut to the terminal's width so that it never wraps.
TEST_F(ConsoleLauncherTest, OnATerminalTheProgressLineIsRedrawnInPlace) {
    Publish("1", {{"vmrx_game.exe", m_game}, {"data/big.pak", qvtest::Incompressible(1536 * 1024, 5)}});
    StartServers({"limit_rate 400k;"});
    const std::vector<std::string> args = {QV_LAUNCHER_BINARY, "--console",
                                           "NOTICE_SERVER=127.0.0.1:" + std::to_string(m_notice.Port())};
    const std::vector<std::string> env =
        qvtest::LauncherEnvironment(root(), {"QV_TEST_GAME_RECORD=" + m_record, "TERM=xterm", "LANG=zh_CN.UTF-8"});
    qvtest::ChildProcess::Options terminal;
    terminal.output = qvtest::ChildProcess::Output::Terminal;
    terminal.rows = 24;
    terminal.columns = 50;
    qvtest::ChildProcess run(args, env, terminal);
    ASSERT_TRUE(run.started());
    run.ReadToEnd(60s);
    const int code = run.Wait(5s);
    const std::string& output = run.output();
    EXPECT_EQ(code, 0) << output;
    const std::regex redraw(R"(\r(\[[#-]{20}\] +[0-9]{1,3}%  [^\r\n]*)\x1b\[K)");
    EXPECT_TRUE(std::regex_search(output, redraw)) << output;
    for (std::sregex_iterator it(output.begin(), output.end(), redraw), end; it != end; ++it) {
        // Every character of these lines beyond ASCII is a wide one.
        int columns = 0;
        for (unsigned char c : (*it)[1].str())
            if (c < 0x80) columns += 1;
            else if (c >= 0xC0) columns += 2;
        EXPECT_LE(columns, 49) << (*it)[1].str();
    }
    EXPECT_NE(output.find("资源更新完成,准备启动游戏."), std::string::npos) << output;
}

// A release that changes a launcher file: the run packs the update, hands it
// to the updater and ends with its code; the updater applies it and starts
// the launcher again as the same console run, which then starts the game.
TEST_F(ConsoleLauncherTest, ALauncherUpdateEndsWithItsCodeAndTheRestartedRunStartsTheGame) {
    Publish("1", {{"vmrx_game.exe", m_game}, {"data/config.txt", "difficulty=normal\n"}},
            {{"launcher_notes.txt", "launcher 2\n"}});
    StartServers();
    auto run = Start({"--yes"});
    run->CloseInput();
    ASSERT_EQ(run->Wait(), 8) << run->output();
    EXPECT_NE(run->output().find("加载Launcher资源中,请耐心等待...\n"), std::string::npos) << run->output();
    EXPECT_NE(run->output().find("Launcher更新完成,准备重启Launcher!\n  [1] 确定\n"), std::string::npos)
        << run->output();
    EXPECT_NE(run->output().find("the updater starts it again"), std::string::npos) << run->output();
    // The restarted run writes to the same output (kept open, or it would end
    // on a broken pipe).
    ASSERT_TRUE(run->WaitForOutput("The game was started.")) << run->output();
    ASSERT_TRUE(WaitForGameStart()) << run->output();
    EXPECT_EQ(run->Count("游戏初始化中...\n"), 2) << run->output();
    EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "launcher_notes.txt"), "launcher 2\n");
    EXPECT_TRUE(FileExists(m_gameRoot + "launcher_manifest.txt"));
    EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "data/config.txt"), "difficulty=normal\n");
}

// The notice server fails first; the retry question is answered from a script
// on the standard input and the second request succeeds.
TEST_F(ConsoleLauncherTest, AnswersTheRetryQuestionFromTheStandardInput) {
    PublishGame();
    StartServers({}, {R"({"resdata":[]})", "GOOD"});
    auto run = Start({});
    ASSERT_TRUE(run->WaitForOutput("无法完成游戏资源更新，解析失败!\n  [1] 重试  [2] 退出\n")) << run->output();
    run->Answer("1");
    ASSERT_EQ(run->Wait(), 0) << run->output();
    EXPECT_EQ(m_notice.RequestCount(), 2u);
    EXPECT_EQ(run->Count("获取游戏更新地址...\n"), 2) << run->output();
    EXPECT_TRUE(WaitForGameStart());
}

TEST_F(ConsoleLauncherTest, AnInvalidAnswerIsAskedAgainAndQuitEndsWithTheStepsCode) {
    PublishGame();
    StartServers({}, {R"({"resdata":[]})"});
    auto run = Start({});
    ASSERT_TRUE(run->WaitForOutput("[2] 退出\n")) << run->output();
    run->Answer("maybe");
    ASSERT_TRUE(run->WaitForOutput("Please answer 1 (重试) or 2 (退出).")) << run->output();
    run->Answer("退出");
    EXPECT_EQ(run->Wait(), 2) << run->output();
    EXPECT_EQ(m_notice.RequestCount(), 1u);
}

// Without --yes and with the standard input closed, the question is named and
// the run ends at once instead of waiting.
TEST_F(ConsoleLauncherTest, AClosedStandardInputEndsTheRunWithItsOwnCode) {
    PublishGame();
    StartServers({}, {R"({"resdata":[]})"});
    std::string output;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunClosed({}, output), 7) << output;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_NE(output.find("cannot ask \"无法完成游戏资源更新，解析失败!\""), std::string::npos) << output;
    EXPECT_FALSE(FileExists(m_record));
}

// --yes retries a failing step three times, then takes "退出".
TEST_F(ConsoleLauncherTest, YesGivesUpAFailingStepAfterThreeRetries) {
    PublishGame();
    StartServers({}, {R"({"resdata":[{"Type":"resource","URL":""}]})"});
    std::string output;
    EXPECT_EQ(RunClosed({"--yes"}, output), 2) << output;
    EXPECT_EQ(m_notice.RequestCount(), 4u);
    std::vector<std::string> lines;
    SplitText(output, "\n", &lines);
    std::vector<std::string> answers;
    for (const auto& line : lines)
        if (line.rfind("> ", 0) == 0) answers.push_back(line);
    const std::vector<std::string> expected = {"> 1 (--yes)", "> 1 (--yes)", "> 1 (--yes)", "> 2 (--yes)"};
    EXPECT_EQ(answers, expected) << output;
    // Shown once per round: as the status line that the question then asks about.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "无法完成游戏资源更新，未配置更新地址!"), 4) << output;
}

// A download that fails ends with its code; "退出", then "确定" to the offer
// to delete the local manifest, both from the script, delete it.
TEST_F(ConsoleLauncherTest, AFailedDownloadOffersToDeleteTheLocalManifest) {
    PublishGame();
    StartServers();
    std::string output;
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
    ASSERT_TRUE(FileExists(m_gameRoot + "version.txt"));

    // The changed file cannot be put in place: a folder holds its name.
    Publish("2", {{"data/config.txt", "difficulty=hard\n"}});
    ASSERT_EQ(unlink((m_gameRoot + "data/config.txt").c_str()), 0);
    CreateFolderTree(m_gameRoot + "data/config.txt/");

    EXPECT_EQ(RunClosed({}, output, {"2", "1"}), 4) << output;
    EXPECT_NE(output.find("加载服务器资源失败_Code:"), std::string::npos) << output;
    EXPECT_NE(output.find("删除本地缓存资源后重试\n  [1] 确定  [2] 退出\n"), std::string::npos) << output;
    EXPECT_FALSE(FileExists(m_gameRoot + "version.txt"));
}

// While the engine retries a request that fails, the console names the cause
// of each attempt at once and the log already holds it: a player who gives up
// and closes the launcher leaves a log that says why. (The real waits are 10
// attempts 5 s apart; the run is ended after the first.) Queries stay out of
// the log, since they may carry login data.
TEST_F(ConsoleLauncherTest, ARetriedFailureIsNamedOnTheConsoleAndInTheLogAsItHappens) {
    // Nothing is published: the manifest answers 404. Its address carries a
    // query that must not reach the log.
    StartServers();
    {
        std::lock_guard<std::mutex> lock(m_noticeLock);
        m_noticeAnswers.assign(1, R"({"resdata":[{"Type":"resource","URL":")" + m_cdn->BaseUrl() +
                                      R"(live/version.txt?token=s3cret"}]})");
    }
    int closedPort = 0;
    {
        qvtest::TestHttpServer gone;
        closedPort = gone.Port();
    }
    struct Case {
        const char* name;
        int noticePort;  // 0: the scripted notice server
        std::function<std::string()> console;
        std::string log;
    };
    const Case cases[] = {
        {"closed notice port", closedPort,
         [&] { return "host unreachable, attempt 1/5: http://127.0.0.1:" + std::to_string(closedPort) + "\n"; },
         "POST http://127.0.0.1:" + std::to_string(closedPort) + ": host unreachable, attempt 1/5"},
        {"CDN answering 404", 0, [&] { return "HTTP 404, attempt 1/10: " + m_cdn->BaseUrl() + "live/version.txt\n"; },
         ": HTTP 404, attempt 1/10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = Start({}, {}, c.noticePort);
        ASSERT_TRUE(run->WaitForOutput(c.console())) << run->output();
        EXPECT_EQ(run->output().find("[2] 退出"), std::string::npos) << "the run must still be retrying";
        const std::string log = Log();
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
    }
}

// A read-only game folder: the console names the file and the system's
// reason as soon as it happens, the batch ends without waiting for retries,
// the log names the cause and how the run ended, and the installed release
// stays. The launcher runs in a private mount namespace where the game
// folder is mounted read-only (as root, permission bits would not stop it).
TEST_F(ConsoleLauncherTest, AReadOnlyGameFolderIsNamedAtOnceAndEndsTheRun) {
    const std::string unshare = "/usr/bin/unshare";
    const std::vector<std::string> wrapper = {
        unshare, geteuid() == 0 ? "-m" : "-Urm", "--propagation", "private", "/bin/sh", "-c",
        "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && exec \"$@\"", m_gameRoot};
    {
        std::vector<std::string> probe = wrapper;
        probe.push_back("/bin/true");
        const qvtest::ProgramResult result = qvtest::RunProgram(probe, root() + "probe.txt");
        if (!result.finished || result.exitCode != 0)
            GTEST_SKIP() << "cannot mount the game folder read-only in a private mount namespace (unshare -m): "
                         << qvtest::ReadAll(root() + "probe.txt");
    }
    PublishGame();
    StartServers();
    std::string output;
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
    Publish("2", {{"data/config.txt", "difficulty=hard\n"}});
    const std::string record = qvtest::ReadAll(m_gameRoot + "version.txt");

    auto run = Start({"--no-launch"}, wrapper);
    ASSERT_TRUE(run->WaitForOutput("加载服务器资源失败_Code:")) << run->output();
    run->Answer("2");  // 退出
    run->Answer("2");  // keep the local record
    ASSERT_EQ(run->Wait(), 4) << run->output();
    const std::string named = "cannot write " + m_gameRoot + "version.txt: Read-only file system\n";
    ASSERT_NE(run->output().find(named), std::string::npos) << run->output();
    EXPECT_LT(run->output().find(named), run->output().find("加载服务器资源失败_Code:")) << run->output();
    EXPECT_EQ(run->Count("attempt"), 0) << "nothing was retried: " << run->output();

    const std::string log = Log();
    EXPECT_NE(log.find(m_gameRoot + "version.txt\tRead-only file system"), std::string::npos) << log;
    // A small file is gathered in memory and written in place: its first file on disk is itself.
    EXPECT_NE(log.find(m_gameRoot + "data/config.txt\tRead-only file system"), std::string::npos) << log;
    EXPECT_NE(log.find("run ended: the download failed"), std::string::npos) << log;
    EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "data/config.txt"), "difficulty=normal\n");
    EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "version.txt"), record);
}

// A CDN whose host refuses connections or cannot be resolved is left after
// its first failed attempt when the notice answer lists another: the run
// installs from the next CDN in seconds instead of after ten attempts.
TEST_F(ConsoleLauncherTest, ADeadCdnIsLeftAfterItsFirstAttemptForTheNextOne) {
    PublishGame();
    StartServers();
    int closedPort = 0;
    {
        qvtest::TestHttpServer gone;
        closedPort = gone.Port();
    }
    const std::string goodUrl = m_cdn->BaseUrl() + "live/version.txt";
    struct Case {
        std::string url;
        const char* reason;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/live/version.txt", "host unreachable"},
        {"http://zelk-cdn.invalid/live/version.txt", "host not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        {
            std::lock_guard<std::mutex> lock(m_noticeLock);
            m_noticeAnswers.assign(1, R"({"resdata":[{"Type":"resource","URL":")" + c.url +
                                          R"("},{"Type":"resource","URL":")" + goodUrl + R"("}]})");
        }
        std::filesystem::remove_all(m_gameRoot);
        CreateFolderTree(m_gameRoot);
        std::string output;
        ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
        EXPECT_NE(output.find(std::string(c.reason) + ", attempt 1/1: " + c.url + "\nCDN " + c.url +
                              " failed, trying " + goodUrl + "\n"),
                  std::string::npos)
            << output;
        EXPECT_EQ(CountIn(output, "attempt"), 1) << output;
        EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "data/config.txt"), "difficulty=normal\n");
    }
}

// A notice answer with a broken CDN first (its edge answers every request
// with an error page) and a good one second: the run moves on without asking
// and installs from the second, and the broken one is asked nothing after
// its manifest. With every CDN broken each is tried once per attempt and the
// run ends with the usual question and code.
TEST_F(ConsoleLauncherTest, ABrokenCdnIsLeftForTheNextAndAllBrokenEndWithTheUsualQuestion) {
    PublishGame();
    StartServers();
    qvtest::TestHttpServer broken;
    broken.SetHandler([](const qvtest::TestHttpServer::Request&) {
        qvtest::TestHttpServer::Reply reply;
        reply.body = "<html><body><h1>502 Bad Gateway</h1></body></html>\n";
        return reply;
    });
    const std::string brokenUrl = broken.Url("/live/version.txt");
    const std::string goodUrl = m_cdn->BaseUrl() + "live/version.txt";
    auto answerListing = [](const std::vector<std::string>& urls) {
        std::string entries;
        for (const auto& url : urls) entries += std::string(entries.empty() ? "" : ",") +
                                                R"({"Type":"resource","URL":")" + url + R"("})";
        return R"({"resdata":[)" + entries + "]}";
    };
    const std::string logPath = root() + "data/VMRX_PC/Zelk/logs/launcher.log";
    {
        std::lock_guard<std::mutex> lock(m_noticeLock);
        m_noticeAnswers = {answerListing({brokenUrl, goodUrl})};
    }
    std::string output;
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
    EXPECT_NE(output.find("CDN " + brokenUrl + " failed, trying " + goodUrl + "\n开始校验本地资源...\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("重试"), std::string::npos) << output;
    EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "data/maps/harbour.map"), qvtest::Incompressible(200 * 1024, 3));
    EXPECT_EQ(broken.RequestCount(), 1u) << "only its manifest";
    EXPECT_NE(qvtest::ReadAll(logPath).find("CDN switch after a failed manifest: " + brokenUrl + " -> " + goodUrl),
              std::string::npos);

    {
        std::lock_guard<std::mutex> lock(m_noticeLock);
        m_noticeAnswers = {answerListing({brokenUrl, broken.Url("/mirror/live/version.txt")})};
    }
    EXPECT_EQ(RunClosed({"--yes"}, output), 3) << output;
    EXPECT_EQ(CountIn(output, "解压服务器资源失败!\n  [1] 重试  [2] 退出\n"), 4) << output;
    EXPECT_EQ(CountIn(output, " failed, trying "), 4) << output;
    EXPECT_EQ(broken.RequestCount(), 1u + 8u) << "each CDN once per attempt";
    EXPECT_FALSE(FileExists(m_record)) << "the game was not started";
}

// Each way a run can fail ends with its own exit code.
TEST_F(ConsoleLauncherTest, ExitCodesTellHowTheRunEnded) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> args;
        std::vector<std::string> answers;
        int code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"unknown option", [] {}, {"--frobnicate"}, {}, 1, "unknown option --frobnicate"},
        {"unknown parameter",
         [] {},
         {"FOO=bar"},
         {},
         1,
         "unknown parameter FOO=bar; the launcher knows NOTICE_SERVER, LIMIT_RATE, GAME_ROOT, LAUNCHER_REBOOT"},
        {"misspelt parameter", [] {}, {"NOTICE_SEVER=127.0.0.1:1"}, {}, 1, "unknown parameter NOTICE_SEVER="},
        {"too little disk space",
         [this] {
             // More than the disk holds: the check before the download fails.
             uint64_t total = 0, free = 0;
             ASSERT_TRUE(GetDiskSpace(root(), total, free));
             std::string manifest;
             for (uint64_t i = 0; i <= free / 1500000000u + 1; ++i)
                 manifest += "data/huge" + std::to_string(i) + ".bin=0123456789ABCDEF0123456789ABCDEF=1=0=2000000000=resource\n";
             m_dir.Write("cdn/live/version.txt", manifest);
         },
         {"--yes"},
         {},
         5,
         "磁盘空间不足，无法完成此次更新"},
        {"game that cannot start",
         [this] {
             Publish("1", {{"vmrx_game.exe", "not a program\n"}});
         },
         {},
         {},
         6,
         "启动失败，错误代码:8\n  [1] 确定\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        if (!m_cdn) StartServers();
        std::string output;
        EXPECT_EQ(RunClosed(c.args, output, c.answers), c.code) << output;
        EXPECT_NE(output.find(c.text), std::string::npos) << output;
    }
}

}  // namespace

// The windowed launcher on a machine without a display: one line that says so
// and points at --console, and its own exit code instead of an abort.
TEST_F(ConsoleLauncherTest, WithoutADisplayTheWindowedLauncherPointsAtTheConsole) {
    ConsoleRun run({}, qvtest::LauncherEnvironment(root()));
    ASSERT_TRUE(run.started());
    run.CloseInput();
    EXPECT_EQ(run.Wait(), 9) << run.output();
    EXPECT_EQ(run.output(), "zelk-launcher: no display found; zelk-launcher --console runs without one\n");
}

namespace {

// key -> hash of a manifest file ("version.txt" of the game or the CDN's).
std::map<std::string, ResoureConfigInfo> ManifestOf(const std::string& path) {
    std::map<std::string, ResoureConfigInfo> entries;
    ResourceConfigList records;
    ReadManifestFile(path, &records);
    for (const auto& r : records) entries.emplace(r.key, r);
    return entries;
}

// The package ranges ("<version>", first, last) an nginx access log shows, from line `from` on.
std::vector<std::tuple<std::string, int64_t, int64_t>> RangesIn(const std::string& log, size_t from) {
    std::vector<std::tuple<std::string, int64_t, int64_t>> ranges;
    std::vector<std::string> lines;
    SplitText(log, "\n", &lines);
    static const std::regex line(R"re(GET /([^/]+)/qv_game\.qvpkg\S* "bytes=([0-9]+)-([0-9]+)")re");
    for (size_t i = from; i < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_search(lines[i], m, line))
            ranges.emplace_back(m[1], std::stoll(m[2]), std::stoll(m[3]));
    }
    return ranges;
}

size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Body bytes an nginx access log shows sent for package ranges that touch
// `entry`'s bytes, and where each of those ranges began.
int64_t BytesSentFor(const std::string& log, const ResoureConfigInfo& entry, std::vector<int64_t>* firsts = nullptr) {
    int64_t sent = 0;
    std::vector<std::string> lines;
    SplitText(log, "\n", &lines);
    static const std::regex line(R"re(GET /([^/]+)/qv_game\.qvpkg\S* "bytes=([0-9]+)-([0-9]+)" \d+ ([0-9]+))re");
    for (const std::string& text : lines) {
        std::smatch m;
        if (!std::regex_search(text, m, line) || m[1] != entry.version) continue;
        const int64_t first = std::stoll(m[2]), last = std::stoll(m[3]);
        if (last < entry.offset || first >= entry.offset + entry.size) continue;
        sent += std::stoll(m[4]);
        if (firsts != nullptr) firsts->push_back(first);
    }
    return sent;
}

}  // namespace

// An update of a few hundred files killed with SIGKILL at seeded moments.
// After every kill the record names no content the disk does not hold; the
// next, normal run converges to the release, leaves no temporary file, and
// fetches none of the files the killed run had installed.
TEST_F(ConsoleLauncherTest, KilledAnywhereAnUpdateResumesWithoutLosingInstalledFiles) {
    constexpr int kFiles = 150;
    std::mt19937 random(20261213);
    std::map<std::string, std::string> files;
    std::vector<std::pair<std::string, std::string>> changed;
    for (int i = 0; i < kFiles; ++i) {
        const std::string key = "data/part" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".bin";
        files[key] = qvtest::Incompressible(16 * 1024 + random() % (32 * 1024), random());
        changed.emplace_back(key, files[key]);
    }
    changed.emplace_back("vmrx_game.exe", m_game);
    files["vmrx_game.exe"] = m_game;
    Publish("1", changed);
    // The killed runs fetch from a CDN whose download takes a few seconds,
    // long enough for the record to be saved a few times while files arrive;
    // the runs after them from a fast one over the same folder.
    StartServers();
    qvtest::NginxFixture slow(root() + "cdn/");
    slow.AddServerDirective("limit_rate 1m;");
    ASSERT_TRUE(slow.Start()) << slow.ErrorLog();
    auto useCdn = [this](const qvtest::NginxFixture& cdn) {
        std::lock_guard<std::mutex> lock(m_noticeLock);
        m_noticeAnswers.assign(1, R"({"resdata":[{"Type":"resource","URL":")" + cdn.BaseUrl() + R"(live/version.txt"}]})");
    };
    std::string output;
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;

    for (int round = 2; round <= 7; ++round) {
        SCOPED_TRACE("release " + std::to_string(round));
        changed.clear();
        for (auto& [key, content] : files) {
            if (key == "vmrx_game.exe" || random() % 3 == 0) continue;
            content = qvtest::Incompressible(content.size() + random() % 1024, random());
            changed.emplace_back(key, content);
        }
        Publish(std::to_string(round), changed);
        const auto release = ManifestOf(root() + "cdn/live/version.txt");

        // The kill comes at a seeded moment of the download (or just after it).
        useCdn(slow);
        auto killed = Start({"--no-launch"});
        ASSERT_TRUE(killed->WaitForOutput("正在为指挥官调配游戏资源...")) << killed->output();
        const int delay = static_cast<int>(random() % 2500);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        kill(killed->pid(), SIGKILL);
        killed->Wait();

        std::set<std::string> installed;
        for (const auto& [key, entry] : ManifestOf(m_gameRoot + "version.txt")) {
            if (entry.hash.empty()) continue;
            std::string content;
            ASSERT_TRUE(ReadFileBytes(m_gameRoot + key, content)) << key;
            ASSERT_EQ(Md5Hex(content), entry.hash) << "the record claims what the disk lacks: " << key;
            if (release.at(key).hash == entry.hash) installed.insert(key);
        }

        useCdn(*m_cdn);
        const size_t logged = LineCount(m_cdn->AccessLog());
        ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
        for (const auto& [key, content] : files) ASSERT_EQ(qvtest::ReadAll(m_gameRoot + key), content) << key;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_gameRoot)) {
            const std::string name = entry.path().filename().string();
            EXPECT_FALSE(name.ends_with(".t") || name.ends_with(".part") || name.ends_with(".new") ||
                         name.find(".unz") != std::string::npos || name == "downloads_kept.txt")
                << "left behind: " << entry.path();
        }
        // nginx logs a request as its answer ends; the run's requests all
        // ended before it did, the manifest's first.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (LineCount(m_cdn->AccessLog()) <= logged && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        for (const auto& [version, first, last] : RangesIn(m_cdn->AccessLog(), logged)) {
            for (const std::string& key : installed) {
                const ResoureConfigInfo& entry = release.at(key);
                const bool overlaps = entry.version == version && entry.offset <= last && first < entry.offset + entry.size;
                EXPECT_FALSE(overlaps) << "fetched again although installed before the kill: " << key;
            }
        }
    }
}

// A 50 MiB file whose download is killed (SIGKILL) at 90 %: the next run asks
// only for the bytes still missing, installs the file whole and leaves no
// temporary; in all the server sends the file's bytes about once.
TEST_F(ConsoleLauncherTest, AKilledDownloadResumesInTheNextRun) {
    const std::string big = qvtest::Incompressible(50 << 20, 11);
    Publish("1", {{"vmrx_game.exe", m_game}, {"data/big.bin", big}});
    const auto release = ManifestOf(root() + "cdn/live/version.txt");
    ASSERT_EQ(release.count("data\\big.bin"), 1u) << qvtest::ReadAll(root() + "cdn/live/version.txt");
    const ResoureConfigInfo entry = release.at("data\\big.bin");
    const int64_t size = entry.size;
    StartServers();
    // The killed run fetches at 20 MiB/s, so the kill finds the file part-way.
    qvtest::NginxFixture slow(root() + "cdn/");
    slow.AddServerDirective("limit_rate 20m;");
    ASSERT_TRUE(slow.Start()) << slow.ErrorLog();
    {
        std::lock_guard<std::mutex> lock(m_noticeLock);
        m_noticeAnswers.assign(1, R"({"resdata":[{"Type":"resource","URL":")" + slow.BaseUrl() + R"(live/version.txt"}]})");
    }
    auto killed = Start({"--no-launch"});
    const std::string kept = m_gameRoot + "data/big.bin.t";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    struct stat st {};
    while (::stat(kept.c_str(), &st) != 0 || st.st_size < size * 9 / 10) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << killed->output();
        std::this_thread::sleep_for(2ms);
    }
    kill(killed->pid(), SIGKILL);
    killed->Wait();
    ASSERT_FALSE(FileExists(m_gameRoot + "data/big.bin"));
    // nginx logs the cut request once it notices the closed connection.
    const auto logged = std::chrono::steady_clock::now() + 10s;
    while (BytesSentFor(slow.AccessLog(), entry) == 0 && std::chrono::steady_clock::now() < logged)
        std::this_thread::sleep_for(5ms);
    const int64_t killedRun = BytesSentFor(slow.AccessLog(), entry);

    {
        std::lock_guard<std::mutex> lock(m_noticeLock);
        m_noticeAnswers.assign(1, GoodNotice());
    }
    std::string output;
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
    EXPECT_TRUE(qvtest::ReadAll(m_gameRoot + "data/big.bin") == big);
    for (const auto& file : std::filesystem::recursive_directory_iterator(m_gameRoot)) {
        const std::string name = file.path().filename().string();
        EXPECT_FALSE(name.ends_with(".t") || name.ends_with(".part") || name.ends_with(".unz") ||
                     name == "downloads_kept.txt")
            << "left behind: " << file.path();
    }
    std::vector<int64_t> firsts;
    const int64_t nextRun = BytesSentFor(m_cdn->AccessLog(), entry, &firsts);
    ASSERT_EQ(firsts.size(), 1u) << m_cdn->AccessLog();
    EXPECT_GE(firsts[0], entry.offset + size * 85 / 100) << "the Range starts where the kept bytes end";
    EXPECT_LE(killedRun + nextRun, size * 115 / 100) << "killed run " << killedRun << ", next run " << nextRun;
    RecordProperty("bytes_sent", std::to_string(killedRun + nextRun) + " of " + std::to_string(size));
}

// The secret half of the release key zelk-launcher-keyed is built with
// (tests/app/CMakeLists.txt): libsodium's seed, then the public key.
constexpr char kTestReleaseSecretKey[] =
    "7a656c6b206c61756e63686572206b6579656420746573742072656c65617365"
    "691a038161bf1b2db77b4a2a63726555b1b0ee2c5420da2fc7f80d367a13d51f";

// A launcher built with a release key installs only releases signed with it.
// A signature that is missing, bad, by another key or expired ends the run
// with code 3: nothing is downloaded, deleted or recorded. A missing one is
// asked for once more (a publish may be writing it), not ten times. The
// refusal is logged as an error.
TEST_F(ConsoleLauncherTest, AKeyedLauncherRefusesAnUnprovenReleaseWithCodeThree) {
    m_binary = QV_KEYED_LAUNCHER_BINARY;
    ASSERT_TRUE(FromHex(kTestReleaseSecretKey, m_signingKey));
    PublishGame();
    StartServers();
    std::string output;
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;

    // Release 2 changes one file and removes another.
    std::filesystem::remove_all(root() + "release/");
    Publish("2", {{"vmrx_game.exe", m_game}, {"data/config.txt", "difficulty=hard\n"}});
    const std::string manifest = m_dir.Read("cdn/live/version.txt");
    const std::string signature = m_dir.Read("cdn/live/version.txt.sig");
    auto installed = [this] {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(m_gameRoot))
            if (entry.is_regular_file()) files[entry.path().string()] = Md5Hex(qvtest::ReadAll(entry.path().string()));
        files["accepted"] = qvtest::ReadAll(root() + "data/VMRX_PC/Zelk/" + kAcceptedReleasesFileName);
        return files;
    };
    const auto before = installed();
    ASSERT_FALSE(before.at("accepted").empty());
    auto resign = [&](const std::string& key, int64_t expires) {
        ReleaseSignatureInfo info;
        info.channel = "live";
        info.serial = 1000;
        info.expires = expires;
        info.manifestSha256 = Sha256Hex(manifest);
        std::string text;
        ASSERT_TRUE(SignRelease(info, key, text));
        m_dir.Write("cdn/live/version.txt.sig", text);
    };
    std::string otherKey, otherPublic;
    ASSERT_TRUE(GenerateSigningKey(otherKey, otherPublic));
    struct Case {
        const char* name;
        std::function<void()> tamper;
        int signatureAttempts;  // failed attempts at fetching the signature
    };
    const Case cases[] = {
        {"missing signature", [&] { std::filesystem::remove(root() + "cdn/live/version.txt.sig"); }, 2},
        {"manifest changed after signing",
         [&] {
             m_dir.Write("cdn/live/version.txt", manifest + "data/extra.bin=" + std::string(32, 'A') + "=2=0=10\r\n");
         },
         0},
        {"signed by another key", [&] { resign(otherKey, std::time(nullptr) + 3600); }, 0},
        {"expired signature", [&] { resign(m_signingKey, std::time(nullptr) - 60); }, 0},
    };
    const std::string signatureUrl = m_cdn->BaseUrl() + "live/version.txt.sig\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.Write("cdn/live/version.txt", manifest);
        m_dir.Write("cdn/live/version.txt.sig", signature);
        c.tamper();
        const size_t logged = LineCount(m_cdn->AccessLog());
        EXPECT_EQ(RunClosed({"--no-launch"}, output, {"2"}), 3) << output;
        EXPECT_NE(Log().find("ERROR 发布签名校验失败"), std::string::npos) << Log();
        EXPECT_EQ(CountIn(output, signatureUrl), c.signatureAttempts) << output;
        if (c.signatureAttempts > 0) {
            EXPECT_NE(output.find("HTTP 404, attempt 2/2: " + signatureUrl), std::string::npos) << output;
        }
        EXPECT_EQ(installed(), before);
        // nginx logs a request as its answer ends: the manifest and its signature.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (LineCount(m_cdn->AccessLog()) < logged + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        const std::string log = m_cdn->AccessLog();
        EXPECT_TRUE(RangesIn(log, logged).empty()) << "nothing is downloaded: " << log;
    }

    // Signed as it was published, the release installs.
    m_dir.Write("cdn/live/version.txt", manifest);
    m_dir.Write("cdn/live/version.txt.sig", signature);
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
    EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "data/config.txt"), "difficulty=hard\n");
    EXPECT_FALSE(FileExists(m_gameRoot + "data/maps/harbour.map"));
}

// CDNs that sign their addresses hand out manifest addresses with a query (a
// token) or a fragment. The signature is fetched from the same address with
// its suffix on the path, so a keyed launcher installs such a release.
TEST_F(ConsoleLauncherTest, AKeyedLauncherFindsTheSignatureOfAManifestAddressWithAQuery) {
    m_binary = QV_KEYED_LAUNCHER_BINARY;
    ASSERT_TRUE(FromHex(kTestReleaseSecretKey, m_signingKey));
    PublishGame();
    StartServers();
    struct Case {
        const char* tail;       // after ".../version.txt" in the notice answer
        const char* requested;  // the signature's request line as nginx logs it
    };
    const Case cases[] = {
        {"?token=abc", "GET /live/version.txt.sig?token=abc?r="},
        {"#part", "GET /live/version.txt.sig "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        {
            std::lock_guard<std::mutex> lock(m_noticeLock);
            m_noticeAnswers.assign(1, R"({"resdata":[{"Type":"resource","URL":")" + m_cdn->BaseUrl() +
                                          "live/version.txt" + c.tail + R"("}]})");
        }
        std::filesystem::remove_all(m_gameRoot);
        CreateFolderTree(m_gameRoot);
        std::string output;
        ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output << Log();
        EXPECT_EQ(qvtest::ReadAll(m_gameRoot + "data/config.txt"), "difficulty=normal\n");
        EXPECT_TRUE(qvtest::WaitFor([&] { return m_cdn->AccessLog().find(c.requested) != std::string::npos; }, 5s))
            << m_cdn->AccessLog();
    }
}

// SIGINT or SIGTERM while files arrive: the run stops its workers, records
// every file that had arrived before the signal, ends with its closing line
// and 128 + the signal, and logs how it ended; the next run fetches none of
// those files again.
TEST_F(ConsoleLauncherTest, ASignalDuringADownloadKeepsEveryFileThatArrived) {
    std::vector<std::pair<std::string, std::string>> files = {{"vmrx_game.exe", m_game}};
    for (int i = 0; i < 8; ++i)
        files.emplace_back("data/a/part" + std::to_string(i) + ".bin", qvtest::Incompressible(48 * 1024, 40 + i));
    files.emplace_back("data/z/big.bin", qvtest::Incompressible(12 << 20, 49));
    Publish("1", files);
    const auto release = ManifestOf(root() + "cdn/live/version.txt");
    StartServers();
    // The signalled runs fetch at 2 MiB/s: the small files arrive at once,
    // the big one takes seconds.
    qvtest::NginxFixture slow(root() + "cdn/");
    slow.AddServerDirective("limit_rate 2m;");
    ASSERT_TRUE(slow.Start()) << slow.ErrorLog();

    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        SCOPED_TRACE(name);
        std::filesystem::remove_all(m_gameRoot);
        CreateFolderTree(m_gameRoot);
        UseCdn(slow);
        auto run = Start({"--no-launch"});
        ASSERT_TRUE(run->WaitForOutput("正在为指挥官调配游戏资源...")) << run->output();
        std::set<std::string> arrived;
        auto smallFilesArrived = [&] {
            arrived.clear();
            for (const auto& [key, content] : files)
                if (qvtest::ReadAll(m_gameRoot + key) == content) arrived.insert(key);
            return arrived.size() >= files.size() - 2;  // all but the game and the big file, at least
        };
        ASSERT_TRUE(qvtest::WaitFor(smallFilesArrived, 30s)) << run->output();
        smallFilesArrived();
        ASSERT_EQ(kill(run->pid(), signal), 0);
        EXPECT_EQ(run->Wait(), 128 + signal) << run->output();
        EXPECT_NE(run->output().find("Interrupted by " + name +
                                     ": the downloads were stopped and what arrived is kept "
                                     "(exit code " +
                                     std::to_string(128 + signal) + ").\n"),
                  std::string::npos)
            << run->output();
        EXPECT_NE(Log().find("run ended: interrupted (" + name + ")"), std::string::npos) << Log();
        ASSERT_FALSE(arrived.count("data/z/big.bin")) << "the big file came too soon to test anything";

        const auto record = ManifestOf(m_gameRoot + "version.txt");
        for (const std::string& key : arrived) {
            std::string backslashed = key;
            std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
            const auto entry = record.count(key) ? record.find(key) : record.find(backslashed);
            ASSERT_NE(entry, record.end()) << "arrived but not recorded: " << key;
            EXPECT_EQ(entry->second.hash, release.at(entry->first).hash) << key;
        }

        UseCdn(*m_cdn);
        const size_t logged = LineCount(m_cdn->AccessLog());
        std::string output;
        ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
        for (const auto& [key, content] : files) ASSERT_EQ(qvtest::ReadAll(m_gameRoot + key), content) << key;
        ASSERT_TRUE(qvtest::WaitFor([&] { return LineCount(m_cdn->AccessLog()) > logged; }, 5s));
        for (const auto& [version, first, last] : RangesIn(m_cdn->AccessLog(), logged)) {
            for (const auto& [key, entry] : release) {
                std::string slashed = key;
                std::replace(slashed.begin(), slashed.end(), '\\', '/');
                if (!arrived.count(slashed)) continue;
                EXPECT_FALSE(entry.version == version && entry.offset <= last && first < entry.offset + entry.size)
                    << "fetched again although it had arrived before the signal: " << key;
            }
        }
    }
}

// A notice server that refuses the connection will not take it a few seconds
// later: --yes gives the step up after its attempts instead of three more
// rounds, and the closing line names the server and the cause.
TEST_F(ConsoleLauncherTest, WithYesARefusedNoticePortEndsAfterItsAttemptsNamingTheServer) {
    int closedPort = 0;
    {
        qvtest::TestHttpServer gone;
        closedPort = gone.Port();
    }
    const std::string server = "http://127.0.0.1:" + std::to_string(closedPort);
    const auto started = std::chrono::steady_clock::now();
    auto run = Start({"--yes"}, {}, closedPort);
    run->CloseInput();
    EXPECT_EQ(run->Wait(45s), 2) << run->output();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << run->output();
    EXPECT_EQ(run->Count("> 2 (--yes)"), 1) << run->output();
    EXPECT_EQ(run->Count("> 1 (--yes)"), 0) << "no round of retries: " << run->output();
    EXPECT_NE(run->output().find("Stopped: the notice request failed at " + server +
                                 ": host unreachable (5 attempts) (exit code 2).\n"),
              std::string::npos)
        << run->output();
    EXPECT_NE(Log().find("run ended: the notice request failed at " + server + ": host unreachable"), std::string::npos)
        << Log();
}

// GAME_ROOT= puts the game where the player wants it and is remembered; a
// folder that cannot be one is refused before anything is done.
TEST_F(ConsoleLauncherTest, GameRootChoosesTheGameFolderAndIsRemembered) {
    PublishGame();
    StartServers();
    const std::string chosen = root() + "my games/zelk";
    const std::string remembered = root() + "data/VMRX_PC/Zelk/" + kGameRootFileName;
    std::string output;
    ASSERT_EQ(RunClosed({"--no-launch", "GAME_ROOT=" + chosen}, output), 0) << output;
    EXPECT_EQ(qvtest::ReadAll(chosen + "/data/config.txt"), "difficulty=normal\n");
    EXPECT_FALSE(FileExists(m_gameRoot + "data/config.txt"));
    EXPECT_EQ(qvtest::ReadAll(remembered), chosen + "/");

    // A later start without it works there: the release is installed, nothing is fetched.
    const size_t logged = LineCount(m_cdn->AccessLog());
    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
    ASSERT_TRUE(qvtest::WaitFor([&] { return LineCount(m_cdn->AccessLog()) > logged; }, 5s));
    EXPECT_TRUE(RangesIn(m_cdn->AccessLog(), logged).empty()) << m_cdn->AccessLog();

    m_dir.Write("a file", "x");
    EXPECT_EQ(RunClosed({"GAME_ROOT=" + root() + "a file/zelk"}, output), 1) << output;
    EXPECT_NE(output.find("GAME_ROOT: cannot make the folder " + root() + "a file/zelk/: Not a directory"),
              std::string::npos)
        << output;
    EXPECT_EQ(qvtest::ReadAll(remembered), chosen + "/");
}

// --uninstall takes back what the launcher put into the home folder: after a
// first start and an uninstall, the home, data and config folders hold what
// they held before. The game stays, unless --remove-game removes its files;
// a file of the player's in the game folder stays all the same.
TEST_F(ConsoleLauncherTest, UninstallLeavesTheHomeFolderAsItWasBeforeTheFirstStart) {
    PublishGame();
    StartServers();
    std::filesystem::remove_all(root() + "data/");
    CreateFolderTree(root() + "data/");
    auto listing = [this] {
        std::set<std::string> paths;
        for (const char* top : {"home/", "data/", "config/"})
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root() + top))
                paths.insert(entry.path().string() + (entry.is_directory() ? "/" : ""));
        return paths;
    };
    const auto before = listing();
    const std::string games = root() + "games/zelk/";
    std::string output;
    ASSERT_EQ(RunClosed({"--no-launch", "GAME_ROOT=" + games}, output), 0) << output;
    ASSERT_TRUE(FileExists(root() + "data/applications/" + kMenuEntryFileName));
    ASSERT_TRUE(FileExists(root() + "home/Desktop/" + kShortcutName));

    ASSERT_EQ(RunPlain({"--uninstall"}, output), 0) << output;
    EXPECT_NE(output.find("Removed " + root() + "data/applications/" + kMenuEntryFileName + "\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Removed " + root() + "data/VMRX_PC/Zelk/" + kLauncherCopyName + "\n"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Kept the game in " + games), std::string::npos) << output;
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(qvtest::ReadAll(games + "data/config.txt"), "difficulty=normal\n");

    ASSERT_EQ(RunClosed({"--no-launch", "GAME_ROOT=" + games}, output), 0) << output;
    m_dir.Write("games/zelk/saves/slot1.sav", "mine");
    ASSERT_EQ(RunPlain({"--uninstall", "--remove-game"}, output), 0) << output;
    EXPECT_NE(output.find("Removed the game's"), std::string::npos) << output;
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(qvtest::ReadAll(games + "saves/slot1.sav"), "mine");
    EXPECT_FALSE(std::filesystem::exists(games + "data")) << output;
    EXPECT_FALSE(std::filesystem::exists(games + kResourceManifestFileName)) << output;
    EXPECT_FALSE(std::filesystem::exists(games + kGameExecutableName)) << output;
}

// Outside a Chinese locale the console speaks English: the flow's status
// lines, its questions and their buttons (answered by number or caption).
// With --no-launch nothing says the game is being started.
TEST_F(ConsoleLauncherTest, OutsideAChineseLocaleTheConsoleSpeaksEnglish) {
    m_extraEnv = {"LANG=C.UTF-8"};
    PublishGame();
    StartServers({}, {R"({"resdata":[]})", "GOOD"});
    auto ascii = [](const std::string& text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    std::string output;
    EXPECT_EQ(RunClosed({}, output, {"Quit"}), 2) << output;
    EXPECT_NE(output.find("Asking the notice server for the update address...\n"
                          "The update cannot be done: the notice server's answer could not be read!\n"
                          "  [1] Retry  [2] Quit\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Stopped: the notice request failed at http://127.0.0.1:" + std::to_string(m_notice.Port()) +
                          ": The update cannot be done: the notice server's answer could not be read (exit code 2).\n"),
              std::string::npos)
        << output;
    EXPECT_TRUE(ascii(output)) << output;

    ASSERT_EQ(RunClosed({"--no-launch"}, output), 0) << output;
    EXPECT_NE(output.find("Checking the installed files...\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("starting"), std::string::npos) << output;
    EXPECT_NE(output.find("Everything is up to date; the game is not started (--no-launch).\n"), std::string::npos)
        << output;
    EXPECT_TRUE(ascii(output)) << output;
    EXPECT_NE(Log().find("run ended: everything is up to date, the game is not started"), std::string::npos) << Log();
}
