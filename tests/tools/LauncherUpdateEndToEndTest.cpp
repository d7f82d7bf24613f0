// A launcher update from end to end, with the real programs: a release laid
// out by qvpack and served by nginx, a notice server pointing at it, the
// console launcher, the updater beside it and a stand-in game.
//
// The launcher finds changed launcher files, packs them into "launcher.tmp",
// hands over to the updater and ends; the updater applies the package and
// starts the launcher again, which finds itself current, installs the game's
// resources and starts the game.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "QVLauncher/resources/ResourceConfigInfo.h"
#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tools/qvpack/ReleasePublisher.h"

namespace {

using namespace std::chrono_literals;

class LauncherUpdateEndToEndTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        int type = 0;
        GetDriveTypeOf(root(), type);
        if (type != DRIVE_FIXED) GTEST_SKIP() << "the temporary folder is not on a fixed disk";
        for (const char* folder : {"home/Desktop/", "run/", "config/", "game/", "cdn/"}) CreateFolderTree(root() + folder);
        m_game = root() + "game/";
        m_dir.Write("data/VMRX_PC/Zelk/game_root.txt", m_game);
        std::string gameProgram;
        ASSERT_TRUE(ReadFileBytes(QV_TEST_GAME, gameProgram));
        m_dir.Write("release/game/vmrx_game.exe", gameProgram);
        m_dir.Write("release/game/data/config.txt", "difficulty=normal\n");

        m_cdn = std::make_unique<qvtest::NginxFixture>(root() + "cdn/");
        ASSERT_TRUE(m_cdn->Start()) << m_cdn->ErrorLog();
        m_notice = std::make_unique<qvtest::NginxFixture>(root() + "cdn/");
        m_notice->AddFixedResponse(
            "/", 200, R"({"resdata":[{"Type":"resource","URL":")" + m_cdn->BaseUrl() + R"(live/version.txt"}]})");
        ASSERT_TRUE(m_notice->Start()) << m_notice->ErrorLog();
    }

    void Publish(const std::string& version) {
        PublishOptions o;
        o.gameFolder = root() + "release/game";
        o.launcherFolder = root() + "release/launcher";
        o.outFolder = root() + "cdn";
        o.channel = "live";
        o.version = version;
        PublishResult result;
        std::string error;
        ASSERT_TRUE(CReleasePublisher(o).Publish(result, error)) << error;
    }

    // One run of the launcher as the desktop would start it, on the console.
    int RunLauncher() {
        ++m_runs;
        auto r = qvtest::RunProgram(
            {QV_LAUNCHER_BINARY, "--console", "--yes", "NOTICE_SERVER=127.0.0.1:" + std::to_string(m_notice->Port())},
            Output(), qvtest::LauncherEnvironment(root(), {"QV_TEST_GAME_RECORD=" + Record(), "LANG=zh_CN.UTF-8"}),
            60s);
        return r.finished ? r.exitCode : -1;
    }

    // The restarted launcher runs detached: wait until the game was started
    // `count` times in all.
    bool WaitForGameStarts(size_t count) {
        return qvtest::WaitFor(
            [&] {
                const std::string record = qvtest::ReadAll(Record());
                size_t n = 0;
                for (size_t at = record.find("end\n"); at != std::string::npos; at = record.find("end\n", at + 1)) ++n;
                return n >= count;
            },
            60s);
    }

    // Output of the current run, the updater and the launcher it started.
    std::string Output() const { return root() + "output" + std::to_string(m_runs) + ".txt"; }
    std::string Record() const { return root() + "game_starts.txt"; }

    std::string m_game;
    int m_runs = 0;
    std::unique_ptr<qvtest::NginxFixture> m_cdn;
    std::unique_ptr<qvtest::NginxFixture> m_notice;
};

TEST_F(LauncherUpdateEndToEndTest, UpdaterAppliesTheLauncherFilesAndTheRestartedLauncherStartsTheGame) {
    m_dir.Write("release/launcher/launcher_notes.txt", "notes one");
    m_dir.Write("release/launcher/bin/helper.dat", "helper");
    Publish("1");

    // A fresh install: the launcher files come first, then a restart.
    EXPECT_EQ(RunLauncher(), 8) << qvtest::ReadAll(Output());
    ASSERT_TRUE(WaitForGameStarts(1)) << qvtest::ReadAll(Output());
    EXPECT_EQ(qvtest::ReadAll(m_game + "launcher_notes.txt"), "notes one");
    EXPECT_EQ(qvtest::ReadAll(m_game + "bin/helper.dat"), "helper");
    EXPECT_EQ(qvtest::ReadAll(m_game + "launcher_manifest.txt"),
              "bin\\helper.dat=" + Md5Hex("helper") + "\r\nlauncher_notes.txt=" + Md5Hex("notes one") + "\r\n");
    EXPECT_FALSE(FileExists(m_game + "launcher.tmp"));
    EXPECT_EQ(qvtest::ReadAll(m_game + "data/config.txt"), "difficulty=normal\n");
    EXPECT_NE(qvtest::ReadAll(Record()).find("cwd=" + root() + "game"), std::string::npos);
    EXPECT_TRUE(FileExists(root() + "data/VMRX_PC/Zelk/VMRXLauncher.exe"));
    // One story in one output: update, hand-over, restart, resources, game.
    const std::string story = qvtest::ReadAll(Output());
    size_t at = 0;
    for (const char* step :
         {"加载Launcher资源中,请耐心等待...", "Launcher更新完成,正在重启Launcher...", "vmrx-updater: applied 3 files",
          "游戏初始化中...", "正在为指挥官调配游戏资源...", "The game was started."}) {
        at = story.find(step, at);
        ASSERT_NE(at, std::string::npos) << step << "\n" << story;
    }

    // A release that changes one launcher file.
    m_dir.Write("release/launcher/launcher_notes.txt", "notes two");
    Publish("2");
    EXPECT_EQ(RunLauncher(), 8) << qvtest::ReadAll(Output());
    ASSERT_TRUE(WaitForGameStarts(2)) << qvtest::ReadAll(Output());
    EXPECT_EQ(qvtest::ReadAll(m_game + "launcher_notes.txt"), "notes two");
    EXPECT_EQ(qvtest::ReadAll(m_game + "bin/helper.dat"), "helper");
    EXPECT_NE(qvtest::ReadAll(m_game + "launcher_manifest.txt").find("launcher_notes.txt=" + Md5Hex("notes two")),
              std::string::npos);
    EXPECT_FALSE(FileExists(m_game + "launcher.tmp"));

    // Nothing changed: no update, the game starts at once.
    EXPECT_EQ(RunLauncher(), 0) << qvtest::ReadAll(Output());
    EXPECT_TRUE(WaitForGameStarts(3));
}

}  // namespace
