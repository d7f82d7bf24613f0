// Manifest records and the manifest text format.
//
// A manifest is text of key=hash[=version[=offset[=size[=type[=sha256[=length]]]]]]
// lines: the CDN manifest lists every game resource and launcher file with
// the first six fields, and a current publisher adds the SHA-256 and length of
// the installed content (launchers that read only six fields skip them); the local manifests "version.txt" (game root) and
// "launcher_manifest.txt" (launcher root) remember key=hash of every
// installed file.
//
// The functions are stateless and may run on any thread. Keys are taken as
// they stand: whoever turns a key into a file path checks it with
// IsSafeRelativePath first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "QVLauncher/util/Signing.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/SystemNames.h"

// File names of the local manifests.

// One manifest entry. (The name is spelled without the c on purpose: the
// other parts of the launcher know it by this name.)
struct ResoureConfigInfo {
    std::string key;           // file path relative to its root folder
    std::string hash;          // content identity, compared as text
    std::string version;       // package folder on the CDN
    int64_t offset = 0;        // start of the file's data in "qv_game.qvpkg"
    int64_t size = 0;          // compressed length of that data
    std::string resourceType;  // "launcher" in any case marks a launcher file
    std::string sha256;        // SHA-256 of the installed content (hex); empty: unknown
    int64_t length = -1;       // length of the installed content; -1: unknown; kBadContentLength

    bool IsLauncherFile() const;
    // What the unpacked file must be; empty when the line carries neither.
    ExpectedContent GetExpectedContent() const { return ExpectedContent{sha256, length}; }
};

// The length of a line whose length field holds a negative number: no length
// at all (it would lift the bound on unpacking), and a manifest with one is
// not usable. A line without the field has the length -1 (unknown).
inline constexpr int64_t kBadContentLength = -2;

// Why the content fields of a line (its SHA-256, its length and the size of
// its stream) make its manifest unusable, or "" when they do not: a negative
// length, or one longer than any stream of `size` bytes can unpack to; with
// `required` (a launcher that checks signed releases: every installed byte is
// to be proven), a line without a SHA-256 of 64 hex digits and a length.
std::string ContentFieldsProblem(std::string_view sha256, int64_t length, int64_t size, bool required);

using ResourceConfigList = std::vector<ResoureConfigInfo>;
// Keyed by `key` in ordinal UTF-16 order; the first record of a key wins.
using ResourceConfigMap = std::map<std::string, ResoureConfigInfo, OrdinalUtf16Less>;

enum ResourceUpdateKind : int32_t {
    UpdateKindAdded = 1,    // on the CDN, not installed
    UpdateKindRemoved = 2,  // installed, no longer on the CDN
    UpdateKindChanged = 3,  // in both, hashes differ
};

// One pending change. The default record (offset -1: the whole resource)
// describes the download of the CDN manifest itself.
struct ResourceUpdateInfo {
    std::string key;
    std::string localHash;  // the installed hash of a changed entry, else empty
    std::string hash;       // the CDN hash; the installed hash for a removal
    int32_t updateKind = 0;
    std::string version;
    int64_t offset = -1;
    int64_t size = 0;
    // The CDN entry's content (the local entry's for a removal).
    ExpectedContent content;
};
using ResourceUpdateList = std::vector<ResourceUpdateInfo>;

// Appends one record per line with at least two fields, in line order, after
// what `records` already holds. Lines are split at runs of CR/LF, fields at
// runs of '='; fields past the eighth are ignored; numbers are read like the C
// library's strtoll, values out of range saturate. False only when
// `records` is null.
bool ParseManifestText(std::string_view text, ResourceConfigList* records);

// Reads a UTF-8 manifest file (byte-order mark optional) and parses it. False
// when `records` is null or the file cannot be read.
bool ReadManifestFile(const std::string& path, ResourceConfigList* records);

// Appends "key=hash\r\n" per record to `text`. False, appending nothing, when
// the list is empty.
bool SerializeManifest(const ResourceConfigList& records, std::string& text);
