#include "QVLauncher/util/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

#include "QVLauncher/util/Utility.h"

namespace {

struct LogState {
    std::mutex mutex;
    std::function<void(const std::string&)> sink;
    int fd = -1;
    std::string folder;  // ends with '/'
    LogFileOptions options;
    std::uint64_t size = 0;
    std::FILE* echo = nullptr;
    bool detail = false;
};

LogState& State() {
    static LogState state;
    return state;
}

const char* LevelWord(LogLevel level) {
    switch (level) {
    case LogLevel::Warning: return "WARN ";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Detail: return "DEBUG";
    default: return "INFO ";
    }
}

// The line as the file shows it: time, thread, level, then the text with
// trailing line breaks removed, inner ones indented, and a cut at the limit
// that never splits a UTF-8 character. The text is `head` followed by `tail`.
std::string FormatLine(LogLevel level, std::string_view head, std::string_view tail) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03d [%ld] %s ", millis, static_cast<long>(syscall(SYS_gettid)),
                  LevelWord(level));

    const auto text = [&](size_t i) { return i < head.size() ? head[i] : tail[i - head.size()]; };
    const size_t size = head.size() + tail.size();
    size_t end = size;
    while (end > 0 && (text(end - 1) == '\n' || text(end - 1) == '\r')) --end;
    std::string body;
    const bool cut = end > kLogMaxLineBytes;
    if (cut) {
        end = kLogMaxLineBytes;
        while (end > 0 && (static_cast<unsigned char>(text(end)) & 0xC0) == 0x80) --end;
    }
    body.reserve(end + 16);
    for (size_t i = 0; i < end; ++i) {
        const char c = text(i);
        if (c == '\r' && i + 1 < end && text(i + 1) == '\n') continue;
        if (c == '\n' || c == '\r') {
            body += "\n    ";
            continue;
        }
        body += c;
    }
    if (cut) body += " [... " + std::to_string(size - end) + " more bytes]";
    return std::string(stamp) + body + "\n";
}

int OpenAppend(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

std::uint64_t SizeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// launcher.log -> .1 -> .2 ...; the oldest is replaced. Caller holds the lock.
void Rotate(LogState& s) {
    const std::string base = s.folder + kLogFileName;
    // Another process may have rotated already: only a file that is still
    // large is moved.
    struct stat st {};
    if (stat(base.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= s.options.maxFileBytes) {
        if (s.options.keptFiles <= 0) {
            unlink(base.c_str());
        } else {
            for (int i = s.options.keptFiles - 1; i >= 1; --i)
                rename((base + "." + std::to_string(i)).c_str(), (base + "." + std::to_string(i + 1)).c_str());
            rename(base.c_str(), (base + ".1").c_str());
        }
    }
    close(s.fd);
    s.fd = OpenAppend(base);
    s.size = s.fd >= 0 ? SizeOf(s.fd) : 0;
}

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void LogLine(std::string line) { LogLine(LogLevel::Info, std::move(line)); }

void LogLine(LogLevel level, std::string line) { LogLine(level, line, std::string_view()); }

void LogLine(LogLevel level, std::string_view head, std::string_view tail) {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sink) s.sink(std::string(head).append(tail));
    if ((s.fd < 0 && s.echo == nullptr) || (level == LogLevel::Detail && !s.detail)) return;
    const std::string formatted = FormatLine(level, head, tail);
    if (s.fd >= 0) {
        if (s.size >= s.options.maxFileBytes) Rotate(s);
        if (s.fd >= 0) {
            WriteAll(s.fd, formatted);
            s.size += formatted.size();
        }
    }
    if (s.echo != nullptr) {
        std::fputs(formatted.c_str(), s.echo);
        std::fflush(s.echo);
    }
}

void SetLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().sink = std::move(sink);
}

bool OpenLogFile(const std::string& folder, LogFileOptions options) {
    std::string native = NativePath(folder);
    if (!native.empty() && native.back() != '/') native += '/';
    CreateFolderTree(native);
    const int fd = OpenAppend(native + kLogFileName);
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.fd >= 0) close(s.fd);
    s.fd = fd;
    s.folder = fd >= 0 ? native : std::string();
    s.options = options;
    s.size = fd >= 0 ? SizeOf(fd) : 0;
    return fd >= 0;
}

void CloseLogFile() {
    LogState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.fd >= 0) close(s.fd);
    s.fd = -1;
    s.folder.clear();
    s.size = 0;
}

std::string GetLogFilePath() {
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().fd >= 0 ? State().folder + kLogFileName : std::string();
}

void SetLogEcho(std::FILE* stream) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().echo = stream;
}

void SetLogDetail(bool enabled) {
    std::lock_guard<std::mutex> lock(State().mutex);
    State().detail = enabled;
}

std::string UrlForLog(const std::string& url) {
    std::string shown = url.substr(0, url.find_first_of("?#"));
    // "scheme://user:password@host/...": the login stays out too.
    const size_t scheme = shown.find("://");
    if (scheme == std::string::npos) return shown;
    const size_t host = scheme + 3;
    const size_t hostEnd = std::min(shown.find('/', host), shown.size());
    const size_t at = shown.rfind('@', hostEnd == 0 ? 0 : hostEnd - 1);
    if (at != std::string::npos && at >= host) shown.erase(host, at + 1 - host);
    return shown;
}
