#include "QVLauncher/cdn/CDNResourceDataProcessor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "QVLauncher/util/Signing.h"

#include "QVLauncher/cdn/CDNResourceConfigDataProcessor.h"
#include "QVLauncher/cdn/LeftoverTemporaries.h"
#include "QVLauncher/cdn/UnpackPool.h"
#include "tests/support/CdnFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// Every case runs twice: unpacking on the writing worker, and on an unpack
// pool (the downloader's way).
class CDNResourceDataProcessorTest : public qvtest::Sandbox, public ::testing::WithParamInterface<bool> {
protected:
    // A processor for `key` under the sandbox's "game/" folder, recording
    // what it reports as newly written. `size`: the piece's package bytes (0:
    // not known, the file ends with the attempt).
    std::unique_ptr<CDNResourceDataProcessor> Make(const std::string& key, uint32_t size = 0) {
        DownloadTaskInfo task;
        task.name = key;
        task.type = 2;
        task.size = size;
        auto processor = std::make_unique<CDNResourceDataProcessor>(task);
        processor->SetRootFolder(root() + "game/");
        processor->SetBytesWrittenCallback([this](int64_t n) { m_reported.push_back(n); });
        if (GetParam()) processor->SetUnpackPool(&m_pool);
        // As in a batch: what the folder held is looked at once, at the
        // first fresh start there.
        processor->SetLeftoverTemporaries(std::make_shared<LeftoverTemporaries>());
        return processor;
    }

    UnpackPool m_pool{2, 1 << 20};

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

TEST_P(CDNResourceDataProcessorTest, GzipDataIsDecompressedIntoPlaceAndFoldersAreCreated) {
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

// A key without folders lands in the root folder; bytes that are not a gzip
// stream are never installed as they stand.
TEST_P(CDNResourceDataProcessorTest, KeysWithoutFoldersLandInTheRootAndPlainDataIsRefused) {
    const std::string plain = "not a gzip stream\x01\x02";
    auto p = Make("readme.txt");
    EXPECT_FALSE(Attempt(*p, plain, 5));
    EXPECT_FALSE(m_dir.Exists("game/readme.txt"));
    ASSERT_TRUE(Attempt(*p, qvtest::CdnFixture::Gzip(plain), 5));
    EXPECT_EQ(qvtest::ReadAll(root() + "game/readme.txt"), plain);
}

TEST_P(CDNResourceDataProcessorTest, RetryReportsOnlyBytesBeyondTheEarlierAttempt) {
    const std::string content = qvtest::Incompressible(3000, 12345);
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

TEST_P(CDNResourceDataProcessorTest, DamagedStreamsFailTheFile) {
    const std::string content = qvtest::Incompressible(5000, 12345);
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

TEST_P(CDNResourceDataProcessorTest, FailedAttemptsLeaveTheInstalledFile) {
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

TEST_P(CDNResourceDataProcessorTest, GetTextDataOfAMissingFileIsEmpty) {
    auto p = Make("nothing.bin");
    std::string out;
    EXPECT_TRUE(p->GetTextData(out));
    EXPECT_TRUE(out.empty());
}

TEST_P(CDNResourceDataProcessorTest, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
    m_dir.Write("outside.txt", "precious");
    for (const char* key : {"..\\outside.txt", "../outside.txt", "/etc/x", "a\\..\\..\\outside.txt", ""}) {
        auto p = Make(key);
        EXPECT_FALSE(p->BeginData(3)) << key;
        EXPECT_FALSE(p->EndData()) << key;
    }
    EXPECT_EQ(m_dir.Read("outside.txt"), "precious");
    EXPECT_FALSE(m_dir.Exists("outside.txt.t"));
}

// Resuming. A file of 1 MiB and more, published as version "v1" at offset
// 4096 of its package with a SHA-256, cut after 60 % of its stream.
class CDNResourceDataProcessorResumeTest : public CDNResourceDataProcessorTest {
protected:
    void SetUp() override {
        m_content = qvtest::Incompressible(1536 * 1024, 12345);
        m_gz = qvtest::CdnFixture::Gzip(m_content);
        m_cut = m_gz.size() * 6 / 10;
    }

    std::unique_ptr<CDNResourceDataProcessor> MakeBig(const std::string& version = "v1", int64_t offset = 4096,
                                                      int64_t sizeChange = 0, const std::string& sha256 = "") {
        DownloadTaskInfo task;
        task.name = "maps\\big.bin";
        task.type = 2;
        task.extra = version;
        task.offset = offset;
        task.size = static_cast<uint32_t>(static_cast<int64_t>(m_gz.size()) + sizeChange);
        auto p = std::make_unique<CDNResourceDataProcessor>(task);
        p->SetRootFolder(root() + "game/");
        p->SetExpectedContent({sha256.empty() ? Sha256Hex(m_content) : sha256, -1});
        p->SetBytesWrittenCallback([this](int64_t n) { m_reported.push_back(n); });
        p->SetBytesKeptCallback([this](int64_t n) { m_kept.push_back(n); });
        if (GetParam()) p->SetUnpackPool(&m_pool);
        p->SetLeftoverTemporaries(std::make_shared<LeftoverTemporaries>());
        return p;
    }

    // One attempt from `from` on, as the request runs it: the kept bytes
    // asked for, the resume point set, then the bytes up to `to`.
    static bool AttemptFrom(CDNResourceDataProcessor& p, const std::string& gz, size_t to) {
        const uint64_t from = p.GetKeptBytes();
        p.SetResumePoint(from);
        if (!p.BeginData(0)) return p.EndData() && false;
        for (size_t at = from; at < to; at += 1024) {
            if (!p.WriteData(gz.data() + at, static_cast<int32_t>(std::min<size_t>(1024, to - at)))) break;
        }
        return p.EndData();
    }

    static int64_t Sum(const std::vector<int64_t>& counts) {
        int64_t sum = 0;
        for (int64_t n : counts) sum += n;
        return sum;
    }

    std::string m_content, m_gz;
    size_t m_cut = 0;
    std::vector<int64_t> m_kept;
};

// The kept bytes survive the attempt and the processor (a new run); the next
// attempt continues after them, reports only new bytes, and the whole stream
// is still checked and installed; nothing is left behind.
TEST_P(CDNResourceDataProcessorResumeTest, ACutFileContinuesAfterItsKeptBytes) {
    EXPECT_FALSE(AttemptFrom(*MakeBig(), m_gz, m_cut));
    EXPECT_EQ(m_dir.Read("game/maps/big.bin.t").size(), m_cut);
    EXPECT_EQ(m_dir.Read("game/maps/big.bin.t.part"), MakeBig()->RecordText());
    EXPECT_FALSE(m_dir.Exists("game/maps/big.bin"));

    m_reported.clear();
    auto next = MakeBig();
    EXPECT_EQ(next->GetKeptBytes(), m_cut);
    ASSERT_TRUE(AttemptFrom(*next, m_gz, m_gz.size()));
    EXPECT_TRUE(m_dir.Read("game/maps/big.bin") == m_content);
    EXPECT_EQ(m_kept, std::vector<int64_t>{static_cast<int64_t>(m_cut)});
    EXPECT_EQ(Sum(m_reported), static_cast<int64_t>(m_gz.size() - m_cut));
    for (const char* left : {"game/maps/big.bin.t", "game/maps/big.bin.t.part", "game/maps/big.bin.unz"})
        EXPECT_FALSE(m_dir.Exists(left)) << left;
}

// Kept bytes are trusted only for the same manifest line: another version,
// offset, size or content starts the file afresh and removes them.
TEST_P(CDNResourceDataProcessorResumeTest, KeptBytesOfAnotherReleaseAreNeverUsed) {
    const struct {
        const char* what;
        std::string version;
        int64_t offset;
        int64_t sizeChange;
        std::string sha256;
    } cases[] = {
        {"version", "v2", 4096, 0, ""},
        {"offset", "v1", 0, 0, ""},
        {"size", "v1", 4096, 1, ""},
        {"content", "v1", 4096, 0, std::string(64, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(AttemptFrom(*MakeBig(), m_gz, m_cut));
        auto other = MakeBig(c.version, c.offset, c.sizeChange, c.sha256);
        EXPECT_EQ(other->GetKeptBytes(), 0u);
        other->SetResumePoint(0);
        ASSERT_TRUE(other->BeginData(0));
        EXPECT_FALSE(m_dir.Exists("game/maps/big.bin.t"));
        EXPECT_FALSE(m_dir.Exists("game/maps/big.bin.t.part"));
        EXPECT_FALSE(other->EndData());
    }
    // Without its record, a temporary is nobody's.
    EXPECT_FALSE(AttemptFrom(*MakeBig(), m_gz, m_cut));
    std::remove((root() + "game/maps/big.bin.t.part").c_str());
    EXPECT_EQ(MakeBig()->GetKeptBytes(), 0u);
}

// Kept bytes that do not make the stream (damaged on disk) fail the check
// once the file is complete and are thrown away whole: the next attempt
// starts afresh instead of failing for ever. Kept bytes that are the whole
// stream complete the file without a byte fetched.
TEST_P(CDNResourceDataProcessorResumeTest, DamagedKeptBytesAreDroppedAndWholeOnesComplete) {
    std::string damaged = m_gz.substr(0, m_cut);
    damaged[m_cut / 2] = static_cast<char>(damaged[m_cut / 2] ^ 0x55);
    m_dir.Write("game/maps/big.bin.t", damaged);
    m_dir.Write("game/maps/big.bin.t.part", MakeBig()->RecordText());
    auto p = MakeBig();
    EXPECT_FALSE(AttemptFrom(*p, m_gz, m_gz.size()));
    EXPECT_FALSE(m_dir.Exists("game/maps/big.bin"));
    EXPECT_FALSE(m_dir.Exists("game/maps/big.bin.t"));
    EXPECT_FALSE(m_dir.Exists("game/maps/big.bin.t.part"));
    ASSERT_TRUE(AttemptFrom(*p, m_gz, m_gz.size()));
    EXPECT_TRUE(m_dir.Read("game/maps/big.bin") == m_content);

    // A kill between the last byte and the unpacking.
    std::remove((root() + "game/maps/big.bin").c_str());
    m_dir.Write("game/maps/big.bin.t", m_gz);
    m_dir.Write("game/maps/big.bin.t.part", MakeBig()->RecordText());
    m_dir.Write("game/maps/big.bin.unz", "half unpacked");
    auto whole = MakeBig();
    EXPECT_EQ(whole->GetKeptBytes(), m_gz.size());
    ASSERT_TRUE(AttemptFrom(*whole, m_gz, m_gz.size()));
    EXPECT_TRUE(m_dir.Read("game/maps/big.bin") == m_content);
    EXPECT_FALSE(m_dir.Exists("game/maps/big.bin.unz"));
    EXPECT_EQ(whole->GetKeptBytes(), m_gz.size()) << "finished: all of it counts as kept";

    // Whole kept bytes that fail the check: the attempt fails, nothing is
    // left, and the next one fetches the file afresh.
    std::remove((root() + "game/maps/big.bin").c_str());
    m_dir.Write("game/maps/big.bin.t", damaged + m_gz.substr(m_cut));
    m_dir.Write("game/maps/big.bin.t.part", MakeBig()->RecordText());
    auto bad = MakeBig();
    EXPECT_EQ(bad->GetKeptBytes(), m_gz.size());
    EXPECT_FALSE(AttemptFrom(*bad, m_gz, m_gz.size()));
    EXPECT_FALSE(m_dir.Exists("game/maps/big.bin"));
    EXPECT_FALSE(m_dir.Exists("game/maps/big.bin.t"));
    EXPECT_FALSE(m_dir.Exists("game/maps/big.bin.t.part"));
    EXPECT_EQ(bad->GetKeptBytes(), 0u);
    ASSERT_TRUE(AttemptFrom(*bad, m_gz, m_gz.size()));
    EXPECT_TRUE(m_dir.Read("game/maps/big.bin") == m_content);
}

// A fresh start removes the temporaries an interrupted run left (found by the
// batch's one look at the folder) and those the processor itself made in an
// earlier attempt, after that look.
TEST_P(CDNResourceDataProcessorResumeTest, AFreshStartRemovesWhatWasLeftBeforeAndWhatItMadeItself) {
    const std::string smallContent = qvtest::Incompressible(50 * 1024, 7);
    const std::string smallGz = qvtest::CdnFixture::Gzip(smallContent);
    const std::string other = MakeBig("v0")->RecordText();
    for (const char* left : {"game/maps/small.bin", "game/maps/big.bin"}) {
        m_dir.Write(std::string(left) + ".t", "an older release's bytes");
        m_dir.Write(std::string(left) + ".t.part", other);
        m_dir.Write(std::string(left) + ".unz", "half unpacked");
    }
    auto small = Make("maps\\small.bin", static_cast<uint32_t>(smallGz.size()));
    ASSERT_TRUE(Attempt(*small, smallGz));
    EXPECT_EQ(m_dir.Read("game/maps/small.bin"), smallContent);
    ASSERT_TRUE(AttemptFrom(*MakeBig(), m_gz, m_gz.size()));
    EXPECT_TRUE(m_dir.Read("game/maps/big.bin") == m_content);
    for (const char* left : {"game/maps/small.bin", "game/maps/big.bin"}) {
        for (const char* suffix : {".t", ".t.part", ".unz"})
            EXPECT_FALSE(m_dir.Exists(std::string(left) + suffix)) << left << suffix;
    }

    // Cut and kept, then started afresh (an earlier piece of its segment was
    // not kept) and cut before its first byte: nothing of it stays.
    std::remove((root() + "game/maps/big.bin").c_str());
    auto p = MakeBig();
    EXPECT_FALSE(AttemptFrom(*p, m_gz, m_cut));
    ASSERT_TRUE(m_dir.Exists("game/maps/big.bin.t"));
    p->SetResumePoint(0);
    ASSERT_TRUE(p->BeginData(0));
    EXPECT_FALSE(p->EndData());
    EXPECT_FALSE(m_dir.Exists("game/maps/big.bin.t"));
    EXPECT_FALSE(m_dir.Exists("game/maps/big.bin.t.part"));
}

// Small files keep nothing: a cut one is fetched whole again.
TEST_P(CDNResourceDataProcessorTest, ACutSmallFileKeepsNothing) {
    const std::string gz = qvtest::CdnFixture::Gzip(qvtest::Incompressible(100 * 1024, 12345));
    DownloadTaskInfo task;
    task.name = "small.bin";
    task.type = 2;
    task.size = static_cast<uint32_t>(gz.size());
    CDNResourceDataProcessor p(task);
    p.SetRootFolder(root() + "game/");
    if (GetParam()) p.SetUnpackPool(&m_pool);
    ASSERT_TRUE(p.BeginData(0));
    ASSERT_TRUE(p.WriteData(gz.data(), 1024));
    EXPECT_FALSE(p.EndData());
    EXPECT_FALSE(m_dir.Exists("game/small.bin.t"));
    EXPECT_FALSE(m_dir.Exists("game/small.bin.t.part"));
    EXPECT_EQ(p.GetKeptBytes(), 0u);
}
// A piece whose size is known is finished when its last byte arrives: a small
// one from memory (no "<target>.t" ever), a large one through its temporary
// file. A good file is installed and announced once; a damaged one fails the
// attempt at EndData at the latest and leaves the installed file.
TEST_P(CDNResourceDataProcessorTest, FilesFinishWithTheirLastByteFromMemoryOrTheirTemporaryFile) {
    const std::string smallContent = qvtest::Incompressible(200 * 1024, 12345);
    const std::string largeContent = qvtest::Incompressible(1536 * 1024, 12345);
    const std::string smallGz = qvtest::CdnFixture::Gzip(smallContent);
    const std::string largeGz = qvtest::CdnFixture::Gzip(largeContent);
    ASSERT_LT(smallGz.size(), 1u << 20);
    ASSERT_GE(largeGz.size(), 1u << 20);
    auto damage = [](std::string bytes) {
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
        std::string content;  // empty: the stream is damaged
        bool temporaryFile;
    } cases[] = {
        {"small", smallGz, smallContent, false},
        {"large", largeGz, largeContent, true},
        {"small, damaged", damage(smallGz), "", false},
        {"large, damaged", damage(largeGz), "", true},
    };
    for (const auto& c : cases) {
        m_dir.Write("game/d/f.bin", "installed");
        auto p = Make("d\\f.bin", static_cast<uint32_t>(c.bytes.size()));
        int completed = 0;
        p->SetCompletedCallback([&] { ++completed; });
        ASSERT_TRUE(p->BeginData(static_cast<uint32_t>(c.bytes.size()))) << c.what;
        bool written = true;
        const size_t half = c.bytes.size() / 2;
        for (size_t at = 0; at < c.bytes.size(); at += 1024) {
            if (at >= half && at - 1024 < half) {
                EXPECT_EQ(m_dir.Exists("game/d/f.bin.t"), c.temporaryFile) << c.what;
            }
            written = p->WriteData(c.bytes.data() + at, static_cast<int32_t>(std::min<size_t>(1024, c.bytes.size() - at))) && written;
        }
        const bool good = !c.content.empty();
        // On the worker a damaged file fails its last block already.
        EXPECT_EQ(written, good || GetParam()) << c.what;
        EXPECT_EQ(p->EndData(), good) << c.what;
        EXPECT_EQ(completed, good ? 1 : 0) << c.what;
        EXPECT_EQ(m_dir.Read("game/d/f.bin"), good ? c.content : "installed") << c.what;
        EXPECT_FALSE(m_dir.Exists("game/d/f.bin.t")) << c.what;
        EXPECT_FALSE(m_dir.Exists("game/d/f.bin.unz")) << c.what;
        // A later attempt of the segment leaves a finished file alone.
        if (good) {
            EXPECT_TRUE(p->BeginData(0)) << c.what;
            EXPECT_TRUE(p->EndData()) << c.what;
            EXPECT_EQ(completed, 1) << c.what;
        }
    }
}

// Package bytes are installed only as the stream grammar reads them: bytes
// that are no gzip stream (an error page of the right length, a stream whose
// first byte is wrong) fail the attempt on every path, listed or not, the
// installed file stays and kept bytes that made it so are dropped; the next
// attempt starts afresh. Stored blocks (level 0), members in a row and bytes
// after the last member are gzip as the grammar reads it, and install.
TEST_P(CDNResourceDataProcessorResumeTest, OnlyGzipStreamsAreInstalledOnEveryPath) {
    enum Path { kWhole, kMemory, kLauncher, kTemporary, kResumed };
    const struct {
        const char* what;
        Path path;
        size_t contentSize;
    } paths[] = {
        {"in memory, in one piece (listed)", kWhole, 200 * 1024},
        {"in memory, streamed (not listed)", kMemory, 200 * 1024},
        {"a launcher file (not listed)", kLauncher, 200 * 1024},
        {"through <target>.t (not listed)", kTemporary, 1536 * 1024},
        {"resumed from kept bytes (not listed)", kResumed, 1536 * 1024},
    };
    struct Input {
        const char* what;
        std::string bytes;
        bool installs;
    };
    for (const auto& path : paths) {
        // What the release lists; the package bytes the server sends.
        const std::string content = qvtest::Incompressible(path.contentSize, 77);
        const std::string gz = qvtest::CdnFixture::Gzip(content);
        std::string page;
        while (page.size() < gz.size()) page += "<html><body>upstream temporarily unavailable</body></html>\n";
        page.resize(gz.size());
        std::string wrongFirst = gz;
        wrongFirst[0] = '<';
        const size_t half = content.size() / 2;
        const Input inputs[] = {
            {"an error page of the right length", page, false},
            {"a wrong first byte", wrongFirst, false},
            {"stored blocks", qvtest::CdnFixture::Gzip(content, 0), true},
            {"two members in a row",
             qvtest::CdnFixture::Gzip(content.substr(0, half)) + qvtest::CdnFixture::Gzip(content.substr(half)), true},
            {"bytes after the member", gz + std::string(5, '\0') + "trail", true},
        };
        for (const Input& input : inputs) {
            SCOPED_TRACE(std::string(path.what) + ": " + input.what);
            std::filesystem::remove_all(root() + "game");
            m_dir.Write("game/maps/f.bin", "installed");
            DownloadTaskInfo task;
            task.name = "maps\\f.bin";
            task.type = path.path == kLauncher ? 3 : 2;
            task.extra = "v1";
            task.size = static_cast<uint32_t>(input.bytes.size());
            auto p = std::make_unique<CDNResourceDataProcessor>(task);
            p->SetRootFolder(root() + "game/");
            if (path.path == kWhole) p->SetExpectedContent({Sha256Hex(content), static_cast<int64_t>(content.size())});
            p->SetKeepUnpacked(path.path == kLauncher);
            if (GetParam()) p->SetUnpackPool(&m_pool);
            p->SetLeftoverTemporaries(std::make_shared<LeftoverTemporaries>());
            if (path.path == kResumed) {
                m_dir.Write("game/maps/f.bin.t", input.bytes.substr(0, input.bytes.size() * 6 / 10));
                m_dir.Write("game/maps/f.bin.t.part", p->RecordText());
                ASSERT_GT(p->GetKeptBytes(), 0u);
            }
            EXPECT_EQ(AttemptFrom(*p, input.bytes, input.bytes.size()), input.installs);
            const bool unpackedBeside = input.installs && path.path == kLauncher;
            EXPECT_TRUE(m_dir.Read("game/maps/f.bin") == (input.installs && !unpackedBeside ? content : "installed"));
            EXPECT_EQ(m_dir.Exists("game/maps/f.bin.unz"), unpackedBeside);
            if (unpackedBeside) {
                EXPECT_TRUE(m_dir.Read("game/maps/f.bin.unz") == content);
            }
            EXPECT_FALSE(m_dir.Exists("game/maps/f.bin.t"));
            EXPECT_FALSE(m_dir.Exists("game/maps/f.bin.t.part"));
            // Nothing of refused bytes is kept: the next attempt asks for all.
            if (!input.installs) {
                EXPECT_EQ(p->GetKeptBytes(), 0u);
            }
        }
    }
}

std::string WorkerOrPool(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Pool" : "Worker"; }

INSTANTIATE_TEST_SUITE_P(OnTheWorkerAndOnAPool, CDNResourceDataProcessorTest, ::testing::Bool(), WorkerOrPool);
INSTANTIATE_TEST_SUITE_P(OnTheWorkerAndOnAPool, CDNResourceDataProcessorResumeTest, ::testing::Bool(), WorkerOrPool);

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
