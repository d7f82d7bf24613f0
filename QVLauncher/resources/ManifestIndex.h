// ManifestIndex: a manifest kept as its text in one block, with an index of
// its lines whose fields are spans of that text and whose numbers are parsed.
//
// A manifest of 100,000 lines costs its text and 64 bytes a line here, where
// records with strings of their own (ResoureConfigInfo) cost several hundred
// bytes a line; owning records are made only for the lines that need work.
// The grammar is ParseManifestText's: the same lines, fields and numbers, in
// line order (the manifest fuzz target compares the two).
//
// Not thread-safe; an index is filled once and read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QVLauncher/resources/ResourceConfigInfo.h"

class ManifestIndex {
public:
    struct Span {
        uint32_t at = 0;
        uint32_t size = 0;
    };
    struct Line {
        Span key, hash, version, type, sha256;
        int64_t size = 0;
        int64_t offset = 0;
        int64_t length = -1;
    };
    // Texts are indexed with 32-bit offsets.
    static constexpr size_t kMaxTextSize = UINT32_MAX;

    // Takes `text` over and indexes every line with at least two fields.
    // False, holding nothing, when the text is larger than kMaxTextSize.
    bool Parse(std::string text);
    // Reads a UTF-8 manifest file (byte-order mark optional; ill-formed bytes
    // replaced as ReadUtf8TextFile does) and parses it, logging the path and
    // the text as ReadManifestFile does. False when it cannot be read.
    bool ReadFile(const std::string& path);
    void Clear();

    size_t Count() const { return m_lines.size(); }
    bool Empty() const { return m_lines.empty(); }
    const Line& At(size_t line) const { return m_lines[line]; }
    std::string_view Field(Span span) const { return std::string_view(m_text.data() + span.at, span.size); }
    std::string_view Key(size_t line) const { return Field(m_lines[line].key); }
    std::string_view Hash(size_t line) const { return Field(m_lines[line].hash); }
    bool IsLauncherFile(size_t line) const;
    // The whole text the lines point into.
    const std::string& Text() const { return m_text; }
    // Read by ReadFile, and the text is the file's bytes as they are (no
    // byte-order mark skipped, nothing replaced).
    bool IsFileAsRead() const { return m_fileAsRead; }
    // An owning record of one line.
    ResoureConfigInfo Record(size_t line) const;

private:
    std::string m_text;
    std::vector<Line> m_lines;
    bool m_fileAsRead = false;
};

// The given lines of `index` in ordinal UTF-16 key order, one per key: the
// first of `lines` (taken in their order) with a key wins, the later ones
// are appended to `duplicates` in their order. Lines already in order (any
// manifest the publisher wrote) are checked in one pass and not sorted.
std::vector<uint32_t> OrderByKey(const ManifestIndex& index, std::vector<uint32_t> lines,
                                 std::vector<uint32_t>* duplicates);

// The position in `ordered` (lines of `index` in key order, as OrderByKey
// gives) of the line whose key is `key`, or ordered.size().
size_t FindKey(const ManifestIndex& index, const std::vector<uint32_t>& ordered, std::string_view key);
