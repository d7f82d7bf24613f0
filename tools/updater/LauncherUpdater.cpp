#include "tools/updater/LauncherUpdater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "QVLauncher/resources/LauncherPackage.h"
#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/SingleInstanceMutex.h"
#include "QVLauncher/util/Utility.h"
#include "QVLauncher/util/SystemNames.h"

namespace fs = std::filesystem;

namespace {

struct Staged {
    std::string name;
    std::string target;
    std::string temp;
};

// Under the updater's own name, whatever name its copy runs under.
void Report(const std::string& line) { std::fprintf(stderr, "%s: %s\n", kUpdaterBuildName, line.c_str()); }

// Also true when `a` does not exist yet: the package may bring the launcher.
bool SamePath(const std::string& a, const std::string& b) {
    std::error_code ec1, ec2;
    fs::path pa = fs::weakly_canonical(a, ec1);
    fs::path pb = fs::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && pa == pb;
}

// A program by its first bytes: an ELF file or a script with "#!".
bool LooksLikeProgram(const std::string& path) {
    char head[4] = {};
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    const ssize_t n = ::read(fd.Get(), head, sizeof head);
    return (n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) || (n >= 2 && head[0] == '#' && head[1] == '!');
}

// The bits the replacement gets: those of the file it replaces; for a new
// file 0755 when it is a program, else 0644. (The launcher's downloader has
// usually removed its own copy of the file by now, so a program often arrives
// as a new file.) The launcher executable always keeps its execute bits.
bool SetReplacementMode(const std::string& temp, const std::string& target, bool isLauncher) {
    struct stat st;
    mode_t mode = LooksLikeProgram(temp) ? 0755 : 0644;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    if (isLauncher) mode |= 0755;
    return ::chmod(temp.c_str(), mode) == 0;
}

bool SyncPath(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    return fd && ::fsync(fd.Get()) == 0;
}

void RemoveTemps(const std::vector<Staged>& staged, size_t from) {
    for (size_t i = from; i < staged.size(); ++i) ::unlink(staged[i].temp.c_str());
}

}  // namespace

CLauncherUpdater::CLauncherUpdater(UpdaterOptions options) : m_options(std::move(options)) {}

bool CLauncherUpdater::WaitForLauncherExit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_options.lockWaitMs);
    for (;;) {
        {
            // Taken and dropped at once: the restarted launcher needs it.
            CSingleInstanceMutex lock(m_options.lockName);
            if (lock.Acquire()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_options.lockPollMs));
    }
}

PackageOutcome CLauncherUpdater::ApplyPackage(std::string& message) {
    const std::string folder = m_options.launcherFolder;
    LauncherPackage package(folder + kLauncherPackageFileName);
    if (!FileExists(package.GetPath())) {
        message = "no launcher update package";
        return PackageOutcome::NoPackage;
    }
    std::vector<LauncherPackage::Entry> entries;
    if (!package.ReadIndex(entries)) {
        package.Delete();
        message = "the launcher update package is incomplete or malformed; deleted, nothing applied";
        return PackageOutcome::Refused;
    }

    // The manifest goes last: until it is in place the launcher still sees
    // the old hashes and fetches whatever did not arrive.
    std::vector<const LauncherPackage::Entry*> order;
    for (const auto& e : entries)
        if (e.name != kLauncherManifestFileName) order.push_back(&e);
    for (const auto& e : entries)
        if (e.name == kLauncherManifestFileName) order.push_back(&e);

    std::vector<Staged> staged;
    const std::string pid = std::to_string(::getpid());
    for (size_t i = 0; i < order.size(); ++i) {
        Staged s;
        s.name = order[i]->name;
        s.target = NativePath(folder + order[i]->name);
        s.temp = s.target + ".vmrx-" + pid + "-" + std::to_string(i);
        bool isLauncher = !m_options.launcherPath.empty() && SamePath(s.target, m_options.launcherPath);
        std::error_code ec;
        // A folder in the way would stop the renames half-way; find it first.
        bool ok = !fs::is_directory(s.target, ec) && package.ExtractEntry(*order[i], s.temp);
        if (ok) staged.push_back(s);
        ok = ok && SyncPath(s.temp, O_RDONLY) && SetReplacementMode(s.temp, s.target, isLauncher);
        if (!ok) {
            RemoveTemps(staged, 0);
            package.Delete();
            message = "cannot write " + s.target + "; nothing applied";
            return PackageOutcome::Failed;
        }
    }

    std::set<std::string> folders;
    for (size_t i = 0; i < staged.size(); ++i) {
        if (std::rename(staged[i].temp.c_str(), staged[i].target.c_str()) != 0) {
            RemoveTemps(staged, i);
            package.Delete();
            message = "cannot replace " + staged[i].target + "; the launcher will fetch its files again";
            return PackageOutcome::Failed;
        }
        std::string parent;
        if (GetFolderOfPath(staged[i].target, parent)) folders.insert(parent);
    }
    for (const auto& f : folders) SyncPath(f, O_RDONLY | O_DIRECTORY);
    package.Delete();
    message = "applied " + std::to_string(staged.size()) + " files";
    return PackageOutcome::Applied;
}

bool CLauncherUpdater::StartLauncher(int* errorCode) {
    std::string workingFolder;
    GetFolderOfPath(NativePath(m_options.launcherPath), workingFolder);
    std::vector<std::string> argv{NativePath(m_options.launcherPath), "LAUNCHER_REBOOT=TRUE"};
    argv.insert(argv.end(), m_options.launcherArguments.begin(), m_options.launcherArguments.end());
    return SpawnDetachedProcess(argv, workingFolder, false, errorCode);
}

int CLauncherUpdater::Run() {
    if (!WaitForLauncherExit())
        Report("the old launcher still holds its lock after " + std::to_string(m_options.lockWaitMs / 1000) +
               " s; going on");
    std::string message;
    PackageOutcome outcome = ApplyPackage(message);
    Report(message);
    int error = 0;
    if (!StartLauncher(&error)) {
        Report("cannot start " + m_options.launcherPath + " (errno " + std::to_string(error) + ")");
        return 2;
    }
    return outcome == PackageOutcome::Applied || outcome == PackageOutcome::NoPackage ? 0 : 1;
}
