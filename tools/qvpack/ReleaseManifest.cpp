/*
 * Reads, writes and names the parts of a release manifest. Reading drops a byte-order mark and
 * converts UTF-8 text before the launcher's parser sees it; writing sorts a copy of the entries
 * and emits one CR LF line per entry.
 */
#include "tools/qvpack/ReleaseManifest.h"

#include <algorithm>
#include <filesystem>

#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"
#include "QVLauncher/util/SystemNames.h"

namespace fs = std::filesystem;

bool IsLauncherEntry(const ResoureConfigInfo& entry) { return entry.IsLauncherFile(); }

bool ReadReleaseManifest(const std::string& path, std::vector<ResoureConfigInfo>& entries,
                         std::string& error) {
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) {
        error = "cannot read the manifest " + path;
        return false;
    }
    bytes.erase(0, ByteOrderMarkLength(bytes));
    // The bytes are parsed unconverted unless they pass the UTF-8 check, so non-UTF-8 text reaches
    // the parser as it is.
    std::string text = bytes;
    if (IsUtf8Text(bytes.data(), static_cast<int>(bytes.size()))) Utf8ToText(bytes, &text);
    entries.clear();
    if (!ParseManifestText(text, &entries)) {
        error = "cannot parse the manifest " + path;
        return false;
    }
    return true;
}

std::string FormatReleaseManifest(std::vector<ResoureConfigInfo> entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const ResoureConfigInfo& a, const ResoureConfigInfo& b) {
        int c = CompareOrdinalUtf16(a.key, b.key);
        if (c != 0) return c < 0;
        // On equal keys a game entry sorts before a launcher entry; the stable sort keeps input
        // order among entries equal in both.
        return !IsLauncherEntry(a) && IsLauncherEntry(b);
    });
    std::string text;
    for (const auto& e : entries) {
        text += e.key + "=" + e.hash + "=" + e.version + "=" + std::to_string(e.offset) + "=" +
                std::to_string(e.size);
        if (!e.sha256.empty()) {
            // Game files get the type "0" so the content fields keep their
            // places; launchers that know six fields stop before them.
            text += IsLauncherEntry(e) ? "=launcher" : "=0";
            text += "=" + e.sha256 + "=" + std::to_string(e.length);
        } else if (IsLauncherEntry(e)) {
            text += "=launcher";
        }
        text += "\r\n";
    }
    return text;
}

std::string ReleaseBaseFolder(const std::string& manifestPath) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(NativePath(manifestPath)), ec);
    // When the absolute path cannot be formed, the native path is cut as given, unnormalized.
    std::string text = ec ? NativePath(manifestPath) : absolute.lexically_normal().string();
    // Two cuts at the last "/", e.g. "/srv/cdn/stable/version.txt" loses "/version.txt" then
    // "/stable", giving "/srv/cdn/"; a cut with no "/" left changes nothing.
    for (int cut = 0; cut < 2; ++cut) {
        size_t slash = text.rfind('/');
        if (slash != std::string::npos) text.erase(slash);
    }
    return text + "/";
}

std::string PackagePath(const std::string& baseFolder, const std::string& version) {
    return PackageFileName(baseFolder, version);
}

bool IsValidReleaseName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}
