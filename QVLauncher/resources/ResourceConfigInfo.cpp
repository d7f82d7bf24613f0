#include "QVLauncher/resources/ResourceConfigInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/Utility.h"

namespace {

// strtoll already saturates at the 64-bit limits instead of overflowing. The
// field is copied into `scratch` (reused, so no allocation per line) to give
// the C library the terminated text it reads.
int64_t ToInt64(std::string_view field, std::string& scratch) {
    scratch.assign(field);
    return std::strtoll(scratch.c_str(), nullptr, 10);
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

bool ResoureConfigInfo::IsLauncherFile() const {
    return EqualsNoCase(resourceType, "launcher");
}

std::string ContentFieldsProblem(std::string_view sha256, int64_t length, int64_t size, bool required) {
    // Deflate stores at most 258 bytes in two bits: no stream unpacks to
    // more than 1032 times its own size.
    constexpr int64_t kMaxUnpackRatio = 1032;
    if (length == kBadContentLength) return "its length is negative";
    if (size > 0 && size <= INT64_MAX / kMaxUnpackRatio && length > size * kMaxUnpackRatio)
        return "its length " + std::to_string(length) + " is more than a stream of " + std::to_string(size) +
               " bytes can unpack to";
    if (!required) return std::string();
    std::string bytes;
    if (sha256.size() != 64 || !FromHex(std::string(sha256), bytes)) return "it has no SHA-256 of its content";
    if (length < 0) return "it has no length of its content";
    return std::string();
}

// The same grammar as splitting the text into lines at runs of CR/LF and
// each line into fields at runs of '=' (SplitText), read in place: a manifest
// of 100,000 lines costs no copy of the text, its lines or its fields beyond
// the records themselves.
bool ParseManifestText(std::string_view text, ResourceConfigList* records) {
    if (records == nullptr) {
        return false;
    }
    constexpr size_t kKeptFields = 8;
    std::string_view fields[kKeptFields];
    std::string scratch;
    // One record per line break at most: no regrowth of a list of usual
    // size. Past that the list grows as it goes, so a text of nothing but
    // line breaks never makes us ask for gigabytes up front.
    const size_t breaks = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    records->reserve(records->size() + std::min<size_t>(breaks, 1 << 16) + 1);
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        while (p < end && IsLineBreak(*p)) ++p;
        const char* lineEnd = p;
        while (lineEnd < end && !IsLineBreak(*lineEnd)) ++lineEnd;
        size_t count = 0;
        for (const char* f = p; f < lineEnd;) {
            while (f < lineEnd && *f == '=') ++f;
            if (f == lineEnd) break;
            const char* fieldEnd = f;
            while (fieldEnd < lineEnd && *fieldEnd != '=') ++fieldEnd;
            if (count < kKeptFields) fields[count] = std::string_view(f, static_cast<size_t>(fieldEnd - f));
            ++count;
            f = fieldEnd;
        }
        p = lineEnd;
        if (count < 2) {
            continue;
        }
        ResoureConfigInfo& record = records->emplace_back();
        record.key.assign(fields[0]);
        record.hash.assign(fields[1]);
        if (count > 2) {
            record.version.assign(fields[2]);
        }
        if (count > 3) {
            record.offset = ToInt64(fields[3], scratch);
        }
        if (count > 4) {
            record.size = ToInt64(fields[4], scratch);
        }
        if (count > 5) {
            record.resourceType.assign(fields[5]);
        }
        if (count > 6) {
            record.sha256.assign(fields[6]);
        }
        if (count > 7) {
            const int64_t length = ToInt64(fields[7], scratch);
            record.length = length < 0 ? kBadContentLength : length;
        }
    }
    return true;
}

bool ReadManifestFile(const std::string& path, ResourceConfigList* records) {
    if (records == nullptr) {
        return false;
    }
    LogLine("资源配置文件路径:\t" + path);
    std::string text;
    if (!ReadUtf8TextFile(path, text)) {
        return false;
    }
    LogLine(LogLevel::Detail, "资源配置文件内容:\r\n" + text);
    return ParseManifestText(text, records);
}

bool SerializeManifest(const ResourceConfigList& records, std::string& text) {
    if (records.empty()) {
        return false;
    }
    for (const ResoureConfigInfo& record : records) {
        text += record.key;
        text += '=';
        text += record.hash;
        text += "\r\n";
    }
    return true;
}
