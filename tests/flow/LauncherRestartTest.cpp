/*
 * Tests how StartLauncherUpdater finds an updater, installs it as an executable in the launcher
 * data root and starts it with reboot arguments. The fixture points the app-data and lock folders
 * into the sandbox. Programs are shell scripts that write their tag, working folder and arguments
 * to a record file, which each test waits for. The last test runs the real updater on a package
 * the test builds.
 */
#include "QVLauncher/flow/LauncherRestart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "QVLauncher/resources/LauncherPackage.h"
#include "QVLauncher/util/Utility.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "QVLauncher/util/SystemNames.h"

namespace fs = std::filesystem;

namespace {

class LauncherRestartTest : public qvtest::Sandbox {
protected:
    void SetUp() override {
        env().appDataFolder = root() + "appdata/";
        env().lockFolder = root() + "run/";
        fs::create_directories(root() + "run");
        m_dataRoot = GetLauncherDataRoot();
        // The data root must start with the sandbox root, so the tests write nothing outside it.
        // rfind(root(), 0) returns 0 only for such a prefix.
        ASSERT_EQ(m_dataRoot.rfind(root(), 0), 0u) << m_dataRoot;
    }

    std::string Record() const { return root() + "record.txt"; }

    // A program that writes its tag, working folder and arguments.
    std::string WriteRecorder(const std::string& rel, const std::string& tag) {
        // The script writes a .part file and then renames it, so Recorded never reads a
        // half-written record.
        std::string path = m_dir.Write(rel, "#!/bin/sh\n{ echo " + tag + "; pwd; printf '%s\\n' \"$@\"; } > '" +
                                                Record() + ".part' && mv '" + Record() + ".part' '" + Record() + "'\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }

    std::string Recorded() const {
        // The started program runs as its own process, so its record can appear after
        // StartLauncherUpdater has returned.
        qvtest::WaitFor([&] { return fs::exists(Record()); });
        return qvtest::ReadAll(Record());
    }

    std::string m_dataRoot;
};

TEST_F(LauncherRestartTest, InstallsTheUpdaterAndStartsItWithTheRebootArguments) {
    // No updater beside the running launcher: the one in the launcher folder serves.
    env().executablePath = "/opt/zelk/zelk-launcher";
    env().processArguments = std::vector<std::string>{"--console", "NOTICE_SERVER=a b", "launcher_reboot=FALSE"};
    const std::string game = root() + "game dir/";
    WriteRecorder("game dir/" + std::string(kUpdaterBuildName), "updater");

    ASSERT_TRUE(StartLauncherUpdater(game));
    const std::string installed = m_dataRoot + kUpdaterFileName;
    EXPECT_EQ(::access(installed.c_str(), X_OK), 0);
    // The updater runs in the data root; pwd prints it without the trailing slash. It gets
    // LAUNCHER_REBOOT=TRUE, the folder and the path, then "--" and the launcher's arguments, but
    // not the old launcher_reboot one.
    EXPECT_EQ(Recorded(), "updater\n" + m_dataRoot.substr(0, m_dataRoot.size() - 1) +
                              "\nLAUNCHER_REBOOT=TRUE\nLAUNCHER_FOLDER=" + game +
                              "\nLAUNCHER_PATH=/opt/zelk/zelk-launcher\n--\n--console\nNOTICE_SERVER=a b\n");
}

TEST_F(LauncherRestartTest, WithoutAnyUpdaterNothingStarts) {
    env().executablePath = root() + "bin/zelk-launcher";
    // With no updater beside the launcher, in the game folder or in the data root, nothing is
    // started.
    EXPECT_FALSE(StartLauncherUpdater(root() + "game/"));

    // An updater left by an earlier run still serves.
    fs::create_directories(m_dataRoot);
    std::string path = WriteRecorder("earlier", "earlier");
    // This puts the copy where an earlier install would have left it, under the installed name.
    fs::copy_file(path, m_dataRoot + kUpdaterFileName);
    EXPECT_TRUE(StartLauncherUpdater(root() + "game/"));
    EXPECT_EQ(Recorded().substr(0, 8), "earlier\n");
}

// The whole restart: the launcher hands over to the real updater, which
// applies the package the resource manager assembled and starts the launcher.
TEST_F(LauncherRestartTest, UpdaterAppliesThePackageAndStartsTheLauncherAgain) {
    const std::string game = root() + "game/";
    const std::string launcher = WriteRecorder("game/zelk-launcher", "old");
    LauncherPackage package(game + kLauncherPackageFileName);
    ASSERT_TRUE(package.Start());
    ASSERT_TRUE(package.AppendEntry("lib\\core.so", "new core"));
    ASSERT_TRUE(package.AppendEntry(kLauncherManifestFileName, "lib\\core.so=C2\r\n"));
    ASSERT_TRUE(package.WriteFlag(LauncherPackage::kFlagComplete));

    // The updater takes its lock folder from the environment it inherits.
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_RUNTIME_DIR", (root() + "run").c_str(), 1);
    fs::copy_file(VMRX_UPDATER_PATH, game + kUpdaterBuildName);  // beside the launcher
    env().executablePath = launcher;
    env().processArguments = std::vector<std::string>{"--console", "LAUNCHER_REBOOT=TRUE"};
    const bool started = StartLauncherUpdater(game);
    if (previous != nullptr)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(started);

    EXPECT_EQ(Recorded(), "old\n" + root() + "game\nLAUNCHER_REBOOT=TRUE\n--console\n");
    // The package's backslash entry name is written as the nested path lib/core.so.
    EXPECT_EQ(qvtest::ReadAll(game + "lib/core.so"), "new core");
    EXPECT_EQ(qvtest::ReadAll(game + "launcher_manifest.txt"), "lib\\core.so=C2\r\n");
    // After applying the package, no launcher.tmp is left in the game folder.
    EXPECT_FALSE(fs::exists(game + "launcher.tmp"));
}

}  // namespace
