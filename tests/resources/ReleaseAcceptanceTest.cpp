#include "QVLauncher/resources/ReleaseAcceptance.h"

#include <gtest/gtest.h>

#include <ctime>

#include "QVLauncher/util/Signing.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr char kManifestUrl[] = "http://cdn.example/live/version.txt";
const std::string kSha256(64, 'b');
// As received: a byte-order mark first, which the signature covers and the
// parsed manifest does not keep.
const std::string kManifest =
    "\xEF\xBB\xBF"
    "a.txt=H=1=0=26=0=" + kSha256 + "=6\r\n";

class ReleaseAcceptanceTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        std::string publicKey;
        ASSERT_TRUE(GenerateSigningKey(m_secret, publicKey));
        m_trust.publicKeys = {publicKey};
        m_trust.acceptedReleasesPath = root() + "accepted.txt";
        m_signature = Sign(kManifest);
    }

    std::string Sign(const std::string& manifest) {
        ReleaseSignatureInfo info;
        info.channel = "live";
        info.serial = 3;
        info.expires = static_cast<int64_t>(std::time(nullptr)) + 3600;
        info.manifestSha256 = Sha256Hex(manifest);
        std::string text;
        EXPECT_TRUE(SignRelease(info, m_secret, text));
        return text;
    }

    ReleaseTrust m_trust;
    std::string m_secret;
    std::string m_signature;
};

// The manifest and its signature file come from two workers in either order:
// the pair is complete with the second of them (with the manifest alone when
// releases are not checked), and only then judged.
TEST_F(ReleaseAcceptanceTest, IsCompleteWithWhatItNeedsInEitherOrder) {
    const struct {
        bool checked;
        bool signatureFirst;
    } cases[] = {{false, false}, {true, false}, {true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "checked " << c.checked << ", signature first " << c.signatureFirst);
        ReleaseAcceptance acceptance(c.checked ? m_trust : ReleaseTrust(), kManifestUrl);
        if (c.signatureFirst) {
            EXPECT_FALSE(acceptance.TakePart(true, 200, m_signature));
        }
        bool complete = acceptance.TakePart(false, 200, kManifest);
        if (c.checked && !c.signatureFirst) {
            EXPECT_FALSE(complete);
            complete = acceptance.TakePart(true, 200, m_signature);
        }
        EXPECT_TRUE(complete);
        ManifestIndex manifest;
        EXPECT_EQ(acceptance.Judge(manifest), CDNDownloadSucceeded);
        ASSERT_EQ(manifest.Count(), 1u);
        EXPECT_EQ(manifest.Key(0), "a.txt");
    }
}

TEST_F(ReleaseAcceptanceTest, WhatIsNotAGoodManifestYieldsNoRecords) {
    const struct {
        const char* name;
        bool checked;
        int manifestResult;
        std::string body;
        int signatureResult;
        CDNDownloadState expected;
    } cases[] = {
        {"not found", false, 404, "", 0, CDNDownloadStatusFailed},
        {"empty body", false, 200, "", 0, CDNDownloadParseFailed},
        {"a control character", false, 200, "a.txt=H\x01=1=0=26\r\n", 0, CDNDownloadParseFailed},
        {"no signature file", true, 200, kManifest, 404, CDNDownloadParseFailed},
        {"other bytes than signed", true, 200, kManifest + "b.txt=H=1=26=5\r\n", 200, CDNDownloadParseFailed},
        // A length bounds the unpacking: none that lifts the bound is taken.
        {"a negative length", false, 200, "a.txt=H=1=0=26=0=" + kSha256 + "=-5\r\n", 0, CDNDownloadParseFailed},
        {"a length no stream of its size unpacks to", false, 200, "a.txt=H=1=0=26=0=" + kSha256 + "=26833\r\n", 0,
         CDNDownloadParseFailed},
        // Signed, every line carries its content's SHA-256 and length.
        {"signed, a line without SHA-256 and length", true, 200, "a.txt=H=1=0=26\r\n", 200, CDNDownloadParseFailed},
        {"signed, a line without length", true, 200, "a.txt=H=1=0=26=0=" + kSha256 + "\r\n", 200,
         CDNDownloadParseFailed},
        {"signed, a SHA-256 that is not one", true, 200, "a.txt=H=1=0=26=0=" + std::string(64, 'x') + "=6\r\n", 200,
         CDNDownloadParseFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseAcceptance acceptance(c.checked ? m_trust : ReleaseTrust(), kManifestUrl);
        acceptance.TakePart(false, c.manifestResult, c.body);
        // Signed as served, except where the case is about the signature.
        const std::string signature = c.body.find("b.txt") == std::string::npos ? Sign(c.body) : m_signature;
        if (c.checked) acceptance.TakePart(true, c.signatureResult, c.signatureResult == 200 ? signature : "");
        ManifestIndex manifest;
        EXPECT_EQ(acceptance.Judge(manifest), c.expected);
        EXPECT_EQ(manifest.Count(), 0u);
    }

    // Without keys, lines of publishers before the content fields, and the
    // longest length a stream of its size can give, are usable.
    for (const std::string& body : {std::string("a.txt=H=1=0=26\r\n"), "a.txt=H=1=0=26=0=" + kSha256 + "=26832\r\n"}) {
        ReleaseAcceptance acceptance(ReleaseTrust(), kManifestUrl);
        acceptance.TakePart(false, 200, body);
        ManifestIndex manifest;
        EXPECT_EQ(acceptance.Judge(manifest), CDNDownloadSucceeded) << body;
    }
}

}  // namespace
