#include "QVLauncher/resources/ResourceManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/CdnFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ResourceManagerRun.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

struct Event {
    int state;
    int64_t a = 0;  // total size, bytes written or error code
    int64_t b = 0;  // bytes expected
};

std::string Entry(const std::string& name, const std::string& data) {
    auto le32 = [](size_t n) {
        std::string out(4, '\0');
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
        return out;
    };
    return le32(name.size()) + name + le32(data.size()) + data;
}

// A resource manager over its own downloader, against the CDN fixture. The
// game folder is "game/", the launcher folder "launcher/".
class ResourceManagerTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_cdn.Start()) << m_cdn.Error();
        m_game = root() + "game/";
        m_launcher = root() + "launcher/";
        m_dir.Write("game/.keep", "");
        m_dir.Write("launcher/.keep", "");
        m_run = std::make_unique<qvtest::ResourceManagerRun>();
        m_run->SetObserver([this](ResourceManagerProgressState state, const ResourceManagerProgressInfoBase* info) {
            Event e{state};
            if (auto* total = dynamic_cast<const RequestDownloadTotalSizeNoticeInfo*>(info)) e.a = total->totalSize;
            if (auto* progress = dynamic_cast<const ResourceManagerUpdateProgressInfo*>(info)) {
                e.a = progress->downloadedSize;
                e.b = progress->totalSize;
            }
            if (auto* error = dynamic_cast<const ResourceManagerUpdateErrorInfo*>(info)) e.a = error->errorCode;
            if (state == DownloadTotalSize) m_versionAtTotal = m_dir.Read("game/version.txt");
            if (m_observer) m_observer(state);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(e);
        });
    }

    void TearDown() override {
        m_run.reset();
        qvtest::Sandbox::TearDown();
    }

    // One run as the main window drives it, over the CDNs given (the
    // fixture's alone when none are). Answers the states, consecutive
    // progress reports folded into one 17.
    std::vector<int> Run(std::vector<std::string> cdns = {}) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.clear();
        }
        if (cdns.empty()) cdns.push_back(m_cdn.ManifestUrl());
        m_run->Run(m_launcher, m_game, cdns);
        return States();
    }

    std::vector<int> States() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<int> states;
        for (const Event& e : m_events) {
            if (e.state == UpdateProgress && !states.empty() && states.back() == UpdateProgress) continue;
            states.push_back(e.state);
        }
        return states;
    }

    const Event* Find(int state) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Event& e : m_events) {
            if (e.state == state) return &m_events[&e - m_events.data()];
        }
        return nullptr;
    }

    Event LastProgress() {
        std::lock_guard<std::mutex> lock(m_mutex);
        Event last{0};
        for (const Event& e : m_events) {
            if (e.state == UpdateProgress) last = e;
        }
        return last;
    }

    // "key=hash\r\n" for every file, in key order (the files are given so).
    static std::string VersionText(const std::vector<qvtest::CdnFile>& files) {
        std::string text;
        for (const auto& f : files) {
            if (!f.launcher) text += f.key + "=" + qvtest::CdnFixture::HashOf(f.content) + "\r\n";
        }
        return text;
    }

    int64_t SizeOf(const std::string& key) {
        ResourceConfigList records;
        ParseManifestText(m_cdn.ManifestText(), &records);
        for (const auto& r : records) {
            if (r.key == key) return r.size;
        }
        return -1;
    }

    qvtest::CdnFixture m_cdn;
    std::string m_game;
    std::string m_launcher;
    std::unique_ptr<qvtest::ResourceManagerRun> m_run;

    std::mutex m_mutex;
    std::vector<Event> m_events;
    std::string m_versionAtTotal;
    // Sees every state on the reporting thread, before Run does (set between runs).
    std::function<void(int)> m_observer;
};

// Keys in ordinal order, with folders of both separators.
const std::vector<qvtest::CdnFile> kRelease1 = {
    {"Data\\maps\\a.map", std::string(70000, 'm'), "v1"},
    {"Data\\readme.txt", "read me", "v1"},
    {"config/game.ini", "[game]\nx=1\n", "v1"},
    {"vmrx_game.exe", "\x7F" "ELF game", "v1"},
    {"\xE8\xB5\x84\xE6\xBA\x90.txt", "Chinese name", "v1"},
};

TEST_F(ResourceManagerTest, FreshInstallThenNothingToDo) {
    ASSERT_TRUE(m_cdn.Publish(kRelease1));
    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 11, 17, 19}));

    int64_t total = 0;
    for (const auto& f : kRelease1) total += SizeOf(f.key);
    ASSERT_NE(Find(DownloadTotalSize), nullptr);
    EXPECT_EQ(Find(DownloadTotalSize)->a, total);
    EXPECT_EQ(LastProgress().a, total);
    EXPECT_EQ(LastProgress().b, total);
    for (const auto& f : kRelease1) EXPECT_EQ(qvtest::ReadAll(NativePath(m_game + f.key)), f.content) << f.key;
    EXPECT_EQ(m_dir.Read("game/version.txt"), VersionText(kRelease1));
    EXPECT_EQ(m_run->manager().GetResourceHash(), Md5Hex([] {
                  std::string joined;
                  for (const auto& f : kRelease1) joined += qvtest::CdnFixture::HashOf(f.content);
                  return joined;
              }()));

    // Second run: nothing changed.
    ASSERT_TRUE(m_cdn.WaitForCdnRequests(2));
    const int packageRequests = m_cdn.CountPackageRequests();
    EXPECT_GE(packageRequests, 1);
    // The record it would write is the one on disk: it stays that file.
    struct stat before {};
    ASSERT_EQ(stat((m_game + "version.txt").c_str(), &before), 0);
    qvtest::LogCapture log;
    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 3, 4, 5, 6, 19}));
    struct stat after {};
    ASSERT_EQ(stat((m_game + "version.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(log.Contains("Launcher校验完毕,没有Launcher资源需要更新"));
    EXPECT_TRUE(log.Contains("资源校验完毕,没有资源需要更新"));
    ASSERT_TRUE(m_cdn.WaitForCdnRequests(static_cast<size_t>(packageRequests) + 2));
    EXPECT_EQ(m_cdn.CountPackageRequests(), packageRequests);
}

// The manifest is fetched while the local records are read (its pause and
// transfer overlap the reading), and what is said of it still follows what
// is said of them.
TEST_F(ResourceManagerTest, TheManifestIsFetchedWhileTheRecordsAreReadAndReportedAfterThem) {
    ASSERT_TRUE(m_cdn.Publish(kRelease1));
    bool fetchedMeanwhile = false;
    m_observer = [&](int state) {
        if (state == LocalResourceInitDone) fetchedMeanwhile = m_cdn.WaitForCdnRequests(1);
    };
    const std::vector<int> states = Run();
    EXPECT_TRUE(fetchedMeanwhile);
    ASSERT_GE(states.size(), 6u);
    EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

// An update interrupted on its way to a release that was then withdrawn:
// the run that finds nothing to fetch removes the bytes it kept.
TEST_F(ResourceManagerTest, KeptBytesOfAWithdrawnReleaseGoWhenNothingIsFetched) {
    ASSERT_TRUE(m_cdn.Publish(kRelease1));
    ASSERT_EQ(Run().back(), ResourceUpdateDone);
    const std::string key = kRelease1[2].key;  // "config/game.ini"
    const std::vector<std::string> leftovers = {key + ".t", key + ".t.part", "gone.bin.t", "gone.bin.t.part",
                                                "downloads_kept.txt"};
    for (const std::string& name : leftovers) m_dir.Write("game/" + name, "kept");
    m_dir.Write("game/downloads_kept.txt", key + "\ngone.bin\n");
    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 3, 4, 5, 6, 19}));
    for (const std::string& name : leftovers) EXPECT_FALSE(FileExists(NativePath(m_game + name))) << name;
    EXPECT_EQ(qvtest::ReadAll(m_game + key), kRelease1[2].content);
}

TEST_F(ResourceManagerTest, NewReleaseFetchesOnlyWhatChanged) {
    ASSERT_TRUE(m_cdn.Publish(kRelease1));
    ASSERT_EQ(Run().back(), ResourceUpdateDone);
    ASSERT_TRUE(m_cdn.WaitForCdnRequests(2));
    const int v1Ranges = m_cdn.CountRangeRequests("v1");

    // Two files change, one is added, "Data\readme.txt" is dropped.
    const std::vector<qvtest::CdnFile> release2 = {
        {"Data\\maps\\a.map", std::string(70000, 'M'), "v2"},
        {"Data\\maps\\b.map", "new map", "v2"},
        {"config/game.ini", "[game]\nx=2\n", "v2"},
        {"vmrx_game.exe", "\x7F" "ELF game", "v1"},
        {"\xE8\xB5\x84\xE6\xBA\x90.txt", "Chinese name", "v1"},
    };
    ASSERT_TRUE(m_cdn.Publish(release2));
    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 11, 17, 19}));
    EXPECT_EQ(Find(DownloadTotalSize)->a, SizeOf("Data\\maps\\a.map") + SizeOf("Data\\maps\\b.map") +
                                              SizeOf("config/game.ini"));

    ASSERT_TRUE(m_cdn.WaitForCdnRequests(4));
    EXPECT_EQ(m_cdn.CountRangeRequests("v1"), v1Ranges) << "unchanged files are not fetched again";
    int64_t rangeBytes = 0;
    for (const auto& r : m_cdn.CdnRequests()) {
        if (r.path != "/cdn/v2/qv_game.qvpkg") continue;
        long long from = 0, to = 0;
        ASSERT_EQ(std::sscanf(r.range.c_str(), "bytes=%lld-%lld", &from, &to), 2) << r.range;
        rangeBytes += to - from + 1;
    }
    EXPECT_EQ(rangeBytes, Find(DownloadTotalSize)->a);

    EXPECT_FALSE(m_dir.Exists("game/Data/readme.txt"));
    for (const auto& f : release2) EXPECT_EQ(qvtest::ReadAll(NativePath(m_game + f.key)), f.content) << f.key;
    EXPECT_EQ(m_dir.Read("game/version.txt"), VersionText(release2));
}

TEST_F(ResourceManagerTest, AFileDeletedFromDiskIsFetchedAgain) {
    ASSERT_TRUE(m_cdn.Publish(kRelease1));
    ASSERT_EQ(Run().back(), ResourceUpdateDone);
    ASSERT_EQ(std::remove((m_game + "config/game.ini").c_str()), 0);

    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 11, 17, 19}));
    EXPECT_EQ(Find(DownloadTotalSize)->a, SizeOf("config/game.ini"));
    // Saved right after the comparison: the missing file's hash is cleared.
    EXPECT_NE(m_versionAtTotal.find("\r\nconfig/game.ini=\r\n"), std::string::npos) << m_versionAtTotal;
    EXPECT_EQ(m_dir.Read("game/config/game.ini"), "[game]\nx=1\n");
    EXPECT_EQ(m_dir.Read("game/version.txt"), VersionText(kRelease1));
}

TEST_F(ResourceManagerTest, AChangedLauncherFileIsPackedAndResourcesWait) {
    m_dir.Write("launcher/launcher_manifest.txt", "bin\\l.dll=OLD\r\nkeep.dll=K\r\n");
    std::vector<qvtest::CdnFile> release = kRelease1;
    release.push_back({"bin\\l.dll", "new launcher library", "v1", true});
    release.push_back({"keep.dll", "unchanged", "v1", true});
    ASSERT_TRUE(m_cdn.Publish(release));
    // keep.dll is current: its local hash is the CDN's.
    m_dir.Write("launcher/launcher_manifest.txt",
                "bin\\l.dll=OLD\r\nkeep.dll=" + qvtest::CdnFixture::HashOf("unchanged") + "\r\n");

    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 13, 17, 18}));
    int64_t total = SizeOf("bin\\l.dll");
    for (const auto& f : kRelease1) total += SizeOf(f.key);
    EXPECT_EQ(Find(DownloadTotalSize)->a, total) << "launcher and resource sizes together";
    EXPECT_EQ(LastProgress().a, SizeOf("bin\\l.dll"));

    const std::string manifest = "bin\\l.dll=" + qvtest::CdnFixture::HashOf("new launcher library") +
                                 "\r\nkeep.dll=" + qvtest::CdnFixture::HashOf("unchanged") + "\r\n";
    EXPECT_EQ(m_dir.Read("launcher/launcher.tmp"),
              std::string(1, '\x01') + Entry("bin\\l.dll", "new launcher library") +
                  Entry("launcher_manifest.txt", manifest));
    EXPECT_FALSE(m_dir.Exists("game/vmrx_game.exe")) << "resources wait for the next run";
    EXPECT_EQ(m_dir.Read("launcher/launcher_manifest.txt"),
              "bin\\l.dll=OLD\r\nkeep.dll=" + qvtest::CdnFixture::HashOf("unchanged") + "\r\n")
        << "the launcher manifest travels in the package only";
}

TEST_F(ResourceManagerTest, AMissingPackageFailsTheBatchAndKeepsWhatArrived) {
    const std::vector<qvtest::CdnFile> release = {{"a.txt", "alpha", "v1"}, {"b.txt", "bravo", "v2"}};
    ASSERT_TRUE(m_cdn.Publish(release));
    m_cdn.RemovePackage("v2");

    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 11, 17, 12}));
    EXPECT_EQ(Find(ResourceUpdateFailed)->a, -3);
    EXPECT_EQ(m_dir.Read("game/a.txt"), "alpha");
    m_run->manager().Stop();
    EXPECT_EQ(m_dir.Read("game/version.txt"), "a.txt=" + qvtest::CdnFixture::HashOf("alpha") + "\r\n");
}

// Stopped in the middle of a batch (a closed window, a signal): when Stop
// returns the workers have left, and the record holds every file that had
// arrived, also those within the pause of the once-a-second save.
TEST_F(ResourceManagerTest, StopLeavesNoWorkerAndRecordsEveryFileThatArrived) {
    qvtest::CdnFixture slow;
    slow.AddCdnDirective("limit_rate 1m;");
    ASSERT_TRUE(slow.Start()) << slow.Error();
    const std::string a = qvtest::Incompressible(64 * 1024, 1), b = qvtest::Incompressible(64 * 1024, 2);
    ASSERT_TRUE(
        slow.Publish({{"a.bin", a, "v1"}, {"b.bin", b, "v1"}, {"c.bin", qvtest::Incompressible(6 << 20, 3), "v1"}}));
    std::vector<int> states;
    std::thread run([&] { states = m_run->Run(m_launcher, m_game, {slow.ManifestUrl()}); });
    const bool arrived =
        qvtest::WaitFor([&] { return m_dir.Read("game/a.bin") == a && m_dir.Read("game/b.bin") == b; }, 20s);
    m_run->manager().Stop();
    const bool idle = m_run->downloader().IsIdle();
    const std::string record = m_dir.Read("game/version.txt");
    run.join();
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(idle);
    EXPECT_NE(record.find("a.bin=" + qvtest::CdnFixture::HashOf(a)), std::string::npos) << record;
    EXPECT_NE(record.find("b.bin=" + qvtest::CdnFixture::HashOf(b)), std::string::npos) << record;
    EXPECT_EQ(record.find("c.bin="), std::string::npos) << record;
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), ResourceUpdateFailed);
}

TEST_F(ResourceManagerTest, UnsafeKeysNeverLeaveTheGameFolder) {
    m_dir.Write("x", "outside");
    m_dir.Write("victim", "outside too");
    // An installed entry that would lead outside is dropped, never deleted.
    m_dir.Write("game/version.txt", "..\\victim=H\r\n");
    ASSERT_TRUE(m_cdn.Publish({{"..\\..\\x", "evil", "v1"}, {"/etc/qv-h5-test", "evil", "v1"}, {"ok.txt", "fine", "v1"}}));

    const std::vector<int> states = Run();
    EXPECT_EQ(states.back(), ResourceUpdateFailed);
    EXPECT_EQ(m_dir.Read("x"), "outside");
    EXPECT_EQ(m_dir.Read("victim"), "outside too");
    EXPECT_FALSE(m_dir.Exists("game/etc"));
    EXPECT_FALSE(m_dir.Exists("x.t"));
}

TEST_F(ResourceManagerTest, ABrokenManifestTouchesNothing) {
    ASSERT_TRUE(m_cdn.Publish(kRelease1));
    ASSERT_EQ(Run().back(), ResourceUpdateDone);
    const std::string installed = m_dir.Read("game/version.txt");
    for (const char* manifest : {"", "<html>\n<meta charset=\"utf-8\">\n<p>Not Found</p>\n</html>\n",
                                 "a.txt=H=v1=0=0=resource\r\n"}) {
        ASSERT_TRUE(m_cdn.WriteManifest(manifest));
        EXPECT_EQ(Run(), (std::vector<int>{1, 2, 3, 4, 5, 10})) << manifest;
        for (const auto& f : kRelease1) EXPECT_EQ(qvtest::ReadAll(NativePath(m_game + f.key)), f.content) << f.key;
        EXPECT_EQ(m_dir.Read("game/version.txt"), installed);
    }
}

TEST_F(ResourceManagerTest, AnUnreachableManifestIsAConnectFailure) {
    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 3, 4, 5, 8}));
}

// CDN failover: a notice answer with a dead CDN first and a good one second
// installs the release from the second and asks the dead one nothing after
// the switch; the good one stays in use for a retry. The log names the switch
// without the dead address's login or query.
TEST_F(ResourceManagerTest, ADeadCdnIsLeftForTheNextOne) {
    std::vector<qvtest::CdnFile> withLauncher = kRelease1;
    withLauncher.push_back({"bin\\launcher.dll", "new launcher", "v1", true});
    struct Case {
        const char* name;
        std::vector<qvtest::CdnFile> release;
        bool listening;       // false: the dead CDN refuses connections
        bool manifestServed;  // the dead CDN serves the manifest, then fails every package range
        int end;
    };
    const Case cases[] = {
        {"nobody listens", kRelease1, false, false, ResourceUpdateDone},
        {"manifest fails", kRelease1, true, false, ResourceUpdateDone},
        {"resource packages fail", kRelease1, true, true, ResourceUpdateDone},
        {"launcher packages fail", withLauncher, true, true, LauncherUpdateDone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_cdn.Publish(c.release));
        m_dir.Write("game/version.txt", "");
        for (const auto& f : kRelease1) DeleteFileIfExists(m_game + f.key);
        qvtest::TestHttpServer dead;
        const std::string manifest = m_cdn.ManifestText();
        dead.SetHandler([&](const qvtest::TestHttpServer::Request& r) {
            if (c.manifestServed && r.path == "/cdn/manifest/version.txt")
                return qvtest::TestHttpServer::ServeContent(r, manifest);
            qvtest::TestHttpServer::Reply reply;
            reply.status = 503;
            reply.body = "busy";
            return reply;
        });
        if (!c.listening) dead.Stop();
        // The failure is reported once the dead CDN's last request is over:
        // whatever it sees after that came after the switch.
        std::atomic<size_t> deadAtFailure{0};
        std::atomic<bool> failed{false};
        m_observer = [&](int state) {
            if (qvtest::ResourceManagerRun::IsTerminal(state) && !failed.exchange(true))
                deadAtFailure = dead.RequestCount();
        };
        const std::string deadUrl =
            "http://player:s3cret@127.0.0.1:" + std::to_string(dead.Port()) + "/cdn/manifest/version.txt?token=t0k";
        qvtest::LogCapture log;

        const std::vector<int> states = Run({deadUrl, m_cdn.ManifestUrl()});
        m_observer = nullptr;
        EXPECT_EQ(states.back(), c.end);
        if (c.end == ResourceUpdateDone) {
            for (const auto& f : kRelease1) EXPECT_EQ(qvtest::ReadAll(NativePath(m_game + f.key)), f.content) << f.key;
        }
        EXPECT_GE(deadAtFailure.load(), c.manifestServed ? 2u : c.listening ? 1u : 0u);
        EXPECT_EQ(dead.RequestCount(), deadAtFailure.load()) << "nothing fetched from the dead CDN after the switch";
        EXPECT_TRUE(log.Contains(std::string("CDN switch after a failed ") +
                                 (c.manifestServed ? "download: " : "manifest: ") + dead.Url("/cdn/manifest/version.txt") +
                                 " -> " + m_cdn.ManifestUrl()));
        for (const auto& line : log.Lines()) {
            EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
            if (line.find("CDN") != std::string::npos) {
                EXPECT_EQ(line.find("t0k"), std::string::npos) << line;
            }
        }

        // A retry with the same list stays on the CDN that works.
        DeleteFileIfExists(m_game + kRelease1[0].key);
        EXPECT_EQ(Run({deadUrl, m_cdn.ManifestUrl()}).back(), c.end);
        EXPECT_EQ(dead.RequestCount(), deadAtFailure.load());
    }
}

// A CDN whose host refuses connections or is unknown is left after its first
// attempt when another CDN is listed; the last CDN of the list keeps all its
// attempts (its host may come back).
TEST_F(ResourceManagerTest, ARefusingOrUnknownCdnIsLeftAfterOneAttemptUnlessItIsTheLast) {
    ASSERT_TRUE(m_cdn.Publish(kRelease1));
    int closedPort = 0;
    {
        qvtest::TestHttpServer gone;
        closedPort = gone.Port();
    }
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/cdn/manifest/version.txt";
    const std::string unknown = "http://zelk-cdn.invalid/cdn/manifest/version.txt";
    for (const std::string& dead : {refused, unknown}) {
        SCOPED_TRACE(dead);
        auto attemptsOn = [&](const qvtest::LogCapture& log) {
            int n = 0;
            for (const auto& line : log.Lines())
                if (line.rfind("GET " + dead + ": ", 0) == 0 && line.find(", attempt ") != std::string::npos) ++n;
            return n;
        };
        {
            qvtest::LogCapture log;
            m_dir.Write("game/version.txt", "");
            EXPECT_EQ(Run({dead, m_cdn.ManifestUrl()}).back(), ResourceUpdateDone);
            EXPECT_EQ(attemptsOn(log), 1);
        }
        qvtest::LogCapture log;
        EXPECT_EQ(Run({m_cdn.ManifestUrl(), dead}).back(), ResourceUpdateDone);
        EXPECT_EQ(Run({dead}), (std::vector<int>{1, 2, 3, 4, 5, 8}));
        EXPECT_EQ(attemptsOn(log), 10);
    }
}

// A file cut short on a CDN that then fails goes on from its kept bytes on
// the next CDN: the switch keeps what arrived, asks the next CDN only for
// the rest, and the whole file is still checked.
TEST_F(ResourceManagerTest, AFileCutOnAFailingCdnGoesOnFromItsKeptBytesOnTheNext) {
    const std::string big = qvtest::Incompressible(3 * 1048576, 11);
    ASSERT_TRUE(m_cdn.Publish({{"data\\big.bin", big, "v1"}}));
    const std::string manifest = m_cdn.ManifestText();
    const std::string package = m_cdn.PackageBytes("v1");
    constexpr size_t kCut = 1048576 + 4321;  // more than a resumable file's minimum
    std::atomic<int> packageRequests{0};
    qvtest::TestHttpServer failing;
    failing.SetHandler([&](const qvtest::TestHttpServer::Request& r) {
        if (r.path == "/cdn/manifest/version.txt") return qvtest::TestHttpServer::ServeContent(r, manifest);
        if (r.path == "/cdn/v1/qv_game.qvpkg" && packageRequests++ == 0) {
            qvtest::TestHttpServer::Reply cut = qvtest::TestHttpServer::ServeContent(r, package);
            cut.closeAfter = kCut;
            return cut;
        }
        qvtest::TestHttpServer::Reply busy;
        busy.status = 503;
        return busy;
    });

    EXPECT_EQ(Run({failing.Url("/cdn/manifest/version.txt"), m_cdn.ManifestUrl()}).back(), ResourceUpdateDone);
    EXPECT_EQ(qvtest::ReadAll(m_game + "data/big.bin"), big);
    EXPECT_GT(packageRequests.load(), 1) << "the failing CDN was asked again before the switch";
    std::vector<std::string> ranges;
    for (const auto& r : m_cdn.CdnRequests()) {
        if (r.path == "/cdn/v1/qv_game.qvpkg") ranges.push_back(r.range);
    }
    ASSERT_EQ(ranges.size(), 1u);
    const size_t first = ranges[0].find('=') + 1;
    const int64_t from = std::stoll(ranges[0].substr(first));
    EXPECT_GT(from, 0) << ranges[0];
    EXPECT_LE(from, static_cast<int64_t>(kCut)) << ranges[0];
    EXPECT_FALSE(std::filesystem::exists(m_game + "data/big.bin.t"));
    EXPECT_FALSE(std::filesystem::exists(m_game + "data/big.bin.t.part"));
}

// Every CDN dead: each is tried once, then the failure is reported as with
// one CDN; a retry tries them all again.
TEST_F(ResourceManagerTest, AllCdnsDeadEndInTheUsualFailure) {
    qvtest::TestHttpServer dead;
    dead.SetHandler([](const qvtest::TestHttpServer::Request&) {
        qvtest::TestHttpServer::Reply reply;
        reply.status = 503;
        return reply;
    });
    const std::vector<std::string> cdns = {dead.Url("/a/manifest/version.txt"), dead.Url("/b/manifest/version.txt")};
    auto asked = [&] {
        std::map<char, size_t> count;
        for (const auto& r : dead.Requests()) ++count[r.path[1]];
        return count;
    };
    EXPECT_EQ(Run(cdns), (std::vector<int>{1, 2, 3, 4, 5, 8, 1, 2, 3, 4, 5, 8}));
    EXPECT_FALSE(m_run->manager().SwitchToNextCdn()) << "the failure stands";
    const auto first = asked();
    EXPECT_GT(first.at('a'), 0u);
    EXPECT_GT(first.at('b'), 0u);
    EXPECT_EQ(Run(cdns), (std::vector<int>{1, 2, 3, 4, 5, 8, 1, 2, 3, 4, 5, 8}));
    EXPECT_EQ(asked().at('a'), 2 * first.at('a'));
    EXPECT_EQ(asked().at('b'), 2 * first.at('b'));
}

// A batch that fails on this machine (a folder holds a file's name, so the
// file cannot be put in place however often it is fetched) fails on every CDN
// alike: the next one is never asked.
TEST_F(ResourceManagerTest, AFileErrorHereIsNoReasonToSwitch) {
    ASSERT_TRUE(m_cdn.Publish(kRelease1));
    m_dir.Write("game/config/game.ini/.keep", "");
    qvtest::TestHttpServer other;
    EXPECT_EQ(Run({m_cdn.ManifestUrl(), other.Url("/cdn/manifest/version.txt")}).back(), ResourceUpdateFailed);
    EXPECT_FALSE(m_run->manager().SwitchToNextCdn());
    EXPECT_EQ(other.RequestCount(), 0u);
}

TEST(ResourceManagerHashTest, ResourceHashComesFromVersionTxtInKeyOrder) {
    qvtest::TempDir dir;
    CCDNResourceDownloader downloader(EngineOptions{.segmentPause = 1ms, .retryPause = 1ms});
    CResourceManager manager(downloader);
    EXPECT_EQ(manager.GetResourceHash(), "") << "before Start";

    dir.Write("version.txt", "b=2\r\na=1\r\n");
    // An address nobody answers: only the local part of Start matters here.
    manager.Start(dir.path(), dir.path(), "http://127.0.0.1:9/m/version.txt");
    EXPECT_EQ(manager.GetResourceHash(), Md5Hex("12"));
    downloader.StopAll();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!downloader.IsIdle() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    std::remove((dir.path() + "version.txt").c_str());
    EXPECT_EQ(manager.GetResourceHash(), "");
}

// The total counts every entry's package bytes in 64 bits (a stream of a
// game's archive passes 4 GiB), launcher files included; the disk needs the
// installed content (the package bytes where a line gives no length) and
// room for the largest package beside its content while that is unpacked.
TEST(ResourceManagerTotalTest, TheTotalAndTheDiskNeedCountEveryEntryIn64Bits) {
    CCDNResourceDownloader downloader;
    CResourceManager manager(downloader);
    int64_t total = 0, disk = 0;
    manager.SetProgressCallback([&](ResourceManagerProgressState state, const ResourceManagerProgressInfoBase* info) {
        if (state != DownloadTotalSize) return;
        total = static_cast<const RequestDownloadTotalSizeNoticeInfo*>(info)->totalSize;
        disk = static_cast<const RequestDownloadTotalSizeNoticeInfo*>(info)->diskSize;
    });
    const std::string sha(64, 'a');
    std::string text = "big.pak=H=v=0=5368709121=0=" + sha + "=6442450944\r\n";
    text += "l.dll=H=v=5368709121=5=LAUNCHER=" + sha + "=9\r\n";
    text += "old.txt=H=v=5368709126=70\r\n";
    ManifestIndex manifest;
    ASSERT_TRUE(manifest.Parse(text));
    // Nothing installed: all are added; the reply stops at DownloadTotalSize.
    manager.OnCdnManifestDownloaded(CDNDownloadSucceeded, manifest);
    EXPECT_EQ(total, 5368709121LL + 5 + 70);
    EXPECT_EQ(disk, 6442450944LL + 9 + 70 + 5368709121LL);
}

// The comparison walks the record and the CDN's lines side by side: keys
// whose UTF-16 order differs from their byte order (a supplementary character
// sorts below private use), folders and near-prefixes, present on one side,
// on both with one hash or with another, must each be found as a plain search
// of maps finds them. Both manifests come in a shuffled line order with
// repeated keys (the first line wins), and the record written afterwards,
// after removals, replacements and installs, is the maps' record.
TEST(ResourceManagerDiffTest, EveryKeyIsAddedChangedKeptOrRemovedAsMapsSay) {
    const std::string keys[] = {"A",           "Z",          "_",          "a",        "a\\b",
                                "a\\b\\c",     "a/b",        "ab",         "\xC3\xA9", "\xE4\xB8\xAD",
                                "\xEE\x80\x80", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "zz", "zzz"};
    CCDNResourceDownloader downloader;
    CResourceManager manager(downloader);
    for (uint32_t pattern = 1; pattern <= 200; ++pattern) {
        uint32_t x = pattern * 2654435761u;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return x;
        };
        std::vector<std::string> localLines, cdnLines;
        for (size_t i = 0; i < std::size(keys); ++i) {
            // Per key: 0 local only, 1 CDN only, 2 both alike, 3 both differing,
            // 4 neither; each pattern deals the roles anew.
            const int role = static_cast<int>(next() % 5);
            const std::string hash = "H" + std::to_string(i);
            if (role == 0 || role == 2 || role == 3) localLines.push_back(keys[i] + "=" + hash);
            if (role == 1 || role == 2 || role == 3)
                cdnLines.push_back(keys[i] + "=" + hash + (role == 3 ? "new" : "") + "=v=" + std::to_string(i) + "=1");
            // A later line of the key on either side is ignored.
            if (next() % 4 == 0) (role == 1 ? cdnLines : localLines).push_back(keys[i] + "=later=v=0=1");
        }
        for (std::vector<std::string>* lines : {&localLines, &cdnLines}) {
            for (size_t i = lines->size(); i > 1; --i) std::swap((*lines)[i - 1], (*lines)[next() % i]);
        }
        // The maps, filled in line order: the first line of a key wins.
        ResourceConfigMap local, cdn;
        for (const std::string& line : localLines) {
            ResourceConfigList r;
            ParseManifestText(line, &r);
            local.emplace(r[0].key, r[0]);
        }
        for (const std::string& line : cdnLines) {
            ResourceConfigList r;
            ParseManifestText(line, &r);
            cdn.emplace(r[0].key, r[0]);
        }
        auto textOf = [](const std::vector<std::string>& lines) {
            std::string text;
            for (const std::string& line : lines) text += line + "\r\n";
            return text;
        };
        ManifestIndex cdnIndex;
        ASSERT_TRUE(cdnIndex.Parse(textOf(cdnLines)));
        ManifestIndex localIndex;
        ASSERT_TRUE(localIndex.Parse(textOf(localLines)));
        std::vector<uint32_t> all(cdnIndex.Count());
        for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint32_t>(i);
        InstalledManifest record;
        record.Load(std::move(localIndex));
        record.Join(&cdnIndex, OrderByKey(cdnIndex, all, nullptr));

        ResourceUpdateList wantUpdates, wantRemovals;
        for (const auto& [key, entry] : cdn) {
            if (local.count(key) == 0) {
                wantUpdates.push_back({key, "", entry.hash, UpdateKindAdded, entry.version, entry.offset, entry.size, {}});
            } else if (local.at(key).hash != entry.hash) {
                wantUpdates.push_back(
                    {key, local.at(key).hash, entry.hash, UpdateKindChanged, entry.version, entry.offset, entry.size, {}});
            }
        }
        for (const auto& [key, entry] : local) {
            if (cdn.count(key) == 0)
                wantRemovals.push_back(
                    {key, "", entry.hash, UpdateKindRemoved, entry.version, entry.offset, entry.size, {}});
        }
        ResourceUpdateList updates, removals;
        ASSERT_TRUE(manager.Diff(record, updates, removals, false));
        auto summary = [](const ResourceUpdateList& list) {
            std::string text;
            for (const ResourceUpdateInfo& u : list)
                text += u.key + "|" + u.localHash + "|" + u.hash + "|" + std::to_string(u.updateKind) + "|" +
                        u.version + "|" + std::to_string(u.offset) + "|" + std::to_string(u.size) + "\n";
            return text;
        };
        EXPECT_EQ(summary(updates), summary(wantUpdates)) << "pattern " << pattern;
        EXPECT_EQ(summary(removals), summary(wantRemovals)) << "pattern " << pattern;

        // What the resource manager does next, to the record and to the maps:
        // removals forgotten, replaced files without a hash, then every
        // other update installed.
        for (const ResourceUpdateInfo& removal : removals) {
            EXPECT_TRUE(record.Forget(removal.key));
            local.erase(removal.key);
        }
        for (size_t i = 0; i < updates.size(); ++i) {
            const std::string& key = updates[i].key;
            EXPECT_EQ(record.ClearHash(key), local.count(key) > 0);
            if (local.count(key) > 0) local[key].hash.clear();
            if (i % 2 == 0) {
                EXPECT_TRUE(record.RecordCdnHash(key));
                local[key] = cdn.at(key);
            }
        }
        EXPECT_FALSE(record.RecordCdnHash("not listed"));
        ResourceConfigList want;
        for (const auto& entry : local) want.push_back(entry.second);
        std::string wantText, text;
        SerializeManifest(want, wantText);
        record.Serialize(text);
        EXPECT_EQ(text, wantText) << "pattern " << pattern;
        EXPECT_EQ(record.Count(), local.size());
    }
}

TEST(ResourceManagerUrlTest, BaseAddressDropsTwoLevels) {
    EXPECT_EQ(CResourceManager::MakeBaseUrl("http://host/a/b/version.txt"), "http://host/a/");
    EXPECT_EQ(CResourceManager::MakeBaseUrl("version.txt"), "version.txt/");
}

}  // namespace
