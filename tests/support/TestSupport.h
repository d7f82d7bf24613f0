// Helpers shared by the tests: a temporary folder per test, log capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QVLauncher/util/Env.h"

namespace qvtest {

// A fresh folder under the system temporary folder, removed with the object.
// path() ends with '/'.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + relative, with folders created.
    std::string Write(const std::string& relative, const std::string& bytes) const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;

private:
    std::string m_path;
};

// The machine as a test sets it up: each field the test fills replaces that
// part of the Env that was current when this one was made; the rest is
// forwarded to it. Fields are set before the code under test runs on other
// threads.
class TestEnv : public platform::EnvWrapper {
public:
    TestEnv() : EnvWrapper(platform::CurrentEnv()) {}

    std::string mountTablePath;
    std::function<bool(std::vector<NetworkAdapter>&)> adapters;
    // Answers the disk-space query for a native path; false fails it.
    std::function<bool(const std::string&, uint64_t&, uint64_t&)> diskSpace;
    std::string appDataFolder;
    std::string desktopFolder;
    std::string lockFolder;
    std::string executablePath;
    std::optional<std::vector<std::string>> processArguments;
    // Called instead of ending the process.
    std::function<void(int)> exit;

    std::string MountTablePath() override;
    bool ReadAdapters(std::vector<NetworkAdapter>& list) override;
    bool DiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& freeBytes) override;
    std::string AppDataFolder() override;
    std::string DesktopFolder() override;
    std::string LockFolder() override;
    std::string ExecutablePath() override;
    std::vector<std::string> ProcessArguments() override;
    void Exit(int code) override;
};

// Fixture giving every test its own folder and its own TestEnv (env()),
// installed for the test's lifetime.
class Sandbox : public ::testing::Test {
protected:
    TempDir m_dir;
    const std::string& root() const { return m_dir.path(); }
    TestEnv& env() { return m_env; }

private:
    TestEnv m_env;
    platform::ScopedEnv m_envScope{m_env};
};

// Captures LogLine output while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& fragment) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The bytes of a file ("" when missing).
std::string ReadAll(const std::string& path);

// Reproducible bytes that gzip cannot shrink.
std::string Incompressible(size_t size, unsigned seed);
// Reproducible bytes of which gzip shrinks about two thirds: a random byte,
// then two letters, and so on.
std::string PartlyCompressible(size_t size);

}  // namespace qvtest
