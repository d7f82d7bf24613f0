#include "QVLauncher/util/Md5.h"

#include <gtest/gtest.h>

namespace {

// The test suite of RFC 1321, appendix A.5.
TEST(Md5Test, Rfc1321Suite) {
    const std::pair<std::string, std::string> suite[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& [input, digest] : suite) EXPECT_EQ(Md5Hex(input), digest) << input;
}

TEST(Md5Test, PiecewiseUpdatesMatchOneUpdateAcrossBlockBoundaries) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
    const std::string whole = Md5Hex(data);
    for (size_t piece : {1u, 55u, 56u, 63u, 64u, 65u, 200u}) {
        MD5_CTX context;
        MD5Init(&context);
        for (size_t pos = 0; pos < data.size(); pos += piece) {
            const size_t n = std::min(piece, data.size() - pos);
            MD5Update(&context, reinterpret_cast<const unsigned char*>(data.data() + pos), n);
        }
        unsigned char digest[16];
        MD5Final(digest, &context);
        static const char kHex[] = "0123456789ABCDEF";
        std::string hex;
        for (unsigned char b : digest) {
            hex.push_back(kHex[b >> 4]);
            hex.push_back(kHex[b & 15]);
        }
        EXPECT_EQ(hex, whole) << piece;
        // The context is wiped.
        const auto* raw = reinterpret_cast<const unsigned char*>(&context);
        EXPECT_TRUE(std::all_of(raw, raw + sizeof context, [](unsigned char b) { return b == 0; }));
    }
}

}  // namespace
