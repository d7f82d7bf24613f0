#include "QVLauncher/util/StringHelper.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one scalar value of strict UTF-8 at `pos` and advances past it.
// An ill-formed sequence yields `false` and advances over its maximal
// subpart (at least one byte), the unit a conforming decoder replaces by
// one U+FFFD.
bool DecodeOne(std::string_view s, size_t& pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        ++pos;
        return true;
    }
    int need;
    char32_t value;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
        if (b0 == 0xED) hi = 0x9F;       // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;       // nothing above U+10FFFF
    } else {
        ++pos;
        return false;
    }
    size_t p = pos + 1;
    for (int i = 0; i < need; ++i, ++p) {
        if (p >= s.size()) {
            pos = p;
            return false;
        }
        const auto b = static_cast<unsigned char>(s[p]);
        const unsigned char low = (i == 0) ? lo : 0x80;
        const unsigned char high = (i == 0) ? hi : 0xBF;
        if (b < low || b > high) {
            pos = p;
            return false;
        }
        value = (value << 6) | (b & 0x3F);
    }
    pos = p;
    cp = value;
    return true;
}

// Well-formed UTF-8 of the bytes: ill-formed parts become U+FFFD.
std::string SanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t start = pos;
        // Runs of ASCII (nearly all of a manifest) are copied as they stand.
        while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
        if (pos > start) {
            out.append(s.data() + start, pos - start);
            continue;
        }
        char32_t cp;
        if (DecodeOne(s, pos, cp))
            out.append(s.data() + start, pos - start);
        else
            AppendUtf8(kReplacement, out);
    }
    return out;
}

std::string_view UpToZero(const char* s) { return std::string_view(s, std::strlen(s)); }

std::string_view UpToZero(const std::string& s) {
    const size_t zero = s.find('\0');
    return std::string_view(s.data(), zero == std::string::npos ? s.size() : zero);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// First UTF-16 code unit of a scalar value.
char32_t FirstUtf16Unit(char32_t cp) { return cp < 0x10000 ? cp : 0xD800 + ((cp - 0x10000) >> 10); }

}  // namespace

bool IsUtf8Text(const char* data, int length) {
    if (data == nullptr || length <= 0) return false;
    int pending = 0;
    bool allAscii = true;
    for (int i = 0; i < length; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b >= 0x80) allAscii = false;
        if (pending > 0) {
            if ((b & 0xC0) != 0x80) return false;
            --pending;
        } else if (b >= 0x80) {
            int n;
            if (b >= 0xFC && b <= 0xFD)
                n = 6;
            else if (b >= 0xF8)  // 0xF8..0xFB and 0xFE..0xFF
                n = 5;
            else if (b >= 0xF0)
                n = 4;
            else if (b >= 0xE0)
                n = 3;
            else if (b >= 0xC0)
                n = 2;
            else
                return false;
            pending = n - 1;
        }
    }
    return pending == 0 && !allAscii;
}

// The ANSI code page is UTF-8, so the detour through it keeps every
// character; only ill-formed input changes (to U+FFFD).
bool Utf8ToText(const char* utf8, std::string* text) {
    if (utf8 == nullptr || text == nullptr) return false;
    *text = SanitizeUtf8(UpToZero(utf8));
    return true;
}

bool Utf8ToText(const std::string& utf8, std::string* text) {
    if (text == nullptr) return false;
    *text = SanitizeUtf8(utf8);
    return true;
}

bool IsWellFormedUtf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        // Eight ASCII bytes at a time: a manifest is nearly all ASCII.
        if (bytes.size() - pos >= 8) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + pos, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                pos += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        char32_t cp;
        if (!DecodeOne(bytes, pos, cp)) return false;
    }
    return true;
}

bool TextToUtf8(const std::string& text, std::string& utf8) {
    utf8 = text;
    return true;
}

bool AnsiToUtf8(const std::string& ansi, std::string& utf8) {
    utf8 = SanitizeUtf8(UpToZero(ansi));
    return true;
}

bool TextToUtf8Bytes(const char* text, std::string* utf8) {
    if (text == nullptr || utf8 == nullptr) return false;
    utf8->assign(UpToZero(text));
    return true;
}

bool SplitText(std::string source, std::string delimiters, std::vector<std::string>* out) {
    if (out == nullptr) return false;
    size_t pos = 0;
    while (pos < source.size()) {
        pos = source.find_first_not_of(delimiters, pos);
        if (pos == std::string::npos) break;
        size_t end = source.find_first_of(delimiters, pos);
        if (end == std::string::npos) end = source.size();
        out->push_back(source.substr(pos, end - pos));
        pos = end;
    }
    return true;
}

std::string UrlDecode(const std::string& encoded) {
    std::string out;
    out.reserve(encoded.size());
    const size_t n = encoded.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = encoded[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < n && HexValue(encoded[i + 1]) >= 0 && HexValue(encoded[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(encoded[i + 1]) * 16 + HexValue(encoded[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string IntToText(int value) { return std::to_string(value); }

std::string BytesToHex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::string Base64Encode(const unsigned char* data, size_t length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (data == nullptr) return out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const size_t rest = length - i;
    if (rest > 0) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (rest == 2) v |= uint32_t(data[i + 1]) << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Compares scalar values by their UTF-16 form: a supplementary character
// starts with a surrogate (0xD800..0xDBFF) and so sorts below U+E000..U+FFFF.
// Ill-formed bytes compare as U+FFFD; texts equal in that view are ordered
// by their bytes so that distinct keys never compare equal.
int CompareOrdinalUtf16(std::string_view a, std::string_view b) {
    // Fast path, exact for every input: up to the first differing byte both
    // texts decode alike. When the bytes that differ (or the one that follows
    // the shorter text) are ASCII, a sequence left open before them is
    // ill-formed in both texts alike, so the order is that of those bytes.
    // Manifest keys are mostly ASCII: a map of 100,000 of them is ordered at
    // the cost of a byte comparison.
    const size_t common = std::min(a.size(), b.size());
    size_t same = 0;
    while (same < common && a[same] == b[same]) ++same;
    if (same == a.size() && same == b.size()) return 0;
    const auto at = [](std::string_view s, size_t k) { return static_cast<unsigned char>(s[k]); };
    if (same == a.size()) {
        if (at(b, same) < 0x80) return -1;
    } else if (same == b.size()) {
        if (at(a, same) < 0x80) return 1;
    } else if (at(a, same) < 0x80 && at(b, same) < 0x80) {
        return at(a, same) < at(b, same) ? -1 : 1;
    }
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        char32_t ca, cb;
        if (!DecodeOne(a, i, ca)) ca = kReplacement;
        if (!DecodeOne(b, j, cb)) cb = kReplacement;
        if (ca == cb) continue;
        const char32_t ua = FirstUtf16Unit(ca), ub = FirstUtf16Unit(cb);
        if (ua != ub) return ua < ub ? -1 : 1;
        return ca < cb ? -1 : 1;  // same high surrogate: the low ones follow code point order
    }
    const bool aDone = i >= a.size(), bDone = j >= b.size();
    if (aDone != bDone) return aDone ? -1 : 1;
    const int bytes = a.compare(b);
    return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string BackslashesToSlashes(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

size_t ByteOrderMarkLength(std::string_view text) {
    return text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark ? kUtf8ByteOrderMark.size() : 0;
}
