// The manifest text format: any bytes parse, and what was parsed survives
// saving and reading back with the same key -> hash map, both as text and
// through the file the launcher keeps ("version.txt").
#include <string>

#include "QVLauncher/resources/ResourceConfigInfo.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

ResourceConfigMap ToMap(const ResourceConfigList& records) {
    ResourceConfigMap map;
    for (const ResoureConfigInfo& record : records) map.emplace(record.key, record);
    return map;
}

void CheckSameHashes(const ResourceConfigList& before, const ResourceConfigList& after) {
    const ResourceConfigMap a = ToMap(before);
    const ResourceConfigMap b = ToMap(after);
    FUZZ_CHECK(a.size() == b.size());
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        FUZZ_CHECK(i->first == j->first);
        FUZZ_CHECK(i->second.hash == j->second.hash);
    }
}

bool HasNone(const std::string& text, const char* bytes) {
    return text.find_first_of(bytes) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // As text.
    ResourceConfigList records;
    FUZZ_CHECK(ParseManifestText(bytes, &records));
    for (const ResoureConfigInfo& record : records) {
        FUZZ_CHECK(!record.key.empty() && !record.hash.empty());
        FUZZ_CHECK(HasNone(record.key, "=\r\n") && HasNone(record.hash, "=\r\n"));
        FUZZ_CHECK(HasNone(record.version, "=\r\n") && HasNone(record.resourceType, "=\r\n"));
    }
    std::string saved;
    FUZZ_CHECK(SerializeManifest(records, saved) == !records.empty());
    ResourceConfigList back;
    FUZZ_CHECK(ParseManifestText(saved, &back));
    FUZZ_CHECK(back.size() == records.size());
    CheckSameHashes(records, back);

    // As the local manifest file: read at start, saved at the end, read by
    // the next start.
    const std::string path = FuzzTempFolder() + kResourceManifestFileName;
    FUZZ_CHECK(WriteFileBytes(path, bytes));
    ResourceConfigList installed;
    FUZZ_CHECK(ReadManifestFile(path, &installed));
    std::string text;
    if (SerializeManifest(installed, text)) {
        FUZZ_CHECK(WriteUtf8TextFile(path, text));
        ResourceConfigList next;
        FUZZ_CHECK(ReadManifestFile(path, &next));
        FUZZ_CHECK(next.size() == installed.size());
        CheckSameHashes(installed, next);
    }
    return 0;
}
