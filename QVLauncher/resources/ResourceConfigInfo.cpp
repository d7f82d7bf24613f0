#include "QVLauncher/resources/ResourceConfigInfo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/Utility.h"

namespace {

// strtoll already saturates at the 64-bit limits instead of overflowing.
int64_t ToInt64(const std::string& field) {
    return std::strtoll(field.c_str(), nullptr, 10);
}

// atoi with the overflow made defined: values beyond 32 bits saturate, as
// the C runtime the manifests were first written for does.
int32_t ToInt32(const std::string& field) {
    const long long value = std::strtoll(field.c_str(), nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

bool ResoureConfigInfo::IsLauncherFile() const {
    return EqualsNoCase(resourceType, "launcher");
}

bool ParseManifestText(const std::string& text, ResourceConfigList* records) {
    if (records == nullptr) {
        return false;
    }
    std::vector<std::string> lines;
    SplitText(text, "\r\n", &lines);
    std::vector<std::string> fields;
    for (const std::string& line : lines) {
        fields.clear();
        SplitText(line, "=", &fields);
        if (fields.size() < 2) {
            continue;
        }
        ResoureConfigInfo record;
        record.key = fields[0];
        record.hash = fields[1];
        if (fields.size() > 2) {
            record.version = fields[2];
        }
        if (fields.size() > 3) {
            record.offset = ToInt64(fields[3]);
        }
        if (fields.size() > 4) {
            record.size = ToInt32(fields[4]);
        }
        if (fields.size() > 5) {
            record.resourceType = fields[5];
        }
        if (fields.size() > 6) {
            record.sha256 = fields[6];
        }
        if (fields.size() > 7) {
            record.length = std::max<int64_t>(ToInt64(fields[7]), -1);
        }
        records->push_back(std::move(record));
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
    LogLine("资源配置文件内容:\r\n" + text);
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
