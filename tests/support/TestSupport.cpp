/*
 * Provides test plumbing: temporary folders, an Env whose parts a test can replace, log capture
 * and reproducible byte generators. TestEnv forwards each call to the wrapped Env unless the
 * matching field is set.
 */
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/Utility.h"

namespace fs = std::filesystem;

namespace qvtest {

// mkdtemp fills in the XXXXXX in place; the trailing '/' lets callers append a relative path, as
// Read does.
TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qvtest-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = std::string(made) + "/";
}

// The error_code overload keeps the destructor from throwing; a failed removal is ignored.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

// create_directories without an error_code throws if the folders cannot be made. The full path is
// returned for handing to the code under test.
std::string TempDir::Write(const std::string& relative, const std::string& bytes) const {
    fs::path p = fs::path(m_path) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p.string();
}

std::string TempDir::Read(const std::string& relative) const { return ReadAll(m_path + relative); }

bool TempDir::Exists(const std::string& relative) const { return fs::exists(fs::path(m_path) / relative); }

// An empty string, an unset function or an empty optional means "forward", so "" cannot serve as a
// replacement value.
std::string TestEnv::MountTablePath() {
    return mountTablePath.empty() ? EnvWrapper::MountTablePath() : mountTablePath;
}

bool TestEnv::ReadAdapters(std::vector<NetworkAdapter>& list) {
    return adapters ? adapters(list) : EnvWrapper::ReadAdapters(list);
}

bool TestEnv::DiskSpace(const std::string& path, uint64_t& totalBytes, uint64_t& freeBytes) {
    return diskSpace ? diskSpace(path, totalBytes, freeBytes) : EnvWrapper::DiskSpace(path, totalBytes, freeBytes);
}

std::string TestEnv::AppDataFolder() {
    return appDataFolder.empty() ? EnvWrapper::AppDataFolder() : appDataFolder;
}

std::string TestEnv::DesktopFolder() {
    return desktopFolder.empty() ? EnvWrapper::DesktopFolder() : desktopFolder;
}

std::string TestEnv::LockFolder() { return lockFolder.empty() ? EnvWrapper::LockFolder() : lockFolder; }

std::string TestEnv::ExecutablePath() {
    return executablePath.empty() ? EnvWrapper::ExecutablePath() : executablePath;
}

// The optional lets a test set an empty argument list, which differs from leaving the field unset.
std::vector<std::string> TestEnv::ProcessArguments() {
    return processArguments ? *processArguments : EnvWrapper::ProcessArguments();
}

void TestEnv::Exit(int code) {
    if (exit)
        exit(code);
    else
        EnvWrapper::Exit(code);
}

// The sink captures this, so the destructor must clear it; lines may arrive from other threads,
// hence the mutex.
LogCapture::LogCapture() {
    SetLogSink([this](const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
    });
}

LogCapture::~LogCapture() { SetLogSink(nullptr); }

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool LogCapture::Contains(const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines)
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Linear congruential steps; each byte takes bits 16 to 23 of the state, so equal seeds give equal
// bytes.
std::string Incompressible(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// Every third byte (i % 3 == 0) is random, and the rest are 'a' + i % 7; the fixed start state
// gives the same bytes on every call.
std::string PartlyCompressible(size_t size) {
    std::string s;
    s.reserve(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245 + 12345;
        s.push_back(static_cast<char>(i % 3 == 0 ? (x >> 16) : 'a' + i % 7));
    }
    return s;
}

}  // namespace qvtest
