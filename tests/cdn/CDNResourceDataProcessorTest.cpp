#include "QVLauncher/cdn/CDNResourceDataProcessor.h"

#include <gtest/gtest.h>

#include <vector>

#include "QVLauncher/cdn/CDNResourceConfigDataProcessor.h"
#include "tests/support/CdnFixture.h"
#include "tests/support/TestSupport.h"

namespace {

class CDNResourceDataProcessorTest : public qvtest::Sandbox {
protected:
    // A processor for `key` under the sandbox's "game/" folder, recording
    // what it reports as newly written.
    std::unique_ptr<CDNResourceDataProcessor> Make(const std::string& key) {
        DownloadTaskInfo task;
        task.name = key;
        task.type = 2;
        auto processor = std::make_unique<CDNResourceDataProcessor>(task);
        processor->SetRootFolder(root() + "game/");
        processor->SetBytesWrittenCallback([this](int64_t n) { m_reported.push_back(n); });
        return processor;
    }

    // One attempt: BeginData, the bytes in blocks of `block`, EndData.
    static bool Attempt(CDNResourceDataProcessor& p, const std::string& bytes, size_t block = 1024) {
        if (!p.BeginData(static_cast<uint32_t>(bytes.size()))) {
            p.EndData();
            return false;
        }
        for (size_t at = 0; at < bytes.size(); at += block) {
            const size_t n = std::min(block, bytes.size() - at);
            if (!p.WriteData(bytes.data() + at, static_cast<int32_t>(n))) {
                p.EndData();
                return false;
            }
        }
        return p.EndData();
    }

    std::vector<int64_t> m_reported;
};

TEST_F(CDNResourceDataProcessorTest, GzipDataIsDecompressedIntoPlaceAndFoldersAreCreated) {
    std::string content;
    for (int i = 0; i < 20000; ++i) content += static_cast<char>('a' + i % 26);
    auto p = Make("data\\maps\\level1.bin");
    ASSERT_TRUE(Attempt(*p, qvtest::CdnFixture::Gzip(content)));
    EXPECT_EQ(qvtest::ReadAll(root() + "game/data/maps/level1.bin"), content);
    EXPECT_FALSE(m_dir.Exists("game/data/maps/level1.bin.t"));

    std::string readBack;
    ASSERT_TRUE(p->GetTextData(readBack));
    EXPECT_EQ(readBack, content);
}

TEST_F(CDNResourceDataProcessorTest, KeysWithoutFoldersAndPlainDataAreCopiedUnchanged) {
    const std::string plain = "not a gzip stream\x01\x02";
    auto p = Make("readme.txt");
    ASSERT_TRUE(Attempt(*p, plain, 5));
    EXPECT_EQ(qvtest::ReadAll(root() + "game/readme.txt"), plain);
}

std::string Noise(size_t n) {
    std::string out;
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out += static_cast<char>(x >> 24);
    }
    return out;
}

TEST_F(CDNResourceDataProcessorTest, RetryReportsOnlyBytesBeyondTheEarlierAttempt) {
    const std::string content = Noise(3000);
    const std::string gz = qvtest::CdnFixture::Gzip(content);
    ASSERT_GT(gz.size(), 1000u);
    auto p = Make("a.bin");

    // First attempt: cut off after 600 bytes; a truncated stream fails.
    ASSERT_TRUE(p->BeginData(static_cast<uint32_t>(gz.size())));
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(p->WriteData(gz.data() + i * 100, 100));
    EXPECT_FALSE(p->EndData());
    EXPECT_EQ(m_reported, std::vector<int64_t>(6, 100));

    m_reported.clear();
    ASSERT_TRUE(Attempt(*p, gz, 100));
    int64_t again = 0;
    for (int64_t n : m_reported) again += n;
    EXPECT_EQ(again, static_cast<int64_t>(gz.size()) - 600);
    EXPECT_EQ(qvtest::ReadAll(root() + "game/a.bin"), content);
}

TEST_F(CDNResourceDataProcessorTest, DamagedStreamsFailTheFile) {
    const std::string content = Noise(5000);
    const std::string gz = qvtest::CdnFixture::Gzip(content);
    std::string corrupt = gz;
    corrupt[gz.size() / 2] = static_cast<char>(corrupt[gz.size() / 2] ^ 0x5A);
    std::string badCrc = gz;
    badCrc[gz.size() - 6] = static_cast<char>(badCrc[gz.size() - 6] ^ 0x01);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"truncated", gz.substr(0, gz.size() - 20)},
        {"corrupt", corrupt},
        {"wrong checksum", badCrc},
    };
    for (const auto& c : cases) {
        auto p = Make("damaged.bin");
        EXPECT_FALSE(Attempt(*p, c.bytes)) << c.what;
    }
}

TEST_F(CDNResourceDataProcessorTest, FailedAttemptsLeaveTheInstalledFile) {
    m_dir.Write("game/keep.bin", "old");
    auto p = Make("keep.bin");
    // A 404 answer: the request calls only EndData.
    EXPECT_FALSE(p->EndData());
    EXPECT_EQ(m_dir.Read("game/keep.bin"), "old");
    EXPECT_FALSE(m_dir.Exists("game/keep.bin.t"));

    // An empty 200 body, then a damaged stream: the attempts fail and the
    // installed file is still there.
    ASSERT_TRUE(p->BeginData(0));
    EXPECT_FALSE(p->EndData());
    EXPECT_FALSE(Attempt(*p, qvtest::CdnFixture::Gzip("new content").substr(0, 15)));
    EXPECT_EQ(m_dir.Read("game/keep.bin"), "old");

    EXPECT_TRUE(Attempt(*p, qvtest::CdnFixture::Gzip("new content")));
    EXPECT_EQ(m_dir.Read("game/keep.bin"), "new content");
}

TEST_F(CDNResourceDataProcessorTest, GetTextDataOfAMissingFileIsEmpty) {
    auto p = Make("nothing.bin");
    std::string out;
    EXPECT_TRUE(p->GetTextData(out));
    EXPECT_TRUE(out.empty());
}

TEST_F(CDNResourceDataProcessorTest, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
    m_dir.Write("outside.txt", "precious");
    for (const char* key : {"..\\outside.txt", "../outside.txt", "/etc/x", "a\\..\\..\\outside.txt", ""}) {
        auto p = Make(key);
        EXPECT_FALSE(p->BeginData(3)) << key;
        EXPECT_FALSE(p->EndData()) << key;
    }
    EXPECT_EQ(m_dir.Read("outside.txt"), "precious");
    EXPECT_FALSE(m_dir.Exists("outside.txt.t"));
}

TEST(CDNResourceConfigDataProcessorTest, CollectsTheManifestWithoutByteOrderMark) {
    CDNResourceConfigDataProcessor p{DownloadTaskInfo()};
    ASSERT_TRUE(p.BeginData(0));
    ASSERT_TRUE(p.WriteData("\xEF\xBB\xBFk=h\r\n", 8));
    ASSERT_TRUE(p.EndData());
    std::string out;
    ASSERT_TRUE(p.GetTextData(out));
    EXPECT_EQ(out, "k=h\r\n");
}

}  // namespace
