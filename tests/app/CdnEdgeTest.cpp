// The launcher behind a caching CDN edge, as real CDNs put one in front of a
// publisher's origin: nginx with proxy_cache and the slice module (byte
// ranges cached in slices of 1 MiB, the query ignored) between two players'
// console launchers (built with a release key: every release is signed) and
// an origin nginx serving what qvpack laid out. The edge's configuration is
// the one docs/publishing.md gives publishers.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/CdnFixture.h"
#include "tests/support/LauncherPlayer.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TestSupport.h"
#include "tools/qvpack/ReleasePublisher.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kSlice = 1 << 20;

using Release = std::map<std::string, std::string>;  // path below the game folder -> content

class CdnEdgeTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        int type = 0;
        GetDriveTypeOf(root(), type);
        if (type != DRIVE_FIXED) GTEST_SKIP() << "the temporary folder is not on a fixed disk";
        ASSERT_TRUE(FromHex(QV_TEST_RELEASE_SECRET_KEY, m_key));
        for (const char* folder : {"cdn/", "edge/", "p1/", "p2/"}) CreateFolderTree(root() + folder);
    }

    // Lays `files` out as the release folder of `folder` (what was there
    // before goes) and publishes it signed into the origin's folder.
    Release Publish(const std::string& folder, const std::string& channel, const std::string& version,
                    const Release& files) {
        std::filesystem::remove_all(root() + folder);
        for (const auto& [path, content] : files) m_dir.Write(folder + path, content);
        PublishOptions options;
        options.gameFolder = root() + folder;
        options.outFolder = root() + "cdn/";
        options.channel = channel;
        options.version = version;
        options.signingKey = m_key;
        PublishResult result;
        std::string error;
        EXPECT_TRUE(CReleasePublisher(options).Publish(result, error)) << error;
        return files;
    }

    // The game folder holds exactly the release (and the launcher's record).
    static void ExpectInstalled(const qvtest::LauncherPlayer& player, const Release& release) {
        std::set<std::string> found;
        const std::string game = player.GameRoot();
        for (const auto& entry : std::filesystem::recursive_directory_iterator(game)) {
            if (!entry.is_regular_file()) continue;
            const std::string path = entry.path().string().substr(game.size());
            if (path != "version.txt") found.insert(path);
        }
        std::set<std::string> listed;
        for (const auto& [path, content] : release) {
            listed.insert(path);
            EXPECT_TRUE(qvtest::ReadAll(game + path) == content) << path;
        }
        EXPECT_EQ(found, listed);
    }

    int Run(const qvtest::LauncherPlayer& player) {
        std::string output;
        const int code = player.Run(QV_KEYED_LAUNCHER_BINARY, {"--no-launch"}, output);
        EXPECT_EQ(code, 0) << output;
        return code;
    }

    std::string m_key;
};

// The edge of docs/publishing.md in front of `origin`: packages cached in
// slices, keyed without the query; manifest and signature never cached.
void ConfigureEdge(qvtest::NginxFixture& edge, const qvtest::NginxFixture& origin) {
    auto toOrigin = [&](std::string block) {
        return block.replace(block.find("ORIGIN"), 6, "http://127.0.0.1:" + std::to_string(origin.Port()));
    };
    edge.AddHttpDirective("proxy_cache_path " + edge.WorkFolder() +
                          "cache levels=1:2 keys_zone=zelk:10m max_size=1g inactive=30d use_temp_path=off;");
    edge.AddServerDirective(toOrigin(R"(location ~ \.qvpkg$ {
      slice 1m;
      proxy_cache zelk;
      proxy_cache_key $uri$slice_range;
      proxy_set_header Range $slice_range;
      proxy_cache_valid 200 206 30d;
      proxy_cache_lock on;
      proxy_cache_lock_timeout 60s;
      proxy_http_version 1.1;
      proxy_pass ORIGIN;
    })"));
    edge.AddServerDirective(toOrigin(R"(location ~ /version\.txt(\.sig)?$ {
      proxy_cache off;
      proxy_pass ORIGIN;
    })"));
}

// A request's path, query and range as nginx logged it.
struct Logged {
    std::string path, query, range;
};

std::vector<Logged> Requests(const std::string& log) {
    std::vector<Logged> requests;
    for (const qvtest::LoggedRequest& r : qvtest::ParseAccessLog(log)) requests.push_back({r.path, r.query, r.range});
    return requests;
}

// Manifests of any channel the log shows asked for.
int ManifestRequests(const std::string& log) {
    int count = 0;
    for (const Logged& r : Requests(log)) count += r.path.ends_with("/version.txt");
    return count;
}

// Packages the origin was asked for: path and range, in order.
std::vector<std::pair<std::string, std::string>> PackageSlices(const std::string& log) {
    std::vector<std::pair<std::string, std::string>> slices;
    for (const Logged& r : Requests(log))
        if (r.path.ends_with(".qvpkg")) slices.emplace_back(r.path, r.range);
    return slices;
}

// Fresh installs by two players, an incremental release and a switch of one
// player to another channel, all through the edge: every install is
// byte-exact, a new release is seen at the next start, and the origin sends
// each slice of a package once, however many players ask for it.
TEST_F(CdnEdgeTest, PlayersBehindACachingEdgeGetEveryReleaseAtOnceAndTheOriginEachSliceOnce) {
    // 18 MiB of package, in two segments whose boundary lies inside a slice.
    Release files = {{"data/world.pak", qvtest::Incompressible(3 * kSlice + 100000, 1)},
                     {"data/maps/harbour.map", qvtest::Incompressible(200 * 1024, 2)},
                     {"data/config.txt", "difficulty=normal\n"},
                     {"readme.txt", "Zelk\n"}};
    for (unsigned i = 0; i < 5; ++i)
        files["data/packs/pack" + std::to_string(i) + ".pak"] = qvtest::Incompressible(3 * kSlice + 5000, 10 + i);
    const Release live1 = Publish("live/", "live", "1", files);
    qvtest::NginxFixture origin(root() + "cdn/");
    origin.AddServerDirective("location ~ /version\\.txt(\\.sig)?$ { add_header Cache-Control \"no-cache\"; }");
    origin.AddServerDirective(
        "location ~ \\.qvpkg$ { add_header Cache-Control \"public, max-age=31536000, immutable\"; }");
    ASSERT_TRUE(origin.Start()) << origin.ErrorLog();
    qvtest::NginxFixture edge(root() + "edge/");
    ConfigureEdge(edge, origin);
    ASSERT_TRUE(edge.Start()) << edge.ErrorLog();

    qvtest::LauncherPlayer p1(root() + "p1/"), p2(root() + "p2/");
    for (qvtest::LauncherPlayer* p : {&p1, &p2})
        ASSERT_TRUE(p->StartNotice(edge.BaseUrl() + "live/version.txt")) << p->NoticeError();
    // Both install at the same time, asking the edge for the same ranges:
    // one request fills a slice, the others wait for it (proxy_cache_lock).
    {
        auto first = p1.Start(QV_KEYED_LAUNCHER_BINARY, {"--no-launch"});
        auto second = p2.Start(QV_KEYED_LAUNCHER_BINARY, {"--no-launch"});
        first->CloseInput();
        second->CloseInput();
        EXPECT_EQ(first->Wait(120s), 0) << first->output();
        EXPECT_EQ(second->Wait(120s), 0) << second->output();
    }
    ExpectInstalled(p1, live1);
    ExpectInstalled(p2, live1);

    // What the launcher really sends: the manifest and its signature with a
    // time stamp "?r=" and "t=", packages ranged with "?t=". The edge passes
    // manifest and signature on every time.
    const std::regex stamped(R"(^r=[0-9]{14}&t=[0-9]+$)");
    int manifests = 0, signatures = 0;
    for (const Logged& r : Requests(edge.AccessLog())) {
        if (r.path == "/live/version.txt" || r.path == "/live/version.txt.sig") {
            EXPECT_TRUE(std::regex_match(r.query, stamped)) << r.path << "?" << r.query;
            (r.path.ends_with(".sig") ? signatures : manifests)++;
        } else {
            EXPECT_TRUE(r.path.ends_with("/qv_game.qvpkg")) << r.path;
            EXPECT_TRUE(std::regex_match(r.query, std::regex("^t=[0-9]+$"))) << r.query;
            EXPECT_TRUE(r.range.starts_with("bytes=")) << r.range;
        }
    }
    EXPECT_EQ(manifests, 2);
    EXPECT_EQ(signatures, 2);
    EXPECT_EQ(ManifestRequests(origin.AccessLog()), 2);

    // A new release on the origin is what the next start installs.
    Release live2 = live1;
    live2["data/world.pak"] = qvtest::Incompressible(2 * kSlice + 5000, 3);
    live2["data/config.txt"] = "difficulty=hard\n";
    live2["data/maps/canyon.map"] = qvtest::Incompressible(300 * 1024, 4);
    live2.erase("readme.txt");
    Publish("live/", "live", "2", live2);
    ASSERT_EQ(Run(p1), 0);
    ExpectInstalled(p1, live2);

    // The notice server sends the second player to another channel.
    const Release beta = Publish("beta/", "beta", "b1",
                                 {{"data/world.pak", qvtest::Incompressible(kSlice + 777, 5)},
                                  {"data/config.txt", "difficulty=beta\n"},
                                  {"data/beta.txt", "welcome to the beta\n"}});
    ASSERT_TRUE(p2.StartNotice(edge.BaseUrl() + "beta/version.txt")) << p2.NoticeError();
    ASSERT_EQ(Run(p2), 0);
    ExpectInstalled(p2, beta);
    ASSERT_EQ(Run(p1), 0);
    ExpectInstalled(p1, live2);

    // Every slice the origin sent, it sent once: a slice's first byte on a
    // slice boundary, and no more than a slice. The last start had nothing
    // to fetch; once its manifest is logged, every package request before
    // it is too.
    ASSERT_TRUE(qvtest::WaitFor([&] { return ManifestRequests(origin.AccessLog()) == 5; }, 5s)) << origin.AccessLog();
    std::set<std::pair<std::string, std::string>> seen;
    static const std::regex slice(R"(^bytes=([0-9]+)-([0-9]+)$)");
    for (const auto& [path, range] : PackageSlices(origin.AccessLog())) {
        EXPECT_TRUE(seen.insert({path, range}).second) << "sent twice: " << path << " " << range;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(range, m, slice)) << range;
        const int64_t first = std::stoll(m[1]), last = std::stoll(m[2]);
        EXPECT_EQ(first % kSlice, 0) << range;
        EXPECT_LT(last - first, kSlice) << range;
    }
}

}  // namespace
