// Text conversion and small formatting helpers.
//
// All text in the launcher is UTF-8 held in std::string, and the host's ANSI
// code page is UTF-8, so "wide text" and "ANSI text" are both std::string here.
// The conversions still exist as named steps because they define what happens
// to malformed input: invalid UTF-8 is replaced by U+FFFD, never rejected.
//
// Every function is stateless and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

// True when the bytes are well-formed by the launcher's lenient UTF-8 rule and
// at least one byte is 0x80 or above (pure ASCII answers false).
bool IsUtf8Text(const char* data, int length);

// UTF-8 bytes up to the first zero byte -> text; invalid sequences become
// U+FFFD. False when either argument is null.
bool Utf8ToText(const char* utf8, std::string* text);
// The same for received bytes, taken whole: a zero byte is kept, so text that
// came over the network or from a file is never cut short silently (a
// manifest cut at a zero byte would make every later file look removed).
bool Utf8ToText(const std::string& utf8, std::string* text);
// True when Utf8ToText would give the bytes back unchanged (strict UTF-8; a
// zero byte counts as text): a reader can then use them in place.
bool IsWellFormedUtf8(std::string_view bytes);

// Text -> its exact UTF-8 bytes (the whole string, embedded zeros included).
bool TextToUtf8(const std::string& text, std::string& utf8);

// ANSI-code-page bytes up to the first zero byte -> UTF-8 bytes.
bool AnsiToUtf8(const std::string& ansi, std::string& utf8);

// Zero-terminated text -> UTF-8 bytes. False when either argument is null.
bool TextToUtf8Bytes(const char* text, std::string* utf8);

// Splits at any character of `delimiters` (a set); runs of delimiters count as
// one separator and no token is ever empty. Tokens are appended to `out`.
// `delimiters` holds single-byte characters. False when `out` is null.
bool SplitText(std::string source, std::string delimiters, std::vector<std::string>* out);

// "+" -> space, "%XY" -> byte; a malformed escape is copied literally.
std::string UrlDecode(const std::string& encoded);

std::string IntToText(int value);

// Two upper-case hexadecimal digits per byte.
std::string BytesToHex(const std::string& bytes);

// RFC 4648 Base64, standard alphabet, padded, no line breaks.
std::string Base64Encode(const unsigned char* data, size_t length);

// Ordinal comparison of the UTF-16 code units of two UTF-8 texts: the order
// every keyed map of manifests and download queues uses.
int CompareOrdinalUtf16(std::string_view a, std::string_view b);

struct OrdinalUtf16Less {
    bool operator()(const std::string& a, const std::string& b) const {
        return CompareOrdinalUtf16(a, b) < 0;
    }
};

// Case-insensitive equality for ASCII letters (names on the command line,
// "launcher" types, process paths).
bool EqualsNoCase(std::string_view a, std::string_view b);

// The UTF-8 byte-order mark. Readers of text skip one at the start of a file
// or a body; nothing the launcher writes begins with one, except a text that
// itself begins with U+FEFF (WriteUtf8TextFile), which would otherwise lose it.
inline constexpr std::string_view kUtf8ByteOrderMark{"\xEF\xBB\xBF", 3};
// The bytes a byte-order mark takes at the start of `text`: 3, or 0 when it
// does not begin with one.
size_t ByteOrderMarkLength(std::string_view text);

// Every backslash replaced by a slash.
std::string BackslashesToSlashes(std::string text);
