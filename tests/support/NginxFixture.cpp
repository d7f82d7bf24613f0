/*
 * Runs a foreground, single-process nginx for a test: BuildConfig renders the configuration from
 * the fixed responses and added directives, LaunchOn forks and execs nginx on one port and polls
 * until it accepts connections or exits, and Start repeats that on fresh ports while the logs
 * report the address already in use. Configuration, logs and temporary folders live in a mkdtemp
 * folder that the destructor removes after Stop. m_pid is positive only while a started child has
 * not been reaped, which Stop and IsRunning rely on.
 */
#include "tests/support/NginxFixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace qvtest {

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
// Bound for nginx to accept a first connection after fork; the stop bound is the wait after
// SIGTERM before SIGKILL.
constexpr auto kStartDeadline = std::chrono::seconds(10);
constexpr auto kStopDeadline = std::chrono::seconds(5);

// A missing or unreadable file gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A port the kernel just handed out; nginx binds it a moment later, and
// Start() retries when someone else was quicker.
int PickFreePort() {
    // Binding port 0 on loopback makes the kernel choose; the socket is closed before returning,
    // so the port is only likely to stay free, not reserved. Any failure returns 0, which Start
    // skips.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// A completed TCP connect on loopback is the readiness sign; the connection is closed at once
// without a request.
bool CanConnect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

// Text inside single quotes of an nginx configuration. nginx would expand
// "$name" in a return text, so '$' goes through a variable that holds it.
std::string QuoteForNginx(const std::string& text) {
    // Example: the body a'b$c becomes 'a\'b${qv_dollar}c', and the geo block in BuildConfig sets
    // qv_dollar to "$" for every client.
    std::string out = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (c == '$') {
            out += "${qv_dollar}";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

NginxFixture::NginxFixture(std::string rootFolder) : m_root(std::move(rootFolder)) {
    // The slash is added so the root and paths built by concatenation stay well formed; an empty
    // root stays empty.
    if (!m_root.empty() && m_root.back() != '/') m_root += '/';
    // mkdtemp replaces the XXXXXX in the buffer of `pattern`, which then holds the real folder
    // name; failure throws from the constructor.
    std::string pattern = (fs::temp_directory_path() / "qvnginx-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_work = pattern + "/";
    // tmp holds the body, proxy, fastcgi, uwsgi and scgi temporary paths that the configuration
    // points at.
    fs::create_directories(m_work + "tmp");
}

NginxFixture::~NginxFixture() {
    // Stop comes before the removal so nginx is gone before its folder is; removal errors are
    // ignored.
    Stop();
    std::error_code ec;
    fs::remove_all(m_work, ec);
}

void NginxFixture::AddFixedResponse(const std::string& path, int status, const std::string& body,
                                    const std::string& contentType) {
    // Only stored; it takes effect when BuildConfig runs at the next launch.
    m_fixed.push_back({path, status, body, contentType});
}

void NginxFixture::AddServerDirective(const std::string& line) { m_directives.push_back(line); }

void NginxFixture::AddHttpDirective(const std::string& line) { m_httpDirectives.push_back(line); }

std::string NginxFixture::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

std::string NginxFixture::ErrorLog() const { return ReadText(m_work + "error.log"); }

std::string NginxFixture::AccessLog() const { return ReadText(m_work + "access.log"); }

std::string NginxFixture::BuildConfig(int port) const {
    const std::string& w = m_work;
    std::ostringstream c;
    // With daemon and master process off, the forked child itself serves requests, so m_pid is the
    // process that waitpid reaps and Stop signals.
    c << "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n";
    // Workers of a root nginx would switch to an unprivileged user that
    // cannot read folders made by mkdtemp.
    if (geteuid() == 0) c << "user root;\n";
    // Pid file, logs and temporary paths all point into the work folder; the qv log format writes
    // method, URI, Range header, status and body bytes, one request per line.
    c << "pid " << w << "nginx.pid;\n"
      << "error_log " << w << "error.log warn;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  default_type application/octet-stream;\n"
      << "  log_format qv '$request_method $request_uri \"$http_range\" $status $body_bytes_sent';\n"
      << "  access_log " << w << "access.log qv;\n"
      << "  client_body_temp_path " << w << "tmp/body;\n"
      << "  proxy_temp_path " << w << "tmp/proxy;\n"
      << "  fastcgi_temp_path " << w << "tmp/fastcgi;\n"
      << "  uwsgi_temp_path " << w << "tmp/uwsgi;\n"
      << "  scgi_temp_path " << w << "tmp/scgi;\n"
      << "  sendfile on;\n"
      << "  tcp_nopush off;\n"
      << "  keepalive_timeout 65;\n"
      << "  geo $qv_dollar { default \"$\"; }\n";
    // Added http directives follow the geo block and precede the server block.
    for (const std::string& d : m_httpDirectives) c << "  " << d << "\n";
    // The bare location / serves m_root with nginx's static-file handling.
    c << "  server {\n"
      << "    listen 127.0.0.1:" << port << ";\n"
      << "    server_name localhost;\n"
      << "    root " << m_root << ";\n"
      << "    location / { }\n";
    // Exact-match locations take precedence over the prefix location / in nginx, so a fixed path
    // answers even when a file of that name exists in the root.
    for (const Fixed& f : m_fixed) {
        c << "    location = " << f.path << " {\n"
          << "      default_type \"" << f.contentType << "\";\n"
          << "      return " << f.status << " " << QuoteForNginx(f.body) << ";\n"
          << "    }\n";
    }
    // Added server directives come last in the server block, after every location.
    for (const std::string& d : m_directives) c << "    " << d << "\n";
    c << "  }\n}\n";
    return c.str();
}

bool NginxFixture::LaunchOn(int port) {
    const std::string conf = m_work + "nginx.conf";
    {
        // The stream state is checked inside the scope, before the file is closed and nginx
        // started.
        std::ofstream out(conf, std::ios::trunc);
        out << BuildConfig(port);
        if (!out) return false;
    }
    std::error_code ec;
    // The old error log goes so that Start's "Address already in use" check sees only this
    // launch's messages; nginx.out is truncated by the child.
    fs::remove(m_work + "error.log", ec);

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls until exec.
    const std::string errorLog = m_work + "error.log";
    const std::string outLog = m_work + "nginx.out";
    const std::string prefix = m_work;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Never outlive the test process.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // nginx.out takes nginx's standard output and error, where messages written before the
        // error log is open appear; Start searches it as well.
        int fd = open(outLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // Closing descriptors 3 to 1023 keeps the test's open files and sockets out of nginx.
        for (int i = 3; i < 1024; ++i) close(i);
        execl(kNginx, "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), "-e", errorLog.c_str(),
              static_cast<char*>(nullptr));
        // The parent sees a failed exec only as an early exit in its polling loop.
        _exit(127);
    }
    m_pid = pid;
    m_port = port;

    const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // An exit before connections are accepted is reaped here and reported as false; m_pid is
        // reset so a later Stop does nothing.
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (CanConnect(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout the child still running is stopped, so no stray nginx is left behind.
    Stop();
    return false;
}

bool NginxFixture::Start() {
    // A running fixture is not relaunched, so directives and responses added after Start take
    // effect only after Stop.
    if (IsRunning()) return true;
    // Up to five launches; the loop goes on only when no port could be picked or either log
    // mentions "Address already in use", and any other failure returns false at once.
    for (int tries = 0; tries < 5; ++tries) {
        int port = PickFreePort();
        if (port == 0) continue;
        if (LaunchOn(port)) return true;
        if (ErrorLog().find("Address already in use") == std::string::npos &&
            ReadText(m_work + "nginx.out").find("Address already in use") == std::string::npos)
            return false;
    }
    return false;
}

void NginxFixture::Stop() {
    if (m_pid <= 0) return;
    // SIGTERM first, polled every 5 ms up to kStopDeadline; then SIGKILL and a blocking waitpid so
    // the process is always reaped before m_pid is cleared.
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopDeadline;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

}  // namespace qvtest
