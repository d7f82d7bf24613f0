// Releases past the 32-bit limits, run as the real console launcher against
// nginx and kept cheap enough for every test run: a package whose files lie
// past 4 GiB (its bytes before them are holes, a few MiB of disk), and a
// release whose content does not fit the game's disk although its package
// does. The releases of many gigabytes are BigReleaseTest (./run bigtest).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/CdnFixture.h"
#include "tests/support/LauncherPlayer.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/SparseRelease.h"
#include "tests/support/TestSupport.h"
#include "tools/qvpack/ReleasePublisher.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kFourGiB = 4LL << 30;

class LargeReleaseTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        int type = 0;
        GetDriveTypeOf(root(), type);
        if (type != DRIVE_FIXED) GTEST_SKIP() << "the temporary folder is not on a fixed disk";
        CreateFolderTree(root() + "cdn/live/");
    }

    qvtest::LauncherPlayer m_player{root() + "player/"};
};

// The package ranges an nginx access log shows: first and last byte.
std::vector<std::pair<int64_t, int64_t>> Ranges(const std::string& log) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    static const std::regex range(R"re(qv_game\.qvpkg\S* "bytes=([0-9]+)-([0-9]+)")re");
    for (std::sregex_iterator m(log.begin(), log.end(), range), end; m != end; ++m)
        ranges.emplace_back(std::stoll((*m)[1]), std::stoll((*m)[2]));
    return ranges;
}

bool HasTemporaries(const std::string& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".t") || name.ends_with(".part") || name.ends_with(".unz")) return true;
    }
    return false;
}

// Four files of one package: the first at its start, two touching each other
// past 4 GiB (the first of them large enough to be kept when cut), the last
// past 8 GiB; everything between is a hole. A run killed while the large one
// arrives leaves its bytes; the next run asks only for the rest, from an
// offset past 4 GiB, and every file ends byte-exact.
TEST_F(LargeReleaseTest, APackagePastFourGibibytesIsFetchedAndResumedAtItsOwnOffsets) {
    if (!qvtest::KeepsHoles(root())) GTEST_SKIP() << "the temporary folder's file system keeps no holes";
    struct File {
        std::string key, content;
        int64_t offset = 0;
        std::string stream{};
    };
    std::vector<File> files = {{"data\\head.txt", std::string(1000, 'h')},
                               {"data\\far.bin", qvtest::Incompressible(4 << 20, 5)},
                               {"data\\next.txt", std::string(3000, 'n')},
                               {"data\\farther.txt", std::string(500, 'f')}};
    for (File& f : files) f.stream = qvtest::CdnFixture::Gzip(f.content);
    files[1].offset = kFourGiB + 7;
    files[2].offset = files[1].offset + static_cast<int64_t>(files[1].stream.size());
    files[3].offset = 2 * kFourGiB + 3;
    {
        CreateFolderTree(root() + "cdn/1/");
        const UniqueFd package(::open((root() + "cdn/1/qv_game.qvpkg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        ASSERT_TRUE(package);
        for (const File& f : files)
            ASSERT_EQ(::pwrite(package.Get(), f.stream.data(), f.stream.size(), f.offset),
                      static_cast<ssize_t>(f.stream.size()));
        ASSERT_EQ(::ftruncate(package.Get(), files[3].offset + static_cast<int64_t>(files[3].stream.size()) + 100), 0);
    }
    std::vector<File> byKey = files;
    std::sort(byKey.begin(), byKey.end(), [](const File& a, const File& b) { return a.key < b.key; });
    std::string manifest;
    for (const File& f : byKey)
        manifest += qvtest::ManifestLine(f.key, qvtest::CdnFixture::HashOf(f.content), "1", f.offset,
                                         static_cast<int64_t>(f.stream.size()), Sha256Hex(f.content),
                                         static_cast<int64_t>(f.content.size()));
    m_dir.Write("cdn/live/version.txt", manifest);

    qvtest::NginxFixture fast(root() + "cdn/"), slow(root() + "cdn/");
    slow.AddServerDirective("limit_rate 1m;");
    ASSERT_TRUE(fast.Start()) << fast.ErrorLog();
    ASSERT_TRUE(slow.Start()) << slow.ErrorLog();

    // Killed once a MiB of the large file is kept.
    ASSERT_TRUE(m_player.StartNotice(slow.BaseUrl() + "live/version.txt")) << m_player.NoticeError();
    const std::string game = m_player.GameRoot();
    {
        auto killed = m_player.Start(QV_LAUNCHER_BINARY, {"--no-launch"});
        struct stat st {};
        ASSERT_TRUE(qvtest::WaitFor(
            [&] { return ::stat((game + "data/far.bin.t").c_str(), &st) == 0 && st.st_size >= (1 << 20); }, 60s))
            << killed->output();
        killed->Kill();
    }
    ASSERT_FALSE(FileExists(game + "data/far.bin"));

    ASSERT_TRUE(m_player.StartNotice(fast.BaseUrl() + "live/version.txt")) << m_player.NoticeError();
    std::string output;
    ASSERT_EQ(m_player.Run(QV_LAUNCHER_BINARY, {"--no-launch"}, output), 0) << output;
    for (const File& f : files) {
        std::string key = f.key;
        std::replace(key.begin(), key.end(), '\\', '/');
        EXPECT_TRUE(qvtest::ReadAll(game + key) == f.content) << key;
    }
    EXPECT_FALSE(HasTemporaries(game));

    // The second run asked for the two touching files from past the kept MiB.
    const int64_t segmentEnd = files[2].offset + static_cast<int64_t>(files[2].stream.size()) - 1;
    ASSERT_TRUE(qvtest::WaitFor([&] { return !Ranges(fast.AccessLog()).empty(); }, 5s));
    bool resumed = false;
    for (const auto& [first, last] : Ranges(fast.AccessLog())) {
        if (last != segmentEnd) continue;
        resumed = true;
        EXPECT_GE(first, files[1].offset + (1 << 20)) << fast.AccessLog();
        EXPECT_LT(first, files[2].offset) << fast.AccessLog();
    }
    EXPECT_TRUE(resumed) << fast.AccessLog();
    // The last file was asked for at its own offset past 8 GiB, by one run or the other.
    const std::string farther = "\"bytes=" + std::to_string(files[3].offset) + "-" +
                                std::to_string(files[3].offset + static_cast<int64_t>(files[3].stream.size()) - 1) +
                                "\"";
    EXPECT_NE((slow.AccessLog() + fast.AccessLog()).find(farther), std::string::npos)
        << slow.AccessLog() << fast.AccessLog();
}

// The game's disk is an ext4 image of 16 MiB, mounted over the game folder in
// a private mount namespace. A release of 4 MiB installs; the next one adds
// 48 MiB of zeros, whose package is a few KiB: the disk check asks for room
// before anything is fetched (and --yes gives up with code 5), where the
// download used to start and fill the disk.
TEST_F(LargeReleaseTest, TheDiskCheckWantsRoomForTheContentNotJustThePackage) {
    std::string why;
    const std::vector<std::string> wrapper = m_player.GameDiskWrapper(root() + "disk.img", "16M", why);
    if (wrapper.empty()) GTEST_SKIP() << why;
    auto publish = [&](const std::string& version) {
        PublishOptions options;
        options.gameFolder = root() + "release/";
        options.outFolder = root() + "cdn/";
        options.channel = "live";
        options.version = version;
        PublishResult result;
        std::string error;
        ASSERT_TRUE(CReleasePublisher(options).Publish(result, error)) << error;
    };
    m_dir.Write("release/data/settings.txt", "difficulty=normal\n");
    m_dir.Write("release/data/zeros.bin", std::string(4 << 20, '\0'));
    publish("1");
    qvtest::NginxFixture cdn(root() + "cdn/");
    ASSERT_TRUE(cdn.Start()) << cdn.ErrorLog();
    ASSERT_TRUE(m_player.StartNotice(cdn.BaseUrl() + "live/version.txt")) << m_player.NoticeError();
    std::string output;
    ASSERT_EQ(m_player.Run(QV_LAUNCHER_BINARY, {"--no-launch", "--yes"}, output, 60s, wrapper), 0) << output;
    ASSERT_TRUE(qvtest::WaitFor([&] { return !Ranges(cdn.AccessLog()).empty(); }, 5s));

    m_dir.Write("release/data/more.bin", std::string(48 << 20, '\0'));
    publish("2");
    const size_t fetched = Ranges(cdn.AccessLog()).size();
    ASSERT_EQ(m_player.Run(QV_LAUNCHER_BINARY, {"--no-launch", "--yes"}, output, 60s, wrapper), 5) << output;
    EXPECT_NE(output.find("Too little space on " + m_player.GameRoot()), std::string::npos) << output;
    EXPECT_EQ(Ranges(cdn.AccessLog()).size(), fetched) << "nothing is fetched: " << cdn.AccessLog();
}

}  // namespace
