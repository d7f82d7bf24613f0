#include "QVLauncher/resources/ResourceConfigInfo.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

ResourceConfigList Parse(const std::string& text) {
    ResourceConfigList records;
    EXPECT_TRUE(ParseManifestText(text, &records));
    return records;
}

struct Expected {
    std::string key;
    std::string hash;
    std::string version;
    int64_t offset;
    int64_t size;
    std::string resourceType;
};

void ExpectRecord(const ResoureConfigInfo& record, const Expected& e) {
    EXPECT_EQ(record.key, e.key);
    EXPECT_EQ(record.hash, e.hash);
    EXPECT_EQ(record.version, e.version);
    EXPECT_EQ(record.offset, e.offset);
    EXPECT_EQ(record.size, e.size);
    EXPECT_EQ(record.resourceType, e.resourceType);
}

TEST(ResourceConfigInfoTest, LinesGiveOneRecordEach) {
    struct Case {
        std::string line;
        Expected record;
    };
    const Case cases[] = {
        {"a=b", {"a", "b", "", 0, 0, ""}},
        {"a=b=r7=1024=300=launcher", {"a", "b", "r7", 1024, 300, "launcher"}},
        // A missing field shifts the rest to the left.
        {"a=b==1024=300", {"a", "b", "1024", 300, 0, ""}},
        {"==a===b=", {"a", "b", "", 0, 0, ""}},
        {"a=b=v=1=2=t=extra=more", {"a", "b", "v", 1, 2, "t"}},
        // Spaces belong to the fields; numbers skip leading blanks.
        {" a = b = v = 12 = 34 = x ", {" a ", " b ", " v ", 12, 34, " x "}},
        {"data\\map\\x.dat=FF00=1.0.2=9000000000=7=res", {"data\\map\\x.dat", "FF00", "1.0.2", 9000000000LL, 7, "res"}},
        {"地图/城市.dat=哈希", {"地图/城市.dat", "哈希", "", 0, 0, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ResourceConfigList records = Parse(c.line);
        ASSERT_EQ(records.size(), 1u);
        ExpectRecord(records[0], c.record);
    }
}

TEST(ResourceConfigInfoTest, NumbersFollowTheCLibraryConversions) {
    struct Case {
        std::string offset;
        std::string size;
        int64_t expectedOffset;
        int64_t expectedSize;
    };
    const Case cases[] = {
        {"12ab", "12ab", 12, 12},
        {"x12", "x12", 0, 0},
        {"-5", "+7", -5, 7},
        {"\t 42", " 8", 42, 8},
        {"0x10", "0x10", 0, 0},
        // Sizes of streams past 2 and 4 GiB (a game's archives) are read whole.
        {"9223372036854775807", "2147483648", INT64_MAX, 2147483648LL},
        {"6442450944", "5368709121", 6442450944LL, 5368709121LL},
        // Out of range saturates instead of being undefined.
        {"99999999999999999999", "99999999999999999999", INT64_MAX, INT64_MAX},
        {"-99999999999999999999", "-99999999999999999999", INT64_MIN, INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset + " / " + c.size);
        ResourceConfigList records = Parse("k=h=v=" + c.offset + "=" + c.size);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].offset, c.expectedOffset);
        EXPECT_EQ(records[0].size, c.expectedSize);
    }
}

TEST(ResourceConfigInfoTest, LauncherTypeIgnoresLetterCase) {
    ResourceConfigList records = Parse(
        "a=b=r7=1024=300=launcher\n"
        "a=b=r7=1024=300=Launcher\n"
        "a=b=r7=1024=300=LAUNCHER\n"
        "a=b=r7=1024=300=launchers\n"
        "a=b=r7=1024=300\n");
    ASSERT_EQ(records.size(), 5u);
    EXPECT_TRUE(records[0].IsLauncherFile());
    EXPECT_TRUE(records[1].IsLauncherFile());
    EXPECT_TRUE(records[2].IsLauncherFile());
    EXPECT_FALSE(records[3].IsLauncherFile());
    EXPECT_FALSE(records[4].IsLauncherFile());
}

TEST(ResourceConfigInfoTest, UnusableLinesAreSkipped) {
    ResourceConfigList records = Parse("no-separator\r\n=\r\na=\r\n=a\r\n====\r\nk=h\r\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].key, "k");

    EXPECT_TRUE(Parse("").empty());
    EXPECT_TRUE(Parse("\r\n\n\r").empty());
}

TEST(ResourceConfigInfoTest, LineEndsDoNotMatter) {
    const ResourceConfigList reference = Parse("a=1\r\nb=2=v=3=4\r\nc=3\r\n");
    for (const std::string text : {"a=1\nb=2=v=3=4\nc=3", "\r\n\r\na=1\r\n\r\n\nb=2=v=3=4\r\rc=3\n\n",
                                   "a=1\rb=2=v=3=4\n\rc=3"}) {
        const ResourceConfigList records = Parse(text);
        ASSERT_EQ(records.size(), reference.size());
        for (size_t i = 0; i < records.size(); ++i) {
            ExpectRecord(records[i], {reference[i].key, reference[i].hash, reference[i].version,
                                      reference[i].offset, reference[i].size, reference[i].resourceType});
        }
    }
}

TEST(ResourceConfigInfoTest, RecordsAreAppendedAndDuplicatesKept) {
    ResourceConfigList records;
    records.push_back({"old", "0", "", 0, 0, ""});
    ASSERT_TRUE(ParseManifestText("k=first\nk=second\n", &records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].key, "old");
    EXPECT_EQ(records[1].hash, "first");
    EXPECT_EQ(records[2].hash, "second");

    EXPECT_FALSE(ParseManifestText("k=h", nullptr));
}

TEST(ResourceConfigInfoTest, MapsOrderKeysByUtf16CodeUnits) {
    ResourceConfigMap map;
    // U+FF21 (one UTF-16 unit, 0xFF21) sorts after U+1F600 (surrogates
    // 0xD83D...), although its UTF-8 bytes sort first.
    for (const std::string key : {"b", "\xEF\xBC\xA1", "\xF0\x9F\x98\x80", "B", "a\\b"}) {
        map.emplace(key, ResoureConfigInfo{key, "h", "", 0, 0, ""});
    }
    std::vector<std::string> keys;
    for (const auto& [key, record] : map) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a\\b", "b", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}));
}

TEST(ResourceConfigInfoTest, SerializesKeyAndHashOnly) {
    std::string text = "kept:";
    EXPECT_FALSE(SerializeManifest({}, text));
    EXPECT_EQ(text, "kept:");

    text.clear();
    ASSERT_TRUE(SerializeManifest({{"a\\b.dat", "FF", "r7", 1024, 300, "launcher"}}, text));
    EXPECT_EQ(text, "a\\b.dat=FF\r\n");

    text.clear();
    ASSERT_TRUE(SerializeManifest({{"x", "1", "", 0, 0, ""}, {"y", "2", "", 0, 0, ""}}, text));
    EXPECT_EQ(text, "x=1\r\ny=2\r\n");
}

TEST(ResourceConfigInfoTest, DefaultUpdateRecordMeansTheWholeResource) {
    const ResourceUpdateInfo update;
    EXPECT_TRUE(update.key.empty());
    EXPECT_TRUE(update.version.empty());
    EXPECT_EQ(update.updateKind, 0);
    EXPECT_EQ(update.offset, -1);
    EXPECT_EQ(update.size, 0);
    EXPECT_EQ(UpdateKindAdded, 1);
    EXPECT_EQ(UpdateKindRemoved, 2);
    EXPECT_EQ(UpdateKindChanged, 3);
}

class ResourceConfigFileTest : public qvtest::Sandbox {};

TEST_F(ResourceConfigFileTest, ReadsFileWithOrWithoutByteOrderMark) {
    const std::string path = m_dir.Write("game/version.txt", "\xEF\xBB\xBF" "a=1\r\nb=2\r\n");
    qvtest::LogCapture log;
    ResourceConfigList records;
    ASSERT_TRUE(ReadManifestFile(path, &records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].key, "a");
    EXPECT_EQ(records[1].hash, "2");
    EXPECT_TRUE(log.Contains("资源配置文件路径:\t" + path));
    EXPECT_TRUE(log.Contains("资源配置文件内容:\r\na=1\r\nb=2\r\n"));

    // What SerializeManifest writes reads back the same.
    std::string text;
    ASSERT_TRUE(SerializeManifest(records, text));
    const std::string copy = m_dir.Write("copy.txt", text);
    ResourceConfigList again;
    ASSERT_TRUE(ReadManifestFile(copy, &again));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].key, "b");
}

TEST_F(ResourceConfigFileTest, MissingFileOrListAnswersFalse) {
    qvtest::LogCapture log;
    ResourceConfigList records;
    EXPECT_FALSE(ReadManifestFile(root() + "missing.txt", &records));
    EXPECT_TRUE(records.empty());
    EXPECT_TRUE(log.Contains("资源配置文件路径:\t" + root() + "missing.txt"));
    EXPECT_FALSE(log.Contains("资源配置文件内容:"));

    const std::string path = m_dir.Write("version.txt", "a=1\r\n");
    EXPECT_FALSE(ReadManifestFile(path, nullptr));
}

}  // namespace

namespace {

TEST(ResourceConfigInfoTest, ContentFieldsFollowTheType) {
    const std::string sha(64, 'a');
    const auto records = Parse("g.pak=H=r1=0=30=0=" + sha + "=1234\r\n"   // a game file of a current publisher
                               "l.so=H=r1=30=9=launcher=" + sha + "=77\r\n"
                               "old=H=r1=39=5\r\n"                        // six fields or fewer: unknown content
                               "cut=H=r1=44=5=0=" + sha + "\r\n"          // no length
                               "neg=H=r1=49=5=0=" + sha + "=-9\r\n");
    ASSERT_EQ(records.size(), 5u);
    EXPECT_FALSE(records[0].IsLauncherFile());
    EXPECT_EQ(records[0].sha256, sha);
    EXPECT_EQ(records[0].length, 1234);
    EXPECT_TRUE(records[1].IsLauncherFile());
    EXPECT_EQ(records[1].length, 77);
    EXPECT_TRUE(records[2].GetExpectedContent().IsEmpty());
    EXPECT_EQ(records[3].sha256, sha);
    EXPECT_EQ(records[3].length, -1);
    EXPECT_EQ(records[4].length, kBadContentLength);
}

}  // namespace
