#include "QVLauncher/resources/ManifestIndex.h"

#include "QVLauncher/resources/InstalledManifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

std::string Describe(const ResoureConfigInfo& r) {
    return r.key + "|" + r.hash + "|" + r.version + "|" + std::to_string(r.offset) + "|" + std::to_string(r.size) +
           "|" + r.resourceType + "|" + r.sha256 + "|" + std::to_string(r.length);
}

std::vector<std::string> Lines(const ManifestIndex& index) {
    std::vector<std::string> out;
    for (size_t i = 0; i < index.Count(); ++i) out.push_back(Describe(index.Record(i)));
    return out;
}

std::vector<std::string> Reference(const std::string& text) {
    ResourceConfigList records;
    ParseManifestText(text, &records);
    std::vector<std::string> out;
    for (const ResoureConfigInfo& r : records) out.push_back(Describe(r));
    return out;
}

// The index reads every line as ParseManifestText does: runs of breaks and
// of '=', fields past the eighth, numbers as strtoll reads them (blanks,
// signs, trailing junk, saturation), lengths below -1.
TEST(ManifestIndexTest, ReadsEveryLineAsParseManifestTextDoes) {
    const std::string texts[] = {
        "",
        "\r\n\n\r",
        "k\r\nk=\r\n=k\r\n==\r\n",
        "a=h\r\nb==h2===v\n\n\rc=h=v=12=34=LAUNCHER=abc=56=extra=more\r\n",
        "a=h=v= 7=+8=t\r\nb=h=v=-3=12x=t=s=-9\r\nc=h=v=0x10=9999999999=t=s=99999999999999999999\r\n",
        "a=h=v=-99999999999999999999=-9999999999=t=s=123456789012345678\r\n",
        "a=h=v=1234567890123456789=2147483648\r\n",
        "\xEF\xBB\xBF" "k=h\r\n\xE4\xB8\xAD=\xF0\x9F\x98\x80\r\nlast=line-without-break",
    };
    for (const std::string& text : texts) {
        ManifestIndex index;
        ASSERT_TRUE(index.Parse(text));
        EXPECT_EQ(Lines(index), Reference(text)) << text;
        EXPECT_EQ(index.Text(), text);
    }
    ManifestIndex index;
    ASSERT_TRUE(index.Parse("a=h=v=0=1=LaUnChEr\r\nb=h=v=0=1=launchers\r\n"));
    EXPECT_TRUE(index.IsLauncherFile(0));
    EXPECT_FALSE(index.IsLauncherFile(1));
}

class ManifestIndexFileTest : public qvtest::Sandbox {};

// ReadFile reads as ReadManifestFile (byte-order mark skipped, ill-formed
// bytes replaced) and logs the same lines.
TEST_F(ManifestIndexFileTest, ReadsAndLogsAsReadManifestFile) {
    const std::string path = m_dir.Write("version.txt", "\xEF\xBB\xBF" "a=1\r\nb\xFF=2\r\n");
    qvtest::LogCapture log;
    ManifestIndex index;
    ASSERT_TRUE(index.ReadFile(path));
    ResourceConfigList records;
    ASSERT_TRUE(ReadManifestFile(path, &records));
    ASSERT_EQ(index.Count(), 2u);
    EXPECT_EQ(Describe(index.Record(0)), Describe(records[0]));
    EXPECT_EQ(Describe(index.Record(1)), Describe(records[1]));
    EXPECT_EQ(index.Key(1), "b\xEF\xBF\xBD");
    EXPECT_TRUE(log.Contains("资源配置文件路径:\t" + path));
    EXPECT_TRUE(log.Contains("资源配置文件内容:\r\na=1\r\nb\xEF\xBF\xBD=2\r\n"));

    EXPECT_FALSE(index.ReadFile(root() + "missing.txt"));
    EXPECT_TRUE(index.Empty());
}

// Lines come out in ordinal UTF-16 order, one per key, the first given
// winning; the others are named in the order given.
TEST(ManifestIndexTest, OrdersByKeyAndTheFirstLineOfAKeyWins) {
    ManifestIndex index;
    // U+E000 sorts above U+1F600 in UTF-16 (a surrogate pair starts 0xD8..),
    // below it in bytes.
    ASSERT_TRUE(index.Parse("b=1\r\n\xEE\x80\x80=2\r\na=3\r\nb=4\r\n\xF0\x9F\x98\x80=5\r\na=6\r\nb=7\r\n"));
    std::vector<uint32_t> duplicates;
    const std::vector<uint32_t> order = OrderByKey(index, {0, 1, 2, 3, 4, 5, 6}, &duplicates);
    std::vector<std::string> hashes;
    for (const uint32_t line : order) hashes.emplace_back(index.Hash(line));
    EXPECT_EQ(hashes, (std::vector<std::string>{"3", "1", "5", "2"}));
    EXPECT_EQ(duplicates, (std::vector<uint32_t>{3, 5, 6}));
    EXPECT_EQ(FindKey(index, order, "b"), 1u);
    EXPECT_EQ(FindKey(index, order, "\xEE\x80\x80"), 3u);
    EXPECT_EQ(FindKey(index, order, "c"), order.size());

    // Given in order, the lines come back as they are.
    duplicates.clear();
    EXPECT_EQ(OrderByKey(index, {2, 0, 4, 1}, &duplicates), (std::vector<uint32_t>{2, 0, 4, 1}));
    EXPECT_TRUE(duplicates.empty());
}

// A record is saved again only when the bytes would differ from its file:
// a file in another form (byte-order mark, LF breaks, repeated or unordered
// keys, more fields) is rewritten, and so is any record that changed since.
TEST_F(ManifestIndexFileTest, ARecordMatchesItsFileOnlyAsWrittenAndUnchanged) {
    const struct {
        const char* bytes;
        bool matches;
    } cases[] = {
        {"a=1\r\nb=2\r\n", true},
        {"", true},
        {"\xEF\xBB\xBF" "a=1\r\nb=2\r\n", false},
        {"a=1\nb=2\n", false},
        {"a=1\r\nb=2", false},
        {"b=2\r\na=1\r\n", false},
        {"a=1\r\na=3\r\nb=2\r\n", false},
        {"a=1=v\r\nb=2\r\n", false},
        {"a=1\r\n\r\nb=2\r\n", false},
    };
    for (const auto& c : cases) {
        const std::string path = m_dir.Write("version.txt", c.bytes);
        ManifestIndex index;
        ASSERT_TRUE(index.ReadFile(path));
        InstalledManifest record;
        record.Load(std::move(index));
        EXPECT_EQ(record.MatchesItsFile(), c.matches) << c.bytes;
    }
    const std::string path = m_dir.Write("version.txt", "a=1\r\nb=0\r\nc=3\r\n");
    ManifestIndex cdn;
    ASSERT_TRUE(cdn.Parse("a=1=v=0=1\r\nb=2=v=1=1\r\nc=3=v=2=1\r\n"));
    struct Change {
        const char* what;
        std::function<void(InstalledManifest&)> change;
        bool matches;  // the record would still write its file's bytes
    };
    const Change changes[] = {
        {"joined", [](InstalledManifest&) {}, true},
        {"a key not recorded cleared", [](InstalledManifest& r) { r.ClearHash("d"); }, true},
        {"a installed as it was", [](InstalledManifest& r) { r.RecordCdnHash("a"); }, true},
        {"hash of a cleared", [](InstalledManifest& r) { r.ClearHash("a"); }, false},
        {"b installed", [](InstalledManifest& r) { r.RecordCdnHash("b"); }, false},
        {"c forgotten", [](InstalledManifest& r) { r.Forget("c"); }, false},
        {"a found missing",
         [](InstalledManifest& r) { r.CheckRecorded([](std::string_view k, auto) { return k != "a"; }); }, false},
    };
    for (const Change& c : changes) {
        ManifestIndex index;
        ASSERT_TRUE(index.ReadFile(path));
        InstalledManifest record;
        record.Load(std::move(index));
        record.Join(&cdn, {0, 1, 2});
        c.change(record);
        EXPECT_EQ(record.MatchesItsFile(), c.matches) << c.what;
    }
}

}  // namespace
