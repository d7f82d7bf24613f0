/*
 * Tests the updater that applies a "launcher.tmp" package in the launcher folder and then starts
 * the launcher. The fixture sets up a game folder with a readme, an engine and a shell-script
 * launcher that records its tag, working folder and arguments. Each test builds a package from
 * Entry pieces and runs CLauncherUpdater directly or as the built program. Results are checked by
 * comparing Snapshot maps of every file's mode and content. As these tests write it, a package is
 * a flag byte (1 for a finished package) followed by entries, each a little-endian 32-bit name
 * length, the name, a 32-bit data length and the data. The lock tests hold the named
 * single-instance mutex themselves to play an old launcher that is still running.
 */
#include "tools/updater/LauncherUpdater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "QVLauncher/util/SingleInstanceMutex.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The lock the updater waits on. Holding a CSingleInstanceMutex with this name stands for the old
// launcher still running. HelpAndVersionDoNothingElse checks that no file of this name appears
// under the run folder.
constexpr char kLockName[] = "com.velmo.vmrx.pc.zelkQVGameMutex";

// Lowest byte first, so 10 becomes the bytes 0x0A, 0, 0, 0. This is the length prefix used
// throughout the package format.
std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Entry("a", "xy") is 11 bytes: the length 1 in four bytes, 'a', the length 2 in four bytes, then
// "xy".
std::string Entry(const std::string& name, const std::string& data) {
    return Le32(static_cast<uint32_t>(name.size())) + name + Le32(static_cast<uint32_t>(data.size())) + data;
}

// Masks with 0777 so that only permission bits take part in comparisons. A path that cannot be
// stat'ed yields 0.
unsigned Mode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

class LauncherUpdaterTest : public qvtest::Sandbox {
protected:
    // Keeps lock files inside the sandbox. Gives the old files the modes 0644 and 0755, which the
    // tests later expect to be kept or replaced.
    void SetUp() override {
        env().lockFolder = root() + "run/";
        fs::create_directories(root() + "run");
        WriteFile("readme.txt", "old readme", 0644);
        WriteFile("bin/engine.so", "old engine", 0755);
        WriteFile("zelk-launcher", FakeLauncher("old"), 0755);
    }

    std::string Folder() const { return root() + "game/"; }
    std::string Record() const { return root() + "record.txt"; }

    // A launcher that writes its tag, working folder and arguments.
    std::string FakeLauncher(const std::string& tag) const {
        // The record is written to a ".part" file and then renamed. Because of this, Started,
        // which waits only for the record to exist, never reads a half-written record.
        return "#!/bin/sh\n{ echo " + tag + "; pwd; printf '%s\\n' \"$@\"; } > '" + Record() + ".part' && mv '" +
               Record() + ".part' '" + Record() + "'\n";
    }

    // The chmod after writing sets the exact mode whatever the umask is.
    void WriteFile(const std::string& rel, const std::string& bytes, unsigned mode) {
        std::string path = m_dir.Write("game/" + rel, bytes);
        ::chmod(path.c_str(), mode);
    }

    // A 2 s lock bound with 10 ms polls, so a stuck lock fails a test quickly instead of hanging
    // it.
    UpdaterOptions Options() const {
        UpdaterOptions o;
        o.launcherFolder = Folder();
        o.launcherPath = Folder() + "zelk-launcher";
        o.lockWaitMs = 2000;
        o.lockPollMs = 10;
        return o;
    }

    // Every file below the game folder with its mode and content.
    std::map<std::string, std::string> Snapshot() const {
        // Keys are full paths. Values are "mode:content" with the mode in decimal, so the old
        // engine reads "493:old engine" (0755 octal is 493).
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(Folder())) {
            if (!e.is_regular_file()) continue;
            files[e.path().string()] = std::to_string(Mode(e.path().string())) + ":" + qvtest::ReadAll(e.path().string());
        }
        return files;
    }

    // What the started launcher recorded ("" when nothing was started in time).
    std::string Started() const {
        // Because of the rename in the script, existence alone means the record is complete. The
        // WaitFor result is ignored on purpose: a timeout shows up as a wrong record.
        qvtest::WaitFor([&] { return fs::exists(Record()); });
        return qvtest::ReadAll(Record());
    }
};

TEST_F(LauncherUpdaterTest, GoodPackageIsAppliedAndTheNewLauncherStarted) {
    // Backslash keys and CRLF line ends, the format of the launcher's own manifest.
    const std::string manifest = "bin\\engine.so=E2\r\nzelk-launcher=L2\r\n";
    // Five entries: a replaced file, the new launcher, a file in a folder that does not exist yet,
    // a new file that begins with the ELF magic, and the manifest. The backslash names must land
    // as slash paths.
    m_dir.Write("game/launcher.tmp", "\x01" + Entry("bin\\engine.so", "new engine") +
                                          Entry("zelk-launcher", FakeLauncher("new")) +
                                          Entry("docs\\new.txt", "brand new") +
                                          Entry("bin\\tool", std::string("\x7f" "ELF\x02\x01", 6)) +
                                          Entry("launcher_manifest.txt", manifest));
    // 0 means the package was applied and the launcher started.
    EXPECT_EQ(CLauncherUpdater(Options()).Run(), 0);

    EXPECT_EQ(qvtest::ReadAll(Folder() + "bin/engine.so"), "new engine");
    EXPECT_EQ(qvtest::ReadAll(Folder() + "docs/new.txt"), "brand new");
    EXPECT_EQ(qvtest::ReadAll(Folder() + "launcher_manifest.txt"), manifest);
    EXPECT_EQ(qvtest::ReadAll(Folder() + "readme.txt"), "old readme");
    // A replaced file keeps its old mode. A new plain file gets 0644. A new file that begins with
    // the ELF header gets 0755.
    EXPECT_EQ(Mode(Folder() + "bin/engine.so"), 0755u);
    EXPECT_EQ(Mode(Folder() + "docs/new.txt"), 0644u);
    EXPECT_EQ(Mode(Folder() + "bin/tool"), 0755u);  // a new program
    EXPECT_FALSE(fs::exists(Folder() + "launcher.tmp"));
    // Six files: readme, engine, launcher, docs/new.txt, bin/tool and the manifest. Any leftover
    // staging file would raise the count.
    EXPECT_EQ(Snapshot().size(), 6u);  // no temporary file left behind

    // The folder without its trailing slash, which is how pwd prints it.
    const std::string folder = Folder().substr(0, Folder().size() - 1);
    EXPECT_EQ(Started(), "new\n" + folder + "\nLAUNCHER_REBOOT=TRUE\n");
}

TEST_F(LauncherUpdaterTest, LauncherIsAlwaysExecutable) {
    // Even when the file it replaces had lost its execute bits.
    ::chmod((Folder() + "zelk-launcher").c_str(), 0600);
    m_dir.Write("game/launcher.tmp", "\x01" + Entry("zelk-launcher", FakeLauncher("new")) +
                                          Entry("launcher_manifest.txt", "zelk-launcher=L2\r\n"));
    EXPECT_EQ(CLauncherUpdater(Options()).Run(), 0);
    EXPECT_EQ(Mode(Folder() + "zelk-launcher"), 0755u);
    EXPECT_EQ(Started().substr(0, 4), "new\n");
}

TEST_F(LauncherUpdaterTest, UnsoundPackageIsDeletedAndNothingTouched) {
    // A well-formed body that the bad prefixes below reuse, so each case fails only for its own
    // flaw.
    const std::string good = Entry("bin\\engine.so", "new engine") + Entry("launcher_manifest.txt", "m");
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The escaping and absolute names come before good entries. The unchanged Snapshot therefore
    // proves the whole package is checked before anything is written.
    const Case cases[] = {
        {"still being assembled (flag 0)", "\x00" + good},
        {"flag neither 0 nor 1", "\x02" + good},
        {"truncated inside the data", "\x01" + good.substr(0, good.size() - 3)},
        {"name length past the end", "\x01" + Le32(1000) + "abc"},
        {"data length past the end", "\x01" + Le32(1) + "a" + Le32(1000) + "abc"},
        {"name leaving the folder", "\x01" + Entry("..\\x.txt", "evil") + good},
        {"absolute name", "\x01" + Entry("/tmp/x.txt", "evil") + good},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's record so Started sees only this run's launcher.
        fs::remove(Record());
        const auto before = Snapshot();
        m_dir.Write("game/launcher.tmp", c.bytes);

        std::string message;
        EXPECT_EQ(CLauncherUpdater(Options()).ApplyPackage(message), PackageOutcome::Refused) << message;
        EXPECT_FALSE(fs::exists(Folder() + "launcher.tmp"));
        EXPECT_EQ(Snapshot(), before);
        EXPECT_FALSE(fs::exists(root() + "x.txt"));

        // The launcher starts all the same.
        m_dir.Write("game/launcher.tmp", c.bytes);
        // A refused package makes Run return 1, but the old launcher is still started.
        EXPECT_EQ(CLauncherUpdater(Options()).Run(), 1);
        EXPECT_EQ(Started().substr(0, 4), "old\n");
    }
}

// "bin" already exists as a folder, so that entry cannot become a file. The result is Failed
// rather than Refused. readme.txt comes earlier in the package yet stays unchanged, which shows
// every target is checked before any is replaced.
TEST_F(LauncherUpdaterTest, FolderInTheWayStopsTheUpdateBeforeAnythingIsReplaced) {
    const auto before = Snapshot();
    m_dir.Write("game/launcher.tmp", "\x01" + Entry("readme.txt", "new readme") + Entry("bin", "not a folder") +
                                          Entry("launcher_manifest.txt", "m"));
    std::string message;
    EXPECT_EQ(CLauncherUpdater(Options()).ApplyPackage(message), PackageOutcome::Failed) << message;
    EXPECT_EQ(Snapshot(), before);
}

// Without a package, Run only restarts the old launcher, returns 0 and touches nothing.
TEST_F(LauncherUpdaterTest, NoPackageJustRestarts) {
    const auto before = Snapshot();
    EXPECT_EQ(CLauncherUpdater(Options()).Run(), 0);
    EXPECT_EQ(Started().substr(0, 4), "old\n");
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(LauncherUpdaterTest, MissingLauncherIsReported) {
    UpdaterOptions o = Options();
    o.launcherPath = Folder() + "nothing-here";
    // 2 is the exit code when the launcher to start is missing.
    EXPECT_EQ(CLauncherUpdater(o).Run(), 2);
}

TEST_F(LauncherUpdaterTest, WaitForTheOldLauncherIsBounded) {
    using Clock = std::chrono::steady_clock;
    UpdaterOptions o = Options();
    o.lockWaitMs = 200;
    {
        // Nobody holds the lock: no wait.
        auto start = Clock::now();
        // A free lock returns true at once, well under the 150 ms limit.
        EXPECT_TRUE(CLauncherUpdater(o).WaitForLauncherExit());
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(150));
    }
    CSingleInstanceMutex held(kLockName);
    ASSERT_TRUE(held.Acquire());
    {
        // Held throughout: gives up after the bound.
        auto start = Clock::now();
        // While the lock is held the whole time, the wait returns false, after at least the 200 ms
        // bound and within 3 s.
        EXPECT_FALSE(CLauncherUpdater(o).WaitForLauncherExit());
        auto waited = Clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(200));
        EXPECT_LT(waited, std::chrono::seconds(3));
    }
}

TEST_F(LauncherUpdaterTest, WaitEndsWhenTheOldLauncherLetsGo) {
    using Clock = std::chrono::steady_clock;
    auto held = std::make_unique<CSingleInstanceMutex>(kLockName);
    ASSERT_TRUE(held->Acquire());
    // The old launcher, ending a moment after it started the updater.
    std::thread old([&] {
        // Releases the lock 150 ms in, standing for the old launcher ending after it started the
        // updater.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        held.reset();
    });
    UpdaterOptions o = Options();
    o.lockWaitMs = 10000;
    auto start = Clock::now();
    EXPECT_TRUE(CLauncherUpdater(o).WaitForLauncherExit());
    auto waited = Clock::now() - start;
    old.join();
    // The wait ends near the release, far below its 10 s bound.
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_LT(waited, std::chrono::seconds(5));
    // The lock is free again for the launcher it starts.
    CSingleInstanceMutex next(kLockName);
    // A new holder can take the lock, so the updater did not keep it after waiting.
    EXPECT_TRUE(next.Acquire());
    EXPECT_TRUE(next.IsHeld());
}

// The program as the launcher starts it.
TEST_F(LauncherUpdaterTest, ProgramAppliesAndRestarts) {
    m_dir.Write("game/launcher.tmp", "\x01" + Entry("bin\\engine.so", "new engine") +
                                          Entry("launcher_manifest.txt", "bin\\engine.so=E2\r\n"));
    // Arguments after "--" go to the launcher after LAUNCHER_REBOOT=TRUE, and "A=b c" stays one
    // argument. XDG_RUNTIME_DIR keeps the program's runtime folder inside the sandbox.
    auto r = qvtest::RunProgram({VMRX_UPDATER_PATH, "LAUNCHER_REBOOT=TRUE", "LAUNCHER_FOLDER=" + Folder(),
                                 "LAUNCHER_PATH=" + Folder() + "zelk-launcher", "--", "--console", "A=b c"},
                                root() + "out.txt", {"XDG_RUNTIME_DIR=" + root() + "run"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << qvtest::ReadAll(root() + "out.txt");
    EXPECT_EQ(qvtest::ReadAll(Folder() + "bin/engine.so"), "new engine");
    EXPECT_FALSE(fs::exists(Folder() + "launcher.tmp"));
    // The tag is still "old" because this package did not replace the launcher.
    EXPECT_EQ(Started(), "old\n" + root() + "game\nLAUNCHER_REBOOT=TRUE\n--console\nA=b c\n");

    // A relative launcher folder is rejected with exit code 2 and exactly this message.
    auto bad = qvtest::RunProgram({VMRX_UPDATER_PATH, "LAUNCHER_FOLDER=relative/", "LAUNCHER_PATH=x"},
                                  root() + "out.txt", {"XDG_RUNTIME_DIR=" + root() + "run"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(qvtest::ReadAll(root() + "out.txt"), "vmrx-updater: the launcher folder and path must be absolute\n");
}

// --help and --version answer under the updater's own name and do nothing
// else: no game folder is chosen, no lock taken, no launcher started.
TEST_F(LauncherUpdaterTest, HelpAndVersionDoNothingElse) {
    const struct {
        const char* argument;
        int code;
        const char* text;
    } cases[] = {
        {"--help", 0, "usage: vmrx-updater LAUNCHER_REBOOT=TRUE"},
        {"--version", 0, "vmrx-updater "},
        {"--frobnicate", 2, "vmrx-updater: unknown option --frobnicate\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        fs::remove_all(root() + "home");
        auto r = qvtest::RunProgram({VMRX_UPDATER_PATH, c.argument}, root() + "out.txt",
                                    qvtest::LauncherEnvironment(root()));
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, c.code);
        // rfind(text, 0) == 0 means the output begins with the expected text.
        EXPECT_EQ(qvtest::ReadAll(root() + "out.txt").rfind(c.text, 0), 0u) << qvtest::ReadAll(root() + "out.txt");
        // Each of the three checks below must hold for every case, including the unknown option.
        EXPECT_FALSE(fs::exists(root() + "data")) << "nothing written to the data folder";
        EXPECT_FALSE(fs::exists(root() + "run/" + kLockName)) << "no lock taken";
        EXPECT_FALSE(fs::exists(Record())) << "no launcher started";
    }
}

}  // namespace
