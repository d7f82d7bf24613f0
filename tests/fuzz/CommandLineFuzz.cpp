// Command-line parameters and URL decoding: any command line is read without
// harm, the first token of a name wins whatever follows it, a value is always
// valid UTF-8, and decoding undoes percent-encoding of any bytes.
#include <cctype>
#include <string>

#include "QVLauncher/flow/CommandLine.h"
#include "QVLauncher/util/StringHelper.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Every byte as %XY except letters and digits; a space as '+'.
std::string UrlEncode(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// Strictly well-formed UTF-8, as the launcher's conversions produce it.
bool IsWellFormedUtf8(const std::string& text) {
    std::string again;
    AnsiToUtf8(text, again);
    return again == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const std::string name = input.Text(32);
    const std::string value = input.Text(256);
    const std::string line = input.Rest();

    // Any line, any name.
    SetCommandLineText(line);
    std::string found = "unchanged";
    if (GetCommandLineParam(name, found))
        FUZZ_CHECK(IsWellFormedUtf8(found));
    else
        FUZZ_CHECK(found == "unchanged");
    IsLauncherRebootRequested();

    // Decoding: never longer than its input, and the inverse of encoding.
    FUZZ_CHECK(UrlDecode(line).size() <= line.size());
    FUZZ_CHECK(UrlDecode(UrlEncode(value)) == value);
    FUZZ_CHECK(UrlDecode(UrlEncode(line)) == line);

    // A token in front is found whatever follows, its value decoded and
    // made valid text.
    // (Names are the launcher's own words: no '=', no white space.)
    bool usableName = !name.empty();
    for (unsigned char c : name) usableName = usableName && c != '=' && c != '\0' && !std::isspace(c);
    if (usableName) {
        SetCommandLineText(name + "=" + UrlEncode(value) + " " + line);
        std::string expected;
        AnsiToUtf8(value, expected);
        std::string got;
        FUZZ_CHECK(GetCommandLineParam(name, got));
        FUZZ_CHECK(got == expected);
    }
    return 0;
}
