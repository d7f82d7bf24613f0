#include "QVLauncher/resources/ManifestIndex.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/SystemNames.h"
#include "QVLauncher/util/Utility.h"

namespace {

// Read like the C library's strtoll (leading blanks, a sign, saturation at
// the 64-bit limits). Plain digit runs, nearly every field of a real
// manifest, are read directly; anything else goes to strtoll through
// `scratch` (reused), which needs a terminated text.
int64_t ToInt64(std::string_view field, std::string& scratch) {
    if (!field.empty() && field.size() <= 18) {
        int64_t value = 0;
        bool digits = true;
        for (const char c : field) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            value = value * 10 + (c - '0');
        }
        if (digits) return value;
    }
    scratch.assign(field);
    return std::strtoll(scratch.c_str(), nullptr, 10);
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

bool ManifestIndex::Parse(std::string text) {
    Clear();
    if (text.size() > kMaxTextSize) return false;
    m_text = std::move(text);
    const char* const begin = m_text.data();
    const char* const end = begin + m_text.size();
    // One line per break at most, reserved up to a million lines (64 MiB):
    // a large manifest is not copied while it grows, and a text of nothing
    // but breaks never makes us ask for gigabytes up front.
    const size_t breaks = static_cast<size_t>(std::count(begin, end, '\n'));
    m_lines.reserve(std::min<size_t>(breaks, 1 << 20) + 1);
    AdviseHugePages(m_lines.data(), m_lines.capacity() * sizeof(Line));
    std::string scratch;
    constexpr size_t kKeptFields = 8;
    Span fields[kKeptFields];
    // Lines and fields are found with memchr, which reads many bytes a step:
    // a line ends at its first CR or LF, a field is a run of neither '=' nor
    // a line break. The next CR and the next LF are searched for only once
    // the line start has passed them, so a text without one kind of break
    // is still read once.
    const char* nextCr = begin;
    const char* nextLf = begin;
    auto find = [end](const char* from, char c) {
        const void* at = std::memchr(from, c, static_cast<size_t>(end - from));
        return at != nullptr ? static_cast<const char*>(at) : end;
    };
    const char* p = begin;
    while (p < end) {
        while (p < end && IsLineBreak(*p)) ++p;
        if (p == end) break;
        // *p is no break, so a break found earlier at or before p is passed.
        if (nextCr <= p) nextCr = find(p, '\r');
        if (nextLf <= p) nextLf = find(p, '\n');
        const char* const lineEnd = std::min(nextCr, nextLf);
        size_t count = 0;
        for (const char* f = p; f < lineEnd && count < kKeptFields;) {
            while (f < lineEnd && *f == '=') ++f;
            if (f == lineEnd) break;
            const void* eq = std::memchr(f, '=', static_cast<size_t>(lineEnd - f));
            const char* fieldEnd = eq != nullptr ? static_cast<const char*>(eq) : lineEnd;
            fields[count++] = Span{static_cast<uint32_t>(f - begin), static_cast<uint32_t>(fieldEnd - f)};
            f = fieldEnd;
        }
        p = lineEnd;
        if (count < 2) continue;
        Line& line = m_lines.emplace_back();
        line.key = fields[0];
        line.hash = fields[1];
        if (count > 2) line.version = fields[2];
        if (count > 3) line.offset = ToInt64(Field(fields[3]), scratch);
        if (count > 4) line.size = ToInt64(Field(fields[4]), scratch);
        if (count > 5) line.type = fields[5];
        if (count > 6) line.sha256 = fields[6];
        if (count > 7) {
            const int64_t length = ToInt64(Field(fields[7]), scratch);
            line.length = length < 0 ? kBadContentLength : length;
        }
    }
    return true;
}

bool ManifestIndex::ReadFile(const std::string& path) {
    Clear();
    LogLine("资源配置文件路径:\t" + path);
    std::string bytes;
    if (!ReadFileBytes(path, bytes)) return false;
    // ReadUtf8TextFile's reading, without its copies: a record of 100,000
    // files is several MiB.
    bool asRead = true;
    if (const size_t mark = ByteOrderMarkLength(bytes); mark != 0) {
        bytes.erase(0, mark);
        asRead = false;
    }
    if (!IsWellFormedUtf8(bytes)) {
        std::string repaired;
        Utf8ToText(bytes, &repaired);
        bytes.swap(repaired);
        asRead = false;
    }
    LogLine(LogLevel::Detail, "资源配置文件内容:\r\n", bytes);
    if (!Parse(std::move(bytes))) return false;
    m_fileAsRead = asRead;
    return true;
}

void ManifestIndex::Clear() {
    m_fileAsRead = false;
    std::string().swap(m_text);
    std::vector<Line>().swap(m_lines);
}

bool ManifestIndex::IsLauncherFile(size_t line) const {
    return EqualsNoCase(Field(m_lines[line].type), "launcher");
}

ResoureConfigInfo ManifestIndex::Record(size_t index) const {
    const Line& line = m_lines[index];
    ResoureConfigInfo record;
    record.key.assign(Field(line.key));
    record.hash.assign(Field(line.hash));
    record.version.assign(Field(line.version));
    record.offset = line.offset;
    record.size = line.size;
    record.resourceType.assign(Field(line.type));
    record.sha256.assign(Field(line.sha256));
    record.length = line.length;
    return record;
}

std::vector<uint32_t> OrderByKey(const ManifestIndex& index, std::vector<uint32_t> lines,
                                 std::vector<uint32_t>* duplicates) {
    bool ordered = true;
    for (size_t i = 1; i < lines.size() && ordered; ++i)
        ordered = CompareOrdinalUtf16(index.Key(lines[i - 1]), index.Key(lines[i])) < 0;
    if (ordered) return lines;
    // Stable: of equal keys the one given first stays first and wins.
    std::vector<uint32_t> sorted = lines;
    std::stable_sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
        return CompareOrdinalUtf16(index.Key(a), index.Key(b)) < 0;
    });
    std::vector<bool> dropped;
    if (duplicates != nullptr) dropped.assign(index.Count(), false);
    size_t kept = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (kept > 0 && index.Key(sorted[kept - 1]) == index.Key(sorted[i])) {
            if (duplicates != nullptr) dropped[sorted[i]] = true;
            continue;
        }
        sorted[kept++] = sorted[i];
    }
    sorted.resize(kept);
    sorted.shrink_to_fit();
    if (duplicates != nullptr) {
        for (const uint32_t line : lines)
            if (dropped[line]) duplicates->push_back(line);
    }
    return sorted;
}

size_t FindKey(const ManifestIndex& index, const std::vector<uint32_t>& ordered, std::string_view key) {
    const auto at = std::lower_bound(ordered.begin(), ordered.end(), key, [&](uint32_t line, std::string_view k) {
        return CompareOrdinalUtf16(index.Key(line), k) < 0;
    });
    if (at == ordered.end() || index.Key(*at) != key) return ordered.size();
    return static_cast<size_t>(at - ordered.begin());
}
