// Helpers shared by the tests: a temporary folder per test, log capture.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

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

// Fixture giving every test its own folder and resetting the platform seams.
class Sandbox : public ::testing::Test {
protected:
    void TearDown() override;
    TempDir m_dir;
    const std::string& root() const { return m_dir.path(); }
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

}  // namespace qvtest
