// The text helpers and the progress texts, for any bytes and any numbers:
// conversions give well-formed UTF-8 and leave good text alone, splitting
// loses nothing but separators, Base64 and hex decode back, the key order is
// a strict total order equal to UTF-16 code unit order, and the size,
// duration and speed texts are produced for every value.
#include <climits>
#include <string>
#include <vector>

#include "QVLauncher/flow/ProgressText.h"
#include "QVLauncher/util/StringHelper.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Strict UTF-8 -> UTF-16 code units; false for ill-formed input.
bool ToUtf16(const std::string& text, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        int need = 0;
        char32_t cp = 0, min = 0;
        // The lead byte fixes how many continuation bytes follow and the smallest code point that
        // length may carry. A byte of the form 10xxxxxx or 11111xxx cannot start a character and
        // is refused.
        if (b0 < 0x80) { cp = b0; }
        else if ((b0 & 0xE0) == 0xC0) { need = 1; cp = b0 & 0x1F; min = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { need = 2; cp = b0 & 0x0F; min = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { need = 3; cp = b0 & 0x07; min = 0x10000; }
        else return false;
        // Requires i + need < size so that text[i + need] stays in range; for "\xE2\x82" at i = 0,
        // 0 + 2 >= 2 refuses the cut sequence.
        if (need > 0 && i + need >= text.size()) return false;
        for (int k = 1; k <= need; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Refuses overlong forms (for "\xC0\x80", cp = 0 is below min 0x80), code points past
        // U+10FFFF and surrogate values encoded directly.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // Code points from U+10000 become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += need + 1;
    }
    return true;
}

// Folds any compare result into -1, 0 or 1, the range CompareOrdinalUtf16 must return.
int Sign(int value) { return (value > 0) - (value < 0); }

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict decoder used to check Base64Encode: the length must be a multiple of four, and '=' may
// fill only the last two places of the final group with nothing after it. For example "QQ==" gives
// v = (16 << 18) | (16 << 12), whose top byte is 65 ('A'), and two pads keep just that byte.
std::string Base64Decode(const std::string& text) {
    FUZZ_CHECK(text.size() % 4 == 0);
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                FUZZ_CHECK(i + 4 == text.size() && k >= 2);
                ++padding;
                // Padding still shifts, so the kept bytes sit at the same bit positions as in a
                // full group.
                v <<= 6;
                continue;
            }
            FUZZ_CHECK(padding == 0);
            const int value = Base64Value(c);
            FUZZ_CHECK(value >= 0);
            v = (v << 6) | static_cast<uint32_t>(value);
        }
        out += static_cast<char>(v >> 16);
        if (padding < 2) out += static_cast<char>((v >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(v & 0xFF);
    }
    return out;
}

// Only digits and uppercase letters are accepted, so the check below also requires BytesToHex to
// write uppercase.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void CheckConversions(const std::string& bytes) {
    // Utf8ToText is given a C string and so sees only the bytes before the first NUL; upToZero is
    // that same prefix.
    const std::string upToZero = bytes.substr(0, bytes.find('\0'));
    std::string text;
    FUZZ_CHECK(Utf8ToText(bytes.c_str(), &text));
    std::u16string units;
    // Whatever the input, the converted text must be well-formed UTF-8.
    FUZZ_CHECK(ToUtf16(text, units));
    std::u16string original;
    // A prefix that is already well-formed must come out unchanged.
    if (ToUtf16(upToZero, original)) FUZZ_CHECK(text == upToZero);
    std::string again;
    // AnsiToUtf8 must leave converted text alone, and on the raw bytes it must give the same
    // result as Utf8ToText, including the cut at the first NUL.
    FUZZ_CHECK(AnsiToUtf8(text, again) && again == text);
    FUZZ_CHECK(AnsiToUtf8(bytes, again) && again == text);

    const bool lenient = IsUtf8Text(bytes.data(), static_cast<int>(bytes.size()));
    bool anyHigh = false;
    for (unsigned char c : bytes) anyHigh = anyHigh || c >= 0x80;
    // Pure ASCII input, the empty string included, must not be reported as UTF-8 text.
    if (!anyHigh) FUZZ_CHECK(!lenient);
    // Well-formed text with some non-ASCII character is always recognised.
    if (anyHigh && ToUtf16(bytes, original)) FUZZ_CHECK(lenient);
}

void CheckSplit(const std::string& delimiters, const std::string& source) {
    // A sentinel token is placed first, so SplitText must append after existing tokens rather than
    // replace them.
    std::vector<std::string> tokens{"kept"};
    FUZZ_CHECK(SplitText(source, delimiters, &tokens));
    FUZZ_CHECK(tokens.front() == "kept");
    std::string joined, expected;
    for (size_t i = 1; i < tokens.size(); ++i) {
        // No token may be empty or contain a delimiter. Joined, the tokens must equal the source
        // with every delimiter byte removed; for example, "a,,b" split on "," gives "a" and "b".
        FUZZ_CHECK(!tokens[i].empty());
        FUZZ_CHECK(tokens[i].find_first_of(delimiters) == std::string::npos);
        joined += tokens[i];
    }
    for (char c : source)
        if (delimiters.find(c) == std::string::npos) expected += c;
    FUZZ_CHECK(joined == expected);
}

void CheckEncodings(const std::string& bytes) {
    const std::string base64 =
        Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Padded Base64 length: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, and empty input gives 0.
    FUZZ_CHECK(base64.size() == (bytes.size() + 2) / 3 * 4);
    FUZZ_CHECK(Base64Decode(base64) == bytes);

    const std::string hex = BytesToHex(bytes);
    FUZZ_CHECK(hex.size() == 2 * bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
        FUZZ_CHECK(high >= 0 && low >= 0);
        FUZZ_CHECK(static_cast<unsigned char>(bytes[i]) == high * 16 + low);
    }
}

void CheckOrder(const std::string& a, const std::string& b, const std::string& c) {
    const int ab = CompareOrdinalUtf16(a, b);
    // Checks the sign range, antisymmetry, that only identical bytes compare equal, and
    // transitivity of strict less and strict greater.
    FUZZ_CHECK(ab == -1 || ab == 0 || ab == 1);
    FUZZ_CHECK(ab == -CompareOrdinalUtf16(b, a));
    FUZZ_CHECK((ab == 0) == (a == b));
    const int bc = CompareOrdinalUtf16(b, c);
    if (ab < 0 && bc < 0) FUZZ_CHECK(CompareOrdinalUtf16(a, c) < 0);
    if (ab > 0 && bc > 0) FUZZ_CHECK(CompareOrdinalUtf16(a, c) > 0);
    std::u16string ua, ub;
    // When both strings are well-formed, the order must match comparing their UTF-16 code units.
    if (ToUtf16(a, ua) && ToUtf16(b, ub)) FUZZ_CHECK(ab == Sign(ua.compare(ub)));
    FUZZ_CHECK(EqualsNoCase(a, b) == EqualsNoCase(b, a));
}

void CheckProgressTexts(FuzzInput& input) {
    const int64_t signedBytes = input.Integer<int64_t>();
    const uint64_t bytes = input.Integer<uint64_t>();
    const int seconds = input.Integer<int32_t>();
    // Both the signed and unsigned overloads must give a non-empty text ending in one of the unit
    // suffixes.
    for (const std::string& size : {FormatSize(signedBytes), FormatSize(bytes)}) {
        FUZZ_CHECK(!size.empty());
        const bool unit = size.ends_with("KB") || size.ends_with("MB") || size.ends_with("G");
        FUZZ_CHECK(unit);
    }
    const std::string duration = FormatDuration(seconds);
    FUZZ_CHECK(duration.ends_with("秒") || duration.ends_with("小时"));
    FUZZ_CHECK(!FormatSizeText(signedBytes, static_cast<int64_t>(bytes)).empty());

    StatusTemplateList templates;
    InitStatusTemplates(templates);
    StatusTemplate* tpl = SelectStatusTemplate(templates, nullptr, 0, 0.5f);
    FUZZ_CHECK(tpl != nullptr);
    // last, index and samples start from fuzzed or empty values, and SpeedTick updates them in
    // place. After every tick, index must be in range and samples exactly kSpeedSampleCount long.
    int64_t last = input.Integer<int64_t>();
    std::vector<int64_t> samples;
    int index = input.Integer<int32_t>();
    // At most eight ticks, stopping once the input runs out.
    for (int tick = 0; tick < 8 && input.Remaining() > 0; ++tick) {
        const int64_t downloaded = input.Integer<int64_t>();
        const int64_t total = input.Integer<int64_t>();
        const std::string status = SpeedTick(*tpl, "1 KB/1 KB", downloaded, total, last, samples, index);
        FUZZ_CHECK(!status.empty());
        FUZZ_CHECK(index >= 0 && index < kSpeedSampleCount);
        FUZZ_CHECK(samples.size() == static_cast<size_t>(kSpeedSampleCount));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const std::string delimiters = input.Text(4);
    const std::string a = input.Text(64);
    const std::string b = input.Text(64);
    const std::string c = input.Text(64);
    // A second reader over the same bytes, so the numbers reuse the bytes the texts were drawn
    // from.
    FuzzInput numbers(data, size);
    const std::string rest = input.Rest();

    CheckConversions(rest);
    CheckSplit(delimiters, rest);
    CheckEncodings(rest);
    CheckOrder(a, b, c);
    // Makes a a prefix of the first argument, covering a key that starts with another key.
    CheckOrder(a + rest, a, rest);
    CheckProgressTexts(numbers);
    const std::string filled = FillTemplate(rest, {a, b});
    // Filling in two values may grow the text by no more than their combined lengths.
    FUZZ_CHECK(filled.size() <= rest.size() + a.size() + b.size());
    return 0;
}
