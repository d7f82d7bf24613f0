// "launcher.tmp" as the updater meets it: any bytes are read and applied into
// a launcher folder inside a sandbox. Nothing is ever written outside that
// folder; a refused package touches nothing; an applied one puts exactly the
// entries' data in place and leaves no temporary file.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "QVLauncher/resources/LauncherPackage.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tools/updater/LauncherUpdater.h"

namespace fs = std::filesystem;

namespace {

constexpr char kSentinelText[] = "outside the launcher folder";

struct Sandbox {
    std::string top = FuzzTempFolder() + "sandbox/";
    std::string root = top + "launcher/root/";
    std::string sentinel = top + "launcher/sentinel.txt";

    Sandbox() {
        CreateFolderTree(root);
        FUZZ_CHECK(WriteFileBytes(sentinel, kSentinelText));
    }
};

// Every path below the sandbox, relative to it.
std::vector<std::string> ListTree(const std::string& top) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        paths.push_back(entry.path().lexically_relative(top).generic_string());
    return paths;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Sandbox sandbox;
    EmptyFolder(sandbox.root);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string packagePath = sandbox.root + kLauncherPackageFileName;
    FUZZ_CHECK(WriteFileBytes(packagePath, bytes));

    // The index covers the file exactly, with every entry inside it.
    LauncherPackage package(packagePath);
    std::vector<LauncherPackage::Entry> entries;
    const bool indexed = package.ReadIndex(entries);
    if (indexed) {
        FUZZ_CHECK(size >= 1 && data[0] == LauncherPackage::kFlagComplete);
        uint64_t position = 1;
        for (const LauncherPackage::Entry& entry : entries) {
            FUZZ_CHECK(entry.dataOffset == position + 8 + entry.name.size());
            position = entry.dataOffset + entry.dataSize;
            FUZZ_CHECK(position <= size);
            std::string entryData;
            FUZZ_CHECK(package.ReadEntryData(entry, entryData));
            FUZZ_CHECK(entryData == bytes.substr(entry.dataOffset, entry.dataSize));
        }
        FUZZ_CHECK(position == size);
    } else {
        FUZZ_CHECK(entries.empty());
    }

    UpdaterOptions options;
    options.launcherFolder = sandbox.root;
    CLauncherUpdater updater(options);
    std::string message;
    const PackageOutcome outcome = updater.ApplyPackage(message);
    FUZZ_CHECK(!message.empty());
    FUZZ_CHECK(outcome != PackageOutcome::NoPackage);
    FUZZ_CHECK((outcome == PackageOutcome::Refused) == !indexed);
    FUZZ_CHECK(!FileExists(packagePath));

    const std::string rootPrefix = "launcher/root";
    std::string sentinelText;
    FUZZ_CHECK(ReadFileBytes(sandbox.sentinel, sentinelText) && sentinelText == kSentinelText);
    // Files in the launcher folder are entries' files (no side file stays),
    // folders lie on the way to them.
    std::set<std::string> files, folders;
    for (const LauncherPackage::Entry& entry : entries) {
        const std::string name = rootPrefix + "/" + NativePath(entry.name);
        files.insert(name);
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            folders.insert(name.substr(0, slash));
    }
    for (const std::string& path : ListTree(sandbox.top)) {
        const bool inRoot = path.compare(0, rootPrefix.size() + 1, rootPrefix + "/") == 0;
        FUZZ_CHECK(inRoot || path == "launcher" || path == "launcher/root" || path == "launcher/sentinel.txt");
        if (inRoot) FUZZ_CHECK(fs::is_directory(sandbox.top + path) ? folders.count(path) == 1 : files.count(path) == 1);
        struct stat info {};
        FUZZ_CHECK(::lstat((sandbox.top + path).c_str(), &info) == 0 && !S_ISLNK(info.st_mode));
    }
    if (outcome == PackageOutcome::Refused) FUZZ_CHECK(fs::is_empty(sandbox.root));

    if (outcome == PackageOutcome::Applied) {
        // Later entries of the same file replace earlier ones; the manifest
        // goes last. (An entry named like the package is gone with it.)
        std::map<std::string, std::string> expected;
        for (int manifestPass = 0; manifestPass < 2; ++manifestPass) {
            for (const LauncherPackage::Entry& entry : entries) {
                if ((entry.name == kLauncherManifestFileName) != (manifestPass == 1)) continue;
                expected[NativePath(entry.name)] = bytes.substr(entry.dataOffset, entry.dataSize);
            }
        }
        expected.erase(kLauncherPackageFileName);
        for (const auto& [name, content] : expected) {
            std::string onDisk;
            FUZZ_CHECK(ReadFileBytes(sandbox.root + name, onDisk));
            FUZZ_CHECK(onDisk == content);
        }
    }
    return 0;
}
