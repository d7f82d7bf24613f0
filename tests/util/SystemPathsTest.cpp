/*
 * Checks where the launcher keeps its data and the game, using sandbox folders as fixed drives.
 * The data root prefers the application-data folder and otherwise the drive with the most free
 * space. The game root is chosen once and remembered in game_root.txt. The device id is an MD5 of
 * the adapters' hardware addresses.
 */
#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/TestSupport.h"

namespace {

// The data root and the game root on fake drives: sandbox folders listed in
// a fake mount table, each with free space given by the test.
class SystemPathsTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        m_blocker = m_dir.Write("blocker", "x");
        env().mountTablePath = m_dir.Write("mounts", Mount("c") + Mount("d") + Mount("e"));
        env().diskSpace = [this](const std::string& path, uint64_t& total, uint64_t& free) {
            total = 100;
            // Drive d reports 50 free, e 40 and every other path 10, so d is the best drive unless
            // a test replaces this callback.
            free = path == root() + "d/" ? 50 : path == root() + "e/" ? 40 : 10;
            return true;
        };
        env().appDataFolder = root() + "appdata";
    }

    // One mount-table line per fake drive: device /dev/<name> mounted at the sandbox folder <name>
    // as ext4.
    std::string Mount(const std::string& name) { return "/dev/" + name + " " + root() + name + " ext4 rw 0 0\n"; }
    // An application-data folder that cannot be created.
    void MakeAppDataUnwritable() { env().appDataFolder = m_blocker + "/appdata"; }

    // A regular file, so no folder can be created below it.
    std::string m_blocker;
};

TEST_F(SystemPathsTest, DataRootIsInTheWritableApplicationDataFolder) {
    EXPECT_EQ(GetLauncherDataRoot(), root() + "appdata/VMRX_PC/Zelk/");
    EXPECT_TRUE(FolderExists(root() + "appdata/VMRX_PC/Zelk/"));
}

TEST_F(SystemPathsTest, DataRootFallsBackToTheBestFixedDrive) {
    MakeAppDataUnwritable();
    EXPECT_EQ(GetLauncherDataRoot(), root() + "d/VMRX_PC/Zelk/");
    // The fallback only names the path on drive d, the one with 50 free; it does not create it.
    EXPECT_FALSE(FolderExists(root() + "d/VMRX_PC/"));  // not created here

    env().mountTablePath = root() + "no-table";
    // Without a readable mount table there is no drive to fall back to, so the unwritable
    // application-data path is still returned.
    EXPECT_EQ(GetLauncherDataRoot(), m_blocker + "/appdata/VMRX_PC/Zelk/");
}

TEST_F(SystemPathsTest, GameRootIsRememberedAndReadBack) {
    const std::string remembered = root() + "appdata/VMRX_PC/Zelk/game_root.txt";
    const std::string gameRoot = GetGameRoot();
    // The game root uses VMRX/Zelk rather than the data root's VMRX_PC/Zelk, on the same best
    // drive d.
    EXPECT_EQ(gameRoot, root() + "d/VMRX/Zelk/");
    EXPECT_EQ(qvtest::ReadAll(remembered), gameRoot);  // no terminator, no line break

    // Accepted once it exists on a fixed drive, even when another drive is now better.
    CreateFolderTree(gameRoot);
    env().diskSpace = [this](const std::string& path, uint64_t& total, uint64_t& free) {
        total = 100;
        free = path == root() + "e/" ? 90 : 10;
        return true;
    };
    EXPECT_EQ(GetGameRoot(), gameRoot);

    // A hand-edited file with a line break and without the closing separator.
    CreateFolderTree(root() + "c/Games/Zelk");
    // The stored line ends in a newline and lacks the trailing slash; the result drops the newline
    // and adds the slash.
    m_dir.Write("appdata/VMRX_PC/Zelk/game_root.txt", root() + "c/Games/Zelk\n");
    EXPECT_EQ(GetGameRoot(), root() + "c/Games/Zelk/");
}

TEST_F(SystemPathsTest, StaleGameRootIsReplaced) {
    const std::string remembered = root() + "appdata/VMRX_PC/Zelk/game_root.txt";
    const std::pair<const char*, std::string> stale[] = {
        {"folder gone", root() + "c/gone/"},
        {"not on a fixed drive", root() + "nowhere/"},
        {"empty file", ""},
    };
    // The folder exists but is not in the mount table, so it does not count as a fixed drive.
    CreateFolderTree(root() + "nowhere/");
    for (const auto& [what, path] : stale) {
        WriteFileBytes(remembered, path);
        EXPECT_EQ(GetGameRoot(), root() + "d/VMRX/Zelk/") << what;
        EXPECT_EQ(qvtest::ReadAll(remembered), root() + "d/VMRX/Zelk/") << what;
    }
}

TEST_F(SystemPathsTest, GameRootWithoutFixedDrivesUsesTheDataRoot) {
    env().mountTablePath = root() + "no-table";
    EXPECT_EQ(GetGameRoot(), root() + "appdata/VMRX_PC/Zelk/VMRX/Zelk/");
}

TEST_F(SystemPathsTest, DeviceIdDigestsTheHardwareAddressesInOrder) {
    // The loopback's all-zero address and tun0's empty address are skipped. The other two are
    // joined as upper-case hex in adapter order before hashing.
    std::vector<NetworkAdapter> adapters = {
        {1, "lo", std::string(6, '\0')},  // loopback carries no address
        {2, "eth0", std::string("\x00\x1A\x2B\x3C\x4D\x5E", 6)},
        {3, "wlan0", std::string("\xA0\xB1\xC2\xD3\xE4\xF5", 6)},
        {4, "tun0", ""},
    };
    env().adapters = [&](std::vector<NetworkAdapter>& out) {
        out = adapters;
        return true;
    };
    std::string id;
    GetDeviceId(id);
    EXPECT_EQ(id, Md5Hex("001A2B3C4D5EA0B1C2D3E4F5"));
    EXPECT_EQ(id.size(), 32u);

    std::swap(adapters[1], adapters[2]);
    std::string reordered;
    GetDeviceId(reordered);
    EXPECT_EQ(reordered, Md5Hex("A0B1C2D3E4F5001A2B3C4D5E"));

    // When no address is usable, or listing adapters fails, the id argument keeps its previous
    // value.
    adapters = {{1, "lo", std::string(6, '\0')}};
    std::string none = "kept";
    GetDeviceId(none);
    EXPECT_EQ(none, "kept");
    env().adapters = [](std::vector<NetworkAdapter>&) { return false; };
    GetDeviceId(none);
    EXPECT_EQ(none, "kept");
}

}  // namespace
