// A small HTTP/1.1 server on 127.0.0.1 that answers exactly what a test
// scripts, including the misbehaviours a download engine must survive: a whole
// 200 for a range request, a Content-Length longer than the body, a connection
// closed after N bytes, a stall, a trickle. It records every request it saw
// (raw header lines included).
//
// Threads: one accepting thread and one thread per connection, all joined by
// Stop() or the destructor; stalls and trickles end at once when the server
// stops. The handler runs on connection threads, possibly several at once.
// One request per connection ("Connection: close").
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

class TestHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;  // path and query as sent
        std::string path;    // target without the query
        std::vector<std::string> headerLines;  // as received, without CR LF
        std::string body;
        bool hasRange = false;
        int64_t rangeFirst = -1;
        int64_t rangeLast = -1;

        // Value of the first header with this name (case-insensitive), "" if none.
        std::string Header(const std::string& name) const;
        bool HasHeader(const std::string& name) const;
    };

    static constexpr size_t kAll = static_cast<size_t>(-1);

    struct Reply {
        int status = 200;
        std::vector<std::string> headers;  // extra lines, e.g. "Content-Range: bytes 0-9/100"
        std::string body;
        bool sendContentLength = true;
        int64_t declaredLength = -1;  // Content-Length sent; -1: the body's size
        size_t closeAfter = kAll;     // send only this many body bytes, then close
        std::chrono::milliseconds headerDelay{0};  // silence before the status line
        size_t stallAt = kAll;        // after this many body bytes, go silent...
        std::chrono::milliseconds stall{0};  // ...for this long (the server's end cuts it short)
        size_t trickleChunk = 0;      // send the body in chunks of this size...
        std::chrono::milliseconds trickleDelay{0};  // ...with this pause between them
        std::string rawHead;          // when set: sent instead of the status and header lines
        bool reset = false;           // end with a TCP reset instead of an orderly close
    };

    using Handler = std::function<Reply(const Request&)>;

    TestHttpServer();
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Default: 404 for everything.
    void SetHandler(Handler handler);

    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path
    std::string Url(const std::string& path) const;

    std::vector<Request> Requests() const;
    size_t RequestCount() const;
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

    void Stop();

    // 200 with the whole content, or 206 with Content-Range for a range request.
    static Reply ServeContent(const Request& request, const std::string& content);

private:
    void AcceptLoop();
    void Serve(int fd);
    bool SendAll(int fd, const char* data, size_t size);
    // Sleeps unless the server stops first; false when it stopped.
    bool Pause(std::chrono::milliseconds duration);

    int m_listenFd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Handler m_handler;
    std::vector<Request> m_requests;
    std::list<std::thread> m_connections;
    std::vector<int> m_openFds;
};

}  // namespace qvtest
