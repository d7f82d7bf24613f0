#include "QVLauncher/resources/ReleaseSignature.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <functional>

#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/TestSupport.h"

namespace {

class ReleaseSignatureTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        ASSERT_TRUE(GenerateSigningKey(m_secret, m_public));
        ASSERT_TRUE(GenerateSigningKey(m_otherSecret, m_otherPublic));
    }

    std::string Sign(const std::string& manifest, const std::string& channel, uint64_t serial, int64_t expires,
                     const std::string& secret) {
        ReleaseSignatureInfo info;
        info.channel = channel;
        info.serial = serial;
        info.expires = expires;
        info.manifestSha256 = Sha256Hex(manifest);
        std::string text;
        EXPECT_TRUE(SignRelease(info, secret, text));
        return text;
    }

    const int64_t m_now = 1'800'000'000;
    std::string m_secret, m_public, m_otherSecret, m_otherPublic;
};

TEST_F(ReleaseSignatureTest, AcceptsOnlyAGoodSignatureOfTheseBytesForThisChannel) {
    const std::string manifest = "a.txt=H=1=0=26=0=" + std::string(64, 'b') + "=6\r\n";
    const std::string good = Sign(manifest, "live", 5, m_now + 3600, m_secret);
    std::string tamperedText = good;
    tamperedText.replace(tamperedText.find("serial=5"), 8, "serial=9");
    struct Case {
        const char* what;
        std::string signature;
        std::string manifest;
        std::vector<std::string> keys;
        uint64_t minimumSerial;
        const char* why;  // empty: accepted
    };
    const Case cases[] = {
        {"good", good, manifest, {m_public}, 5, ""},
        {"second key after rotation", Sign(manifest, "live", 6, m_now + 60, m_otherSecret), manifest,
         {m_public, m_otherPublic}, 5, ""},
        {"unknown key", Sign(manifest, "live", 6, m_now + 60, m_otherSecret), manifest, {m_public}, 0,
         "not among the trusted keys"},
        {"manifest changed after signing", good, manifest + "x=y\r\n", {m_public}, 0, "changed after it was signed"},
        {"another channel", Sign(manifest, "beta", 6, m_now + 60, m_secret), manifest, {m_public}, 0,
         "channel \"beta\""},
        // An expiry just passed is a release not signed again in time; one
        // long past, more likely a wrong clock (here or where it was signed).
        {"expired", Sign(manifest, "live", 6, m_now - 1, m_secret), manifest, {m_public}, 0,
         "expired at 2027-01-15T07:59:59Z, by this computer's clock (2027-01-15T08:00:00Z): the release was not "
         "published again in time"},
        {"expired long ago", Sign(manifest, "live", 6, m_now - 40 * 86400, m_secret), manifest, {m_public}, 0,
         "40 days ago: check that this computer's clock is right"},
        {"older than accepted", good, manifest, {m_public}, 6, "older than release 6"},
        {"signed text changed", tamperedText, manifest, {m_public}, 0, "does not match"},
        {"no signature", "", manifest, {m_public}, 0, "unreadable"},
        {"an error page", "<html>404</html>\n", manifest, {m_public}, 0, "unreadable"},
    };
    for (const Case& c : cases) {
        ReleaseSignatureInfo accepted;
        std::string why;
        const bool ok =
            CheckReleaseSignature(c.signature, c.manifest, c.keys, "live", c.minimumSerial, m_now, accepted, why);
        EXPECT_EQ(ok, std::string(c.why).empty()) << c.what << ": " << why;
        if (!ok) {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        }
    }
}

TEST_F(ReleaseSignatureTest, AcceptedSerialsAreKeptPerChannelAndNeverGoDown) {
    const std::string path = root() + "data/" + kAcceptedReleasesFileName;
    auto serialOf = [&](const std::string& channel) {
        uint64_t serial = 99;
        EXPECT_TRUE(ReadAcceptedSerial(path, channel, serial));
        return serial;
    };
    EXPECT_EQ(serialOf("live"), 0u);
    ASSERT_TRUE(RecordAcceptedSerial(path, "live", 4));
    ASSERT_TRUE(RecordAcceptedSerial(path, "beta", 9));
    ASSERT_TRUE(RecordAcceptedSerial(path, "live", 2));
    EXPECT_EQ(serialOf("live"), 4u);
    EXPECT_EQ(serialOf("beta"), 9u);
    EXPECT_EQ(serialOf("gamma"), 0u);
    EXPECT_FALSE(m_dir.Exists(std::string("data/") + kAcceptedReleasesFileName + ".new"));
}

// Only a store that does not exist means "nothing accepted yet". One that
// cannot be read, or whose lines are not "channel=serial", is an error with
// its cause (errno), never serial 0: a replayed older release would pass.
// A serial that cannot be recorded is an error too, and the store stays.
TEST_F(ReleaseSignatureTest, AStoreThatCannotBeReadOrWrittenIsAnErrorNeverNoSerial) {
    const std::string path = root() + "store/" + kAcceptedReleasesFileName;
    const struct {
        const char* name;
        std::function<void()> arrange;
        int error;  // 0: reads, as serial 7 of "live"
    } cases[] = {
        {"good", [&] { m_dir.Write("store/accepted_releases.txt", "beta=3\n\nlive=7\r\n"); }, 0},
        {"a folder in its place", [&] { CreateFolderTree(path + "/"); }, EISDIR},
        {"a file in place of its folder", [&] { m_dir.Write("store", "x"); }, ENOTDIR},
        {"a damaged line", [&] { m_dir.Write("store/accepted_releases.txt", "live=7\nlive=\x01\x02\n"); }, EBADMSG},
        {"a serial past 19 digits", [&] { m_dir.Write("store/accepted_releases.txt", "live=12345678901234567890\n"); },
         EBADMSG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root() + "store");
        c.arrange();
        const std::string before = qvtest::ReadAll(path);
        uint64_t serial = 99;
        errno = 0;
        EXPECT_EQ(ReadAcceptedSerial(path, "live", serial), c.error == 0);
        if (c.error == 0) {
            EXPECT_EQ(serial, 7u);
            continue;
        }
        EXPECT_EQ(errno, c.error);
        errno = 0;
        EXPECT_FALSE(RecordAcceptedSerial(path, "live", 8));
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(qvtest::ReadAll(path), before) << "the store is left as it was";
    }

    // Readable, but the new record cannot be written beside it.
    std::filesystem::remove_all(root() + "store");
    m_dir.Write("store/accepted_releases.txt", "live=7\n");
    CreateFolderTree(path + ".new/");
    errno = 0;
    EXPECT_FALSE(RecordAcceptedSerial(path, "live", 8));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(m_dir.Read("store/accepted_releases.txt"), "live=7\n");
}

TEST_F(ReleaseSignatureTest, ChannelAndKeyListsAreReadAsTheBuildGivesThem) {
    EXPECT_EQ(ChannelOfManifestUrl("http://cdn.example/live/version.txt"), "live");
    EXPECT_EQ(ChannelOfManifestUrl("http://cdn.example/a/beta/version.txt?x=1"), "beta");
    std::vector<std::string> keys;
    std::string why;
    ASSERT_TRUE(ParsePublicKeyList("", keys, why));
    EXPECT_TRUE(keys.empty());
    ASSERT_TRUE(ParsePublicKeyList(ToHex(m_public) + ";" + ToHex(m_otherPublic), keys, why));
    EXPECT_EQ(keys, (std::vector<std::string>{m_public, m_otherPublic}));
    EXPECT_FALSE(ParsePublicKeyList("abcd", keys, why));
}

}  // namespace
