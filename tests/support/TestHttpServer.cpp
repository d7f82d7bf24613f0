/*
 * Runs a loopback HTTP server whose replies a test scripts. The constructor binds an ephemeral
 * port and starts AcceptLoop, which starts one Serve thread per connection and tracks its
 * descriptor in m_openFds. Serve reads and parses one request, records it, calls the handler and
 * writes the Reply with its scripted delays, cuts and resets. m_mutex guards the handler, the
 * records, the threads and the descriptors, and m_changed wakes both WaitForRequests and Pause.
 * Stop ends the accept thread first, then shuts the open connections and joins their threads.
 */
#include "tests/support/TestHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qvtest {

namespace {

// Limit on buffered head bytes; the check runs before each recv, so the buffer can pass it by up
// to one 16384-byte read before the connection is dropped without a reply.
constexpr size_t kMaxHead = 64 * 1024;

// ASCII case-insensitive comparison; the cast to unsigned char keeps negative chars out of
// std::tolower.
bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Strips spaces and tabs at both ends, so " 0-9 " becomes "0-9"; an all-blank string gives "".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Unknown codes get the phrase "Status", so the status line still has its three parts.
const char* ReasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

// The name is the text before the first colon; lines without a colon are skipped, and only the
// first match counts.
std::string TestHttpServer::Request::Header(const std::string& name) const {
    for (const std::string& line : headerLines) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && EqualNoCase(line.substr(0, colon), name))
            return Trim(line.substr(colon + 1));
    }
    return std::string();
}

// Unlike Header, tells a header that is present with an empty value from one that is absent.
bool TestHttpServer::Request::HasHeader(const std::string& name) const {
    for (const std::string& line : headerLines) {
        size_t colon = line.find(':');
        if (colon != std::string::npos && EqualNoCase(line.substr(0, colon), name)) return true;
    }
    return false;
}

// The address is zeroed, so sin_port is 0 and the kernel picks a free port, which getsockname then
// reads back into addr.
TestHttpServer::TestHttpServer() {
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(m_listenFd, 64) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(m_listenFd);
        throw std::runtime_error("bind/listen failed");
    }
    m_port = ntohs(addr.sin_port);
    m_handler = [](const Request&) {
        Reply r;
        r.status = 404;
        r.body = "not found";
        return r;
    };
    // Started last, so the accept thread sees the port and the default handler already set.
    m_acceptThread = std::thread(&TestHttpServer::AcceptLoop, this);
}

TestHttpServer::~TestHttpServer() { Stop(); }

// Serve copies m_handler under the same mutex, so a new handler applies only to requests recorded
// after this call.
void TestHttpServer::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
}

std::string TestHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<TestHttpServer::Request> TestHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

size_t TestHttpServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
}

// A count of zero returns true at once; the notify from Stop does not end the wait early, because
// the predicate checks only the count.
bool TestHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
}

// The exchange makes later calls, such as the destructor's after an explicit Stop, do nothing.
// Shutting the listening socket wakes a blocked accept4, and it is closed only after the join. The
// connection threads are swapped out and joined outside the lock, because each one's finish takes
// m_mutex.
void TestHttpServer::Stop() {
    if (m_stopping.exchange(true)) return;
    shutdown(m_listenFd, SHUT_RDWR);
    if (m_acceptThread.joinable()) m_acceptThread.join();
    close(m_listenFd);
    std::list<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Wakes any recv or send blocked in Serve; notify_all then ends every Pause early.
        for (int fd : m_openFds) shutdown(fd, SHUT_RDWR);
        connections.swap(m_connections);
        m_changed.notify_all();
    }
    for (std::thread& t : connections) t.join();
}

// Example: 100 bytes of content and a range of 90-200 give last 99, a body of 10 bytes and "bytes
// 90-99/100". A first byte at or past the size gives 416 with an empty body. The INT64_MAX that
// Serve sets for an open range is clipped the same way.
TestHttpServer::Reply TestHttpServer::ServeContent(const Request& request, const std::string& content) {
    Reply reply;
    const int64_t size = static_cast<int64_t>(content.size());
    if (request.hasRange && request.rangeFirst >= 0 && request.rangeFirst < size &&
        request.rangeLast >= request.rangeFirst) {
        int64_t last = std::min(request.rangeLast, size - 1);
        reply.status = 206;
        reply.body = content.substr(static_cast<size_t>(request.rangeFirst),
                                    static_cast<size_t>(last - request.rangeFirst + 1));
        reply.headers.push_back("Content-Range: bytes " + std::to_string(request.rangeFirst) + "-" +
                                std::to_string(last) + "/" + std::to_string(size));
    } else if (request.hasRange) {
        reply.status = 416;
        reply.headers.push_back("Content-Range: bytes */" + std::to_string(size));
    } else {
        reply.body = content;
    }
    return reply;
}

void TestHttpServer::AcceptLoop() {
    while (!m_stopping.load()) {
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping.load()) break;
            // Only these two errors retry; any other failure of accept4 ends the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            break;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked under the lock that Stop takes to swap out m_connections, so no thread is added
        // after that swap and left unjoined.
        if (m_stopping.load()) {
            close(fd);
            break;
        }
        m_openFds.push_back(fd);
        m_connections.emplace_back(&TestHttpServer::Serve, this, fd);
    }
}

// A zero or negative duration only reports whether the server is still running; other
// notifications, such as new requests, do not end the wait because of the predicate.
bool TestHttpServer::Pause(std::chrono::milliseconds duration) {
    if (duration.count() <= 0) return !m_stopping.load();
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, duration, [this] { return m_stopping.load(); });
}

bool TestHttpServer::SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer an error return rather than SIGPIPE; a send of 0 bytes
        // also counts as failure.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void TestHttpServer::Serve(int fd) {
    // The descriptor leaves m_openFds before it is closed, so Stop never shuts down a number that
    // the system may already have handed out again.
    auto finish = [this, fd] {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
        }
        close(fd);
    };

    std::string data;
    size_t headEnd = std::string::npos;
    char buffer[16384];
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHead) return finish();
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) return finish();
        data.append(buffer, static_cast<size_t>(n));
    }

    Request request;
    std::string head = data.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t s1 = requestLine.find(' ');
    size_t s2 = requestLine.rfind(' ');
    // For "GET /a?b=1 HTTP/1.1", s1 and s2 are the first and last spaces, giving target "/a?b=1"
    // and path "/a"; a line with a single space is dropped.
    if (s1 == std::string::npos || s2 == s1) return finish();
    request.method = requestLine.substr(0, s1);
    request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    // Each header line runs from just after one CR LF to the next; the last runs to the end of the
    // head.
    while (lineEnd != std::string::npos) {
        size_t next = head.find("\r\n", lineEnd + 2);
        request.headerLines.push_back(head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos
                                                                                       : next - lineEnd - 2));
        lineEnd = next;
    }
    std::string range = request.Header("Range");
    // "bytes=0-" gives rangeFirst 0 and rangeLast INT64_MAX; "bytes=10-19" gives 10 and 19.
    if (range.rfind("bytes=", 0) == 0) {
        size_t dash = range.find('-');
        if (dash != std::string::npos) {
            request.hasRange = true;
            request.rangeFirst = std::atoll(range.substr(6, dash - 6).c_str());
            std::string last = range.substr(dash + 1);
            request.rangeLast = last.empty() ? INT64_MAX : std::atoll(last.c_str());
        }
    }
    // With no Content-Length, atoll("") is 0 and nothing more is read; bytes that came in with the
    // head are kept as the start of the body.
    size_t bodyLength = static_cast<size_t>(std::atoll(request.Header("Content-Length").c_str()));
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < bodyLength) {
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<size_t>(n));
    }

    // The request is recorded before any reply byte is sent, so WaitForRequests sees it even while
    // the reply stalls. The handler runs unlocked, so connections can run it concurrently.
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        handler = m_handler;
        m_changed.notify_all();
    }
    Reply reply = handler(request);

    if (!Pause(reply.headerDelay)) return finish();
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonOf(reply.status) + "\r\n";
    if (reply.sendContentLength) {
        // A declaredLength larger than the body lets the reply promise more bytes than it sends.
        int64_t declared = reply.declaredLength >= 0 ? reply.declaredLength : static_cast<int64_t>(reply.body.size());
        out += "Content-Length: " + std::to_string(declared) + "\r\n";
    }
    for (const std::string& line : reply.headers) out += line + "\r\n";
    out += "Connection: close\r\n\r\n";
    // rawHead replaces the whole head built above, Content-Length and Connection lines included.
    if (!reply.rawHead.empty()) out = reply.rawHead;
    if (!SendAll(fd, out.data(), out.size())) return finish();
    // Sends at most closeAfter body bytes (none when it is 0 or kAll) before the closing reset.
    if (reply.reset) {
        // A zero linger time turns the close into a reset.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        if (reply.closeAfter > 0 && reply.closeAfter != kAll)
            SendAll(fd, reply.body.data(), std::min(reply.body.size(), reply.closeAfter));
        return finish();
    }

    // Example: a body of 10 bytes with closeAfter 4 sends 4 bytes. Without a trickle, the whole
    // amount goes as one chunk.
    size_t toSend = std::min(reply.body.size(), reply.closeAfter);
    size_t chunk = reply.trickleChunk > 0 ? reply.trickleChunk : std::max<size_t>(toSend, 1);
    size_t sent = 0;
    bool stalled = false;
    for (;;) {
        // Checked before the end test, so a stallAt of 0 pauses before the first body byte and a
        // stallAt equal to toSend pauses after the last.
        if (!stalled && sent == reply.stallAt) {
            stalled = true;
            if (!Pause(reply.stall)) return finish();
        }
        if (sent >= toSend) break;
        size_t limit = toSend;
        // Cuts a chunk so it ends exactly at stallAt: with chunk 100 and stallAt 250, the server
        // sends 100, 100 and 50, stalls, then sends the rest.
        if (!stalled && reply.stallAt != kAll && reply.stallAt > sent) limit = std::min(limit, reply.stallAt);
        size_t n = std::min(chunk, limit - sent);
        if (!SendAll(fd, reply.body.data() + sent, n)) return finish();
        sent += n;
        // The trickle pause falls between chunks, never after the last one.
        if (reply.trickleChunk > 0 && sent < toSend && !Pause(reply.trickleDelay)) return finish();
    }
    // Let the client read everything before the close.
    shutdown(fd, SHUT_WR);
    // Reads until the client closes or Stop shuts the socket, so the close cannot reset data the
    // client has not read yet.
    while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
    finish();
}

}  // namespace qvtest
