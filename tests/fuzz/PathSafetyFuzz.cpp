// The path-safety check: a key it accepts, joined to a root folder (as the
// launcher joins keys: concatenation, backslashes as separators) and resolved,
// names something strictly inside the root, and never holds a NUL or another
// control character that a C interface would cut or a terminal would obey.
#include <filesystem>
#include <string>

#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/Utility.h"
#include "tests/fuzz/FuzzSupport.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string key(reinterpret_cast<const char*>(data), size);
    if (!IsSafeRelativePath(key)) return 0;

    for (unsigned char c : key) FUZZ_CHECK(c >= 0x20 && c != 0x7F);

    static const std::string kRoot = "/sandbox/game/";
    const fs::path joined = fs::path(NativePath(kRoot + key)).lexically_normal();
    const fs::path relative = joined.lexically_relative(kRoot);
    FUZZ_CHECK(!relative.empty());
    FUZZ_CHECK(!relative.is_absolute());
    const std::string first = relative.begin()->string();
    FUZZ_CHECK(first != ".." && first != ".");
    // Lexical resolution agrees with the file system's: no component of the
    // key climbs, so a symbolic link-free root cannot be left.
    for (const fs::path& part : fs::path(NativePath(key))) FUZZ_CHECK(part != ".." && part != ".");

    // Resolved against a real root folder (no links in it).
    static const std::string realRoot = [] {
        const std::string root = FuzzTempFolder() + "root/";
        CreateFolderTree(root);
        return fs::canonical(root).string() + "/";
    }();
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(NativePath(realRoot + key), ec);
    if (!ec) {
        const std::string text = resolved.string();
        FUZZ_CHECK(text.size() > realRoot.size() && text.compare(0, realRoot.size(), realRoot) == 0);
    }
    return 0;
}
