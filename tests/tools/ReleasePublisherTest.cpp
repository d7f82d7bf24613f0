/*
 * Tests the release publisher. From a game folder and an optional launcher folder, it writes one
 * package per version under the output folder and a channel manifest at stable/version.txt. Each
 * manifest entry gives a file's key, hashes, version, offset and size within a package. The tests
 * read the manifest back and install each entry's byte range with the launcher's InstallStream,
 * which proves that the range rebuilds the exact file. Other tests cover incremental releases,
 * identical output across worker counts, the spill path, refusal of names the launcher could not
 * install, and signed manifests whose serial must continue from a previous signature that checks
 * out.
 */
#include "tools/qvpack/ReleasePublisher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/resources/ResourceConfigInfo.h"
#include "QVLauncher/util/Gunzip.h"
#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/TestSupport.h"
#include "tools/qvpack/GzipStream.h"
#include "tools/qvpack/ReleaseManifest.h"

namespace fs = std::filesystem;

namespace {

class ReleasePublisherTest : public qvtest::Sandbox {
protected:
    std::string Game() const { return root() + "game/"; }
    std::string Launcher() const { return root() + "launcher/"; }
    std::string Out() const { return root() + "cdn/"; }
    std::string ManifestPath() const { return Out() + "stable/version.txt"; }

    void WriteGame(const std::string& rel, const std::string& bytes) { m_dir.Write("game/" + rel, bytes); }
    void WriteLauncher(const std::string& rel, const std::string& bytes) { m_dir.Write("launcher/" + rel, bytes); }

    // The launcher folder is passed only when a test created it. An empty out means Out().
    bool Publish(const std::string& version, PublishResult& result, std::string& error, int workers = 2,
                 const std::string& out = "") {
        PublishOptions o;
        o.gameFolder = Game();
        o.launcherFolder = fs::exists(Launcher()) ? Launcher() : "";
        o.outFolder = out.empty() ? Out() : out;
        o.channel = "stable";
        o.version = version;
        o.workers = workers;
        return CReleasePublisher(o).Publish(result, error);
    }

    void MustPublish(const std::string& version, PublishResult& result) {
        std::string error;
        ASSERT_TRUE(Publish(version, result, error)) << error;
    }

    // Indexed by key, so tests look entries up by their backslash path.
    std::map<std::string, ResoureConfigInfo> Manifest() {
        std::vector<ResoureConfigInfo> entries;
        std::string error;
        EXPECT_TRUE(ReadReleaseManifest(ManifestPath(), entries, error)) << error;
        std::map<std::string, ResoureConfigInfo> byKey;
        for (const auto& e : entries) byKey[e.key] = e;
        return byKey;
    }

    // The content a launcher gets for an entry: its range cut from the
    // package and installed by the launcher's own InstallStream.
    std::string Install(const ResoureConfigInfo& e) {
        // Cuts offset..offset+size from the package of the entry's own version, so an entry kept
        // from an earlier release is read from that release's package. The EXPECT_LE guards the
        // substr below.
        std::string package = qvtest::ReadAll(PackagePath(Out(), e.version));
        EXPECT_LE(e.offset + e.size, static_cast<int64_t>(package.size()));
        StreamSource piece;
        piece.path = m_dir.Write("piece.t", package.substr(static_cast<size_t>(e.offset), static_cast<size_t>(e.size)));
        EXPECT_TRUE(InstallStream(piece, {root() + "piece", {}, false, false}).IsInstalled());
        return m_dir.Read("piece");
    }
};

TEST_F(ReleasePublisherTest, EveryRangeInstallsTheExactFile) {
    // Covers an empty file, incompressible data, a highly compressible file and a non-ASCII path.
    const std::map<std::string, std::string> game = {
        {"a.txt", "hello\n"},
        {"empty.dat", ""},
        {"data/big.bin", qvtest::Incompressible(300000, 7)},
        {"data/deep/x.pak", std::string(200000, 'x')},
        {"资源/地图.dat", "地图数据"},
    };
    for (const auto& [rel, bytes] : game) WriteGame(rel, bytes);
    WriteLauncher("zelk-launcher", "launcher v1");

    PublishResult r;
    MustPublish("v1", r);
    EXPECT_TRUE(r.packageWritten);
    // Six files: the five game files plus the launcher's one.
    EXPECT_EQ(r.newFiles, 6);
    auto manifest = Manifest();
    ASSERT_EQ(manifest.size(), 6u);

    for (const auto& [rel, bytes] : game) {
        std::string key = rel;
        // Manifest keys use backslashes whatever the platform's separator is.
        std::replace(key.begin(), key.end(), '/', '\\');
        ASSERT_TRUE(manifest.count(key)) << key;
        const ResoureConfigInfo& e = manifest[key];
        EXPECT_EQ(e.hash, Md5Hex(bytes));
        EXPECT_EQ(e.version, "v1");
        // Game files are type "0". The launcher file is marked through IsLauncherFile.
        EXPECT_EQ(e.resourceType, "0");
        EXPECT_EQ(e.sha256, Sha256Hex(bytes));
        EXPECT_EQ(e.length, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(Install(e), bytes) << key;
    }
    const ResoureConfigInfo& l = manifest["zelk-launcher"];
    // A launcher file sits in the same package and installs the same way.
    EXPECT_TRUE(l.IsLauncherFile());
    EXPECT_EQ(l.sha256, Sha256Hex("launcher v1"));
    EXPECT_EQ(Install(l), "launcher v1");

    // Streams lie back to back in ordinal key order.
    std::vector<ResoureConfigInfo> ordered;
    std::string error;
    ASSERT_TRUE(ReadReleaseManifest(ManifestPath(), ordered, error));
    // Offsets must run on without gaps: the first entry at 0, the next at the first one's size,
    // and so on. The final sum must equal the package size, so no bytes lie between or after the
    // streams.
    int64_t next = 0;
    for (size_t i = 0; i < ordered.size(); ++i) {
        if (i > 0) {
            EXPECT_LT(CompareOrdinalUtf16(ordered[i - 1].key, ordered[i].key), 0);
        }
        EXPECT_EQ(ordered[i].offset, next);
        next += ordered[i].size;
    }
    // The release base is the folder above the channel folder, where version folders with packages
    // live.
    EXPECT_EQ(next, static_cast<int64_t>(fs::file_size(PackagePath(Out(), "v1"))));
    // The launcher finds the packages from the manifest's address.
    EXPECT_EQ(ReleaseBaseFolder(ManifestPath()), Out());
}

// v1 holds a, b, c/x, d and the launcher. v2 changes b and c/x, adds e and removes d. That gives 3
// new files, 2 kept and 1 dropped, leaving 5 entries.
TEST_F(ReleasePublisherTest, SecondReleaseHoldsOnlyNewAndChangedFiles) {
    WriteGame("a.txt", "same");
    WriteGame("b.txt", "b one");
    WriteGame("c/x.txt", "c one");
    WriteGame("d.txt", "to be removed");
    WriteLauncher("zelk-launcher", "launcher");
    PublishResult first;
    MustPublish("v1", first);
    auto before = Manifest();

    WriteGame("b.txt", "b two");
    WriteGame("c/x.txt", "c two");
    WriteGame("e.txt", "new");
    fs::remove(Game() + "d.txt");
    PublishResult second;
    MustPublish("v2", second);
    EXPECT_TRUE(second.packageWritten);
    EXPECT_EQ(second.newFiles, 3);
    EXPECT_EQ(second.keptFiles, 2);
    EXPECT_EQ(second.droppedFiles, 1);

    auto after = Manifest();
    EXPECT_EQ(after.size(), 5u);
    EXPECT_EQ(after.count("d.txt"), 0u);
    for (const char* kept : {"a.txt", "zelk-launcher"}) {
        // A kept entry still points into v1's package, with the same offset, size and hash.
        EXPECT_EQ(after[kept].version, "v1") << kept;
        EXPECT_EQ(after[kept].offset, before[kept].offset) << kept;
        EXPECT_EQ(after[kept].size, before[kept].size) << kept;
        EXPECT_EQ(after[kept].hash, before[kept].hash) << kept;
    }
    int64_t total = 0;
    // The sizes of the three fresh streams add up to the whole v2 package, so kept files are not
    // copied into it.
    for (const char* fresh : {"b.txt", "c\\x.txt", "e.txt"}) {
        EXPECT_EQ(after[fresh].version, "v2") << fresh;
        total += after[fresh].size;
    }
    // The new package is exactly the three new streams.
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(PackagePath(Out(), "v2"))), total);
    EXPECT_EQ(Install(after["b.txt"]), "b two");
    EXPECT_EQ(Install(after["c\\x.txt"]), "c two");
    EXPECT_EQ(Install(after["e.txt"]), "new");
    // a is installed from v1's package even though the current release is v2.
    EXPECT_EQ(Install(after["a.txt"]), "same");
    // The first release's package is untouched.
    EXPECT_EQ(fs::file_size(PackagePath(Out(), "v1")), static_cast<uintmax_t>(first.packageBytes));
}

TEST_F(ReleasePublisherTest, SameInputGivesIdenticalBytes) {
    // Twelve incompressible files of different sizes, published with 1 worker and then 2 workers
    // into separate folders. Both the package and the manifest must come out byte-identical.
    for (int i = 0; i < 12; ++i) WriteGame("f" + std::to_string(i) + ".bin", qvtest::Incompressible(20000 + i * 977, i));
    WriteLauncher("bin/zelk-launcher", "launcher");
    PublishResult one, two;
    std::string error;
    ASSERT_TRUE(Publish("v1", one, error, 1, root() + "cdn1/")) << error;
    ASSERT_TRUE(Publish("v1", two, error, 2, root() + "cdn2/")) << error;
    EXPECT_EQ(qvtest::ReadAll(root() + "cdn1/v1/qv_game.qvpkg"), qvtest::ReadAll(root() + "cdn2/v1/qv_game.qvpkg"));
    EXPECT_EQ(qvtest::ReadAll(root() + "cdn1/stable/version.txt"), qvtest::ReadAll(root() + "cdn2/stable/version.txt"));
}

// The package is the plain zlib stream of each file, back to back in key
// order, however the workers finish and wherever the streams wait for their
// turn (memory or the spill file).
TEST_F(ReleasePublisherTest, ThePackageIsEachFilesOwnStreamInKeyOrder) {
    std::map<std::string, std::string> game;
    for (int i = 0; i < 40; ++i) {
        // Sizes spread from 3000 to about 93000 bytes; for example i = 1 gives 3000 + 7919 =
        // 10919.
        std::string content = qvtest::Incompressible(3000 + (i * 7919) % 90000, i);
        // Every third file becomes a long run of one letter followed by 500 incompressible bytes,
        // so compressed sizes differ widely and workers finish out of order.
        if (i % 3 == 0) content = std::string(content.size(), static_cast<char>('a' + i % 26)) + content.substr(0, 500);
        game["d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".bin"] = content;
    }
    game["big.pak"] = qvtest::Incompressible(900 * 1024, 99);
    for (const auto& [rel, bytes] : game) WriteGame(rel, bytes);

    // A 16 MiB stream budget, and then 0, which sends every waiting stream through the spill file.
    for (size_t memory : {size_t{16} << 20, size_t{0}}) {
        SCOPED_TRACE(memory);
        const std::string out = root() + "cdn" + std::to_string(memory) + "/";
        PublishOptions o;
        o.gameFolder = Game();
        o.outFolder = out;
        o.channel = "stable";
        o.version = "v1";
        o.workers = 3;
        o.streamMemoryBytes = memory;
        PublishResult r;
        std::string error;
        ASSERT_TRUE(CReleasePublisher(o).Publish(r, error)) << error;

        std::vector<ResoureConfigInfo> entries;
        ASSERT_TRUE(ReadReleaseManifest(out + "stable/version.txt", entries, error)) << error;
        ASSERT_EQ(entries.size(), game.size());
        std::string expected;
        // Compressing each file again with GzipCompressBytes and joining the results in manifest
        // order must rebuild the package byte for byte.
        for (const auto& e : entries) {
            std::string rel = e.key;
            std::replace(rel.begin(), rel.end(), '\\', '/');
            std::string stream;
            ASSERT_TRUE(GzipCompressBytes(game[rel], stream));
            EXPECT_EQ(e.offset, static_cast<int64_t>(expected.size())) << e.key;
            EXPECT_EQ(e.size, static_cast<int64_t>(stream.size())) << e.key;
            EXPECT_EQ(e.hash, Md5Hex(game[rel])) << e.key;
            expected += stream;
        }
        EXPECT_TRUE(qvtest::ReadAll(PackagePath(out, "v1")) == expected);
        // Only the package is left in its folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(out + "v1"), fs::directory_iterator()), 1);
    }
}

// With no changes, publishing v2 writes no v2 folder and leaves the manifest untouched, including
// its modification time.
TEST_F(ReleasePublisherTest, NothingChangedWritesNoPackageAndKeepsTheManifest) {
    WriteGame("a.txt", "a");
    WriteLauncher("zelk-launcher", "l");
    PublishResult first;
    MustPublish("v1", first);
    const std::string manifest = qvtest::ReadAll(ManifestPath());
    const auto stamp = fs::last_write_time(ManifestPath());

    PublishResult again;
    MustPublish("v2", again);
    EXPECT_FALSE(again.packageWritten);
    EXPECT_FALSE(again.manifestChanged);
    EXPECT_EQ(again.newFiles, 0);
    EXPECT_FALSE(fs::exists(Out() + "v2"));
    EXPECT_EQ(qvtest::ReadAll(ManifestPath()), manifest);
    EXPECT_EQ(fs::last_write_time(ManifestPath()), stamp);

    // Only a removal: no package, a shorter manifest.
    WriteGame("b.txt", "b");
    // v2 can be used here because the unchanged publish above created nothing for v2.
    MustPublish("v2", again);
    fs::remove(Game() + "b.txt");
    PublishResult removal;
    // Removing b returns the manifest to exactly v1's text. manifestChanged is true and no package
    // is written.
    MustPublish("v3", removal);
    EXPECT_FALSE(removal.packageWritten);
    EXPECT_TRUE(removal.manifestChanged);
    EXPECT_EQ(removal.droppedFiles, 1);
    EXPECT_EQ(qvtest::ReadAll(ManifestPath()), manifest);
}

// Republishing v1 with different content fails with an error that names v1. The package and
// manifest stay as they were, and the v1 folder holds only its package.
TEST_F(ReleasePublisherTest, ExistingVersionIsNeverOverwrittenWithOtherBytes) {
    WriteGame("a.txt", "a");
    PublishResult r;
    MustPublish("v1", r);
    const std::string package = qvtest::ReadAll(PackagePath(Out(), "v1"));
    const std::string manifest = qvtest::ReadAll(ManifestPath());

    WriteGame("a.txt", "changed");
    std::string error;
    EXPECT_FALSE(Publish("v1", r, error));
    EXPECT_NE(error.find("v1"), std::string::npos) << error;
    EXPECT_EQ(qvtest::ReadAll(PackagePath(Out(), "v1")), package);
    EXPECT_EQ(qvtest::ReadAll(ManifestPath()), manifest);
    // Nothing of the attempt is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(Out() + "v1"), fs::directory_iterator()), 1);
}

// After the manifest is deleted, a repeat of the same version with the same content finds the
// identical package in place and writes the manifest again, identical to before.
TEST_F(ReleasePublisherTest, IdenticalPackageAlreadyInPlaceCompletesAnInterruptedPublish) {
    WriteGame("a.txt", "a");
    PublishResult r;
    MustPublish("v1", r);
    const std::string manifest = qvtest::ReadAll(ManifestPath());
    // As if the publisher had stopped between the package and the manifest.
    fs::remove(ManifestPath());
    MustPublish("v1", r);
    EXPECT_TRUE(r.packageAlreadyPresent);
    EXPECT_EQ(qvtest::ReadAll(ManifestPath()), manifest);
}

// Once v1's package is gone, both files are put into v2's package, and a.txt now reports version
// v2.
TEST_F(ReleasePublisherTest, KeptEntryWhosePackageIsGoneTravelsAgain) {
    WriteGame("a.txt", "a");
    WriteGame("b.txt", "b");
    PublishResult r;
    MustPublish("v1", r);
    fs::remove(PackagePath(Out(), "v1"));
    MustPublish("v2", r);
    EXPECT_EQ(r.newFiles, 2);
    auto manifest = Manifest();
    EXPECT_EQ(manifest["a.txt"].version, "v2");
    EXPECT_EQ(Install(manifest["b.txt"]), "b");
}

TEST_F(ReleasePublisherTest, RefusesWhatTheLauncherCouldNotInstall) {
    struct Case {
        const char* what;
        std::string gameFile;
        std::string launcherFile;
        std::string channel = "stable";
        std::string version = "v1";
    };
    // Each case must fail with an error and leave no manifest. The launcher-manifest case is in
    // capitals, so the name check ignores case. "Same key twice" puts x.dll in both the game and
    // the launcher folder.
    const Case cases[] = {
        {"'=' in a name", "a=b.txt", ""},
        {"backslash in a name", "a\\b.txt", ""},
        {"control character", "a\tb.txt", ""},
        {"local manifest name", "version.txt", ""},
        {"launcher manifest name", "LAUNCHER_MANIFEST.TXT", ""},
        {"same key twice", "x.dll", "x.dll"},
        {"bad channel", "a.txt", "", "../up"},
        {"bad version", "a.txt", "", "stable", "v=1"},
        {"empty version", "a.txt", "", "stable", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears all three folders so any manifest found could only come from this case.
        fs::remove_all(Game());
        fs::remove_all(Launcher());
        fs::remove_all(Out());
        WriteGame(c.gameFile, "x");
        if (!c.launcherFile.empty()) WriteLauncher(c.launcherFile, "y");
        PublishOptions o;
        o.gameFolder = Game();
        o.launcherFolder = c.launcherFile.empty() ? "" : Launcher();
        o.outFolder = Out();
        o.channel = c.channel;
        o.version = c.version;
        PublishResult r;
        std::string error;
        EXPECT_FALSE(CReleasePublisher(o).Publish(r, error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(ManifestPath()));
    }
}

// ---- Signed releases ----------------------------------------------------------------

class SignedPublishTest : public ReleasePublisherTest {
protected:
    void SetUp() override {
        // Three key pairs: the current signing key, an old one for rotations, and a stranger's.
        ASSERT_TRUE(GenerateSigningKey(m_key, m_public));
        ASSERT_TRUE(GenerateSigningKey(m_oldKey, m_oldPublic));
        ASSERT_TRUE(GenerateSigningKey(m_strangerKey, m_strangerPublic));
        WriteGame("a.txt", "a");
    }

    std::string SignaturePath() const { return ManifestPath() + ".sig"; }

    // previousKeys are the public keys of earlier signing keys that the previous signature may
    // have been made with.
    bool PublishSigned(const std::string& version, PublishResult& result, std::string& error,
                       std::vector<std::string> previousKeys = {}) {
        PublishOptions o;
        o.gameFolder = Game();
        o.outFolder = Out();
        o.channel = "stable";
        o.version = version;
        o.signingKey = m_key;
        o.previousPublicKeys = std::move(previousKeys);
        return CReleasePublisher(o).Publish(result, error);
    }

    // A signature file over the served manifest with these facts.
    std::string SignatureOf(const std::string& secret, const std::string& channel, uint64_t serial) {
        // Fixed expiry, with the hash taken over the manifest currently served, so only the key,
        // channel and serial differ between cases.
        ReleaseSignatureInfo info;
        info.channel = channel;
        info.serial = serial;
        info.expires = 1'900'000'000;
        info.manifestSha256 = Sha256Hex(qvtest::ReadAll(ManifestPath()));
        std::string text;
        EXPECT_TRUE(SignRelease(info, secret, text));
        return text;
    }

    std::string m_key, m_public, m_oldKey, m_oldPublic, m_strangerKey, m_strangerPublic;
};

// The serial goes on from the previous signature only when that signature
// proves itself: made with the signing key (or an old key named for a
// rotation), unchanged, for this channel, and not already at the last serial
// launchers read. Otherwise nothing changes and the error says what to do: a
// planted serial would leave the channel where no launcher or publisher can
// follow it.
TEST_F(SignedPublishTest, TheSerialGoesOnOnlyFromAPreviousSignatureThatProvesItself) {
    PublishResult r;
    std::string error;
    ASSERT_TRUE(PublishSigned("v1", r, error)) << error;
    // A first signed publish with no previous signature starts at serial 1.
    ASSERT_EQ(r.serial, 1u);
    std::string tampered = SignatureOf(m_key, "stable", 7);
    // The serial is rewritten after signing, so the signature no longer matches its text.
    tampered.replace(tampered.find("serial=7"), 8, "serial=9999999999999999999");
    // An accepted serial is the previous one plus one: 7 gives 8, and 9999999999999999998 gives
    // 9999999999999999999. A previous signature already at that last value is refused.
    const struct {
        const char* name;
        std::string previous;
        std::vector<std::string> previousKeys;
        uint64_t serial;   // published; 0: refused
        std::string says;  // part of the error
    } cases[] = {
        {"the signing key's", SignatureOf(m_key, "stable", 7), {}, 8, ""},
        {"an old key's, named", SignatureOf(m_oldKey, "stable", 7), {m_oldPublic}, 8, ""},
        {"one below the last serial", SignatureOf(m_key, "stable", 9999999999999999998u), {}, 9999999999999999999u, ""},
        {"a stranger's planted serial",
         SignatureOf(m_strangerKey, "stable", 9999999999999999999u),
         {},
         0,
         "--previous-key"},
        {"an old key's, not named", SignatureOf(m_oldKey, "stable", 7), {}, 0, "--previous-key " + ToHex(m_oldPublic)},
        {"changed after signing", tampered, {}, 0, "restore"},
        {"another channel's", SignatureOf(m_key, "beta", 7), {}, 0, "\"beta\""},
        {"the last serial launchers read", SignatureOf(m_key, "stable", 9999999999999999999u), {}, 0, "new channel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Plants this case's previous signature before republishing the same v1 content.
        m_dir.Write("cdn/stable/version.txt.sig", c.previous);
        const std::string manifest = qvtest::ReadAll(ManifestPath());
        error.clear();
        const bool published = PublishSigned("v1", r, error, c.previousKeys);
        EXPECT_EQ(published, c.serial != 0) << error;
        if (published) {
            EXPECT_EQ(r.serial, c.serial);
            continue;
        }
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // On refusal the signature and the manifest stay byte-identical to what they were before
        // the attempt.
        EXPECT_EQ(qvtest::ReadAll(SignaturePath()), c.previous);
        EXPECT_EQ(qvtest::ReadAll(ManifestPath()), manifest);
    }
}

// The signature is written before the manifest is replaced: a publish whose
// signature cannot be written leaves the channel as it was (its manifest and
// signature), so keyed launchers keep taking it.
TEST_F(SignedPublishTest, ASignatureThatCannotBeWrittenLeavesTheChannelAsItWas) {
    PublishResult r;
    std::string error;
    ASSERT_TRUE(PublishSigned("v1", r, error)) << error;
    const std::string manifest = qvtest::ReadAll(ManifestPath());
    const std::string signature = qvtest::ReadAll(SignaturePath());
    WriteGame("b.txt", "b");
    // The signature's temporary cannot be made: a folder holds its name.
    m_dir.Write("cdn/stable/version.txt.sig.new/x", "x");
    // A folder named version.txt.sig.new blocks the temporary file. The publish fails with an
    // error naming the signature, reports no channel change and leaves no manifest .new behind.
    EXPECT_FALSE(PublishSigned("v2", r, error));
    EXPECT_NE(error.find("version.txt.sig"), std::string::npos) << error;
    EXPECT_FALSE(r.channelChanged);
    EXPECT_EQ(qvtest::ReadAll(ManifestPath()), manifest);
    EXPECT_EQ(qvtest::ReadAll(SignaturePath()), signature);
    EXPECT_FALSE(fs::exists(ManifestPath() + ".new"));

    fs::remove_all(SignaturePath() + ".new");
    // Once the obstacle is removed, the same publish succeeds and the serial continues to 2.
    ASSERT_TRUE(PublishSigned("v2", r, error)) << error;
    EXPECT_EQ(r.serial, 2u);
}

// The output folder lies inside the game folder. The second publish finds only a.txt, new 0 and
// kept 1, so the published files are not scanned back in as game files.
TEST_F(ReleasePublisherTest, OutputInsideTheGameFolderIsNotPublished) {
    WriteGame("a.txt", "a");
    PublishOptions o;
    o.gameFolder = Game();
    o.outFolder = Game() + "cdn";
    o.channel = "stable";
    o.version = "v1";
    PublishResult r;
    std::string error;
    ASSERT_TRUE(CReleasePublisher(o).Publish(r, error)) << error;
    ASSERT_TRUE(CReleasePublisher(o).Publish(r, error)) << error;
    EXPECT_EQ(r.newFiles, 0);
    EXPECT_EQ(r.keptFiles, 1);
}

}  // namespace
