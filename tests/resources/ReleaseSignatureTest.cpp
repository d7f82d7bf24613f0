#include "QVLauncher/resources/ReleaseSignature.h"

#include <gtest/gtest.h>

#include <ctime>

#include "QVLauncher/util/Signing.h"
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
        {"expired", Sign(manifest, "live", 6, m_now - 1, m_secret), manifest, {m_public}, 0, "expired"},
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
    EXPECT_EQ(ReadAcceptedSerial(path, "live"), 0u);
    ASSERT_TRUE(RecordAcceptedSerial(path, "live", 4));
    ASSERT_TRUE(RecordAcceptedSerial(path, "beta", 9));
    ASSERT_TRUE(RecordAcceptedSerial(path, "live", 2));
    EXPECT_EQ(ReadAcceptedSerial(path, "live"), 4u);
    EXPECT_EQ(ReadAcceptedSerial(path, "beta"), 9u);
    EXPECT_FALSE(m_dir.Exists(std::string("data/") + kAcceptedReleasesFileName + ".new"));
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
