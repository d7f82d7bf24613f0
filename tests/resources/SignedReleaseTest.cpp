// Releases published and signed with qvpack's publisher, served by nginx,
// installed by a resource manager over its own downloader: the content check
// of every unpacked file, the signature checks of a launcher built with keys,
// and the size check and verification of installed files.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "QVLauncher/resources/LauncherPackage.h"
#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/resources/ResourceManager.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/ResourceManagerRun.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"
#include "tools/qvpack/GzipStream.h"
#include "tools/qvpack/ReleaseManifest.h"
#include "tools/qvpack/ReleasePublisher.h"

using namespace std::chrono_literals;

namespace {

// The game folder to publish is "src/", the CDN folder "cdn/" (served at the
// nginx root, channel "live"), the installed game "game/".
class SignedReleaseTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        m_dir.Write("cdn/.keep", "");
        m_dir.Write("game/.keep", "");
        m_nginx = std::make_unique<qvtest::NginxFixture>(root() + "cdn");
        ASSERT_TRUE(m_nginx->Start()) << m_nginx->ErrorLog();
        ASSERT_TRUE(GenerateSigningKey(m_key, m_public));
        ASSERT_TRUE(GenerateSigningKey(m_key2, m_public2));
        qvtest::ResourceManagerRun::Options options;
        options.engine.retryPause = 5ms;
        m_run = std::make_unique<qvtest::ResourceManagerRun>(options);
    }

    // Resets the run before the base class tears the sandbox down, so the manager and its
    // downloader are gone before the sandbox's own teardown runs.
    void TearDown() override {
        m_run.reset();
        qvtest::Sandbox::TearDown();
    }

    // Each call hands the manager a ReleaseTrust built from the given public keys, with accepted
    // serials stored at StorePath(); an empty list leaves the launcher without keys.
    void Trust(std::vector<std::string> keys) {
        ReleaseTrust trust;
        trust.publicKeys = std::move(keys);
        trust.acceptedReleasesPath = StorePath();
        m_run->manager().SetReleaseTrust(trust);
    }

    // An empty key publishes an unsigned release; previousKeys is passed on as the publisher's
    // previous public keys, which the rotation case uses to carry the serial over from the old
    // key's release.
    void Publish(const std::string& version, const std::string& key = std::string(),
                 const std::vector<std::string>& previousKeys = {}) {
        PublishOptions o;
        o.previousPublicKeys = previousKeys;
        o.gameFolder = root() + "src";
        o.outFolder = root() + "cdn";
        o.channel = "live";
        o.version = version;
        o.signingKey = key;
        // The launcher folder is published only when the test has written files under "lsrc/", so
        // most releases carry game files alone.
        if (m_dir.Exists("lsrc")) o.launcherFolder = root() + "lsrc";
        PublishResult r;
        std::string error;
        ASSERT_TRUE(CReleasePublisher(o).Publish(r, error)) << error;
    }

    // Signs the served manifest again with other facts.
    void Resign(const std::string& channel, uint64_t serial, int64_t expires, const std::string& key) {
        // The SHA-256 is taken over the manifest as it is served now, so the new signature matches
        // its bytes and only channel, serial or expiry can make it fail.
        ReleaseSignatureInfo info;
        info.channel = channel;
        info.serial = serial;
        info.expires = expires;
        info.manifestSha256 = Sha256Hex(m_dir.Read("cdn/live/version.txt"));
        std::string text;
        ASSERT_TRUE(SignRelease(info, key, text));
        m_dir.Write("cdn/live/version.txt.sig", text);
    }

    // One run as the main window drives it; the states without progress.
    std::vector<int> Run() {
        // The game folder is passed both as install folder and as the folder the run works in, and
        // the manifest is always fetched from nginx's "live" channel.
        return m_run->Run(root() + "game/", root() + "game/", m_nginx->BaseUrl() + "live/version.txt");
    }

    // The serial this launcher accepted last for "live".
    uint64_t AcceptedSerial() {
        // Stays 0 when the store cannot be read, and the EXPECT records that as a failure of the
        // calling test.
        uint64_t serial = 0;
        EXPECT_TRUE(ReadAcceptedSerial(StorePath(), "live", serial));
        return serial;
    }
    std::string StorePath() const { return root() + "data/" + kAcceptedReleasesFileName; }

    // Counts every occurrence of part in nginx's access log, searching again from one byte past
    // each hit, so two requests for a package give 2. A request for "/live/version.txt.sig" also
    // contains "/live/version.txt", so callers pass the full name they mean.
    int Requests(const std::string& part) {
        const std::string log = m_nginx->AccessLog();
        int count = 0;
        for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++count;
        return count;
    }
    int PackageRequests() { return Requests(".qvpkg"); }

    std::unique_ptr<qvtest::NginxFixture> m_nginx;
    std::unique_ptr<qvtest::ResourceManagerRun> m_run;
    std::string m_key, m_public, m_key2, m_public2;
};

// kInstalled is the state sequence of a run that installs a release; kRefused is the sequence of a
// run that refuses the release before any package is fetched, as the refused cases check through
// PackageRequests().
const std::vector<int> kInstalled = {1, 2, 3, 4, 5, 6, 7, 11, 19};
const std::vector<int> kRefused = {1, 2, 3, 4, 5, 10};

TEST_F(SignedReleaseTest, AStreamThatUnpacksToOtherContentIsRefusedAndTheInstalledFileStays) {
    m_dir.Write("src/a.txt", "first release of a");
    m_dir.Write("src/z.txt", "zulu");
    Publish("1");
    ASSERT_EQ(Run(), kInstalled);

    // Release 2 changes a.txt; the CDN then serves another stream at its range.
    const std::string good = "second release, a";
    m_dir.Write("src/a.txt", good);
    // Both strings are 17 bytes long, so b.txt's content serves as a foreign stream that passes
    // any length check.
    m_dir.Write("src/b.txt", "bravo bravo bravo");  // as long as a.txt's new content
    Publish("2");
    const std::string manifest = m_dir.Read("cdn/live/version.txt");
    const std::string package = m_dir.Read("cdn/2/qv_game.qvpkg");
    std::string flipped = good;
    // Byte 3 of good is 'o' (0x6F); XOR 0x20 gives 'O' (0x4F), so the length stays 17 and only the
    // content differs.
    flipped[3] ^= 0x20;
    struct Case {
        const char* what;
        std::string streamed;
    };
    const Case cases[] = {
        {"a foreign stream of the right length", "bravo bravo bravo"},
        {"one flipped byte", flipped},
        {"a wrong length", good + "!"},
    };
    for (const Case& c : cases) {
        std::string stream;
        // The bad stream is appended after the real package, so every other line's range still
        // points at untouched bytes.
        ASSERT_TRUE(GzipCompressBytes(c.streamed, stream));
        m_dir.Write("cdn/2/qv_game.qvpkg", package + stream);
        // The line of a.txt keeps its hashes and points at the appended stream.
        std::vector<ResoureConfigInfo> entries;
        std::string error;
        ASSERT_TRUE(ReadReleaseManifest(root() + "cdn/live/version.txt", entries, error));
        for (auto& e : entries) {
            if (e.key != "a.txt") continue;
            e.offset = static_cast<int64_t>(package.size());
            // size is the compressed length of the appended stream, not of the text it unpacks to.
            e.size = static_cast<int32_t>(stream.size());
        }
        m_dir.Write("cdn/live/version.txt", FormatReleaseManifest(entries));

        const std::vector<int> states = Run();
        // Every case must end in ResourceUpdateFailed while game/a.txt still holds release 1's
        // content.
        EXPECT_EQ(states.back(), ResourceUpdateFailed) << c.what;
        EXPECT_EQ(m_dir.Read("game/a.txt"), "first release of a") << c.what;
        m_run->manager().Stop();
        // The installed version.txt must never record a.txt with the MD5 of good, since that
        // content was not installed.
        EXPECT_EQ(m_dir.Read("game/version.txt").find("a.txt=" + Md5Hex(good)), std::string::npos) << c.what;
        // Restores the served manifest and package, so each case starts from the untouched release
        // 2.
        m_dir.Write("cdn/live/version.txt", manifest);
        m_dir.Write("cdn/2/qv_game.qvpkg", package);
    }
    // With nothing tampered, the same release installs, which shows the failures came from the
    // altered streams alone.
    EXPECT_EQ(Run(), kInstalled);
    EXPECT_EQ(m_dir.Read("game/a.txt"), good);
}

TEST_F(SignedReleaseTest, ALauncherFileOfOtherContentNeverReachesTheUpdatePackage) {
    m_dir.Write("src/a.txt", "game file");
    // "launcher build 2" and "launcher build X" are both 16 bytes, so the launcher line passes its
    // length check and only the content check can refuse it.
    m_dir.Write("lsrc/zelk-launcher", "launcher build 2");
    Publish("1");
    const std::string package = m_dir.Read("cdn/1/qv_game.qvpkg");
    std::string stream;
    ASSERT_TRUE(GzipCompressBytes("launcher build X", stream));
    m_dir.Write("cdn/1/qv_game.qvpkg", package + stream);
    std::vector<ResoureConfigInfo> entries;
    std::string error;
    ASSERT_TRUE(ReadReleaseManifest(root() + "cdn/live/version.txt", entries, error));
    for (auto& e : entries) {
        if (!e.IsLauncherFile()) continue;
        e.offset = static_cast<int64_t>(package.size());
        e.size = static_cast<int32_t>(stream.size());
    }
    m_dir.Write("cdn/live/version.txt", FormatReleaseManifest(entries));

    // This run ends in other states than kInstalled; neither an update package nor the launcher
    // file may be left in the game folder.
    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 13, 14}));
    EXPECT_FALSE(m_dir.Exists("game/launcher.tmp"));
    EXPECT_FALSE(m_dir.Exists("game/zelk-launcher"));
}

TEST_F(SignedReleaseTest, WithKeysOnlyAGoodSignatureOfThisChannelIsAccepted) {
    Trust({m_public});
    m_dir.Write("src/a.txt", "release one");
    m_dir.Write("src/old.txt", "removed by release two");
    Publish("1", m_key);
    ASSERT_EQ(Run(), kInstalled);
    // The first signed publish of "live" is accepted with serial 1.
    EXPECT_EQ(AcceptedSerial(), 1u);
    const std::string release1Manifest = m_dir.Read("cdn/live/version.txt");
    const std::string release1Signature = m_dir.Read("cdn/live/version.txt.sig");

    m_dir.Write("src/a.txt", "release two");
    std::remove((root() + "src/old.txt").c_str());
    Publish("2", m_key);
    const std::string manifest = m_dir.Read("cdn/live/version.txt");
    const std::string signature = m_dir.Read("cdn/live/version.txt.sig");
    // The current time is used to set expiries for Resign: an hour ahead for valid signatures, 60
    // seconds back for the expired case.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    const std::string installed = m_dir.Read("game/version.txt");

    struct Case {
        const char* what;
        std::function<void()> serve;
        int signatureRequests;  // a missing one is asked for once more (a publish in progress), then refused
    };
    // The re-signed cases use serial 3, above both the accepted 1 and release 2's serial, so a low
    // serial is never the reason they are refused.
    const Case refused[] = {
        {"unsigned", [&] { std::remove((root() + "cdn/live/version.txt.sig").c_str()); }, 2},
        {"changed after signing", [&] { m_dir.Write("cdn/live/version.txt", manifest + "x.txt=H=2=0=9=0\r\n"); }, 1},
        {"an unknown key", [&] { Resign("live", 3, now + 3600, m_key2); }, 1},
        {"another channel's signature", [&] { Resign("beta", 3, now + 3600, m_key); }, 1},
        {"expired", [&] { Resign("live", 3, now - 60, m_key); }, 1},
        // Signed, but a line without its content's SHA-256 and length would
        // install whatever its range unpacks to.
        {"a signed line without content fields",
         [&] {
             std::vector<ResoureConfigInfo> entries;
             std::string error;
             ASSERT_TRUE(ReadReleaseManifest(root() + "cdn/live/version.txt", entries, error));
             // Clears the content SHA-256 of every line, then re-signs with the trusted key, so
             // the signature itself is valid and only the missing content fields remain to refuse
             // it.
             for (auto& e : entries) e.sha256.clear();
             m_dir.Write("cdn/live/version.txt", FormatReleaseManifest(entries));
             Resign("live", 3, now + 3600, m_key);
         },
         1},
    };
    for (const Case& c : refused) {
        // Every case starts from release 2's real manifest and signature before its change is
        // served.
        m_dir.Write("cdn/live/version.txt", manifest);
        m_dir.Write("cdn/live/version.txt.sig", signature);
        c.serve();
        const int packagesBefore = PackageRequests();
        const int signaturesBefore = Requests("/live/version.txt.sig");
        EXPECT_EQ(Run(), kRefused) << c.what;
        // The repeated request for a missing signature may arrive after Run() returns, so the
        // count is first awaited, then checked to be exact, which proves there was no further
        // retry.
        EXPECT_TRUE(qvtest::WaitFor(
            [&] { return Requests("/live/version.txt.sig") >= signaturesBefore + c.signatureRequests; }, 5s))
            << c.what;
        EXPECT_EQ(Requests("/live/version.txt.sig"), signaturesBefore + c.signatureRequests) << c.what;
        // No package is requested, and nothing installed or recorded changes: a.txt and old.txt
        // stay as release 1 left them and the accepted serial stays 1.
        EXPECT_EQ(PackageRequests(), packagesBefore) << c.what;
        EXPECT_EQ(m_dir.Read("game/a.txt"), "release one") << c.what;
        EXPECT_TRUE(m_dir.Exists("game/old.txt")) << c.what;
        EXPECT_EQ(m_dir.Read("game/version.txt"), installed) << c.what;
        EXPECT_EQ(AcceptedSerial(), 1u) << c.what;
    }

    m_dir.Write("cdn/live/version.txt", manifest);
    m_dir.Write("cdn/live/version.txt.sig", signature);
    // The untouched release 2 installs, removes old.txt and raises the accepted serial to 2.
    ASSERT_EQ(Run(), kInstalled);
    EXPECT_EQ(m_dir.Read("game/a.txt"), "release two");
    EXPECT_FALSE(m_dir.Exists("game/old.txt"));
    EXPECT_EQ(AcceptedSerial(), 2u);

    // The older release, still validly signed, served after the newer one.
    m_dir.Write("cdn/live/version.txt", release1Manifest);
    m_dir.Write("cdn/live/version.txt.sig", release1Signature);
    EXPECT_EQ(Run(), kRefused);
    EXPECT_EQ(m_dir.Read("game/a.txt"), "release two");
    EXPECT_FALSE(m_dir.Exists("game/old.txt"));

    // Rotation: the launcher lists both keys; release three is signed with the
    // new one, its serial going on from the old key's release.
    m_dir.Write("cdn/live/version.txt", manifest);
    m_dir.Write("cdn/live/version.txt.sig", signature);
    Trust({m_public, m_public2});
    m_dir.Write("src/a.txt", "release three");
    // Signed with the second key and passed the first public key as a previous key, release three
    // gets serial 3 and installs under a trust that lists both keys.
    Publish("3", m_key2, {m_public});
    EXPECT_EQ(Run(), kInstalled);
    EXPECT_EQ(m_dir.Read("game/a.txt"), "release three");
    EXPECT_EQ(AcceptedSerial(), 3u);
}

// The accepted serials fail closed: a store that cannot be read refuses
// every release (an older one, replayed, would otherwise pass as the first),
// and a release whose serial cannot be recorded is not installed. Each is
// this machine's file error, named with its path and cause, logged as an
// error, and no reason to try another CDN.
TEST_F(SignedReleaseTest, ReleasesAreRefusedWhileTheAcceptedSerialsCannotBeReadOrRecorded) {
    Trust({m_public});
    m_dir.Write("src/a.txt", "release one");
    Publish("1", m_key);
    const std::string manifest1 = m_dir.Read("cdn/live/version.txt");
    const std::string signature1 = m_dir.Read("cdn/live/version.txt.sig");
    m_dir.Write("src/a.txt", "release two");
    Publish("2", m_key);
    ASSERT_EQ(Run(), kInstalled);
    ASSERT_EQ(AcceptedSerial(), 2u);
    // The store after release 2 was accepted; each case below restores it, so every case starts
    // with serial 2 recorded.
    const std::string store = m_dir.Read("data/accepted_releases.txt");
    m_dir.Write("src/a.txt", "release three");
    Publish("3", m_key);
    const std::string manifest3 = m_dir.Read("cdn/live/version.txt");
    const std::string signature3 = m_dir.Read("cdn/live/version.txt.sig");

    struct FileError {
        std::string path;
        int error = 0;
        bool reading = false;
    };
    std::vector<FileError> errors;
    // Only FileErrorInfo reports are collected; every other progress state passes through
    // unrecorded.
    m_run->SetObserver([&](ResourceManagerProgressState, const ResourceManagerProgressInfoBase* info) {
        if (auto* e = dynamic_cast<const FileErrorInfo*>(info)) errors.push_back({e->path, e->errorNumber, e->reading});
    });
    ASSERT_TRUE(OpenLogFile(root() + "logs/"));
    // The port comes from a server that is destroyed at once, so the second CDN has nothing
    // listening on it.
    int closedPort = 0;
    {
        qvtest::TestHttpServer gone;
        closedPort = gone.Port();
    }
    // A second CDN is offered, so a run that moved on to another CDN after the file error would
    // show it in its states.
    const std::vector<std::string> cdns = {m_nginx->BaseUrl() + "live/version.txt",
                                           "http://127.0.0.1:" + std::to_string(closedPort) + "/live/version.txt"};
    const struct {
        const char* name;
        std::string manifest, signature;
        std::string blocked;  // made a folder
        FileError expected;
    } cases[] = {
        {"an older release, the store unreadable", manifest1, signature1, StorePath(), {StorePath(), EISDIR, true}},
        {"a newer release, the store unreadable", manifest3, signature3, StorePath(), {StorePath(), EISDIR, true}},
        {"the new serial cannot be recorded",
         manifest3,
         signature3,
         StorePath() + ".new",
         {StorePath(), EISDIR, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        // remove_all clears any folder left in the store's place, then the saved store is written
        // back.
        std::filesystem::remove_all(StorePath());
        m_dir.Write("data/accepted_releases.txt", store);
        m_dir.Write("cdn/live/version.txt", c.manifest);
        m_dir.Write("cdn/live/version.txt.sig", c.signature);
        // When the store path is itself the blocked path, the file just written is removed so the
        // folder can take its place.
        if (c.blocked == StorePath()) std::filesystem::remove(StorePath());
        CreateFolderTree(c.blocked + "/");
        // All three cases must give the same state sequence and exactly one file error, and
        // release two must stay installed.
        EXPECT_EQ(m_run->Run(root() + "game/", root() + "game/", cdns), (std::vector<int>{1, 2, 3, 4, 5, 22, 10}));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].path, c.expected.path);
        EXPECT_EQ(errors[0].error, c.expected.error);
        EXPECT_EQ(errors[0].reading, c.expected.reading);
        EXPECT_EQ(m_dir.Read("game/a.txt"), "release two");
        // Removes the blocking folder so the next case and the final run find the path free.
        std::filesystem::remove_all(c.blocked);
    }
    CloseLogFile();
    const std::string log = m_dir.Read("logs/launcher.log");
    // The refusal line must be logged at ERROR level and never at INFO.
    EXPECT_NE(log.find("ERROR 发布签名校验失败"), std::string::npos) << log;
    EXPECT_EQ(log.find("INFO  发布签名校验失败"), std::string::npos) << log;

    // With the store readable again, release three installs and serial 3 is recorded.
    m_dir.Write("data/accepted_releases.txt", store);
    EXPECT_EQ(Run(), kInstalled);
    EXPECT_EQ(m_dir.Read("game/a.txt"), "release three");
    EXPECT_EQ(AcceptedSerial(), 3u);
}

TEST_F(SignedReleaseTest, ACutFileIsFetchedAtStartAndVerificationRepairsChangedContent) {
    m_dir.Write("src/a.bin", std::string(5000, 'a'));
    m_dir.Write("src/b.bin", std::string(3000, 'b'));
    Publish("1");
    ASSERT_EQ(Run(), kInstalled);

    // Cut short: the size differs from the listed length, so a plain start fetches it.
    m_dir.Write("game/a.bin", std::string(100, 'a'));
    EXPECT_EQ(Run(), kInstalled);
    EXPECT_EQ(m_dir.Read("game/a.bin"), std::string(5000, 'a'));

    // Same size, other content: only verification sees it.
    std::string changed(3000, 'b');
    changed[1500] = 'X';
    m_dir.Write("game/b.bin", changed);
    // A plain start compares only sizes, so the changed b.bin is neither fetched nor replaced.
    EXPECT_EQ(Run(), (std::vector<int>{1, 2, 3, 4, 5, 6, 19}));
    EXPECT_EQ(m_dir.Read("game/b.bin"), changed);

    m_run->manager().SetContentVerification(true);
    EXPECT_EQ(Run(), kInstalled);
    EXPECT_EQ(m_dir.Read("game/b.bin"), std::string(3000, 'b'));
    const CResourceManager::VerifyReport report = m_run->manager().GetVerifyReport();
    // Both game files are hashed, and only b.bin is found damaged and repaired.
    EXPECT_EQ(report.checked, 2);
    EXPECT_EQ(report.damaged, 1);
    EXPECT_EQ(report.repaired, 1);
}

// Verification hashes the launcher's own installed files too: one changed
// with its size kept is fetched again into the package for the updater,
// which alone replaces installed launcher files.
TEST_F(SignedReleaseTest, VerificationChecksTheLaunchersOwnFiles) {
    const std::string launcher(4000, 'z');
    m_dir.Write("src/a.bin", std::string(5000, 'a'));
    m_dir.Write("lsrc/zelk.bin", launcher);
    Publish("1");
    // The launcher files as the updater left them, with their record.
    ResourceConfigList records;
    ASSERT_TRUE(ReadManifestFile(root() + "cdn/live/version.txt", &records));
    std::string record;
    for (const auto& r : records)
        if (r.IsLauncherFile()) record += r.key + "=" + r.hash + "\r\n";
    ASSERT_FALSE(record.empty());
    m_dir.Write("game/zelk.bin", launcher);
    m_dir.Write("game/launcher_manifest.txt", record);
    // Launcher files that match their record need no update, and the run ends in
    // ResourceUpdateDone.
    ASSERT_EQ(Run().back(), ResourceUpdateDone);

    std::string changed = launcher;
    changed[2000] = 'X';
    // Changes one byte at offset 2000 and keeps the length of 4000, so only a content hash can see
    // the change.
    m_dir.Write("game/zelk.bin", changed);
    EXPECT_EQ(Run().back(), ResourceUpdateDone);  // a plain start hashes nothing
    EXPECT_FALSE(m_dir.Exists("game/launcher.tmp"));

    m_run->manager().SetContentVerification(true);
    // Verification finds zelk.bin damaged and ends in LauncherUpdateDone. The installed file
    // itself is left changed, because only the updater replaces it.
    EXPECT_EQ(Run().back(), LauncherUpdateDone);
    const CResourceManager::VerifyReport report = m_run->manager().GetVerifyReport();
    EXPECT_EQ(report.checked, 2);
    EXPECT_EQ(report.damaged, 1);
    EXPECT_EQ(report.repaired, 1);
    EXPECT_EQ(m_dir.Read("game/zelk.bin"), changed);
    LauncherPackage package(root() + "game/launcher.tmp");
    std::vector<LauncherPackage::Entry> entries;
    ASSERT_TRUE(package.ReadIndex(entries));
    std::string packed;
    for (const auto& entry : entries) {
        if (entry.name == "zelk.bin") {
            ASSERT_TRUE(package.ReadEntryData(entry, packed));
        }
    }
    // The package must hold zelk.bin with its published content; if there were no such entry,
    // packed would stay empty and this check would fail.
    EXPECT_TRUE(packed == launcher);
}

}  // namespace
