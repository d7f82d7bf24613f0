// The whole product, run as a real process: zelk-launcher on the offscreen
// platform asks a local notice server (nginx) for the CDN, installs a release
// from a local CDN (nginx), starts the game it installed – a stand-in that
// records its arguments and working folder – and ends with exit code 0. A
// second run finds nothing to update and starts the game again.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QVLauncher/resources/ResourceConfigInfo.h"
#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/CdnFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

struct GameStart {
    std::string cwd;
    std::vector<std::string> args;
};

// The records the test game appended, oldest first.
std::vector<GameStart> ReadGameStarts(const std::string& path) {
    std::vector<GameStart> starts;
    std::vector<std::string> lines;
    SplitText(qvtest::ReadAll(path), "\n", &lines);
    GameStart current;
    for (const auto& line : lines) {
        if (line.rfind("cwd=", 0) == 0) current = GameStart{line.substr(4), {}};
        else if (line.rfind("arg=", 0) == 0) current.args.push_back(line.substr(4));
        else if (line == "end") starts.push_back(current);
    }
    return starts;
}

class EndToEndTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        int type = 0;
        GetDriveTypeOf(root(), type);
        if (type != DRIVE_FIXED) GTEST_SKIP() << "the temporary folder is not on a fixed disk";
        for (const char* folder : {"home/Desktop/", "run/", "config/", "game/"}) CreateFolderTree(root() + folder);
        m_gameRoot = root() + "game/";
        m_dir.Write("data/VMRX_PC/Zelk/game_root.txt", m_gameRoot);
        m_record = root() + "game_starts.txt";
        m_log = root() + "launcher.log";

        std::string game;
        ASSERT_TRUE(ReadFileBytes(QV_TEST_GAME, game));
        m_files = {
            {"vmrx_game.exe", game, "1"},
            {"data\\config.txt", "difficulty=normal\n", "1"},
            {"assets/textures/terrain.bin", qvtest::Incompressible(300 * 1024, 7), "2"},
            {"资源\\说明.txt", "指挥官，欢迎回来。\n", "2"},
        };
        ASSERT_TRUE(m_cdn.Start()) << m_cdn.Error();
        ASSERT_TRUE(m_cdn.Publish(m_files));
    }

    int RunLauncher(const std::string& program) {
        const std::vector<std::string> env =
            qvtest::LauncherEnvironment(root(), {"QT_QPA_PLATFORM=offscreen", "QV_TEST_GAME_RECORD=" + m_record});
        qvtest::ChildProcess::Options options;
        options.input = qvtest::ChildProcess::Input::Null;
        options.output = qvtest::ChildProcess::Output::AppendFile;
        options.outputPath = m_log;
        qvtest::ChildProcess launcher({program, "NOTICE_SERVER=" + m_cdn.NoticeServer()}, env, options);
        return launcher.Wait(120s);
    }

    // The game is started before the launcher ends; its record follows soon.
    std::vector<GameStart> WaitForGameStarts(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::vector<GameStart> starts = ReadGameStarts(m_record);
        while (starts.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            starts = ReadGameStarts(m_record);
        }
        return starts;
    }

    // MD5 of the files' hashes in key order: the game's RESOURCE_HASH.
    std::string ExpectedResourceHash() const {
        std::map<std::string, std::string, OrdinalUtf16Less> hashes;
        for (const auto& f : m_files) hashes[f.key] = qvtest::CdnFixture::HashOf(f.content);
        std::string joined;
        for (const auto& [key, hash] : hashes) joined += hash;
        return Md5Hex(joined);
    }

    void ExpectInstalled() {
        for (const auto& f : m_files) {
            EXPECT_EQ(qvtest::ReadAll(NativePath(m_gameRoot + f.key)), f.content) << f.key;
        }
        EXPECT_EQ(access((m_gameRoot + "vmrx_game.exe").c_str(), X_OK), 0);
        // Nothing else downloaded is executable.
        EXPECT_NE(access((m_gameRoot + "data/config.txt").c_str(), X_OK), 0);

        ResourceConfigList local;
        ASSERT_TRUE(ReadManifestFile(m_gameRoot + "version.txt", &local));
        std::map<std::string, std::string> localHashes;
        for (const auto& r : local) localHashes[r.key] = r.hash;
        std::map<std::string, std::string> expected;
        for (const auto& f : m_files) expected[f.key] = qvtest::CdnFixture::HashOf(f.content);
        EXPECT_EQ(localHashes, expected);
    }

    void ExpectGameStart(const GameStart& start, const std::vector<std::string>& entrance) {
        EXPECT_EQ(start.cwd + "/", m_gameRoot);
        ASSERT_EQ(start.args.size(), entrance.size() + 3) << testing::PrintToString(start.args);
        for (size_t i = 0; i < entrance.size(); ++i) EXPECT_EQ(start.args[i], entrance[i]);
        const std::string& device = start.args[entrance.size()];
        ASSERT_EQ(device.rfind("DEVICE_ID=", 0), 0u) << device;
        EXPECT_EQ(device.size(), 10u + 32u) << device;
        EXPECT_EQ(device.find_first_not_of("0123456789ABCDEF", 10), std::string::npos) << device;
        EXPECT_EQ(start.args[entrance.size() + 1], "RESOURCE_HASH=" + ExpectedResourceHash());
        // Base64 of "auth_key=,uid=,extraInfo=".
        EXPECT_EQ(start.args[entrance.size() + 2], "LOGIN_DATA=YXV0aF9rZXk9LHVpZD0sZXh0cmFJbmZvPQ==");
    }

    std::string m_gameRoot, m_record, m_log;
    std::vector<qvtest::CdnFile> m_files;
    qvtest::CdnFixture m_cdn;
};

TEST_F(EndToEndTest, InstallsTheReleaseStartsTheGameAndEndsThenStartsItAgainWithoutDownloading) {
    ASSERT_EQ(RunLauncher(QV_LAUNCHER_BINARY), 0) << qvtest::ReadAll(m_log);
    auto starts = WaitForGameStarts(1);
    ASSERT_EQ(starts.size(), 1u) << qvtest::ReadAll(m_log);
    ExpectInstalled();
    ExpectGameStart(starts[0], {"ENTRANCE=" + std::string(QV_LAUNCHER_BINARY)});
    EXPECT_EQ(m_cdn.NoticeRequests().size(), 1u);
    const int packageRequests = m_cdn.CountPackageRequests();
    EXPECT_GT(packageRequests, 0);

    // Second run, from a folder whose name holds spaces: nothing to fetch, and
    // the game sees the launcher's path split at the spaces, as it always has.
    const std::string spaced = root() + "My Games/zelk launcher";
    CreateFolderTree(root() + "My Games/");
    ASSERT_TRUE(CopyFileTo(QV_LAUNCHER_BINARY, spaced, true));
    // The launcher's window layer goes with it.
    ASSERT_TRUE(CopyFileTo(QV_WINDOW_LAYER, root() + "My Games/" + kWindowLayerFileName, true));
    ASSERT_EQ(RunLauncher(spaced), 0) << qvtest::ReadAll(m_log);
    starts = WaitForGameStarts(2);
    ASSERT_EQ(starts.size(), 2u) << qvtest::ReadAll(m_log);
    ExpectInstalled();
    ExpectGameStart(starts[1], {"ENTRANCE=" + root() + "My", "Games/zelk", "launcher"});
    EXPECT_EQ(m_cdn.CountPackageRequests(), packageRequests);
    EXPECT_EQ(m_cdn.NoticeRequests().size(), 2u);
}

}  // namespace
