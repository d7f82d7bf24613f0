/*
 * Tests a package file made of one flag byte followed by entries. Each entry is a little-endian
 * 32-bit name length, the name, a 32-bit data length and the data. Start writes a lone 0 flag, and
 * AppendEntry and AppendFileEntry add entries at the end. WriteFlag(kFlagComplete) turns the flag
 * into 1 without cutting anything off. ReadIndex accepts only a complete, whole package whose
 * names are relative and well-formed, and ReadEntryData and ExtractEntry read an indexed entry
 * back.
 */
#include "QVLauncher/resources/LauncherPackage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "QVLauncher/util/SystemNames.h"

namespace {

// Little-endian encoding, as the package stores lengths: 5 becomes "\x05\x00\x00\x00".
std::string Le32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

// Builds one entry exactly as the package lays it out, for building expected bytes and broken
// inputs.
std::string EntryBytes(const std::string& name, const std::string& data) {
    return Le32(static_cast<uint32_t>(name.size())) + name + Le32(static_cast<uint32_t>(data.size())) + data;
}

class LauncherPackageTest : public qvtest::Sandbox {
protected:
    std::string PackagePath() const { return root() + kLauncherPackageFileName; }
    std::string Bytes() const { return qvtest::ReadAll(PackagePath()); }
    // Writes raw bytes as the package and reads its index.
    bool IndexOf(const std::string& bytes, std::vector<LauncherPackage::Entry>& entries) const {
        m_dir.Write(kLauncherPackageFileName, bytes);
        return LauncherPackage(PackagePath()).ReadIndex(entries);
    }
};

TEST_F(LauncherPackageTest, LayoutOfACompletedPackage) {
    LauncherPackage package(PackagePath());
    ASSERT_TRUE(package.Start());
    EXPECT_EQ(Bytes(), std::string(1, '\0'));

    ASSERT_TRUE(package.AppendEntry("a.dll", "abc"));
    // 17 = 1 flag + 4 + 5 + 4 + 3; explicit lengths are needed because the literals contain NUL
    // bytes.
    EXPECT_EQ(Bytes(), std::string("\x00\x05\x00\x00\x00" "a.dll" "\x03\x00\x00\x00" "abc", 17));

    ASSERT_TRUE(package.AppendEntry("bin\\z.exe", std::string("\x00\xFF", 2)));
    ASSERT_TRUE(package.AppendEntry(kLauncherManifestFileName, "a.dll=1\r\n"));
    ASSERT_TRUE(package.WriteFlag(LauncherPackage::kFlagComplete));

    // The flag byte is now 1; the entry sizes are 16 = 4 + 5 + 4 + 3 and 19 = 4 + 9 + 4 + 2.
    const std::string expected = std::string(1, '\x01') +
                                 std::string("\x05\x00\x00\x00" "a.dll" "\x03\x00\x00\x00" "abc", 16) +
                                 std::string("\x09\x00\x00\x00" "bin\\z.exe" "\x02\x00\x00\x00" "\x00\xFF", 19) +
                                 EntryBytes("launcher_manifest.txt", "a.dll=1\r\n");
    EXPECT_EQ(Bytes(), expected);

    std::vector<LauncherPackage::Entry> entries;
    ASSERT_TRUE(package.ReadIndex(entries));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a.dll");
    EXPECT_EQ(entries[1].name, "bin\\z.exe");
    EXPECT_EQ(entries[2].name, "launcher_manifest.txt");
    std::string data;
    ASSERT_TRUE(package.ReadEntryData(entries[1], data));
    EXPECT_EQ(data, std::string("\x00\xFF", 2));
    ASSERT_TRUE(package.ReadEntryData(entries[2], data));
    EXPECT_EQ(data, "a.dll=1\r\n");
}

TEST_F(LauncherPackageTest, WritesNeverTruncate) {
    LauncherPackage package(PackagePath());
    // A flag written to a missing package creates it.
    ASSERT_TRUE(package.WriteFlag(0x00));
    EXPECT_EQ(Bytes(), std::string(1, '\0'));
    ASSERT_TRUE(package.AppendEntry("x", "1"));
    ASSERT_TRUE(package.WriteFlag(0x01));
    // Writing the same flag twice changes only the first byte, and the entry after it is kept.
    ASSERT_TRUE(package.WriteFlag(0x01));
    EXPECT_EQ(Bytes(), "\x01" + EntryBytes("x", "1"));

    // Starting again throws the old package away.
    ASSERT_TRUE(package.Start());
    EXPECT_EQ(Bytes(), std::string(1, '\0'));

    ASSERT_TRUE(package.Delete());
    EXPECT_FALSE(m_dir.Exists(kLauncherPackageFileName));
    // Deleting a package that is already gone still counts as success.
    EXPECT_TRUE(package.Delete());
}

TEST_F(LauncherPackageTest, RefusesToWriteUnsafeEntries) {
    LauncherPackage package(PackagePath());
    ASSERT_TRUE(package.Start());
    // Refused names: empty, a parent step, absolute, a doubled separator and an embedded NUL,
    // which needs the explicit length 3.
    for (const std::string& name : {std::string(), std::string("../x.dll"), std::string("/etc/passwd"), std::string("a//b"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(package.AppendEntry(name, "data")) << name;
    }
    EXPECT_FALSE(package.AppendEntry(std::string(LauncherPackage::kMaxNameLength + 1, 'n'), "d"));
    // Refused appends write nothing, so only the flag byte from Start remains.
    EXPECT_EQ(Bytes(), std::string(1, '\0'));
    // A package in a folder that does not exist cannot be written.
    EXPECT_FALSE(LauncherPackage(root() + "missing/launcher.tmp").AppendEntry("a", "b"));
}

TEST_F(LauncherPackageTest, FileEntriesAreCopiedWhole) {
    std::string big;
    // 716800 bytes of varied values, so a dropped, repeated or misplaced chunk would change the
    // content.
    for (int i = 0; i < 700 * 1024; ++i) {
        big += static_cast<char>(i * 131 % 251);
    }
    const std::string source = m_dir.Write("download/zelk.exe", big);
    LauncherPackage package(PackagePath());
    ASSERT_TRUE(package.Start());
    ASSERT_TRUE(package.AppendFileEntry("zelk.exe", source));
    ASSERT_TRUE(package.AppendFileEntry("empty.txt", m_dir.Write("empty.txt", "")));
    // A missing source file fails and adds no entry, as the expected bytes below confirm.
    EXPECT_FALSE(package.AppendFileEntry("gone.txt", root() + "gone.txt"));
    ASSERT_TRUE(package.WriteFlag(LauncherPackage::kFlagComplete));
    EXPECT_EQ(Bytes(), "\x01" + EntryBytes("zelk.exe", big) + EntryBytes("empty.txt", ""));

    std::vector<LauncherPackage::Entry> entries;
    ASSERT_TRUE(package.ReadIndex(entries));
    ASSERT_EQ(entries.size(), 2u);
    // No launcher folder exists beforehand, so extraction must create launcher/bin; the file is
    // then read back through forward slashes.
    ASSERT_TRUE(package.ExtractEntry(entries[0], root() + "launcher\\bin\\zelk.exe"));
    EXPECT_TRUE(qvtest::ReadAll(root() + "launcher/bin/zelk.exe") == big);
    // After a successful extraction no .part file is left behind.
    EXPECT_FALSE(m_dir.Exists("launcher/bin/zelk.exe.part"));
    ASSERT_TRUE(package.ExtractEntry(entries[1], root() + "launcher/empty.txt"));
    EXPECT_TRUE(m_dir.Exists("launcher/empty.txt"));
}

TEST_F(LauncherPackageTest, FailedExtractionKeepsTheOldFile) {
    const std::string good = "\x01" + EntryBytes("a.txt", "new content");
    std::vector<LauncherPackage::Entry> entries;
    ASSERT_TRUE(IndexOf(good, entries));
    ASSERT_EQ(entries.size(), 1u);
    const std::string target = m_dir.Write("launcher/a.txt", "old");
    // The package shrank after it was indexed.
    m_dir.Write(kLauncherPackageFileName, good.substr(0, good.size() - 3));
    // The index points past the shortened file, so extraction must fail, leave the old target as
    // it was and remove its .part file.
    EXPECT_FALSE(LauncherPackage(PackagePath()).ExtractEntry(entries[0], target));
    EXPECT_EQ(qvtest::ReadAll(target), "old");
    EXPECT_FALSE(m_dir.Exists("launcher/a.txt.part"));
    std::string data;
    EXPECT_FALSE(LauncherPackage(PackagePath()).ReadEntryData(entries[0], data));
}

TEST_F(LauncherPackageTest, ReaderRefusesBrokenPackages) {
    const std::string entries = EntryBytes("a.dll", "abc") + EntryBytes("launcher_manifest.txt", "a.dll=1\r\n");
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Offsets used below: the first entry is 4 + 5 + 4 + 3 = 16 bytes, so 18 stops two bytes into
    // the next name length, 7 stops inside the name "a.dll" and 11 stops inside its data length.
    const Case cases[] = {
        {"empty file", ""},
        {"still assembling", std::string(1, '\0') + entries},
        {"unknown flag", "\x02" + entries},
        {"cut inside the data", "\x01" + entries.substr(0, entries.size() - 1)},
        {"cut inside a name length", "\x01" + entries.substr(0, 18)},
        {"cut inside the name", "\x01" + EntryBytes("a.dll", "abc").substr(0, 7)},
        {"cut inside a data length", "\x01" + EntryBytes("a.dll", "abc").substr(0, 11)},
        {"trailing garbage", "\x01" + entries + std::string("\x01\x00", 2)},
        {"data length past the end", "\x01" + Le32(1) + "a" + Le32(0xFFFFFFFF) + "xyz"},
        {"name length past the end", "\x01" + Le32(0x7FFFFFFF) + "a"},
        {"name with ..", "\x01" + EntryBytes("..\\zelk.exe", "x")},
        {"name with .. inside", "\x01" + entries + EntryBytes("bin/../../x", "x")},
        {"absolute name", "\x01" + EntryBytes("/etc/cron.d/x", "x")},
        {"drive name", "\x01" + EntryBytes("C:\\x.dll", "x")},
        {"empty name", "\x01" + EntryBytes("", "x")},
        {"name with NUL", "\x01" + EntryBytes(std::string("a\0b", 3), "x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a leftover entry, so a failed read must also clear the output.
        std::vector<LauncherPackage::Entry> found = {{"stale", 0, 0}};
        EXPECT_FALSE(IndexOf(c.bytes, found));
        EXPECT_TRUE(found.empty());
    }

    std::vector<LauncherPackage::Entry> found;
    EXPECT_FALSE(LauncherPackage(root() + "missing.tmp").ReadIndex(found));
    ASSERT_TRUE(IndexOf("\x01" + entries, found));
    EXPECT_EQ(found.size(), 2u);
    // A flag byte of 1 with no entries is a valid, empty package.
    ASSERT_TRUE(IndexOf("\x01", found));
    EXPECT_TRUE(found.empty());
}

TEST_F(LauncherPackageTest, EntriesFromManyThreadsNeverInterleave) {
    LauncherPackage package(PackagePath());
    ASSERT_TRUE(package.Start());
    constexpr int kThreads = 3;
    constexpr int kEntries = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread appends through its own LauncherPackage object to the same file; every entry
        // holds one repeated letter, so any interleaving would mix letters within an entry.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEntries; ++i) {
                const std::string name = "t" + std::to_string(t) + "/f" + std::to_string(i);
                if (!LauncherPackage(PackagePath()).AppendEntry(name, std::string(5000 + i, char('a' + t)))) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(package.WriteFlag(LauncherPackage::kFlagComplete));
    std::vector<LauncherPackage::Entry> entries;
    ASSERT_TRUE(package.ReadIndex(entries));
    ASSERT_EQ(entries.size(), size_t{kThreads * kEntries});
    for (const LauncherPackage::Entry& entry : entries) {
        std::string data;
        ASSERT_TRUE(package.ReadEntryData(entry, data));
        // name[1] is the thread digit from "t<t>/f<i>", which stays one character while kThreads
        // is below ten.
        const char fill = static_cast<char>('a' + (entry.name[1] - '0'));
        EXPECT_EQ(data, std::string(data.size(), fill)) << entry.name;
    }
}

}  // namespace
