// A real nginx on a free loopback port, for the end-to-end tests of the
// download path and for the benchmark.
//
// The fixture writes a configuration into its own temporary folder (logs, pid
// file and nginx's temporary folders live there too), serves a root folder
// given by the user with nginx's ordinary static-file handling (ranges answered
// with 206), and can add fixed-body endpoints that answer any verb, POST
// included, with a given status and body. nginx runs in the foreground as a
// single process that the fixture started; only that process is stopped, at
// Stop() or destruction.
//
// Use from one thread: configure, Start(), use BaseUrl()/Port() from anywhere,
// then destroy. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvtest {

class NginxFixture {
public:
    // `rootFolder` is served at "/"; it must exist and be readable by nginx.
    explicit NginxFixture(std::string rootFolder);
    ~NginxFixture();
    NginxFixture(const NginxFixture&) = delete;
    NginxFixture& operator=(const NginxFixture&) = delete;

    // An exact-path endpoint: `location = <path>` answering every verb with
    // this status (2xx, 4xx or 5xx: nginx reads the text of a redirect as its
    // address), Content-Type and body (any bytes but NUL; '$' is served
    // literally). Call before Start().
    void AddFixedResponse(const std::string& path, int status, const std::string& body,
                          const std::string& contentType = "application/json");
    // Lines inserted verbatim into the server block (e.g. "limit_rate 1m;").
    void AddServerDirective(const std::string& line);
    // Lines inserted verbatim into the http block, before the server
    // (e.g. "proxy_cache_path ...;").
    void AddHttpDirective(const std::string& line);

    // Writes the configuration, starts nginx and waits (bounded) until it
    // accepts connections. Retries on another port when the chosen one was
    // taken meanwhile. False when nginx could not be started; ErrorLog() says why.
    bool Start();
    // Stops nginx (SIGTERM, then SIGKILL after a bounded wait). Idempotent.
    void Stop();

    bool IsRunning() const { return m_pid > 0; }
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>/"
    std::string BaseUrl() const;
    const std::string& RootFolder() const { return m_root; }
    // The fixture's own folder (configuration and logs), ending with '/'.
    const std::string& WorkFolder() const { return m_work; }
    std::string ErrorLog() const;
    std::string AccessLog() const;

private:
    struct Fixed {
        std::string path;
        int status;
        std::string body;
        std::string contentType;
    };

    std::string BuildConfig(int port) const;
    bool LaunchOn(int port);

    std::string m_root;
    std::string m_work;
    std::vector<Fixed> m_fixed;
    std::vector<std::string> m_directives;
    std::vector<std::string> m_httpDirectives;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace qvtest
