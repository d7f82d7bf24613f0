/*
 * Tests the CDN resource downloader end to end against local servers: fetching and parsing the
 * manifest, installing a batch of files under the game folder, progress reports, a shared
 * bandwidth cap, launcher packaging, failure statuses and resuming cut files. The main fixture is
 * itself the downloader's Listener: each callback records what it got under one mutex and wakes
 * waiters through a condition variable, so a test starts a batch, waits for the batch count to
 * rise, then checks the files on disk and the recorded events. TearDown waits for the downloader
 * to go idle before the sandbox is torn down. A second fixture serves one 50 MiB package from its
 * own HTTP server, can cut the first reply at 90 % and counts the bytes sent and where each range
 * began, so resuming can be measured across retries and across separate downloader runs.
 */
#include "QVLauncher/cdn/CDNResourceDownloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "QVLauncher/download/BandwidthLimiter.h"
#include "QVLauncher/util/SystemNames.h"
#include "tests/support/CdnFixture.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// One OnFileDownloaded report, stored in the order the reports arrive.
struct FileEvent {
    std::string name;
    CDNDownloadState state;
};

// Runs one downloader against a CDN fixture and records what it reports.
class CDNResourceDownloaderTest : public qvtest::Sandbox, public CCDNResourceDownloader::Listener {
protected:
    // The server must be running before any address is taken from it; on failure the assert ends
    // SetUp with the fixture's own error text. Resource addresses are built on the fixture's base
    // address plus "cdn/".
    void SetUp() override {
        ASSERT_TRUE(m_cdn.Start()) << m_cdn.Error();
        m_game = root() + "game/";
        m_launcher = root() + "launcher/";
        m_downloader.SetManifestUrl(m_cdn.ManifestUrl());
        m_downloader.SetBaseUrl(m_cdn.BaseUrl() + "cdn/");
        m_downloader.SetResourceFolder(m_game);
        m_downloader.SetLauncherFolder(m_launcher);
        m_downloader.SetListener(this);
    }

    // Each record is copied out and the list cleared first, so tests read the latest manifest
    // after the callback returns. A state of 0 means nothing reported yet; WaitFor in the manifest
    // tests relies on every reported state being nonzero.
    void OnCdnManifestDownloaded(CDNDownloadState state, ManifestIndex& manifest) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manifestState = state;
        m_manifest.clear();
        for (size_t i = 0; i < manifest.Count(); ++i) m_manifest.push_back(manifest.Record(i));
        m_changed.notify_all();
    }
    // No notify here: tests wait only for the manifest or the end of a batch, and read m_files
    // after that.
    void OnFileDownloaded(const DownloadTaskInfo& task, CDNDownloadState state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files.push_back({task.name, state});
    }
    // Each report is kept as a (written, expected) pair so tests can check the running total never
    // goes back and ends at the batch total.
    void OnDownloadProgress(int64_t written, int64_t expected) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.emplace_back(written, expected);
    }
    // The hook runs before m_mutex is taken, so a DownloadResources call made from it never waits
    // on this fixture's lock. The rise of m_batches is what RunBatch and the other waits look for.
    void OnDownloadFinished(CDNDownloadState state, int kind, int status) override {
        if (onBatchFinished) onBatchFinished();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_batchState = state;
        m_batchKind = kind;
        m_batchStatus = status;
        ++m_batches;
        m_changed.notify_all();
    }

    // Workers may still be running after the last callback; waiting for idle first keeps them from
    // outliving the sandbox.
    void TearDown() override {
        WaitIdle();
        qvtest::Sandbox::TearDown();
    }

    // Polls every 2 ms for at most 20 s and gives up silently, so a stuck downloader shows up as a
    // failed expectation later rather than a hang.
    void WaitIdle() {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!m_downloader.IsIdle() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    }

    // The predicate is checked under m_mutex; the result is false only if it still fails after
    // `limit`.
    template <class Predicate>
    bool WaitFor(Predicate done, std::chrono::seconds limit = 20s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, done);
    }

    // The fixture's manifest as the update list of a fresh install.
    ResourceUpdateList UpdatesFor(const std::vector<std::string>& keys) {
        // Builds one "added" update per matching manifest record, in the order of `keys`. A key
        // with no record adds nothing; a key listed twice in the manifest adds two updates.
        ResourceConfigList records;
        ParseManifestText(m_cdn.ManifestText(), &records);
        ResourceUpdateList updates;
        for (const std::string& key : keys) {
            for (const ResoureConfigInfo& r : records) {
                if (r.key != key) continue;
                ResourceUpdateInfo u;
                u.key = r.key;
                u.hash = r.hash;
                u.updateKind = UpdateKindAdded;
                u.version = r.version;
                u.offset = r.offset;
                u.size = r.size;
                updates.push_back(u);
            }
        }
        return updates;
    }

    // Waits for m_batches > 0, so it only detects the first batch of a test unless m_batches is
    // reset, as the bandwidth test does.
    bool RunBatch(const ResourceUpdateList& updates, int kind) {
        EXPECT_TRUE(m_downloader.DownloadResources(updates, kind));
        return WaitFor([this] { return m_batches > 0; });
    }

    // Runs inside OnDownloadFinished, on the worker that ends the batch.
    std::function<void()> onBatchFinished;
    qvtest::CdnFixture m_cdn;
    std::string m_game;
    std::string m_launcher;
    // Short pauses between segments and retries keep the retry paths fast in tests.
    CCDNResourceDownloader m_downloader{EngineOptions{.segmentPause = 1ms, .retryPause = 20ms}};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_manifestState = 0;
    ResourceConfigList m_manifest;
    std::vector<FileEvent> m_files;
    std::vector<std::pair<int64_t, int64_t>> m_progress;
    int m_batches = 0;
    int m_batchState = 0;
    int m_batchKind = 0;
    int m_batchStatus = 0;
};

// Address rules traced with a fixed local time: mktime with tm_isdst = -1 chooses daylight saving
// itself, and 2024-01-31 23:59:59 becomes the stamp "r=20240131235959". The manifest always gets
// "?r=" appended, even after an existing query and fragment; the signature inserts ".sig" before
// them; a resource address is base + version + "/qv_game.qvpkg", a launcher one leaves the version
// out.
TEST(CDNResourceDownloaderAddressTest, TaskAddresses) {
    CCDNResourceDownloader downloader;
    downloader.SetManifestUrl("http://cdn/p/q/version.txt");
    downloader.SetBaseUrl("http://cdn/p/");
    std::tm local {};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 59;
    local.tm_isdst = -1;
    const std::time_t at = std::mktime(&local);
    EXPECT_EQ(downloader.BuildTaskUrl(CCDNResourceDownloader::KindManifest, "", at),
              "http://cdn/p/q/version.txt?r=20240131235959");
    EXPECT_EQ(downloader.BuildTaskUrl(CCDNResourceDownloader::KindResource, "1.2.0", at),
              "http://cdn/p/1.2.0/qv_game.qvpkg");
    EXPECT_EQ(downloader.BuildTaskUrl(CCDNResourceDownloader::KindLauncher, "", at), "http://cdn/p/qv_game.qvpkg");
    // The signature's address mirrors the manifest's, a CDN's token included.
    EXPECT_EQ(downloader.BuildTaskUrl(CCDNResourceDownloader::KindSignature, "", at),
              "http://cdn/p/q/version.txt.sig?r=20240131235959");
    downloader.SetManifestUrl("http://cdn/p/q/version.txt?token=a#f");
    EXPECT_EQ(downloader.BuildTaskUrl(CCDNResourceDownloader::KindManifest, "", at),
              "http://cdn/p/q/version.txt?token=a#f?r=20240131235959");
    EXPECT_EQ(downloader.BuildTaskUrl(CCDNResourceDownloader::KindSignature, "", at),
              "http://cdn/p/q/version.txt.sig?token=a#f?r=20240131235959");

    // Nothing to stop and nothing idle before the first download.
    downloader.StopAll();
    // Before any download has started, the downloader does not report itself idle.
    EXPECT_FALSE(downloader.IsIdle());
}

// The fourth field of a published entry marks a launcher file, which the parsed record shows as
// resourceType "launcher".
TEST_F(CDNResourceDownloaderTest, ManifestArrivesParsed) {
    ASSERT_TRUE(m_cdn.Publish({{"a.txt", "alpha", "v1"}, {"bin\\l.dll", "lib", "v1", true}}));
    ASSERT_TRUE(m_downloader.DownloadManifest());
    ASSERT_TRUE(WaitFor([this] { return m_manifestState != 0; }));
    EXPECT_EQ(m_manifestState, CDNDownloadSucceeded);
    ASSERT_EQ(m_manifest.size(), 2u);
    EXPECT_EQ(m_manifest[0].key, "a.txt");
    EXPECT_EQ(m_manifest[1].resourceType, "launcher");
    ASSERT_TRUE(m_cdn.WaitForCdnRequests(1));
    const auto requests = m_cdn.CdnRequests();
    // The manifest request carries the time stamp query, whose digits begin with the year.
    EXPECT_EQ(requests.back().query.substr(0, 3), "r=2") << "time stamp of the manifest address";
    WaitIdle();
    EXPECT_EQ(m_batches, 0) << "the manifest never ends a batch";
}

TEST_F(CDNResourceDownloaderTest, MissingManifestIsAStatusFailure) {
    ASSERT_TRUE(m_downloader.DownloadManifest());  // nothing published yet: 404
    ASSERT_TRUE(WaitFor([this] { return m_manifestState != 0; }));
    EXPECT_EQ(m_manifestState, CDNDownloadStatusFailed);
}

// 300000 generated characters make the middle file far larger than the others; progress must never
// decrease and must end at (total, total), where total is the sum of the update sizes.
TEST_F(CDNResourceDownloaderTest, FilesArriveAndProgressEndsAtTheTotal) {
    std::string big;
    for (unsigned i = 0; i < 300000; ++i) big += static_cast<char>('0' + (i * 7919u) % 75);
    ASSERT_TRUE(m_cdn.Publish({{"a.txt", "alpha", "v1"}, {"d\\big.bin", big, "v1"}, {"z.txt", "zulu", "v2"}}));
    const ResourceUpdateList updates = UpdatesFor({"a.txt", "d\\big.bin", "z.txt"});
    int64_t total = 0;
    for (const auto& u : updates) total += u.size;

    ASSERT_TRUE(RunBatch(updates, CCDNResourceDownloader::KindResource));
    EXPECT_EQ(m_batchState, CDNDownloadSucceeded);
    EXPECT_EQ(m_batchKind, CCDNResourceDownloader::KindResource);
    EXPECT_EQ(m_batchStatus, 200);
    EXPECT_EQ(m_files.size(), 3u);
    EXPECT_EQ(m_dir.Read("game/a.txt"), "alpha");
    EXPECT_EQ(m_dir.Read("game/d/big.bin"), big);
    EXPECT_EQ(m_dir.Read("game/z.txt"), "zulu");
    ASSERT_FALSE(m_progress.empty());
    for (size_t i = 1; i < m_progress.size(); ++i) EXPECT_GE(m_progress[i].first, m_progress[i - 1].first);
    EXPECT_EQ(m_progress.back(), std::make_pair(total, total));
}

// Bytes arrive in 1 KiB blocks and every report becomes a message to the UI
// thread: a batch of thousands of blocks gives a few reports, still in order
// and still ending at the total.
TEST_F(CDNResourceDownloaderTest, ProgressComesInFewReportsEndingAtTheTotal) {
    // A 3 MiB incompressible file keeps the package large, so the batch spans thousands of 1 KiB
    // blocks.
    ASSERT_TRUE(m_cdn.Publish({{"a.bin", qvtest::Incompressible(3 << 20, 3), "v1"}, {"b.txt", "bravo", "v1"}}));
    const ResourceUpdateList updates = UpdatesFor({"a.bin", "b.txt"});
    int64_t total = 0;
    for (const auto& u : updates) total += u.size;
    const int64_t blocks = total / 1024;

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunBatch(updates, CCDNResourceDownloader::KindResource));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(m_batchState, CDNDownloadSucceeded);
    ASSERT_FALSE(m_progress.empty());
    for (size_t i = 1; i < m_progress.size(); ++i) EXPECT_GE(m_progress[i].first, m_progress[i - 1].first);
    EXPECT_EQ(m_progress.back(), std::make_pair(total, total));
    // One report per 50 ms at most, besides the first and the last.
    EXPECT_LE(static_cast<int64_t>(m_progress.size()), elapsed / 50ms + 2) << blocks << " blocks";
}

// LIMIT_RATE caps the workers together: two segments of 10 MiB run side by
// side, and the whole 20 MiB arrive no faster than the cap (an upper bound,
// which a slow machine cannot break). Without the cap the same batch is faster.
TEST_F(CDNResourceDownloaderTest, BandwidthLimitCapsAllWorkersTogether) {
    // At 2 MiB per second the 20 MiB need at least about 10 s, hence the 60 s wait in timedBatch.
    constexpr uint64_t kCap = 2 * 1024 * 1024;
    ASSERT_TRUE(m_cdn.Publish({{"a.bin", qvtest::Incompressible(10 << 20, 1), "v1"}, {"b.bin", qvtest::Incompressible(10 << 20, 2), "v1"}}));
    const ResourceUpdateList updates = UpdatesFor({"a.bin", "b.bin"});
    int64_t total = 0;
    for (const auto& u : updates) total += u.size;
    ASSERT_GE(total, 20 << 20);

    // The cap comes with the engine context: a capped downloader of its own
    // (reporting here too) beside the fixture's uncapped one.
    EngineContext cappedContext(EngineOptions{.segmentPause = 1ms, .retryPause = 20ms});
    cappedContext.limiter = std::make_shared<BandwidthLimiter>(kCap);
    CCDNResourceDownloader capped(cappedContext);
    capped.SetBaseUrl(m_cdn.BaseUrl() + "cdn/");
    capped.SetResourceFolder(m_game);
    capped.SetListener(this);
    auto timedBatch = [&](CCDNResourceDownloader& downloader) {
        // Both downloaders report to this fixture, so the count is reset before each batch to
        // catch only that batch's end.
        m_batches = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(downloader.DownloadResources(updates, CCDNResourceDownloader::KindResource));
        EXPECT_TRUE(WaitFor([this] { return m_batches > 0; }, 60s));
        EXPECT_EQ(m_batchState, CDNDownloadSucceeded);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        return static_cast<double>(total) / seconds.count();
    };

    // Upper bound 1.02 times the cap; lower bound half the cap, which fails if the limiter let
    // only one worker through at a time at a per-worker rate.
    const double limited = timedBatch(capped);
    EXPECT_LE(limited, kCap * 1.02) << "bytes per second with LIMIT_RATE=2M";
    EXPECT_GE(limited, kCap * 0.5) << "the cap is shared, not given to each worker in turn";
    // Both files are in package "v1", and exactly two range requests show they ran as two
    // segments.
    EXPECT_EQ(m_cdn.CountRangeRequests("v1"), 2) << "two segments side by side";

    const double free = timedBatch(m_downloader);
    EXPECT_GT(free, kCap) << "bytes per second without a cap";
    RecordProperty("limited_bytes_per_second", std::to_string(static_cast<int64_t>(limited)));
    RecordProperty("free_bytes_per_second", std::to_string(static_cast<int64_t>(free)));
}

// Removing package "v2" makes b.txt's request answer 404.
TEST_F(CDNResourceDownloaderTest, AFailedPackageStopsTheBatchWithTheCombinedStatus) {
    ASSERT_TRUE(m_cdn.Publish({{"a.txt", "alpha", "v1"}, {"b.txt", "bravo", "v2"}}));
    const ResourceUpdateList updates = UpdatesFor({"a.txt", "b.txt"});
    m_cdn.RemovePackage("v2");

    ASSERT_TRUE(RunBatch(updates, CCDNResourceDownloader::KindResource));
    EXPECT_EQ(m_batchState, CDNDownloadStatusFailed);
    // -3 is the combined status the batch reports when EndData fails; a.txt from the other package
    // still installs and is the only file reported.
    EXPECT_EQ(m_batchStatus, -3) << "404 answers leave no file: EndData fails";
    ASSERT_EQ(m_files.size(), 1u);
    EXPECT_EQ(m_files[0].name, "a.txt");
    EXPECT_EQ(m_dir.Read("game/a.txt"), "alpha");
    EXPECT_FALSE(m_dir.Exists("game/b.txt"));
}

// The listener is called with none of the engine's locks held: the end of a
// batch may start the next one on the same worker.
TEST_F(CDNResourceDownloaderTest, TheEndOfABatchMayStartTheNext) {
    // The hook starts the second batch only once, from inside the first batch's end; the wait then
    // needs both ends.
    ASSERT_TRUE(m_cdn.Publish({{"a.txt", "alpha", "v1"}, {"b.txt", "bravo", "v2"}}));
    const ResourceUpdateList first = UpdatesFor({"a.txt"});
    const ResourceUpdateList second = UpdatesFor({"b.txt"});
    bool once = false;
    onBatchFinished = [&] {
        if (std::exchange(once, true)) return;
        EXPECT_TRUE(m_downloader.DownloadResources(second, CCDNResourceDownloader::KindResource));
    };
    ASSERT_TRUE(m_downloader.DownloadResources(first, CCDNResourceDownloader::KindResource));
    ASSERT_TRUE(WaitFor([this] { return m_batches == 2; }));
    EXPECT_EQ(m_batchState, CDNDownloadSucceeded);
    EXPECT_EQ(m_batchStatus, 200);
    EXPECT_EQ(m_files.size(), 2u);
    EXPECT_EQ(m_dir.Read("game/a.txt"), "alpha");
    EXPECT_EQ(m_dir.Read("game/b.txt"), "bravo");
}

// A launcher batch writes the file into launcher.tmp instead of installing it by name.
TEST_F(CDNResourceDownloaderTest, LauncherFilesGoIntoThePackage) {
    ASSERT_TRUE(m_cdn.Publish({{"a.dll", "xyz", "v1", true}}));
    ASSERT_TRUE(RunBatch(UpdatesFor({"a.dll"}), CCDNResourceDownloader::KindLauncher));
    EXPECT_EQ(m_batchState, CDNDownloadSucceeded);
    // The expected bytes are given with an explicit length of 17 because they contain zero bytes.
    EXPECT_EQ(m_dir.Read("launcher/launcher.tmp"), std::string("\x00\x05\x00\x00\x00" "a.dll\x03\x00\x00\x00" "xyz", 17));
    EXPECT_FALSE(m_dir.Exists("launcher/a.dll")) << "the package holds the content; the copy goes";
}

// With the only package gone the launcher batch fails and its package file is deleted, not left
// half written.
TEST_F(CDNResourceDownloaderTest, AFailedLauncherBatchDeletesThePackage) {
    ASSERT_TRUE(m_cdn.Publish({{"a.dll", "xyz", "v1", true}}));
    const ResourceUpdateList updates = UpdatesFor({"a.dll"});
    m_cdn.RemovePackage("v1");
    ASSERT_TRUE(RunBatch(updates, CCDNResourceDownloader::KindLauncher));
    EXPECT_EQ(m_batchState, CDNDownloadStatusFailed);
    EXPECT_FALSE(m_dir.Exists("launcher/launcher.tmp"));
}

// A gzip stream ends with a 4-byte CRC and a 4-byte length, so the sixth byte from the end lies
// inside the CRC; the data decompresses but fails the check.
TEST_F(CDNResourceDownloaderTest, DamagedStreamFailsTheFile) {
    ASSERT_TRUE(m_cdn.Publish({{"a.bin", std::string(5000, 'q'), "v1"}}));
    std::string package = m_cdn.PackageBytes("v1");
    package[package.size() - 6] ^= 0x40;  // inside the CRC
    ASSERT_TRUE(m_cdn.OverwritePackage("v1", package));
    ASSERT_TRUE(RunBatch(UpdatesFor({"a.bin"}), CCDNResourceDownloader::KindResource));
    EXPECT_EQ(m_batchState, CDNDownloadStatusFailed);
    EXPECT_EQ(m_batchStatus, -3);
    EXPECT_TRUE(m_files.empty());
}

// Relative-parent and absolute keys must fail before writing; nothing outside the game folder
// changes and only ok.txt may be reported as downloaded.
TEST_F(CDNResourceDownloaderTest, UnsafeKeysAreNeverWrittenAndFailTheBatch) {
    m_dir.Write("x", "outside");
    ASSERT_TRUE(m_cdn.Publish({{"..\\x", "evil", "v1"}, {"/etc/qv-h5-test", "evil", "v1"}, {"ok.txt", "fine", "v1"}}));
    ASSERT_TRUE(RunBatch(UpdatesFor({"..\\x", "/etc/qv-h5-test", "ok.txt"}), CCDNResourceDownloader::KindResource));
    EXPECT_EQ(m_batchState, CDNDownloadStatusFailed);
    EXPECT_LT(m_batchStatus, 0);
    EXPECT_EQ(m_dir.Read("x"), "outside");
    EXPECT_FALSE(m_dir.Exists("x.t"));
    EXPECT_FALSE(m_dir.Exists("game/etc"));
    for (const FileEvent& e : m_files) EXPECT_EQ(e.name, "ok.txt");
}

}  // namespace

namespace {

// Resuming against the misbehaving server: one 50 MiB file whose package
// stream is cut at 90 % when the test asks for it. The server counts the
// body bytes it sent and notes where each request's range began.
class CDNResourceDownloaderResumeTest : public qvtest::Sandbox {
protected:
    // Made once: 50 MiB take a moment to make and to pack.
    static void SetUpTestSuite() {
        // A fixed seed gives the same 50 MiB on every run; the size is a multiple of 8, so the
        // loop fills every byte with 64-bit words.
        std::mt19937_64 random(7);
        s_content = new std::string(50 << 20, '\0');
        for (size_t i = 0; i + 8 <= s_content->size(); i += 8) {
            const uint64_t word = random();
            std::memcpy(s_content->data() + i, &word, 8);
        }
        // Random content does not compress, so the package is about as large as the content and a
        // 90 % cut removes about 5 MiB.
        s_package = new std::string(qvtest::CdnFixture::Gzip(*s_content));
    }
    // The suite-wide strings are freed here, after the last test of the suite.
    static void TearDownTestSuite() {
        delete s_content;
        delete s_package;
    }

    void SetUp() override {
        // ServeContent answers the request, ranges included, from the package. The first request
        // after m_cutNext is closed once 90 % of the whole package has been sent; the sent count
        // takes the smaller of body and cut point, and the start of every range is recorded. The
        // handler runs on the server's thread, hence the lock.
        m_server.SetHandler([this](const qvtest::TestHttpServer::Request& r) {
            qvtest::TestHttpServer::Reply reply = qvtest::TestHttpServer::ServeContent(r, Package());
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_cutNext) {
                m_cutNext = false;
                reply.closeAfter = Package().size() * 9 / 10;
            }
            m_sent += std::min(reply.body.size(), reply.closeAfter);
            m_firstBytes.push_back(r.rangeFirst);
            return reply;
        });
    }

    static const std::string& Content() { return *s_content; }
    static const std::string& Package() { return *s_package; }

    // One batch of the file with a downloader of its own (a run of the
    // launcher), `attempts` per segment; the batch's state.
    int RunBatch(const std::string& version, int attempts) {
        // A local listener per run, so each batch behaves like a fresh launcher run with its own
        // downloader.
        struct : CCDNResourceDownloader::Listener {
            std::mutex mutex;
            std::condition_variable finished;
            int state = 0;
            void OnDownloadFinished(CDNDownloadState s, int, int) override {
                std::lock_guard<std::mutex> lock(mutex);
                state = s;
                finished.notify_all();
            }
        } listener;
        // `attempts` per segment: with 1 the cut attempt ends the batch; with more the retry can
        // resume.
        CCDNResourceDownloader downloader{EngineOptions{.attempts = attempts, .segmentPause = 1ms, .retryPause = 20ms}};
        downloader.SetBaseUrl(m_server.Url("/cdn/"));
        downloader.SetResourceFolder(root() + "game/");
        downloader.SetListener(&listener);
        std::mutex& mutex = listener.mutex;
        std::condition_variable& finished = listener.finished;
        int& state = listener.state;
        ResourceUpdateInfo update;
        update.key = "big.bin";
        update.version = version;
        update.offset = 0;
        // Offset 0 and the full package size: the file is the whole package, so a resumed range
        // begins at the kept byte count.
        update.size = static_cast<int64_t>(Package().size());
        EXPECT_TRUE(downloader.DownloadResources({update}, CCDNResourceDownloader::KindResource));
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(finished.wait_for(lock, 60s, [&] { return state != 0; }));
        lock.unlock();
        // Waits for idle after the final state so the downloader is not destroyed with workers
        // still running.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!downloader.IsIdle() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
        return state;
    }

    // Returns the bytes sent since the last call and starts the count again from zero.
    size_t TakeSent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_sent, 0);
    }

    static std::string* s_content;
    static std::string* s_package;
    qvtest::TestHttpServer m_server;
    std::mutex m_mutex;
    // True at the start of each test, so the first request of every test is cut.
    bool m_cutNext = true;
    size_t m_sent = 0;
    std::vector<int64_t> m_firstBytes;
};

std::string* CDNResourceDownloaderResumeTest::s_content = nullptr;
std::string* CDNResourceDownloaderResumeTest::s_package = nullptr;

// The retry asks only for what is missing; the whole stream is still checked.
TEST_F(CDNResourceDownloaderResumeTest, ACutFileResumesOnTheRetry) {
    EXPECT_EQ(RunBatch("v1", 10), CDNDownloadSucceeded);
    EXPECT_TRUE(m_dir.Read("game/big.bin") == Content());
    const size_t sent = TakeSent();
    // About 90 % on the cut attempt plus about 10 % on the retry; 115 % leaves room for bytes
    // re-sent because they were not kept.
    EXPECT_LE(sent, Package().size() * 115 / 100) << "bytes sent for a package of " << Package().size();
    ASSERT_EQ(m_firstBytes.size(), 2u);
    EXPECT_EQ(m_firstBytes[0], 0);
    // The retry's Range begins at or after 85 % of the package, near the 90 % cut.
    EXPECT_GE(m_firstBytes[1], static_cast<int64_t>(Package().size() * 85 / 100)) << "the Range starts at the kept end";
    for (const char* left : {"game/big.bin.t", "game/big.bin.t.part", "game/downloads_kept.txt"})
        EXPECT_FALSE(m_dir.Exists(left)) << left;
    RecordProperty("bytes_sent", std::to_string(sent));
}

// A run that ends with the file cut (one attempt) leaves its bytes; the next
// run of the same release continues, a new release of the file (same offset
// and size) does not, and a run that no longer fetches it removes them.
TEST_F(CDNResourceDownloaderResumeTest, KeptBytesSurviveARunOnlyWhileTheirReleaseIsCurrent) {
    // With one attempt the cut run fails and leaves the temporary file and its record, but no
    // installed file.
    EXPECT_EQ(RunBatch("v1", 1), CDNDownloadStatusFailed);
    EXPECT_TRUE(m_dir.Exists("game/big.bin.t"));
    EXPECT_TRUE(m_dir.Exists("game/big.bin.t.part"));
    EXPECT_FALSE(m_dir.Exists("game/big.bin"));
    const size_t firstRun = TakeSent();
    EXPECT_EQ(RunBatch("v1", 1), CDNDownloadSucceeded);
    EXPECT_TRUE(m_dir.Read("game/big.bin") == Content());
    const size_t secondRun = TakeSent();
    // Two runs together send little more than one package: the second run continues from the bytes
    // the first one kept.
    EXPECT_LE(firstRun + secondRun, Package().size() * 115 / 100);
    RecordProperty("bytes_sent_over_two_runs", std::to_string(firstRun + secondRun));

    m_cutNext = true;
    EXPECT_EQ(RunBatch("v1", 1), CDNDownloadStatusFailed);
    TakeSent();
    m_firstBytes.clear();
    // Same offset and size, but another version: the kept v1 bytes are not used, the request
    // starts at 0 and the whole package is sent.
    EXPECT_EQ(RunBatch("v2", 1), CDNDownloadSucceeded);
    ASSERT_EQ(m_firstBytes.size(), 1u);
    EXPECT_EQ(m_firstBytes[0], 0) << "a new release starts the file afresh";
    EXPECT_EQ(TakeSent(), Package().size());

    m_cutNext = true;
    EXPECT_EQ(RunBatch("v3", 1), CDNDownloadStatusFailed);
    ASSERT_TRUE(m_dir.Exists("game/big.bin.t"));
    // A downloader with nothing to fetch clears the kept bytes, their record and the kept list for
    // the resource kind.
    CCDNResourceDownloader nothingToFetch;
    nothingToFetch.SetResourceFolder(root() + "game/");
    nothingToFetch.ForgetKeptDownloads(CCDNResourceDownloader::KindResource);
    for (const char* left : {"game/big.bin.t", "game/big.bin.t.part", "game/downloads_kept.txt"})
        EXPECT_FALSE(m_dir.Exists(left)) << left;
}

}  // namespace
