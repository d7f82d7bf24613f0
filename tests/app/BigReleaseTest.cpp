// Real game sizes, run as the real console launcher against nginx: a release
// of more than 6 GiB with a single file of 5 GiB, published with qvpack, and a
// package of more than 4 GiB whose one file alone passes 4 GiB of package
// bytes. Each is installed, killed past 4 GiB and resumed; the first is also
// checked with --verify (a byte past 4 GiB damaged and repaired), started
// again with nothing to do, and offered to a game disk too small for it.
//
// The data is made cheaply (zeros left as holes, a little noise), but the
// launcher writes every byte: a few minutes of work and about 9 GiB of disk
// at the peak, all removed at the end. Not part of ctest: `./run bigtest`.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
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
#include "tools/qvpack/ReleaseManifest.h"
#include "tools/qvpack/ReleasePublisher.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kGiB = 1LL << 30;
constexpr int64_t kMiB = 1LL << 20;
// The run's disk at its peak, with room to spare for the machine.
constexpr int64_t kDiskNeeded = 20 * kGiB;

class BigReleaseTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        int type = 0;
        GetDriveTypeOf(root(), type);
        if (type != DRIVE_FIXED) GTEST_SKIP() << "the temporary folder is not on a fixed disk";
        if (!qvtest::KeepsHoles(root())) GTEST_SKIP() << "the temporary folder's file system keeps no holes";
        if (qvtest::FreeBytes(root()) < kDiskNeeded)
            GTEST_SKIP() << "needs " << kDiskNeeded / kGiB << " GiB free in " << root();
        CreateFolderTree(root() + "player/");
    }

    // A file's path in the game folder for its manifest key.
    static std::string PathOf(const std::string& game, std::string key) {
        std::replace(key.begin(), key.end(), '\\', '/');
        return game + key;
    }

    static int64_t SizeOf(const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }

    // Every entry installed with its listed length and SHA-256, and nothing
    // else of the download left beside them.
    static void ExpectInstalled(const std::string& game, const std::vector<ResoureConfigInfo>& entries) {
        for (const ResoureConfigInfo& e : entries) {
            std::string sha;
            int64_t length = -1;
            ASSERT_TRUE(Sha256OfFile(PathOf(game, e.key), sha, length)) << e.key;
            EXPECT_EQ(length, e.length) << e.key;
            EXPECT_EQ(sha, e.sha256) << e.key;
        }
        for (const auto& file : std::filesystem::recursive_directory_iterator(game)) {
            const std::string name = file.path().filename().string();
            EXPECT_FALSE(name.ends_with(".t") || name.ends_with(".part") || name.ends_with(".unz"))
                << "left behind: " << file.path();
        }
    }

    // Kills a run once `path` holds more than `bytes`, reading its output meanwhile.
    static void KillPast(qvtest::ChildProcess& run, const std::string& path, int64_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + 600s;
        while (SizeOf(path) <= bytes) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << path << "\n" << run.output();
            run.Wait(20ms);
            ASSERT_FALSE(run.ended()) << "the run ended before " << path << " passed " << bytes << ":\n"
                                      << run.output();
        }
        run.Kill();
        run.ReadToEnd(2s);
    }
};

// The package ranges an nginx access log shows from line `from` on: first and last byte.
std::vector<std::pair<int64_t, int64_t>> RangesFrom(const std::string& log, size_t from) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    std::vector<std::string> lines;
    SplitText(log, "\n", &lines);
    static const std::regex range(R"re(qv_game\.qvpkg\S* "bytes=([0-9]+)-([0-9]+)")re");
    for (size_t i = from; i < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_search(lines[i], m, range)) ranges.emplace_back(std::stoll(m[1]), std::stoll(m[2]));
    }
    return ranges;
}

size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

bool Touches(const std::vector<std::pair<int64_t, int64_t>>& ranges, const ResoureConfigInfo& e) {
    for (const auto& [first, last] : ranges)
        if (first < e.offset + e.size && e.offset <= last) return true;
    return false;
}

// The byte counts of the console's progress lines ("[###---]  40%  1.2 GB / 6.0 GB ..."), in order.
std::vector<std::pair<double, double>> ProgressNumbers(const std::string& output) {
    static const std::map<std::string, double> kUnits = {
        {"B", 1}, {"KB", 1024.0}, {"MB", 1048576.0}, {"GB", 1073741824.0}, {"TB", 1099511627776.0}};
    static const std::regex line(R"re(%  ([0-9.]+) (T?G?M?K?B) / ([0-9.]+) (T?G?M?K?B))re");
    std::vector<std::pair<double, double>> numbers;
    for (std::sregex_iterator m(output.begin(), output.end(), line), end; m != end; ++m)
        numbers.emplace_back(std::stod((*m)[1]) * kUnits.at((*m)[2]), std::stod((*m)[3]) * kUnits.at((*m)[4]));
    return numbers;
}

// The progress total is the package bytes a run fetches (shown to a tenth of
// a unit), and what is done grows up to it.
void ExpectProgressTotal(const std::string& output, int64_t total) {
    const auto numbers = ProgressNumbers(output);
    ASSERT_FALSE(numbers.empty()) << output;
    double before = 0;
    for (const auto& [done, shown] : numbers) {
        EXPECT_NEAR(shown, static_cast<double>(total), static_cast<double>(total) * 0.03 + 1024) << output;
        EXPECT_LE(done, shown * 1.001) << output;
        EXPECT_GE(done, before) << output;
        before = done;
    }
}

// A release of 6 GiB and more, with one file of 5 GiB (qvpack publishes it
// into a package of a few MiB): a game disk of 4 GiB is refused before
// anything is fetched; killed while the 5 GiB file is unpacked past 4 GiB,
// the next run completes it from its kept bytes without fetching them again;
// --verify finds nothing, then repairs a byte damaged past 4 GiB; a start
// with nothing to do fetches nothing.
TEST_F(BigReleaseTest, ASixGibibyteReleaseInstallsResumesVerifiesAndStartsWithNothingToDo) {
    CreateFolderTree(root() + "release/data/small/");
    ASSERT_TRUE(qvtest::WriteMostlyEmptyFile(root() + "release/data/world.pak", 5 * kGiB + 4099, 256 * kMiB, 1));
    ASSERT_TRUE(qvtest::WriteMostlyEmptyFile(root() + "release/data/movies.pak", kGiB + 12345, 128 * kMiB, 2));
    for (int i = 0; i < 40; ++i)
        m_dir.Write("release/data/small/note" + std::to_string(i) + ".txt", std::string(1000 + i, 'a' + i % 26));
    PublishOptions options;
    options.gameFolder = root() + "release/";
    options.outFolder = root() + "cdn/";
    options.channel = "live";
    options.version = "1";
    PublishResult published;
    std::string error;
    ASSERT_TRUE(CReleasePublisher(options).Publish(published, error)) << error;
    std::vector<ResoureConfigInfo> entries;
    ASSERT_TRUE(ReadReleaseManifest(root() + "cdn/live/version.txt", entries, error)) << error;
    int64_t content = 0, package = 0;
    ResoureConfigInfo world;
    for (const ResoureConfigInfo& e : entries) {
        content += e.length;
        package += e.size;
        if (e.key == "data\\world.pak") world = e;
    }
    ASSERT_GE(content, 6 * kGiB);
    ASSERT_EQ(world.length, 5 * kGiB + 4099);
    RecordProperty("release",
                   std::to_string(content) + " bytes of content, " + std::to_string(package) + " of package");

    qvtest::NginxFixture cdn(root() + "cdn/");
    ASSERT_TRUE(cdn.Start()) << cdn.ErrorLog();
    qvtest::LauncherPlayer player(root() + "player/");
    ASSERT_TRUE(player.StartNotice(cdn.BaseUrl() + "live/version.txt")) << player.NoticeError();
    const std::string game = player.GameRoot();
    const std::vector<std::string> args = {"--no-launch", "--yes"};
    std::string output;

    // A game disk of 4 GiB: the check wants about 90 % of 6 GiB.
    std::string why;
    const std::vector<std::string> smallDisk = player.GameDiskWrapper(root() + "disk.img", "4G", why);
    if (!smallDisk.empty()) {
        ASSERT_EQ(player.Run(QV_LAUNCHER_BINARY, args, output, 120s, smallDisk), 5) << output;
        static const std::regex lack(R"re(Too little space on \S+ for this update: free ([0-9.]+)G, then continue)re");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(output, m, lack)) << output;
        EXPECT_GT(std::stod(m[1]), 1.0) << output;
        EXPECT_TRUE(RangesFrom(cdn.AccessLog(), 0).empty()) << cdn.AccessLog();
        std::filesystem::remove(root() + "disk.img");
    } else {
        std::printf("the check against a small disk is left out: %s\n", why.c_str());
    }

    // Killed while the 5 GiB file is unpacked past 4 GiB.
    {
        auto killed = player.Start(QV_LAUNCHER_BINARY, args);
        KillPast(*killed, PathOf(game, world.key) + ".unz", 4 * kGiB + kMiB);
        ExpectProgressTotal(killed->output(), package);
    }
    const size_t beforeResume = LineCount(cdn.AccessLog());
    ASSERT_EQ(player.Run(QV_LAUNCHER_BINARY, args, output, 600s), 0) << output;
    ExpectInstalled(game, entries);
    EXPECT_FALSE(Touches(RangesFrom(cdn.AccessLog(), beforeResume), world))
        << "the kept package bytes are not fetched again: " << cdn.AccessLog();

    // --verify hashes the 6 GiB and finds them whole; a byte changed past
    // 4 GiB is found and fetched again.
    ASSERT_EQ(player.Run(QV_LAUNCHER_BINARY, {"--no-launch", "--yes", "--verify"}, output, 600s), 0) << output;
    EXPECT_NE(output.find(" 0 damaged, 0 repaired."), std::string::npos) << output;
    {
        const UniqueFd file(::open(PathOf(game, world.key).c_str(), O_WRONLY));
        ASSERT_TRUE(file);
        ASSERT_EQ(::pwrite(file.Get(), "X", 1, 4 * kGiB + 12345), 1);
    }
    const size_t beforeRepair = LineCount(cdn.AccessLog());
    ASSERT_EQ(player.Run(QV_LAUNCHER_BINARY, {"--no-launch", "--yes", "--verify"}, output, 600s), 0) << output;
    EXPECT_NE(output.find(" 1 damaged, 1 repaired."), std::string::npos) << output;
    ExpectProgressTotal(output, world.size);
    ExpectInstalled(game, entries);
    ASSERT_TRUE(qvtest::WaitFor([&] { return Touches(RangesFrom(cdn.AccessLog(), beforeRepair), world); }, 5s))
        << cdn.AccessLog();

    // Nothing to do: only the manifest is fetched.
    const size_t beforeStart = LineCount(cdn.AccessLog());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(player.Run(QV_LAUNCHER_BINARY, args, output, 120s), 0) << output;
    RecordProperty(
        "no_change_start_ms",
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    EXPECT_TRUE(ProgressNumbers(output).empty()) << output;
    EXPECT_TRUE(RangesFrom(cdn.AccessLog(), beforeStart).empty()) << cdn.AccessLog();
}

// A package of 8.5 GiB whose second file, 4 GiB into it, alone is 4.5 GiB of
// stored deflate blocks (zeros, as holes in the package): the progress passes
// 4 GiB; killed with more than 4 GiB of it kept, the next run asks only for
// the rest, from past 8 GiB of the package, and the file ends byte-exact.
TEST_F(BigReleaseTest, AFileWhosePackageBytesPassFourGibibytesIsKeptAndResumedPastThem) {
    const int64_t length = 4 * kGiB + 512 * kMiB;
    const std::string intro = "intro of the big release\n";
    const std::string introStream = qvtest::CdnFixture::Gzip(intro);
    ResoureConfigInfo cinema;
    cinema.key = "data\\cinema.pak";
    cinema.offset = 4 * kGiB + 5;
    {
        CreateFolderTree(root() + "cdn/big/");
        CreateFolderTree(root() + "cdn/stored/");
        const UniqueFd package(::open((root() + "cdn/big/qv_game.qvpkg").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        ASSERT_TRUE(package);
        ASSERT_EQ(::pwrite(package.Get(), introStream.data(), introStream.size(), 0),
                  static_cast<ssize_t>(introStream.size()));
        cinema.size = qvtest::WriteStoredZeroStream(package.Get(), cinema.offset, length);
        ASSERT_GT(cinema.size, length);
    }
    std::string md5, sha;
    qvtest::HashZeros(length, md5, sha);
    m_dir.Write("cdn/stored/version.txt",
                qvtest::ManifestLine(cinema.key, md5, "big", cinema.offset, cinema.size, sha, length) +
                    qvtest::ManifestLine("data\\intro.txt", qvtest::CdnFixture::HashOf(intro), "big", 0,
                                         static_cast<int64_t>(introStream.size()), Sha256Hex(intro),
                                         static_cast<int64_t>(intro.size())));
    cinema.length = length;
    cinema.sha256 = sha;

    // The first run gets 4100 MiB at full speed and the rest slowly, so it
    // is killed with more than 4 GiB of the file kept, after the progress
    // line has shown that (to a tenth of a GB).
    qvtest::NginxFixture slow(root() + "cdn/"), fast(root() + "cdn/");
    slow.AddServerDirective("limit_rate_after 4100m;");
    slow.AddServerDirective("limit_rate 32m;");
    ASSERT_TRUE(slow.Start()) << slow.ErrorLog();
    ASSERT_TRUE(fast.Start()) << fast.ErrorLog();
    qvtest::LauncherPlayer player(root() + "player/");
    const std::string game = player.GameRoot();
    const std::vector<std::string> args = {"--no-launch", "--yes"};
    ASSERT_TRUE(player.StartNotice(slow.BaseUrl() + "stored/version.txt")) << player.NoticeError();
    {
        auto killed = player.Start(QV_LAUNCHER_BINARY, args);
        KillPast(*killed, PathOf(game, cinema.key) + ".t", 4 * kGiB + 200 * kMiB);
        ExpectProgressTotal(killed->output(), cinema.size + static_cast<int64_t>(introStream.size()));
        const auto numbers = ProgressNumbers(killed->output());
        ASSERT_FALSE(numbers.empty());
        EXPECT_GE(numbers.back().first, 4.1 * kGiB) << killed->output();
    }
    const int64_t kept = SizeOf(PathOf(game, cinema.key) + ".t");
    ASSERT_GT(kept, 4 * kGiB);

    ASSERT_TRUE(player.StartNotice(fast.BaseUrl() + "stored/version.txt")) << player.NoticeError();
    std::string output;
    ASSERT_EQ(player.Run(QV_LAUNCHER_BINARY, args, output, 600s), 0) << output;
    ExpectInstalled(game, {cinema});
    ExpectProgressTotal(output, cinema.size - kept);
    ASSERT_TRUE(qvtest::WaitFor([&] { return Touches(RangesFrom(fast.AccessLog(), 0), cinema); }, 5s));
    for (const auto& [first, last] : RangesFrom(fast.AccessLog(), 0)) {
        if (last != cinema.offset + cinema.size - 1) continue;
        EXPECT_EQ(first, cinema.offset + kept) << "only the bytes not kept: " << fast.AccessLog();
    }
}

}  // namespace
