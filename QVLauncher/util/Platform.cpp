// Process-level platform services: the machine's Env, instance numbers,
// process exit, executable paths, detached process start, the browser and the
// desktop entry.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "QVLauncher/util/Env.h"
#include "QVLauncher/util/StringHelper.h"
#include "QVLauncher/util/Utility.h"

namespace {

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    return folder;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    struct passwd* pw = getpwuid(getuid());
    return (pw != nullptr && pw->pw_dir != nullptr) ? pw->pw_dir : "";
}

// An absolute path from an XDG variable; relative values are ignored as the
// base-directory rules demand.
std::string XdgVariable(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && value[0] == '/') ? value : "";
}

std::string ReadLink(const std::string& path) {
    std::string buffer(4096, '\0');
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return "";
    buffer.resize(static_cast<size_t>(n));
    // A running executable replaced on disk keeps its old name with this mark.
    static const std::string kDeleted = " (deleted)";
    if (buffer.size() > kDeleted.size() && buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        buffer.resize(buffer.size() - kDeleted.size());
    return buffer;
}

// Value of XDG_DESKTOP_DIR in user-dirs.dirs: "$HOME/..." or an absolute
// path in double quotes, as xdg-user-dirs writes it.
std::string DesktopFromUserDirs(const std::string& home) {
    std::string configHome = XdgVariable("XDG_CONFIG_HOME");
    if (configHome.empty()) configHome = home + "/.config";
    std::string text;
    if (!ReadFileBytes(configHome + "/user-dirs.dirs", text)) return "";
    std::vector<std::string> lines;
    SplitText(text, "\r\n", &lines);
    for (const auto& raw : lines) {
        const size_t start = raw.find_first_not_of(" \t");
        if (start == std::string::npos || raw.compare(start, 16, "XDG_DESKTOP_DIR=") != 0) continue;
        std::string value = raw.substr(start + 16);
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped.push_back(value[i]);
        }
        if (unescaped.rfind("$HOME", 0) == 0) return home + unescaped.substr(5);
        if (!unescaped.empty() && unescaped[0] == '/') return unescaped;
    }
    return "";
}

bool ReadSysfsAdapters(std::vector<NetworkAdapter>& adapters) {
    const std::string base = "/sys/class/net/";
    std::vector<std::string> names;
    try {
        for (const auto& item : std::filesystem::directory_iterator(base)) names.push_back(item.path().filename().string());
    } catch (const std::exception&) {
        return false;
    }
    for (const auto& name : names) {
        std::string text;
        NetworkAdapter adapter;
        adapter.name = name;
        if (!ReadFileBytes(base + name + "/ifindex", text)) continue;
        adapter.index = std::atoi(text.c_str());
        std::string flags;
        if (ReadFileBytes(base + name + "/flags", flags) && (std::strtol(flags.c_str(), nullptr, 16) & 0x8) != 0)
            continue;  // IFF_LOOPBACK
        if (!ReadFileBytes(base + name + "/address", text)) continue;
        std::vector<std::string> parts;
        SplitText(text, ":\n", &parts);
        for (const auto& part : parts) adapter.hardwareAddress.push_back(static_cast<char>(std::strtol(part.c_str(), nullptr, 16)));
        adapters.push_back(adapter);
    }
    std::stable_sort(adapters.begin(), adapters.end(),
                     [](const NetworkAdapter& a, const NetworkAdapter& b) { return a.index < b.index; });
    return true;
}

// Reads what a program writes to its standard output (no shell), up to a
// bound, and waits for it. False when it cannot be started or fails.
bool RunAndRead(const std::vector<std::string>& argv, std::string& output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        close_range(3, ~0U, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;  // a hung helper must not hang the caller
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        if (output.size() < 65536) output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    for (int waited = 0;; ++waited) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return false;
        if (waited >= 1000) {  // about 5 s
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        usleep(5000);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Splits an Exec value of a desktop entry into arguments (quoting rules of
// the freedesktop Desktop Entry format) and puts `url` in place of its field code.
std::vector<std::string> ExpandExec(const std::string& exec, const std::string& url) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false, quoted = false, urlUsed = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < exec.size()) {
                current.push_back(exec[++i]);
            } else {
                current.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t') {
            if (inArgument) args.push_back(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            if (code == '%') {
                current.push_back('%');
            } else if (code == 'u' || code == 'U' || code == 'f' || code == 'F') {
                current += url;
                urlUsed = true;
            }  // other field codes expand to nothing
        } else {
            current.push_back(c);
        }
    }
    if (inArgument) args.push_back(current);
    std::vector<std::string> kept;
    for (auto& a : args)
        if (!a.empty()) kept.push_back(std::move(a));
    if (!urlUsed) kept.push_back(url);
    return kept;
}

// The Exec line of the desktop entry registered for web pages.
bool RegisteredBrowserCommand(std::string& exec) {
    std::string entry;
    if (!RunAndRead({"xdg-mime", "query", "default", "text/html"}, entry)) return false;
    while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r' || entry.back() == ' ')) entry.pop_back();
    if (entry.empty() || entry.find('/') != std::string::npos) return false;
    std::vector<std::string> folders;
    std::string dataHome = XdgVariable("XDG_DATA_HOME");
    folders.push_back(dataHome.empty() ? HomeFolder() + "/.local/share" : dataHome);
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    SplitText((dirs != nullptr && dirs[0] != '\0') ? dirs : "/usr/local/share:/usr/share", ":", &folders);
    for (const auto& folder : folders) {
        std::string text;
        if (!ReadFileBytes(folder + "/applications/" + entry, text)) continue;
        std::vector<std::string> lines;
        SplitText(text, "\r\n", &lines);
        bool inMainGroup = false;
        for (const auto& line : lines) {
            if (!line.empty() && line[0] == '[') inMainGroup = (line == "[Desktop Entry]");
            if (inMainGroup && line.rfind("Exec=", 0) == 0) {
                // Undo the general string escapes of the key file first.
                std::string value;
                for (size_t i = 5; i < line.size(); ++i) {
                    if (line[i] == '\\' && i + 1 < line.size()) {
                        const char e = line[++i];
                        value.push_back(e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
                    } else {
                        value.push_back(line[i]);
                    }
                }
                exec = value;
                return true;
            }
        }
    }
    return false;
}

// An Exec value that names `path` as the program, quoted where the Desktop
// Entry format reserves a character, with the key-file escapes on top.
std::string ExecValueFor(const std::string& path) {
    static const std::string kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string exec;
    bool needsQuotes = path.find_first_of(kReserved) != std::string::npos;
    if (needsQuotes) exec.push_back('"');
    for (char c : path) {
        if (c == '%') {
            exec += "%%";
            continue;
        }
        if (needsQuotes && (c == '"' || c == '`' || c == '$' || c == '\\')) exec.push_back('\\');
        exec.push_back(c);
    }
    if (needsQuotes) exec.push_back('"');
    std::string escaped;
    for (char c : exec) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\t': escaped += "\\t"; break;
            case '\r': escaped += "\\r"; break;
            default: escaped.push_back(c);
        }
    }
    return escaped;
}

}  // namespace

// ---- The machine ---------------------------------------------------------------

namespace {

class MachineEnv final : public platform::Env {
public:
    std::string MountTablePath() override { return "/proc/self/mounts"; }

    bool ReadAdapters(std::vector<NetworkAdapter>& adapters) override { return ReadSysfsAdapters(adapters); }

    bool DiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& freeBytes) override {
        struct statvfs st;
        if (statvfs(path.c_str(), &st) != 0) return false;
        totalBytes = uint64_t(st.f_blocks) * st.f_frsize;
        freeBytes = uint64_t(st.f_bfree) * st.f_frsize;
        return true;
    }

    std::string AppDataFolder() override {
        std::string folder = XdgVariable("XDG_DATA_HOME");
        if (!folder.empty()) return folder;
        const std::string home = HomeFolder();
        return home.empty() ? "" : home + "/.local/share";
    }

    std::string DesktopFolder() override {
        const std::string home = HomeFolder();
        std::string folder = DesktopFromUserDirs(home);
        return folder.empty() ? home + "/Desktop" : folder;
    }

    std::string LockFolder() override {
        const std::string runtime = XdgVariable("XDG_RUNTIME_DIR");
        return runtime.empty() ? std::string("/tmp") : runtime;
    }

    std::string ExecutablePath() override { return ReadLink("/proc/self/exe"); }

    std::vector<std::string> ProcessArguments() override {
        std::vector<std::string> args;
        std::string cmdline;
        ReadFileBytes("/proc/self/cmdline", cmdline);
        size_t start = cmdline.find('\0');  // skips the program itself
        while (start != std::string::npos && start + 1 < cmdline.size()) {
            size_t end = cmdline.find('\0', start + 1);
            args.push_back(cmdline.substr(start + 1, end == std::string::npos ? end : end - start - 1));
            start = end;
        }
        return args;
    }

    void Exit(int code) override { _exit(code); }
};

std::atomic<platform::Env*> g_installedEnv{nullptr};

}  // namespace

namespace platform {

Env& Env::Default() {
    static MachineEnv* machine = new MachineEnv();  // never destroyed: workers may outlive main
    return *machine;
}

Env& CurrentEnv() {
    Env* env = g_installedEnv.load(std::memory_order_acquire);
    return env != nullptr ? *env : Env::Default();
}

ScopedEnv::ScopedEnv(Env& env) : m_previous(g_installedEnv.exchange(&env, std::memory_order_acq_rel)) {}

ScopedEnv::~ScopedEnv() { g_installedEnv.store(m_previous, std::memory_order_release); }

}  // namespace platform

// ---- Process ------------------------------------------------------------------

int NextInstanceId() {
    static std::atomic<int> counter{0};
    return ++counter;
}

CCustomInstanceID::CCustomInstanceID() : m_nInstanceId(NextInstanceId()) {}

void TerminateSelf() { platform::CurrentEnv().Exit(0); }

void AdviseHugePages(const void* data, size_t size) {
    constexpr uintptr_t kHugePage = 2 * 1024 * 1024;
    const uintptr_t from = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (from + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (from + size) & ~(kHugePage - 1);
    if (data == nullptr || end <= begin) return;
    const int saved = errno;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    errno = saved;
}

std::string GetModulePath() { return platform::CurrentEnv().ExecutablePath(); }

std::string GetModuleFolder() {
    const std::string path = GetModulePath();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string GetProcessImagePath(int pid) {
    if (pid <= 0) return "";
    return ReadLink("/proc/" + std::to_string(pid) + "/exe");
}

std::string GetLockFolder() { return WithSlash(platform::CurrentEnv().LockFolder()); }

std::string GetDesktopFolder() { return WithSlash(platform::CurrentEnv().DesktopFolder()); }

bool SpawnDetachedProcess(const std::vector<std::string>& argv, const std::string& workingFolder, bool searchPath,
                          int* errorCode) {
    auto fail = [errorCode](int error) {
        if (errorCode != nullptr) *errorCode = error;
        return false;
    };
    if (argv.empty() || argv[0].empty()) return fail(ENOENT);
    // Everything the children need is prepared before fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string folder = NativePath(workingFolder);
    const char* chdirTo = folder.empty() ? nullptr : folder.c_str();

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        return fail(error);
    }
    if (child == 0) {
        // The intermediate child leaves the launcher's session and exits at
        // once, so the program is adopted by init and never becomes a zombie
        // of the launcher.
        close(fds[0]);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            const int error = errno;
            (void)!write(fds[1], &error, sizeof error);
            _exit(1);
        }
        if (grandchild > 0) _exit(0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (fds[1] > 3) close_range(3, static_cast<unsigned>(fds[1]) - 1, 0);
        close_range(static_cast<unsigned>(fds[1]) + 1, ~0U, 0);
        if (chdirTo != nullptr && chdir(chdirTo) != 0) {
            const int error = errno;
            (void)!write(fds[1], &error, sizeof error);
            _exit(127);
        }
        if (searchPath)
            execvp(args[0], args.data());
        else
            execv(args[0], args.data());
        const int error = errno;
        (void)!write(fds[1], &error, sizeof error);
        _exit(127);
    }
    close(fds[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = read(fds[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    if (n == static_cast<ssize_t>(sizeof error)) return fail(error != 0 ? error : ECHILD);
    if (n != 0) return fail(EIO);
    return true;
}

// ---- Desktop -----------------------------------------------------------------

bool OpenUrlInBrowser(const std::string& url) {
    int error = 0;
    if (SpawnDetachedProcess({"xdg-open", url}, "", true, &error)) return true;
    std::string exec;
    if (!RegisteredBrowserCommand(exec)) return false;
    std::vector<std::string> args = ExpandExec(exec, url);
    if (args.empty()) return false;
    return SpawnDetachedProcess(args, "", true, &error);
}

std::string FormatDesktopEntry(const std::string& targetPath, const DesktopEntryInfo& info) {
    std::string entry = "[Desktop Entry]\nType=Application\nName=" + info.name + "\n";
    if (!info.comment.empty()) entry += "Comment=" + info.comment + "\n";
    if (!info.tryExec.empty()) {
        // A plain string value: only the key file's own escapes.
        std::string value;
        for (char c : NativePath(info.tryExec)) {
            if (c == '\n')
                value += "\\n";
            else if (c == '\t')
                value += "\\t";
            else if (c == '\r')
                value += "\\r";
            else
                value += c;
        }
        entry += "TryExec=" + value + "\n";
    }
    entry += "Exec=" + ExecValueFor(NativePath(targetPath)) + "\n";
    if (!info.icon.empty()) entry += "Icon=" + info.icon + "\n";
    entry += "Terminal=false\n";
    if (!info.categories.empty()) entry += "Categories=" + info.categories + "\n";
    if (!info.wmClass.empty()) entry += "StartupWMClass=" + info.wmClass + "\n";
    return entry;
}

bool CreateDesktopShortcut(const std::string& targetPath, const std::string& linkName, const DesktopEntryInfo& info) {
    const std::string folder = GetDesktopFolder();
    if (folder.empty() || !FolderExists(folder)) return false;
    DesktopEntryInfo named = info;
    if (named.name.empty()) {
        named.name = linkName;
        const std::string kSuffix = ".desktop";
        if (named.name.size() > kSuffix.size() &&
            named.name.compare(named.name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
            named.name.resize(named.name.size() - kSuffix.size());
    }
    const std::string path = folder + linkName;
    // Written only when it changed: every start refreshes it.
    if (!WriteFileIfChanged(path, FormatDesktopEntry(targetPath, named))) return false;
    return chmod(NativePath(path).c_str(), 0755) == 0;
}

std::string GetUserDataFolder() { return WithSlash(platform::CurrentEnv().AppDataFolder()); }

bool WriteFileIfChanged(const std::string& path, const std::string& bytes) {
    std::string current;
    if (ReadFileBytes(path, current) && current == bytes) return true;
    std::string folder;
    if (GetFolderOfPath(NativePath(path), folder)) CreateFolderTree(folder + "/");
    return WriteFileBytes(path, bytes);
}
