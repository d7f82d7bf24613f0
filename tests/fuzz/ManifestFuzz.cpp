// The manifest text format: any bytes parse, exactly as splitting into lines
// and fields with SplitText defines, and what was parsed survives saving and
// reading back with the same key -> hash map, both as text and through the
// file the launcher keeps ("version.txt"). The launcher's own reading (the
// text kept whole with an index of its lines, ManifestIndex) gives the same
// records as ParseManifestText, and the record it keeps (InstalledManifest)
// writes what a map of those records (first line of a key winning) writes.
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "QVLauncher/resources/InstalledManifest.h"
#include "QVLauncher/resources/ManifestIndex.h"
#include "QVLauncher/resources/ResourceConfigInfo.h"
#include "QVLauncher/util/StringHelper.h"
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

// The grammar as written down: lines are SplitText at CR/LF, fields SplitText
// at '=', numbers read by the C library. The parser reads in place instead.
void CheckAgainstSplitText(const std::string& bytes, const ResourceConfigList& records) {
    std::vector<std::string> lines;
    SplitText(bytes, "\r\n", &lines);
    size_t next = 0;
    for (const std::string& line : lines) {
        std::vector<std::string> fields;
        SplitText(line, "=", &fields);
        if (fields.size() < 2) continue;
        FUZZ_CHECK(next < records.size());
        const ResoureConfigInfo& r = records[next++];
        FUZZ_CHECK(r.key == fields[0] && r.hash == fields[1]);
        FUZZ_CHECK(r.version == (fields.size() > 2 ? fields[2] : std::string()));
        FUZZ_CHECK(r.offset == (fields.size() > 3 ? std::strtoll(fields[3].c_str(), nullptr, 10) : 0));
        FUZZ_CHECK(r.size == (fields.size() > 4 ? std::strtoll(fields[4].c_str(), nullptr, 10) : 0));
        FUZZ_CHECK(r.resourceType == (fields.size() > 5 ? fields[5] : std::string()));
        FUZZ_CHECK(r.sha256 == (fields.size() > 6 ? fields[6] : std::string()));
        const long long length = fields.size() > 7 ? std::strtoll(fields[7].c_str(), nullptr, 10) : 0;
        FUZZ_CHECK(r.length == (fields.size() <= 7 ? -1 : length < 0 ? kBadContentLength : length));
    }
    FUZZ_CHECK(next == records.size());
}

void CheckSameRecords(const ResourceConfigList& records, const ManifestIndex& index) {
    FUZZ_CHECK(index.Count() == records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const ResoureConfigInfo r = index.Record(i);
        const ResoureConfigInfo& want = records[i];
        FUZZ_CHECK(r.key == want.key && r.hash == want.hash && r.version == want.version);
        FUZZ_CHECK(r.offset == want.offset && r.size == want.size && r.length == want.length);
        FUZZ_CHECK(r.resourceType == want.resourceType && r.sha256 == want.sha256);
        FUZZ_CHECK(index.IsLauncherFile(i) == want.IsLauncherFile());
    }
}

// The record as the launcher keeps it writes the map's "key=hash" lines.
void CheckRecordAsMap(const ResourceConfigList& records, ManifestIndex index) {
    const ResourceConfigMap map = ToMap(records);
    ResourceConfigList ordered;
    for (const auto& entry : map) ordered.push_back(entry.second);
    std::string want, text;
    SerializeManifest(ordered, want);
    InstalledManifest record;
    record.Load(std::move(index));
    record.Serialize(text);
    FUZZ_CHECK(text == want);
    FUZZ_CHECK(record.Count() == map.size());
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
    CheckAgainstSplitText(bytes, records);
    ManifestIndex index;
    FUZZ_CHECK(index.Parse(bytes));
    CheckSameRecords(records, index);
    CheckRecordAsMap(records, std::move(index));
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
    ManifestIndex read;
    FUZZ_CHECK(read.ReadFile(path));
    CheckSameRecords(installed, read);
    {
        // Saving is skipped exactly when it would write the file's bytes.
        InstalledManifest record;
        record.Load(std::move(read));
        std::string out;
        record.Serialize(out);
        FUZZ_CHECK(record.MatchesItsFile() == (out == bytes));
    }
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
