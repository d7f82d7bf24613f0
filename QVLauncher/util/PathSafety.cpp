#include "QVLauncher/util/PathSafety.h"

#include <algorithm>

#include "QVLauncher/util/StringHelper.h"

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

bool IsSafeRelativePath(std::string_view key) {
    if (key.empty() || IsSeparator(key.front())) {
        return false;
    }
    // Text readers skip a leading byte-order mark, so a key that starts with
    // one would be written to a local manifest and come back as another key.
    if (ByteOrderMarkLength(key) != 0) {
        return false;
    }
    // A drive prefix means nothing here, but the same key names a drive on
    // the machines the manifests are also made for.
    if (key.size() >= 2 && IsAsciiLetter(key[0]) && key[1] == ':') {
        return false;
    }
    size_t componentStart = 0;
    for (size_t i = 0; i <= key.size(); ++i) {
        if (i < key.size()) {
            const unsigned char c = static_cast<unsigned char>(key[i]);
            if (c < 0x20 || c == 0x7F) {
                return false;
            }
            if (!IsSeparator(key[i])) {
                continue;
            }
        }
        const size_t length = i - componentStart;
        if (length == 0) {
            return false;
        }
        if (key[componentStart] == '.' && (length == 1 || (length == 2 && key[componentStart + 1] == '.'))) {
            return false;
        }
        componentStart = i + 1;
    }
    return true;
}

int CompareAsSameFile(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = a[i] == '\\' ? '/' : a[i];
        const char y = b[i] == '\\' ? '/' : b[i];
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
