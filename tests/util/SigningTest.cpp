/*
 * Checks the signing helpers: SHA-256 digests of strings, of byte-by-byte updates and of files;
 * strict hex conversion; and key pairs whose signatures verify only for the signed message under
 * the matching public key.
 */
#include "QVLauncher/util/Signing.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

TEST(SigningTest, Sha256MatchesKnownDigestsWhateverTheChunks) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    Sha256 chunked;
    // Feeding one byte per Update must give the same digest as hashing all at once. The 56-byte
    // text also needs a second padded block, since 56 + 1 + 8 exceeds 64.
    for (char c : text) chunked.Update(&c, 1);
    EXPECT_EQ(chunked.FinishHex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");

    qvtest::TempDir dir;
    const std::string path = dir.Write("f.bin", std::string(600 * 1024, 'x') + "tail");
    std::string hex;
    int64_t length = 0;
    ASSERT_TRUE(Sha256OfFile(path, hex, length));
    EXPECT_EQ(hex, Sha256Hex(std::string(600 * 1024, 'x') + "tail"));
    // The file holds 600 * 1024 + 4 = 614404 bytes, and the reported length must include the
    // four-byte tail.
    EXPECT_EQ(length, 600 * 1024 + 4);
    EXPECT_FALSE(Sha256OfFile(dir.path() + "missing", hex, length));
}

TEST(SigningTest, HexRoundTripsAndRefusesWhatIsNotHex) {
    std::string bytes;
    // Upper-case digits are read, while ToHex writes lower case.
    ASSERT_TRUE(FromHex("00ff7A", bytes));
    EXPECT_EQ(bytes, std::string("\x00\xff\x7a", 3));
    EXPECT_EQ(ToHex(bytes), "00ff7a");
    // Refused inputs: an odd digit count, a non-hex letter, an embedded space, and letters outside
    // the hex range.
    for (const char* bad : {"0", "0g", "00 1", "zz"}) EXPECT_FALSE(FromHex(bad, bytes)) << bad;
}

TEST(SigningTest, OnlyTheSignersKeyVerifiesTheExactMessage) {
    std::string secret, pub, otherSecret, otherPub, derived, signature;
    ASSERT_TRUE(GenerateSigningKey(secret, pub));
    ASSERT_TRUE(GenerateSigningKey(otherSecret, otherPub));
    ASSERT_EQ(secret.size(), kSecretKeyBytes);
    ASSERT_EQ(pub.size(), kPublicKeyBytes);
    ASSERT_TRUE(PublicKeyOf(secret, derived));
    EXPECT_EQ(derived, pub);

    ASSERT_TRUE(SignMessage("release 7", secret, signature));
    EXPECT_TRUE(VerifySignature("release 7", signature, pub));
    EXPECT_FALSE(VerifySignature("release 8", signature, pub));
    EXPECT_FALSE(VerifySignature("release 7", signature, otherPub));
    std::string flipped = signature;
    flipped[5] = static_cast<char>(flipped[5] ^ 1);
    EXPECT_FALSE(VerifySignature("release 7", flipped, pub));
    // A signature one byte short is refused, and below, so is signing with a secret key one byte
    // short.
    EXPECT_FALSE(VerifySignature("release 7", signature.substr(1), pub));
    EXPECT_FALSE(SignMessage("x", secret.substr(1), signature));
}

}  // namespace
