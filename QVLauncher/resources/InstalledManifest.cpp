/*
 * Holds one root's record of installed files as line numbers into the record's text, each with a
 * small Hash slot, instead of copied strings. Load orders and deduplicates the record's lines;
 * Join then moves every key the CDN lists into a slot beside the CDN's line and keeps the rest as
 * own lines. ForEachRecorded merges the two key-ordered arrays, and serialising, checking and
 * Compare all run through it. Every change to a slot goes through Replace, which raises m_changed
 * so MatchesItsFile can report whether rewriting the file is needed. ByFile is a lazily built,
 * cached index of CDN positions used for matching '\\' and '/' spellings.
 */
#include "QVLauncher/resources/InstalledManifest.h"

#include <algorithm>
#include <utility>

#include "QVLauncher/util/PathSafety.h"
#include "QVLauncher/util/StringHelper.h"

namespace {

// Load compares the record with its file in pieces of about this size, so at most this much plus
// one line of serialised text is held at once.
constexpr size_t kCompareChunk = 64 * 1024;

}  // namespace

void InstalledManifest::Load(ManifestIndex record, std::vector<std::string>* duplicates) {
    Clear();
    m_record = std::move(record);
    std::vector<uint32_t> lines(m_record.Count());
    for (size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<uint32_t>(i);
    std::vector<uint32_t> dropped;
    // m_ownLines must be in key order for Join's single walk and ForEachRecorded's merge; lines
    // left out come back in `dropped`.
    m_ownLines = OrderByKey(m_record, std::move(lines), &dropped);
    if (duplicates != nullptr) {
        for (const uint32_t line : dropped) duplicates->emplace_back(m_record.Key(line));
    }
    // Each hash is only an offset and length into m_record's text, so no hash string is copied
    // while loading.
    m_ownHashes.resize(m_ownLines.size());
    for (size_t j = 0; j < m_ownLines.size(); ++j) {
        const ManifestIndex::Span hash = m_record.At(m_ownLines[j]).hash;
        m_ownHashes[j] = Hash{hash.at, hash.size, Hash::kRecord};
    }
    // Compared piece by piece, without the whole text written out.
    if (m_record.IsFileAsRead()) {
        const std::string& text = m_record.Text();
        size_t at = 0;
        // `at` is the offset in the read text where the next piece must match; the final `at ==
        // text.size()` also catches a file that is longer than its serialisation, e.g. text of 100
        // bytes whose lines serialise to 90: every piece matches, but 90 != 100.
        m_fileMatches = SerializeInChunks(kCompareChunk, [&](std::string_view piece) {
                            const bool same = text.compare(at, piece.size(), piece) == 0;
                            at += piece.size();
                            return same;
                        }) &&
                        at == text.size();
    }
}

// A change is counted only when presence or text differs: a kRecord span "abc" replaced by a kCdn
// hash whose CDN text is "abc" leaves m_changed alone, while kEmpty replaced by kNone sets it.
// Both hashes are read with the same cdnLine.
void InstalledManifest::Replace(Hash& hash, const Hash& by, uint32_t cdnLine) {
    const bool was = hash.from != Hash::kNone, is = by.from != Hash::kNone;
    if (was != is || HashText(hash, cdnLine) != HashText(by, cdnLine)) m_changed = true;
    hash = by;
}

// Precondition: `lines` and m_ownLines are in the same ordinal UTF-16 order. The CDN slots all
// start as kNone, and the cached ByFile order is dropped because m_cdnLines changed.
void InstalledManifest::Join(const ManifestIndex* cdn, std::vector<uint32_t> lines) {
    m_cdn = cdn;
    m_cdnLines = std::move(lines);
    m_cdnHashes.assign(m_cdnLines.size(), Hash{});
    m_byFile.clear();
    // Both sides are in key order: one walk moves every listed file into
    // the CDN's slot.
    size_t kept = 0;
    // `i` only moves forward across all own keys. Example: own [a, b, d] and CDN [b, c, d] put b's
    // and d's hashes into CDN slots 0 and 2 and leave own as [a].
    size_t i = 0;
    for (size_t j = 0; j < m_ownLines.size(); ++j) {
        const std::string_view key = OwnKey(j);
        while (i < m_cdnLines.size() && CompareOrdinalUtf16(CdnKey(i), key) < 0) ++i;
        if (i < m_cdnLines.size() && CdnKey(i) == key) {
            m_cdnHashes[i] = m_ownHashes[j];
        } else {
            // Compacts in place; `kept` never passes `j`, so no entry that has not been read yet
            // is overwritten.
            m_ownLines[kept] = m_ownLines[j];
            m_ownHashes[kept] = m_ownHashes[j];
            ++kept;
        }
    }
    m_ownLines.resize(kept);
    m_ownHashes.resize(kept);
    m_ownLines.shrink_to_fit();
    m_ownHashes.shrink_to_fit();
}

// Swapping with empty vectors frees their capacity, which clear() would keep; with m_cdn null,
// FindCdn reports every key as not listed.
void InstalledManifest::Clear() {
    m_fileMatches = false;
    m_changed = false;
    m_record.Clear();
    std::vector<uint32_t>().swap(m_ownLines);
    std::vector<Hash>().swap(m_ownHashes);
    m_cdn = nullptr;
    std::vector<uint32_t>().swap(m_cdnLines);
    std::vector<Hash>().swap(m_cdnHashes);
    std::vector<uint32_t>().swap(m_byFile);
}

// kCdn reads the CDN line's hash, so the caller must pass the slot's own CDN line; kEmpty and
// kNone both read as empty text.
std::string_view InstalledManifest::HashText(const Hash& hash, uint32_t cdnLine) const {
    switch (hash.from) {
        case Hash::kRecord:
            return m_record.Field(ManifestIndex::Span{hash.at, hash.size});
        case Hash::kCdn:
            return m_cdn->Hash(cdnLine);
        default:
            return std::string_view();
    }
}

// Two-way merge by key; slots that are kNone (CDN keys never recorded, forgotten keys) are
// skipped. Example: CDN [b (kNone), c] and own [a] give fn(false, 0) for a, then fn(true, 1) for
// c.
template <typename Fn>
void InstalledManifest::ForEachRecorded(Fn&& fn) const {
    size_t i = 0, j = 0;
    while (i < m_cdnLines.size() || j < m_ownLines.size()) {
        bool fromCdn;
        if (i == m_cdnLines.size()) {
            fromCdn = false;
        } else if (j == m_ownLines.size()) {
            fromCdn = true;
        } else {
            fromCdn = CompareOrdinalUtf16(CdnKey(i), OwnKey(j)) < 0;
        }
        if (fromCdn) {
            if (m_cdnHashes[i].from != Hash::kNone) fn(true, i);
            ++i;
        } else {
            if (m_ownHashes[j].from != Hash::kNone) fn(false, j);
            ++j;
        }
    }
}

// kEmpty slots count as recorded; only kNone does not.
size_t InstalledManifest::Count() const {
    size_t count = 0;
    for (const Hash& h : m_cdnHashes) count += h.from != Hash::kNone;
    for (const Hash& h : m_ownHashes) count += h.from != Hash::kNone;
    return count;
}

void InstalledManifest::Serialize(std::string& text) const {
    // With SIZE_MAX the threshold is never reached, so the sink is called once at the end with the
    // whole text.
    SerializeInChunks(SIZE_MAX, [&text](std::string_view piece) {
        text += piece;
        return true;
    });
}

// A piece is flushed once it reaches `chunk`, so it can exceed it by up to one line. After the
// sink answers false, `ok` makes the remaining callbacks return at once, since the walk itself
// cannot stop. An empty record never calls the sink and answers true.
bool InstalledManifest::SerializeInChunks(size_t chunk, const std::function<bool(std::string_view)>& sink) const {
    std::string piece;
    bool ok = true;
    ForEachRecorded([&](bool fromCdn, size_t at) {
        if (!ok) return;
        const std::string_view key = fromCdn ? CdnKey(at) : OwnKey(at);
        const std::string_view hash =
            fromCdn ? HashText(m_cdnHashes[at], m_cdnLines[at]) : HashText(m_ownHashes[at], 0);
        piece.append(key).append(1, '=').append(hash).append("\r\n");
        if (piece.size() >= chunk) {
            ok = sink(piece);
            piece.clear();
        }
    });
    if (ok && !piece.empty()) ok = sink(piece);
    return ok;
}

// The views point into the record's and the CDN index's texts and stay valid only while both are
// unchanged.
std::vector<std::string_view> InstalledManifest::RecordedKeys() const {
    std::vector<std::string_view> keys;
    keys.reserve(m_cdnLines.size() + m_ownLines.size());
    ForEachRecorded([&](bool fromCdn, size_t at) { keys.push_back(fromCdn ? CdnKey(at) : OwnKey(at)); });
    return keys;
}

// `published` is set only for CDN slots whose recorded text equals the CDN's hash; own keys always
// get null. A file judged not intact becomes kEmpty, which keeps the key serialised with an empty
// hash.
void InstalledManifest::CheckRecorded(
    const std::function<bool(std::string_view key, const ManifestIndex::Line* published)>& intact) {
    ForEachRecorded([&](bool fromCdn, size_t at) {
        Hash& hash = fromCdn ? m_cdnHashes[at] : m_ownHashes[at];
        const ManifestIndex::Line* published = nullptr;
        if (fromCdn && HashText(hash, m_cdnLines[at]) == m_cdn->Hash(m_cdnLines[at]))
            published = &m_cdn->At(m_cdnLines[at]);
        if (!intact(fromCdn ? CdnKey(at) : OwnKey(at), published))
            Replace(hash, Hash{0, 0, Hash::kEmpty}, fromCdn ? m_cdnLines[at] : 0);
    });
}

// Copies the key, version, offset, size and expected content from the given index's line. CDN keys
// whose recorded text equals the CDN hash produce nothing. Before Join, every recorded key becomes
// a removal.
void InstalledManifest::Compare(ResourceUpdateList& updates, ResourceUpdateList& removals) const {
    auto make = [](const ManifestIndex& index, uint32_t line, std::string_view localHash, std::string_view hash,
                   int32_t kind) {
        const ManifestIndex::Line& from = index.At(line);
        ResourceUpdateInfo update;
        update.key.assign(index.Field(from.key));
        update.localHash.assign(localHash);
        update.hash.assign(hash);
        update.updateKind = kind;
        update.version.assign(index.Field(from.version));
        update.offset = from.offset;
        update.size = from.size;
        update.content = ExpectedContent{std::string(index.Field(from.sha256)), from.length};
        return update;
    };
    for (size_t i = 0; i < m_cdnLines.size(); ++i) {
        const uint32_t line = m_cdnLines[i];
        const std::string_view hash = m_cdn->Hash(line);
        if (m_cdnHashes[i].from == Hash::kNone) {
            updates.push_back(make(*m_cdn, line, std::string_view(), hash, UpdateKindAdded));
        } else if (const std::string_view recorded = HashText(m_cdnHashes[i], line); recorded != hash) {
            updates.push_back(make(*m_cdn, line, recorded, hash, UpdateKindChanged));
        }
    }
    for (size_t j = 0; j < m_ownLines.size(); ++j) {
        if (m_ownHashes[j].from == Hash::kNone) continue;
        removals.push_back(make(m_record, m_ownLines[j], std::string_view(), HashText(m_ownHashes[j], 0),
                                UpdateKindRemoved));
    }
}

// Holds positions in m_cdnLines, not line numbers, and is rebuilt when its size no longer matches.
// stable_sort keeps key order among keys that CompareAsSameFile treats as equal, so lower_bound
// lands on the first of them in key order.
const std::vector<uint32_t>& InstalledManifest::ByFile() const {
    if (m_byFile.size() != m_cdnLines.size()) {
        m_byFile.resize(m_cdnLines.size());
        for (size_t i = 0; i < m_byFile.size(); ++i) m_byFile[i] = static_cast<uint32_t>(i);
        std::stable_sort(m_byFile.begin(), m_byFile.end(),
                         [this](uint32_t a, uint32_t b) { return CompareAsSameFile(CdnKey(a), CdnKey(b)) < 0; });
    }
    return m_byFile;
}

bool InstalledManifest::ListsSameFile(std::string_view key) const {
    if (m_cdn == nullptr) return false;
    const std::vector<uint32_t>& byFile = ByFile();
    // This must use the same comparator as ByFile's sort for the binary search to be valid.
    const auto at = std::lower_bound(byFile.begin(), byFile.end(), key, [this](uint32_t i, std::string_view k) {
        return CompareAsSameFile(CdnKey(i), k) < 0;
    });
    return at != byFile.end() && CompareAsSameFile(CdnKey(*at), key) == 0;
}

// Moving the hash leaves the own slot kNone, so the file is neither reported as a removal nor
// serialised under its old spelling. Example: own "data\\a.pak" with hash h and an unrecorded CDN
// "data/a.pak" results in "data/a.pak=h".
void InstalledManifest::AdoptCdnSpelling() {
    if (m_cdn == nullptr || m_ownLines.empty()) return;
    const std::vector<uint32_t>& byFile = ByFile();
    for (size_t j = 0; j < m_ownLines.size(); ++j) {
        if (m_ownHashes[j].from == Hash::kNone) continue;
        const std::string_view key = OwnKey(j);
        auto at = std::lower_bound(byFile.begin(), byFile.end(), key, [this](uint32_t i, std::string_view k) {
            return CompareAsSameFile(CdnKey(i), k) < 0;
        });
        // The first CDN key naming the file (the CDN's list has one per file).
        if (at == byFile.end() || CompareAsSameFile(CdnKey(*at), key) != 0) continue;
        // The CDN spelling is already recorded on its own, so it keeps its hash and the own key
        // stays a removal.
        if (m_cdnHashes[*at].from != Hash::kNone) continue;
        m_cdnHashes[*at] = m_ownHashes[j];
        m_ownHashes[j] = Hash{};
        m_changed = true;
    }
}

// Answers m_cdnLines.size() for a key the CDN does not list, and also before Join.
size_t InstalledManifest::FindCdn(std::string_view key) const {
    if (m_cdn == nullptr) return m_cdnLines.size();
    return FindKey(*m_cdn, m_cdnLines, key);
}

bool InstalledManifest::Forget(std::string_view key) {
    const size_t i = FindCdn(key);
    if (i < m_cdnLines.size()) {
        const bool was = m_cdnHashes[i].from != Hash::kNone;
        // A forgotten CDN slot becomes kNone, so Compare lists it as added again.
        Replace(m_cdnHashes[i], Hash{}, m_cdnLines[i]);
        return was;
    }
    const size_t j = FindKey(m_record, m_ownLines, key);
    if (j == m_ownLines.size() || m_ownHashes[j].from == Hash::kNone) return false;
    // The own arrays are not compacted here; the kNone slot is simply skipped from now on.
    Replace(m_ownHashes[j], Hash{}, 0);
    return true;
}

bool InstalledManifest::ClearHash(std::string_view key) {
    Hash* hash = nullptr;
    uint32_t line = 0;
    if (const size_t i = FindCdn(key); i < m_cdnLines.size()) {
        hash = &m_cdnHashes[i];
        line = m_cdnLines[i];
    } else if (const size_t j = FindKey(m_record, m_ownLines, key); j < m_ownLines.size()) {
        hash = &m_ownHashes[j];
    }
    if (hash == nullptr || hash->from == Hash::kNone) return false;
    // kEmpty keeps the key in the record, unlike Forget's kNone.
    Replace(*hash, Hash{0, 0, Hash::kEmpty}, line);
    return true;
}

bool InstalledManifest::RecordCdnHash(std::string_view key) {
    const size_t i = FindCdn(key);
    if (i == m_cdnLines.size()) return false;
    // kCdn stores no text: the hash is read from the CDN line whenever it is needed.
    Replace(m_cdnHashes[i], Hash{0, 0, Hash::kCdn}, m_cdnLines[i]);
    return true;
}

// Answers the CDN line whether or not the key is recorded; null before Join.
const ManifestIndex::Line* InstalledManifest::Published(std::string_view key) const {
    const size_t i = FindCdn(key);
    return i < m_cdnLines.size() ? &m_cdn->At(m_cdnLines[i]) : nullptr;
}
