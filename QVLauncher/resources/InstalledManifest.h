// InstalledManifest: the record of one root's installed files ("version.txt"
// in the game root, "launcher_manifest.txt" in the launcher root), and, once
// the CDN manifest is in, the CDN's lines for that root beside it.
//
// The record is kept as the text it was read from (a ManifestIndex) plus a
// small slot per file; joined to the CDN manifest, a file the CDN lists is a
// slot beside the CDN's line, so the comparison walks two arrays in key
// order and makes owning records only for the files that need work. A hash
// is a span of the record's text, the CDN line's own hash, or empty.
//
// Keys are compared in ordinal UTF-16 order and matched exactly; the first
// line of a key in the record wins. Not thread-safe: the resource manager
// guards it with its lock. The CDN index given to Join must outlive the join
// (until the next Load or Clear).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "QVLauncher/resources/ManifestIndex.h"
#include "QVLauncher/resources/ResourceConfigInfo.h"

class InstalledManifest {
public:
    // Takes the record over, nothing joined. Later lines of a key are
    // dropped; their keys are appended to `duplicates` when given.
    void Load(ManifestIndex record, std::vector<std::string>* duplicates = nullptr);
    // Puts the CDN's `lines` of `cdn` (in key order, one per key) beside the
    // record: recorded keys the CDN lists move into the CDN's slots.
    void Join(const ManifestIndex* cdn, std::vector<uint32_t> lines);
    void Clear();

    // Files in the record.
    size_t Count() const;
    // The record was read from a file whose bytes are exactly what
    // Serialize writes, and nothing has changed since: saving it again
    // would write the same bytes.
    bool MatchesItsFile() const { return m_fileMatches && !m_changed; }
    // Appends "key=hash\r\n" per recorded file in key order.
    void Serialize(std::string& text) const;
    // Calls `sink` with pieces of what Serialize appends, each at most about
    // `chunk` bytes, in order: a large record is written without holding
    // its whole text. Stops at the first false from `sink` and answers it.
    bool SerializeInChunks(size_t chunk, const std::function<bool(std::string_view)>& sink) const;

    // The recorded keys in key order, as CheckRecorded goes through them.
    std::vector<std::string_view> RecordedKeys() const;
    // Per recorded file, in key order: `intact(key, published)`, where
    // `published` is the CDN's line when it lists the key with the recorded
    // hash (else null). A file for which it answers false keeps its place in
    // the record with an empty hash.
    void CheckRecorded(const std::function<bool(std::string_view key, const ManifestIndex::Line* published)>& intact);
    // Updates (the CDN's keys, in key order: added when not recorded,
    // changed when the recorded hash differs) and removals (recorded keys
    // the CDN does not list, in key order).
    void Compare(ResourceUpdateList& updates, ResourceUpdateList& removals) const;
    // A recorded key the CDN does not list, but whose file a CDN key names
    // with '\\' and '/' swapped, keeps its hash under the CDN's spelling when
    // that key is not recorded itself.
    void AdoptCdnSpelling();
    // Whether the CDN lists a key naming the same file as `key` ('\\' and
    // '/' alike).
    bool ListsSameFile(std::string_view key) const;

    // Drops a recorded key (a removal done). False when not recorded.
    bool Forget(std::string_view key);
    // Empties the recorded hash of `key` (its file is about to be replaced).
    bool ClearHash(std::string_view key);
    // Records the CDN's hash for `key`, just installed. False when the CDN
    // does not list it.
    bool RecordCdnHash(std::string_view key);
    // The CDN's line of `key`, or null.
    const ManifestIndex::Line* Published(std::string_view key) const;

private:
    // What the record holds for a file.
    struct Hash {
        enum : uint8_t { kNone, kRecord, kCdn, kEmpty };
        uint32_t at = 0;  // kRecord: a span of the record's text
        uint32_t size = 0;
        uint8_t from = kNone;  // kNone: the file is not in the record
    };
    std::string_view HashText(const Hash& hash, uint32_t cdnLine) const;
    std::string_view CdnKey(size_t i) const { return m_cdn->Key(m_cdnLines[i]); }
    std::string_view OwnKey(size_t j) const { return m_record.Key(m_ownLines[j]); }
    // Calls fn(isCdn, position) per recorded file in key order.
    // (A template, defined where it is used: called per file of 100,000.)
    template <typename Fn>
    void ForEachRecorded(Fn&& fn) const;
    size_t FindCdn(std::string_view key) const;
    // m_cdnLines in the order of their files ('\\' as '/'), built on demand.
    const std::vector<uint32_t>& ByFile() const;

    // Sets m_changed when `hash` is replaced by a different text or presence.
    void Replace(Hash& hash, const Hash& by, uint32_t cdnLine);

    ManifestIndex m_record;
    bool m_fileMatches = false;
    bool m_changed = false;
    // Recorded files the CDN does not list (before Join: all), in key order.
    std::vector<uint32_t> m_ownLines;
    std::vector<Hash> m_ownHashes;
    const ManifestIndex* m_cdn = nullptr;
    std::vector<uint32_t> m_cdnLines;
    std::vector<Hash> m_cdnHashes;
    mutable std::vector<uint32_t> m_byFile;
};
