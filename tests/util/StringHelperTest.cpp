#include "QVLauncher/util/StringHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

TEST(StringHelperTest, IsUtf8TextFollowsTheLenientRule) {
    struct Case {
        std::string bytes;
        bool expected;
    };
    const Case cases[] = {
        {"abc", false},                  // pure ASCII
        {"", false},
        {"\xE4\xB8\xAD\xE6\x96\x87", true},  // 中文
        {"\xE4", false},                 // unfinished
        {"\xE4\x41", false},             // 0x41 is no continuation byte
        {"\x80", false},                 // cannot lead
        {"a\xC3\xA9", true},
        {"\xC0\x80", true},              // overlong forms pass
        {"\xED\xA0\x80", true},          // a surrogate passes
        {"\xFE\x80\x80\x80\x80", true},  // 0xFE leads five bytes
        {"\xFC\x80\x80\x80\x80", false}, // 0xFC leads six
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUtf8Text(c.bytes.data(), static_cast<int>(c.bytes.size())), c.expected) << c.bytes;
    EXPECT_FALSE(IsUtf8Text(nullptr, 3));
}

TEST(StringHelperTest, ConversionsStopAtZeroAndReplaceIllFormedInput) {
    std::string text = "unchanged";
    EXPECT_FALSE(Utf8ToText(nullptr, &text));
    EXPECT_FALSE(Utf8ToText("x", nullptr));
    EXPECT_EQ(text, "unchanged");

    ASSERT_TRUE(Utf8ToText("\xE4\xB8\xAD" "a\0tail", &text));
    EXPECT_EQ(text, "\xE4\xB8\xAD" "a");
    ASSERT_TRUE(Utf8ToText("a\xFF" "b\xE4\xB8", &text));
    EXPECT_EQ(text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");  // each bad part becomes U+FFFD
    ASSERT_TRUE(Utf8ToText("\xED\xA0\x80", &text));  // encoded surrogate
    EXPECT_EQ(text.find("\xED"), std::string::npos);

    std::string utf8;
    const std::string withZero("a\0b", 3);
    EXPECT_TRUE(TextToUtf8(withZero, utf8));
    EXPECT_EQ(utf8, withZero);

    EXPECT_TRUE(AnsiToUtf8(std::string("\xE6\xBD\xAE\0x", 5), utf8));
    EXPECT_EQ(utf8, "\xE6\xBD\xAE");

    EXPECT_FALSE(TextToUtf8Bytes(nullptr, &utf8));
    EXPECT_FALSE(TextToUtf8Bytes("a", nullptr));
    EXPECT_TRUE(TextToUtf8Bytes("{\"a\":1}", &utf8));
    EXPECT_EQ(utf8, "{\"a\":1}");
}

// Readers use well-formed bytes in place instead of converting them: the
// check must agree with the conversion on every kind of sequence.
TEST(StringHelperTest, WellFormedUtf8IsExactlyWhatConversionKeeps) {
    const std::string cases[] = {
        "",
        "plain ascii=1\r\n",
        std::string("zero\0inside", 11),
        "\xE8\xB5\x84\xE6\xBA\x90_1.bin",  // CJK
        "\xF0\x9F\x98\x80",                  // four bytes
        "\xEF\xBB\xBFmark",
        "a\xFF",                              // never a UTF-8 byte
        "\xC0\xAF",                          // overlong
        "\xE0\x80\xAF",                      // overlong, three bytes
        "\xED\xA0\x80",                      // encoded surrogate
        "\xF4\x90\x80\x80",                  // above U+10FFFF
        "\xFC\x84\x80\x80\x80\x80",          // six-byte form
        "cut \xE4\xB8",                       // sequence cut at the end
        "\xE4x\xB8\xAD",                      // continuation missing
    };
    for (const std::string& bytes : cases) {
        std::string text;
        ASSERT_TRUE(Utf8ToText(bytes, &text));
        EXPECT_EQ(IsWellFormedUtf8(bytes), text == bytes) << testing::PrintToString(bytes);
    }
}

TEST(StringHelperTest, SplitTextTreatsDelimitersAsASet) {
    struct Case {
        std::string source, delimiters;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {",,a,,b,", ",", {"a", "b"}},
        {"a b\r\nc", " \r\n", {"a", "b", "c"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"one", ",", {"one"}},
        {"k=v\xE4\xB8\xAD;x", ";", {"k=v\xE4\xB8\xAD", "x"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out{"kept"};
        ASSERT_TRUE(SplitText(c.source, c.delimiters, &out));
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.tokens.begin(), c.tokens.end());
        EXPECT_EQ(out, expected) << c.source;
    }
    EXPECT_FALSE(SplitText("a", ",", nullptr));
}

TEST(StringHelperTest, UrlDecode) {
    const std::pair<std::string, std::string> cases[] = {
        {"a+b%2Fc", "a b/c"},
        {"%e4%b8%ad", "\xE4\xB8\xAD"},
        {"%41%4a%4A", "AJJ"},
        {"100%", "100%"},   // broken escapes at the end are copied
        {"%4", "%4"},
        {"%zz", "%zz"},
        {"%G0", "%G0"},
        {"%%41", "%A"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(UrlDecode(in), out) << in;
    // No read past the end: the escape is the very last byte of a sized buffer.
    const std::string cut = std::string("ab%4F", 4);
    EXPECT_EQ(UrlDecode(cut), "ab%4");
}

TEST(StringHelperTest, NumbersHexAndBase64) {
    EXPECT_EQ(IntToText(0), "0");
    EXPECT_EQ(IntToText(-42), "-42");
    EXPECT_EQ(IntToText(2147483647), "2147483647");
    EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");

    EXPECT_EQ(BytesToHex(std::string("\x00\x0F\xA0", 3)), "000FA0");
    EXPECT_EQ(BytesToHex(""), "");

    const std::pair<std::string, std::string> base64[] = {
        {"", ""},       {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
        {"\xFF", "/w=="}, {"\xFB\xFF", "+/8="},
    };
    for (const auto& [in, out] : base64)
        EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(in.data()), in.size()), out) << in;
    const std::string long_(100, 'x');
    const std::string encoded = Base64Encode(reinterpret_cast<const unsigned char*>(long_.data()), long_.size());
    EXPECT_EQ(encoded.size(), 136u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

// Keys that share a prefix and differ after it: where byte order and UTF-16
// order disagree, and where a sequence left open by the prefix is completed
// on one side only.
TEST(StringHelperTest, OrdinalUtf16OrderAfterACommonPrefix) {
    struct Case {
        std::string a, b;
        int order;
    };
    const Case cases[] = {
        {"data\\a.bin", "data\\b.bin", -1},
        {"data\\a", "data\\a.bin", -1},
        {"data\\\xF0\x9F\x98\x80", "data\\\xEE\x80\x80", -1},  // D83D below E000
        {"k\xE3\x81\x82", "k\xE3\x81" "A", -1},                     // U+3042 below U+FFFD, then 'A'
        {"k\xE3\x81", "k\xE3\x81\x82", 1},                          // U+FFFD above U+3042
        {"k\xE3\x81", "k\xE3\x81" "A", -1},                          // both U+FFFD, then the end
        {"k\xE3\x81" "B", "k\xE3\x81" "A", 1},
        {"k\xE3\x81" "A", "k\xE3\x81" "A", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareOrdinalUtf16(c.a, c.b), c.order) << c.a << " / " << c.b;
        EXPECT_EQ(CompareOrdinalUtf16(c.b, c.a), -c.order) << c.b << " / " << c.a;
    }
}

TEST(StringHelperTest, OrdinalUtf16OrderPutsSupplementaryBelowPrivateUse) {
    // Sorted in UTF-16 code-unit order.
    const std::vector<std::string> sorted = {
        "",
        "A",
        "AB",
        "B",
        "a",
        "\xC3\xA9",          // U+00E9
        "\xE4\xB8\xAD",      // U+4E2D
        "\xF0\x9F\x98\x80",  // U+1F600 = D83D DE00
        "\xF0\x9F\x98\x81",  // U+1F601
        "\xEE\x80\x80",      // U+E000
        "\xEF\xBC\xA1",      // U+FF21
    };
    for (size_t i = 0; i < sorted.size(); ++i)
        for (size_t j = 0; j < sorted.size(); ++j) {
            const int c = CompareOrdinalUtf16(sorted[i], sorted[j]);
            EXPECT_EQ(c < 0, i < j) << i << " " << j;
            EXPECT_EQ(c == 0, i == j) << i << " " << j;
        }
    // Distinct ill-formed keys stay distinct.
    EXPECT_NE(CompareOrdinalUtf16("\xFF", "\xFE"), 0);
    EXPECT_EQ(CompareOrdinalUtf16("\xFF", "\xFE"), -CompareOrdinalUtf16("\xFE", "\xFF"));

    std::vector<std::string> shuffled(sorted.rbegin(), sorted.rend());
    std::sort(shuffled.begin(), shuffled.end(), OrdinalUtf16Less());
    EXPECT_EQ(shuffled, sorted);
}

TEST(StringHelperTest, CaseAndSeparators) {
    EXPECT_TRUE(EqualsNoCase("LAUNCHER_reboot", "launcher_REBOOT"));
    EXPECT_FALSE(EqualsNoCase("abc", "abcd"));
    EXPECT_FALSE(EqualsNoCase("\xC3\xA9", "\xC3\x89"));  // only ASCII letters fold
    EXPECT_EQ(BackslashesToSlashes("a\\b\\c/d"), "a/b/c/d");
}

}  // namespace
