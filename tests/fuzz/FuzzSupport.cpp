/*
 * Gives fuzz targets one temporary folder. It is made with mkdtemp under TMPDIR or /tmp on the
 * first call to FuzzTempFolder, and removed recursively when the static is destroyed. EmptyFolder
 * removes a folder's entries but keeps the folder itself.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TempFolder {
    std::string path;

    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qv-fuzz-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = std::string(buffer.data()) + "/";
    }

    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

const std::string& FuzzTempFolder() {
    static TempFolder folder;
    return folder.path;
}

void EmptyFolder(const std::string& folder) {
    std::error_code ec;
    // Errors are ignored: iteration stops at the first error, and one failed removal does not stop
    // the rest.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
    }
}
