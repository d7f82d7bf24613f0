/*
 * Tests the disk helpers against a fake mount table written into the sandbox, together with a
 * free-space table injected through the environment. Each test builds the mount lines with Mount,
 * which roots every mount point under the sandbox. It then checks which drives count as fixed, how
 * paths map to drive types and drive roots, which fixed drive is picked as best, and the real
 * space query.
 */
#include <map>

#include "QVLauncher/util/Utility.h"
#include "tests/support/TestSupport.h"

namespace {

// Drives are mount points of a fake mount table whose roots are folders of
// the sandbox; free space comes from a table of the test.
class DiskHelperTest : public qvtest::Sandbox {
protected:
    // Writes the lines into the sandbox and points the environment's mount table at that file.
    void SetMounts(const std::string& lines) { env().mountTablePath = m_dir.Write("mounts", lines); }

    void SetFreeBytes(std::map<std::string, uint64_t> freeBytes) {
        // The map is copied into the lambda. A path that is not in the map makes the query fail,
        // and a found path reports a total of 1000000 together with its free bytes.
        env().diskSpace = [freeBytes](const std::string& path, uint64_t& total, uint64_t& free) {
            auto it = freeBytes.find(path);
            if (it == freeBytes.end()) return false;
            total = 1000000;
            free = it->second;
            return true;
        };
    }

    std::string Mount(const std::string& device, const std::string& name, const std::string& type) {
        // Builds one line in the six-field mount table format: device, mount point, type, options
        // and two numbers.
        return device + " " + root() + name + " " + type + " rw,relatime 0 0\n";
    }
};

TEST_F(DiskHelperTest, DriveTypesComeFromTheFileSystem) {
    SetMounts("proc /proc proc rw 0 0\n" + Mount("/dev/fake1", "c", "ext4") + Mount("tmpfs", "ram", "tmpfs") +
              Mount("server:/x", "net", "nfs4") + Mount("overlay", "layer", "overlay") +
              Mount("/dev/sr9", "cd", "iso9660") + Mount("/dev/fake2", "d", "xfs"));
    std::vector<std::string> fixed;
    ASSERT_TRUE(GetDrivesOfType(DRIVE_FIXED, fixed));
    // Only the ext4, overlay and xfs mounts count as fixed. They are listed in table order, each
    // root ending in "/".
    EXPECT_EQ(fixed, (std::vector<std::string>{root() + "c/", root() + "layer/", root() + "d/"}));

    // A relative path, or a sandbox path under no mount, gives DRIVE_NO_ROOT_DIR. The /proc
    // mount's type gives DRIVE_UNKNOWN.
    const std::pair<std::string, int> types[] = {
        {root() + "c/some/file", DRIVE_FIXED},   {root() + "ram/x", DRIVE_RAMDISK},
        {root() + "net", DRIVE_REMOTE},          {root() + "cd/", DRIVE_CDROM},
        {"/proc/1", DRIVE_UNKNOWN},              {"relative/path", DRIVE_NO_ROOT_DIR},
        {root() + "elsewhere", DRIVE_NO_ROOT_DIR},
    };
    for (const auto& [path, type] : types) {
        int found = -1;
        EXPECT_TRUE(GetDriveTypeOf(path, found));
        EXPECT_EQ(found, type) << path;
    }
}

TEST_F(DiskHelperTest, DriveRootIsTheLongestMountPointHoldingThePath) {
    // The mount point is written with the table's octal escape "\040" for a space, and the drive
    // root comes back with a real space.
    SetMounts(Mount("/dev/a", "a", "ext4") + Mount("/dev/b", "a/b", "ext4") + Mount("/dev/s", "with\\040space", "ext4") +
              Mount("tmpfs", "a/b", "tmpfs"));  // mounted over the disk
    std::string found;
    ASSERT_TRUE(GetDriveRootOf(root() + "a/b/c.txt", found));
    EXPECT_EQ(found, root() + "a/b/");
    // The backslash is read as a separator. The path a/bc matches the mount a/ but not a/b,
    // because whole components are compared.
    ASSERT_TRUE(GetDriveRootOf(root() + "a\\bc", found));  // "bc" is not inside "b"
    EXPECT_EQ(found, root() + "a/");
    ASSERT_TRUE(GetDriveRootOf(root() + "with space/x", found));
    EXPECT_EQ(found, root() + "with space/");
    EXPECT_FALSE(GetDriveRootOf(root() + "none", found));

    int type = 0;
    GetDriveTypeOf(root() + "a/b/c", type);
    // The later tmpfs line for a/b decides its type, so a/b is also left out of the fixed list
    // below.
    EXPECT_EQ(type, DRIVE_RAMDISK);  // the later mount hides the earlier one
    std::vector<std::string> fixed;
    ASSERT_TRUE(GetDrivesOfType(DRIVE_FIXED, fixed));
    EXPECT_EQ(fixed, (std::vector<std::string>{root() + "a/", root() + "with space/"}));
}

TEST_F(DiskHelperTest, MissingMountTableGivesNoDrives) {
    env().mountTablePath = root() + "no-such-table";
    std::vector<std::string> roots;
    EXPECT_FALSE(GetDrivesOfType(DRIVE_FIXED, roots));
    // The non-empty starting value shows that the output is cleared when no drive is found.
    std::string best = "x";
    EXPECT_FALSE(GetBestFixedDrive(best));
    EXPECT_EQ(best, "");
}

TEST_F(DiskHelperTest, BestFixedDriveIsWritableWithMostFreeBytesFirstOnTies) {
    // The blocker is a file, so the mount point u below it cannot hold folders and is never
    // writable.
    const std::string blocker = m_dir.Write("blocker", "x");  // folders below it cannot exist
    struct Case {
        const char* what;
        std::map<std::string, uint64_t> freeBytes;
        std::string expected;  // relative to the sandbox, "" for none
    };
    const std::string c = root() + "c/", d = root() + "d/", e = root() + "e/", u = blocker + "/u/";
    SetMounts(Mount("/dev/u", "blocker/u", "ext4") + Mount("/dev/c", "c", "ext4") + Mount("/dev/d", "d", "ext4") +
              Mount("/dev/e", "e", "ext4") + Mount("tmpfs", "t", "tmpfs"));
    // In the first case d wins with 30 free bytes. In the second, c wins the tie as the first in
    // table order. In the third, drives with 0 free bytes lose and u is unwritable, so nothing is
    // picked. In the fourth, c and e fail their query and count as 0, so d wins with 5. In the
    // last, tmpfs is skipped despite its 99.
    const Case cases[] = {
        {"most free wins", {{c, 10}, {d, 30}, {e, 20}, {u, 99}}, "d/"},
        {"ties keep the first", {{c, 30}, {d, 30}, {e, 30}, {u, 99}}, "c/"},
        {"unwritable never wins", {{c, 0}, {d, 0}, {e, 0}, {u, 99}}, ""},
        {"failed query counts as 0", {{d, 5}}, "d/"},
        {"a ram disk is no candidate", {{root() + "t/", 99}, {e, 1}}, "e/"},
    };
    for (const auto& test : cases) {
        SetFreeBytes(test.freeBytes);
        std::string best;
        EXPECT_EQ(GetBestFixedDrive(best), !test.expected.empty()) << test.what;
        EXPECT_EQ(best, test.expected.empty() ? "" : root() + test.expected) << test.what;
    }
    // The writability probe leaves no test file behind in c.
    EXPECT_FALSE(m_dir.Exists("c/launcher_test.txt"));
}

TEST_F(DiskHelperTest, DiskSpaceOfARealFolder) {
    uint64_t total = 0, free = 0;
    // No free-space table is set here, so the query reads the sandbox folder on the actual file
    // system.
    ASSERT_TRUE(GetDiskSpace(root(), total, free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    uint64_t keptTotal = 7, keptFree = 8;
    // A failed query leaves both outputs unchanged.
    EXPECT_FALSE(GetDiskSpace(root() + "missing/", keptTotal, keptFree));
    EXPECT_EQ(keptTotal, 7u);
    EXPECT_EQ(keptFree, 8u);
}

}  // namespace
