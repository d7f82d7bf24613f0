/*
 * Tests for the release verifier and for the qvpack command-line tool that publishes, signs and
 * checks releases. The fixture publishes a four-entry release (three game files plus the launcher)
 * into a sandbox cdn folder, on channel "stable" at version "v1", and keeps each manifest entry by
 * key. API tests damage the package bytes or rewrite the manifest with ReadReleaseManifest and
 * FormatReleaseManifest, then compare the set of keys the verifier reports. Command-line tests run
 * the built tool as a child process and check its exit code and the text it writes to an output
 * file.
 */
#include "tools/qvpack/ReleaseVerifier.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "tools/qvpack/ReleaseManifest.h"
#include "tools/qvpack/ReleasePublisher.h"

namespace fs = std::filesystem;

namespace {

class ReleaseVerifierTest : public qvtest::Sandbox {
protected:
    // b.bin is incompressible and c.txt is one repeated byte, so the package holds streams of very
    // different sizes. Every test starts from this published, unsigned v1 release.
    void SetUp() override {
        m_dir.Write("game/a.txt", "alpha");
        m_dir.Write("game/b.bin", qvtest::Incompressible(50000, 99));
        m_dir.Write("game/c.txt", std::string(10000, 'c'));
        m_dir.Write("launcher/zelk-launcher", "launcher");
        PublishOptions o;
        o.gameFolder = root() + "game";
        o.launcherFolder = root() + "launcher";
        o.outFolder = root() + "cdn";
        o.channel = "stable";
        o.version = "v1";
        PublishResult r;
        std::string error;
        ASSERT_TRUE(CReleasePublisher(o).Publish(r, error)) << error;
        std::vector<ResoureConfigInfo> entries;
        ASSERT_TRUE(ReadReleaseManifest(Manifest(), entries, error));
        // Entries are keyed by file name without their folder, for example "a.txt" and
        // "zelk-launcher".
        for (const auto& e : entries) m_entries[e.key] = e;
    }

    // The manifest lives under the channel folder and the package under the version folder, so
    // damaging one leaves the other intact.
    std::string Manifest() const { return root() + "cdn/stable/version.txt"; }
    std::string Package() const { return root() + "cdn/v1/qv_game.qvpkg"; }

    // Verify must still return true when entries are damaged, because damage is reported in
    // result.problems rather than as an error. Collecting keys into a set merges repeated reports
    // for the same key, and every problem must carry a reason.
    std::set<std::string> BadKeys() {
        VerifyResult result;
        std::string error;
        EXPECT_TRUE(CReleaseVerifier(Manifest()).Verify(result, error)) << error;
        std::set<std::string> keys;
        for (const auto& p : result.problems) {
            keys.insert(p.key);
            EXPECT_FALSE(p.reason.empty());
        }
        return keys;
    }

    // The manifest is round-tripped: parse, change the entries in memory, write the formatted text
    // back. A failing ASSERT here only leaves this helper, so the calling test goes on.
    void EditManifest(const std::function<void(std::vector<ResoureConfigInfo>&)>& edit) {
        std::vector<ResoureConfigInfo> entries;
        std::string error;
        ASSERT_TRUE(ReadReleaseManifest(Manifest(), entries, error));
        edit(entries);
        ASSERT_TRUE(WriteFileBytes(Manifest(), FormatReleaseManifest(entries)));
    }

    // Each entry's offset and size locate its stream inside the package, which lets cases aim
    // damage at one file.
    std::map<std::string, ResoureConfigInfo> m_entries;
};

TEST_F(ReleaseVerifierTest, PublishedReleasePasses) {
    VerifyResult result;
    std::string error;
    ASSERT_TRUE(CReleaseVerifier(Manifest(), 2).Verify(result, error)) << error;
    EXPECT_EQ(result.entries, 4);
    // entries counts every manifest line, the launcher included, so a clean release gives 4 and no
    // problems.
    EXPECT_TRUE(result.problems.empty());
}

TEST_F(ReleaseVerifierTest, NamesEachDamagedEntry) {
    const ResoureConfigInfo b = m_entries["b.bin"];
    const ResoureConfigInfo a = m_entries["a.txt"];
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::set<std::string> bad;
    };
    // In manifest order es[0] is a.txt and es[1] is b.bin. Truncating halfway through b.bin marks
    // b.bin and every entry after it, while a.txt, which lies before it, stays good. A missing
    // package marks all four entries.
    const Case cases[] = {
        {"byte flipped inside a stream",
         [&] {
             std::string p = qvtest::ReadAll(Package());
             // Flipping one byte in the middle of b.bin's range changes only that stream, so only
             // b.bin is reported.
             p[static_cast<size_t>(b.offset + b.size / 2)] ^= 0x5A;
             WriteFileBytes(Package(), p);
         },
         {"b.bin"}},
        {"package truncated inside a stream",
         [&] { fs::resize_file(Package(), static_cast<uintmax_t>(b.offset + b.size / 2)); },
         {"b.bin", "c.txt", "zelk-launcher"}},
        {"package missing", [&] { fs::remove(Package()); }, {"a.txt", "b.bin", "c.txt", "zelk-launcher"}},
        {"wrong hash listed",
         [&] { EditManifest([](auto& es) { es[0].hash = "00000000000000000000000000000000"; }); },
         {"a.txt"}},
        {"range reaching into the next stream",
         [&] { EditManifest([](auto& es) { es[0].size += 1; }); },
         {"a.txt"}},
        {"range cut short",
         [&] { EditManifest([](auto& es) { es[1].size -= 9; }); },
         {"b.bin"}},
        {"key leaving the folder",
         [&] {
             // The added entry reuses a.txt's valid range, so the only thing wrong with it is its
             // key. It is reported under that key as written.
             EditManifest([&](auto& es) {
                 ResoureConfigInfo evil = a;
                 evil.key = "..\\x.txt";
                 es.push_back(evil);
             });
         },
         {"..\\x.txt"}},
        {"key listed twice",
         [&] {
             // An exact copy of a.txt's line is reported as a.txt. The set in BadKeys makes one
             // report and two reports look the same.
             EditManifest([&](auto& es) {
                 ResoureConfigInfo twin = a;
                 es.push_back(twin);
             });
         },
         {"a.txt"}},
        // A length that would lift the bound on unpacking makes a launcher
        // refuse the whole manifest.
        {"negative length", [&] { EditManifest([](auto& es) { es[0].length = -5; }); }, {"a.txt"}},
        {"length no stream of its size gives",
         [&] { EditManifest([](auto& es) { es[0].length = int64_t{es[0].size} * 1033; }); },
         {"a.txt"}},
    };
    // Good copies are taken once and restored before every case, so each damage starts from the
    // published release.
    const std::string goodPackage = qvtest::ReadAll(Package());
    const std::string goodManifest = qvtest::ReadAll(Manifest());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(Package(), goodPackage));
        ASSERT_TRUE(WriteFileBytes(Manifest(), goodManifest));
        c.damage();
        EXPECT_EQ(BadKeys(), c.bad);
    }
}

// A launcher built with keys refuses a manifest with a line that does not
// carry its content's SHA-256 and length; a check with keys says so, one
// without keys (older launchers take such lines) does not.
TEST_F(ReleaseVerifierTest, WithKeysALineWithoutItsContentFieldsIsBad) {
    // es[1] is b.bin in manifest order.
    EditManifest([](auto& es) { es[1].sha256.clear(); });  // b.bin: six fields
    std::string secret, publicKey;
    // A fresh key only switches the verifier into keyed checking. The problem count alone tells
    // the two modes apart: 0 without keys and exactly 1 with them.
    ASSERT_TRUE(GenerateSigningKey(secret, publicKey));
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "with keys" : "without keys");
        CReleaseVerifier verifier(Manifest());
        if (keyed) verifier.SetPublicKeys({publicKey});
        VerifyResult result;
        std::string error;
        ASSERT_TRUE(verifier.Verify(result, error)) << error;
        ASSERT_EQ(result.problems.size(), keyed ? 1u : 0u);
        if (keyed) {
            EXPECT_EQ(result.problems[0].key, "b.bin");
            EXPECT_NE(result.problems[0].reason.find("no SHA-256"), std::string::npos) << result.problems[0].reason;
        }
    }
}

TEST_F(ReleaseVerifierTest, UnreadableManifestIsAnError) {
    VerifyResult result;
    std::string error;
    // A manifest that cannot be read is a hard failure, with Verify returning false and setting
    // the error, unlike damaged content.
    EXPECT_FALSE(CReleaseVerifier(root() + "cdn/none/version.txt").Verify(result, error));
    EXPECT_FALSE(error.empty());
}

// The command-line tool: exit codes and what it prints.
TEST_F(ReleaseVerifierTest, CommandLineExitCodes) {
    const std::string out = root() + "out.txt";
    // Each run rewrites the output file, and the exit code comes back: 0 success, 1 problems found
    // or a failed publish, 2 bad usage.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), QVPACK_PATH);
        return qvtest::RunProgram(args, out).exitCode;
    };
    EXPECT_EQ(run({"verify", Manifest()}), 0);
    EXPECT_NE(qvtest::ReadAll(out).find("4 entries, 0 bad"), std::string::npos) << qvtest::ReadAll(out);

    std::string p = qvtest::ReadAll(Package());
    const ResoureConfigInfo& c = m_entries["c.txt"];
    // Flipping the low bit of the byte three from the end of c.txt's stream damages only c.txt.
    p[static_cast<size_t>(c.offset + c.size - 3)] ^= 1;  // inside the length check of the trailer
    ASSERT_TRUE(WriteFileBytes(Package(), p));
    EXPECT_EQ(run({"verify", Manifest()}), 1);
    EXPECT_NE(qvtest::ReadAll(out).find("BAD c.txt"), std::string::npos) << qvtest::ReadAll(out);

    m_dir.Write("game/d.txt", "new");
    EXPECT_EQ(run({"publish", "--game", root() + "game", "--launcher", root() + "launcher", "--out", root() + "cdn",
                   "--channel", "stable", "--version", "v2"}),
              0);
    // Only the new file d.txt goes into the v2 package, so the tool reports "1 files".
    EXPECT_NE(qvtest::ReadAll(out).find("1 files"), std::string::npos) << qvtest::ReadAll(out);
    m_dir.Write("game/d.txt", "newer");
    // Publishing v2 again with different bytes for d.txt is refused. The tool says the previous
    // release is unchanged.
    EXPECT_EQ(run({"publish", "--game", root() + "game", "--out", root() + "cdn", "--channel", "stable", "--version",
                   "v2"}),
              1);  // v2 exists with other bytes
    EXPECT_NE(qvtest::ReadAll(out).find("previous release is unchanged"), std::string::npos);
    // Leaving out --out is a usage error, and so is an unknown command.
    EXPECT_EQ(run({"publish", "--game", root() + "game"}), 2);
    EXPECT_EQ(run({"frobnicate"}), 2);
}

// Keys, signed publishing and the signature check of verify, through the tool.
TEST_F(ReleaseVerifierTest, CommandLineSignsAndChecksReleases) {
    const std::string out = root() + "out.txt";
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), QVPACK_PATH);
        return qvtest::RunProgram(args, out).exitCode;
    };
    auto output = [&] { return qvtest::ReadAll(out); };
    auto publish = [&](const std::string& version, std::vector<std::string> more) {
        std::vector<std::string> args = {"publish", "--game", root() + "game", "--out", root() + "cdn", "--channel",
                                         "stable", "--version", version};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    };
    // keygen writes the secret to the given file and prints the 64-character public key, plus
    // trailing newlines that are stripped here.
    ASSERT_EQ(run({"keygen", "--out", root() + "release.key"}), 0);
    std::string publicKey = output();
    while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();
    ASSERT_EQ(publicKey.size(), 64u) << publicKey;
    // The key file must be readable and writable by its owner only.
    EXPECT_EQ(fs::status(root() + "release.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run({"keygen", "--out", root() + "release.key"}), 1) << "an existing key is never replaced";
    ASSERT_EQ(run({"keygen", "--out", root() + "other.key"}), 0);
    std::string otherKey = output().substr(0, 64);

    // Unsigned so far: a check with a key finds no signature.
    EXPECT_EQ(run({"verify", Manifest(), "--public-key", publicKey}), 1);
    EXPECT_NE(output().find("BAD signature"), std::string::npos) << output();

    // The release serial starts at 1 with the first signed publish and rises by one with each
    // signed publish after it.
    ASSERT_EQ(publish("v1", {"--sign", root() + "release.key", "--expires-days", "7"}), 0) << output();
    EXPECT_NE(output().find("release 1,"), std::string::npos) << output();
    m_dir.Write("game/d.txt", "new");
    ASSERT_EQ(publish("v2", {"--sign", root() + "release.key"}), 0) << output();
    EXPECT_NE(output().find("release 2,"), std::string::npos) << output();
    // Nothing new, signed again: the serial still grows (the expiry moves on).
    ASSERT_EQ(publish("v3", {"--sign", root() + "release.key"}), 0) << output();
    EXPECT_NE(output().find("release 3,"), std::string::npos) << output();

    EXPECT_EQ(run({"verify", Manifest(), "--public-key", publicKey}), 0) << output();
    EXPECT_NE(output().find("GOOD signature: channel stable, release 3"), std::string::npos) << output();
    // --public-key takes a semicolon-separated list. The check passes if the signing key is any
    // one of them.
    EXPECT_EQ(run({"verify", Manifest(), "--public-key", otherKey + ";" + publicKey}), 0) << output();
    EXPECT_EQ(run({"verify", Manifest(), "--public-key", otherKey}), 1);
    EXPECT_NE(output().find("not among the trusted keys"), std::string::npos) << output();

    const std::string manifest = m_dir.Read("cdn/stable/version.txt");
    // One appended line in the exact manifest line format is enough to break the signature. The
    // original text is written back afterwards for the rotation steps.
    m_dir.Write("cdn/stable/version.txt", manifest + "e.txt=H=v1=0=1\r\n");
    EXPECT_EQ(run({"verify", Manifest(), "--public-key", publicKey}), 1);
    EXPECT_NE(output().find("changed after it was signed"), std::string::npos) << output();
    m_dir.Write("cdn/stable/version.txt", manifest);

    // A rotation: the new key goes on from the old key's serial only when told the old public key.
    EXPECT_EQ(publish("v3", {"--sign", root() + "other.key"}), 1);
    EXPECT_NE(output().find("--previous-key " + publicKey), std::string::npos) << output();
    EXPECT_EQ(publish("v3", {"--sign", root() + "other.key", "--previous-key", "abc"}), 2);
    ASSERT_EQ(publish("v3", {"--sign", root() + "other.key", "--previous-key", publicKey}), 0) << output();
    EXPECT_NE(output().find("release 4,"), std::string::npos) << output();
    EXPECT_EQ(run({"verify", Manifest(), "--public-key", otherKey}), 0) << output();

    // Bad option combinations and a malformed key give 2. A missing key file is a runtime failure
    // and gives 1.
    EXPECT_EQ(publish("v4", {"--expires-days", "7"}), 2) << "--expires-days needs --sign";
    EXPECT_EQ(publish("v4", {"--sign", root() + "release.key", "--expires-days", "0"}), 2);
    EXPECT_EQ(publish("v4", {"--sign", root() + "missing.key"}), 1);
    EXPECT_EQ(run({"verify", Manifest(), "--public-key", "abc"}), 2);
    // A signature file that does not read stops signing: the serials would start again.
    m_dir.Write("cdn/stable/version.txt.sig", "garbage\n");
    m_dir.Write("game/e.txt", "another");
    EXPECT_EQ(publish("v4", {"--sign", root() + "other.key"}), 1);
    EXPECT_EQ(m_dir.Read("cdn/stable/version.txt"), manifest) << "nothing changes on a failed publish";
}

// The signature cannot be put in place once the manifest was replaced (its
// name is a mount point here, so the rename fails): the previous manifest is
// put back, so what the tool says is true and keyed launchers keep the
// channel. Runs in a private mount namespace.
TEST_F(ReleaseVerifierTest, CommandLineKeepsTheChannelWhenTheSignatureCannotBePutInPlace) {
    const std::string out = root() + "out.txt";
    const std::string signature = Manifest() + ".sig";
    // unshare makes a private mount namespace; as a non-root user -U adds a user namespace so
    // mounting is allowed. The shell bind-mounts the signature file ($0) onto itself, which makes
    // renaming over it fail, then execs the qvpack command appended by publish.
    const std::vector<std::string> wrapper = {
        "/usr/bin/unshare", geteuid() == 0 ? "-m" : "-Urm", "--propagation", "private", "/bin/sh", "-c",
        "mount --bind \"$0\" \"$0\" && exec \"$@\"", signature};
    auto publish = [&](const std::vector<std::string>& before, const std::string& version) {
        std::vector<std::string> args = before;
        for (const std::string& a : {std::string(QVPACK_PATH), std::string("publish"), std::string("--game"),
                                     root() + "game", std::string("--out"), root() + "cdn", std::string("--channel"),
                                     std::string("stable"), std::string("--version"), version, std::string("--sign"),
                                     root() + "release.key"})
            args.push_back(a);
        return qvtest::RunProgram(args, out).exitCode;
    };
    ASSERT_EQ(qvtest::RunProgram({QVPACK_PATH, "keygen", "--out", root() + "release.key"}, out).exitCode, 0);
    // This first signed publish is release 1, because the fixture's v1 release is unsigned.
    ASSERT_EQ(publish({}, "v2"), 0) << qvtest::ReadAll(out);
    {
        std::vector<std::string> probe = wrapper;
        probe.push_back("/bin/true");
        // If the host cannot bind-mount in a private namespace, the failure path cannot be
        // produced, so the test is skipped.
        if (qvtest::RunProgram(probe, out).exitCode != 0)
            GTEST_SKIP() << "cannot bind-mount in a private mount namespace: " << qvtest::ReadAll(out);
    }
    const std::string manifest = qvtest::ReadAll(Manifest());
    const std::string signed2 = qvtest::ReadAll(signature);
    m_dir.Write("game/d.txt", "new");
    EXPECT_EQ(publish(wrapper, "v3"), 1);
    EXPECT_NE(qvtest::ReadAll(out).find("The previous release is unchanged."), std::string::npos)
        << qvtest::ReadAll(out);
    // Both files must be byte-for-byte what release 1 left, so keyed launchers still see a
    // matching manifest and signature.
    EXPECT_EQ(qvtest::ReadAll(Manifest()), manifest);
    EXPECT_EQ(qvtest::ReadAll(signature), signed2);
    ASSERT_EQ(publish({}, "v3"), 0) << qvtest::ReadAll(out);
    // The failed publish used up no serial: the retried v3 becomes release 2, not 3.
    EXPECT_NE(qvtest::ReadAll(out).find("release 2,"), std::string::npos) << qvtest::ReadAll(out);
}

}  // namespace
