// platform::Env: the machine as the launcher sees it, behind one interface.
//
// Everything the launcher asks the system about its place in the world goes
// through the current Env: the mount table, the network adapters, the disk
// space of a path, the user's data, desktop and lock folders, the running
// executable and its arguments, and ending the process. Env::Default() is
// this machine; the product never installs another one.
//
// A test replaces the machine in one place: it derives from EnvWrapper (which
// forwards every call to the Env it wraps), overrides what it fakes, and
// installs the object with a ScopedEnv for as long as that lives. Scopes nest
// and must end in the reverse order of their start.
//
// Threads: any thread may call CurrentEnv() and the Env it answers. An Env
// installed by a test must stay alive, and answer from any thread, for as
// long as its ScopedEnv lives; the test installs and removes it while no
// other thread of the code under test runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NetworkAdapter {
    int index = 0;
    std::string name;
    std::string hardwareAddress;  // raw bytes
};

namespace platform {

class Env {
public:
    virtual ~Env() = default;

    // This machine; lives until the process ends.
    static Env& Default();

    // The mount table read for drives ("/proc/self/mounts").
    virtual std::string MountTablePath() = 0;
    // The network adapters for the device id (/sys/class/net, loopback left
    // out, in index order); false when they cannot be read.
    virtual bool ReadAdapters(std::vector<NetworkAdapter>& adapters) = 0;
    // Total size and free bytes of the disk that holds the native `path`
    // (statvfs); false when unknown.
    virtual bool DiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& freeBytes) = 0;
    // The user's data folder ($XDG_DATA_HOME, else ~/.local/share); "" when
    // there is no home. Folders may come with or without a final '/'.
    virtual std::string AppDataFolder() = 0;
    // The desktop folder (XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop).
    virtual std::string DesktopFolder() = 0;
    // The folder of lock files ($XDG_RUNTIME_DIR, else /tmp).
    virtual std::string LockFolder() = 0;
    // The running executable (/proc/self/exe; "" when unreadable).
    virtual std::string ExecutablePath() = 0;
    // The arguments this process was started with, without the program.
    virtual std::vector<std::string> ProcessArguments() = 0;
    // Ends the process at once (_exit). A test's Env may record the end and
    // return; every caller returns at once afterwards.
    virtual void Exit(int code) = 0;
};

// Forwards every call to `target`, which must outlive the wrapper.
class EnvWrapper : public Env {
public:
    explicit EnvWrapper(Env& target) : m_target(target) {}
    Env& target() const { return m_target; }

    std::string MountTablePath() override { return m_target.MountTablePath(); }
    bool ReadAdapters(std::vector<NetworkAdapter>& adapters) override { return m_target.ReadAdapters(adapters); }
    bool DiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& freeBytes) override {
        return m_target.DiskSpace(path, totalBytes, freeBytes);
    }
    std::string AppDataFolder() override { return m_target.AppDataFolder(); }
    std::string DesktopFolder() override { return m_target.DesktopFolder(); }
    std::string LockFolder() override { return m_target.LockFolder(); }
    std::string ExecutablePath() override { return m_target.ExecutablePath(); }
    std::vector<std::string> ProcessArguments() override { return m_target.ProcessArguments(); }
    void Exit(int code) override { m_target.Exit(code); }

private:
    Env& m_target;
};

// The installed Env, else Env::Default().
Env& CurrentEnv();

// Installs `env` as the current Env while it lives; the destructor puts back
// the one that was current before.
class ScopedEnv {
public:
    explicit ScopedEnv(Env& env);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    Env* m_previous;
};

}  // namespace platform
