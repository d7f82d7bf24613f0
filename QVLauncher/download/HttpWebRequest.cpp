#include "QVLauncher/download/HttpWebRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "QVLauncher/download/DownloadDataProcessor.h"
#include "QVLauncher/download/HttpResponseHead.h"
#include "QVLauncher/download/BandwidthLimiter.h"
#include "QVLauncher/util/FileToolkit.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/StringHelper.h"

namespace {

// Transport failures that do not pass in seconds (HttpAttemptFailure::lasting).
const std::string kReasonHostNotFound = "host not found";
const std::string kReasonHostUnreachable = "host unreachable";

constexpr const char* kAcceptLine = "Accept: */*";
constexpr const char* kUserAgentLine =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/45.0.2454.101 Safari/537.36";
constexpr const char* kFormContentTypeLine = "Content-Type:application/x-www-form-urlencoded;charset=UTF-8";
constexpr const char* kJsonContentTypeLine = "Content-Type:application/json;charset=UTF-8";

// The processor is fed in blocks of this size; curl itself reads in I/O
// blocks (kIoBlockSize): on loopback a 256 KiB read costs about half the CPU
// per GB of 16 KiB.
constexpr size_t kBlockSize = 1024;
// Under a low LIMIT_RATE a read waits at most about a tenth of a second, so
// the server never sees a reader silent for long (curl's own lower bound).
constexpr long kLimitedMinReadSize = 1024;

void EnsureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string CurlUrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::string();
    std::string out(text);
    curl_free(text);
    return out;
}

// Owns curl's parsed URL.
struct CurlUrlCleanup {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

// Owns a curl easy handle.
struct CurlEasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

// Owns a list of header lines for curl.
class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList() { curl_slist_free_all(m_list); }
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    // A line curl could not take leaves the list as it was.
    void Append(const std::string& line) {
        if (curl_slist* longer = curl_slist_append(m_list, line.c_str())) m_list = longer;
    }
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

}  // namespace

// State of one attempt, shared with curl's callbacks on the calling thread.
struct HttpWebRequest::Attempt {
    DownloadDataProcessor* processor = nullptr;
    const std::atomic<int>* cancel = nullptr;
    BandwidthLimiter* limiter = nullptr;
    bool followsRedirects = false;
    bool ranged = false;
    int64_t rangeFirst = 0;
    int64_t rangeLast = -1;
    std::chrono::milliseconds stallTimeout{0};
    std::chrono::milliseconds sendTimeout{0};

    // The answer currently being received (reset by every status line, so
    // that only the final answer after redirects counts).
    HttpResponseHead head;

    bool decided = false;      // the final answer's headers have been judged
    bool begun = false;        // BeginData accepted
    bool stoppedByUs = false;  // the transfer was cut on purpose, not by the network
    bool rangeRejected = false;
    int result = HttpWebRequest::kErrorNoRequest;
    int64_t received = 0;

    bool connected = false;
    std::chrono::steady_clock::time_point lastActivity;
    curl_off_t lastUploaded = 0;

    void Touch() { lastActivity = std::chrono::steady_clock::now(); }

    // Judges the final answer's headers: true when its body is to be read.
    bool Decide() {
        decided = true;
        result = JudgeResponseHead(head, ranged, rangeFirst, rangeLast, rangeRejected);
        if (result != 200) return false;
        uint32_t length = 0;
        if (head.contentLength > 0)
            length = static_cast<uint32_t>(std::min<int64_t>(head.contentLength, UINT32_MAX));
        if (!processor->BeginData(length)) {
            result = HttpWebRequest::kErrorBeginData;
            return false;
        }
        begun = true;
        return true;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* a = static_cast<Attempt*>(user);
        size_t n = size * count;
        a->Touch();
        if (a->head.ReadLine(data, n) && !a->head.IsFollowedByAnotherHead(a->followsRedirects) &&
            !a->decided && !a->Decide()) {
            a->stoppedByUs = true;
            return 0;
        }
        return n;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* a = static_cast<Attempt*>(user);
        size_t n = size * count;
        a->Touch();
        if ((!a->decided && !a->Decide()) || !a->begun) {
            a->stoppedByUs = true;
            return 0;
        }
        if (a->limiter != nullptr) {
            if (!a->limiter->Acquire(n, a->cancel)) {
                a->stoppedByUs = true;
                return 0;
            }
            // The wait was ours, not a silent server's.
            a->Touch();
        }
        for (size_t offset = 0; offset < n; offset += kBlockSize) {
            if (a->cancel->load() != 0) {
                a->stoppedByUs = true;
                return 0;
            }
            int32_t block = static_cast<int32_t>(std::min(kBlockSize, n - offset));
            if (!a->processor->WriteData(data + offset, block)) {
                LogLine("Write Data Error\r\n");
                a->result = HttpWebRequest::kErrorWriteData;
                a->stoppedByUs = true;
                return 0;
            }
            a->received += block;
        }
        return n;
    }

    // Called by curl right after the connection is up, before the request goes out.
    static int OnConnected(void* user, char*, char*, int, int) {
        auto* a = static_cast<Attempt*>(user);
        a->connected = true;
        a->Touch();
        return CURL_PREREQFUNC_OK;
    }

    // Time-outs of a connected exchange, and a cancel while nothing arrives.
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) {
        auto* a = static_cast<Attempt*>(user);
        if (a->cancel->load() != 0) {
            a->stoppedByUs = true;
            return 1;
        }
        if (!a->connected) return 0;
        auto now = std::chrono::steady_clock::now();
        if (uploaded != a->lastUploaded) {
            a->lastUploaded = uploaded;
            a->lastActivity = now;
        }
        bool sending = uploadTotal > 0 && uploaded < uploadTotal;
        return now - a->lastActivity > (sending ? a->sendTimeout : a->stallTimeout) ? 1 : 0;
    }
};

// A transport failure in a few words, for the log and the console.
std::string HttpWebRequest::TransportReason(int curlCode, const Attempt& a) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return kReasonHostNotFound;
        case CURLE_COULDNT_CONNECT: return kReasonHostUnreachable;
        case CURLE_OPERATION_TIMEDOUT: return a.connected ? "timed out" : "connection timed out";
        case CURLE_ABORTED_BY_CALLBACK:
            return "no data for " + std::to_string(a.stallTimeout.count() / 1000) + " s";
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR: return "connection closed early";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION: return "secure connection failed";
        default: return curl_easy_strerror(static_cast<CURLcode>(curlCode));
    }
}

HttpWebRequest::HttpWebRequest(const EngineContext& context, int attempts) : m_attempts(attempts), m_context(context) {
    EnsureCurlInitialised();
    SetFormHeaders();
}

HttpWebRequest::~HttpWebRequest() {
    m_headerLines.clear();
    m_cancel.exchange(0);
}

void HttpWebRequest::SetFormHeaders() {
    m_headerLines = {kAcceptLine, kUserAgentLine, kFormContentTypeLine};
}

void HttpWebRequest::SetJsonHeaders() {
    m_headerLines = {kAcceptLine, kUserAgentLine, kJsonContentTypeLine};
}

void HttpWebRequest::SetAttempts(int attempts) { m_attempts = attempts; }

void HttpWebRequest::Cancel() { m_cancel.exchange(1); }

std::string HttpWebRequest::AppendTimeStamp(const std::string& url, int64_t seconds) {
    const std::string t = std::to_string(seconds);
    if (url.find('?') == std::string::npos) return url + "?t=" + t;
    if (url.find('=') == std::string::npos) return url + "t=" + t;
    return url + "&t=" + t;
}

// An address split into server, port and object path; owns curl's parsed URL.
struct HttpWebRequest::Target {
    CurlUrl url;
    std::string host;
    std::string port;
    std::string objectPath;

    // http and https only. Port 443 means TLS even when the scheme says http:
    // addresses handed out by the notice server are written that way, and
    // the servers behind them only answer TLS there.
    bool Parse(const std::string& address) {
        url.reset(curl_url());
        if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_ALLOW_SPACE) != CURLUE_OK)
            return false;
        std::string scheme = CurlUrlPart(url.get(), CURLUPART_SCHEME);
        host = CurlUrlPart(url.get(), CURLUPART_HOST);
        port = CurlUrlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
        if ((scheme != "http" && scheme != "https") || host.empty()) return false;
        if (scheme == "http" && port == "443") {
            curl_url_set(url.get(), CURLUPART_SCHEME, "https", 0);
            curl_url_set(url.get(), CURLUPART_PORT, "443", 0);
        }
        objectPath = CurlUrlPart(url.get(), CURLUPART_PATH);
        std::string query = CurlUrlPart(url.get(), CURLUPART_QUERY);
        if (!query.empty()) objectPath += "?" + query;
        return true;
    }
};

int HttpWebRequest::Request(const std::string& url, DownloadDataProcessor* processor, int verb, const std::string& body,
                            int64_t rangeStart, uint64_t rangeLength) {
    m_cancel.exchange(0);
    int result = kErrorNoRequest;
    if (processor == nullptr) return result;
    if (verb != kVerbGet && verb != kVerbPost) return result;
    // A range whose last byte would lie past the 64-bit limit names nothing.
    if (rangeStart >= 0 && rangeLength > static_cast<uint64_t>(INT64_MAX - rangeStart)) return result;

    const std::string address =
        AppendTimeStamp(BackslashesToSlashes(url), static_cast<int64_t>(std::time(nullptr)));
    Target target;
    if (!target.Parse(address)) return result;

    std::string diagnostic;
    int unreachable = 0;  // attempts that failed for a cause with a limit
    int missing = 0;
    for (int n = 1; n <= m_attempts; ++n) {
        diagnostic += "第" + std::to_string(n) + "次\r\n";
        std::string reason;
        // Bytes an earlier attempt or run left with the processor are not
        // asked for again.
        uint64_t kept = 0;
        if (rangeStart >= 0) {
            kept = std::min<uint64_t>(processor->GetKeptBytes(), rangeLength);
            processor->SetResumePoint(kept);
            if (kept > 0) diagnostic += "Kept:" + std::to_string(kept) + "\r\n";
        }
        if (rangeStart >= 0 && kept == rangeLength && rangeLength > 0) {
            // Nothing left to fetch: the processor completes what it holds.
            const bool begun = processor->BeginData(0);
            const bool ended = processor->EndData();
            result = begun && ended ? kOk : kErrorNetwork;
            if (result != kOk) reason = "the kept data failed its check";
        } else {
            result = RunAttempt(target, processor, verb, body, rangeStart + static_cast<int64_t>(kept),
                                rangeLength - kept, diagnostic, reason);
        }
        if (m_cancel.load() != 0) {
            result = kErrorCancelled;
            break;
        }
        if (result == kOk) break;
        HttpAttemptFailure failure;
        failure.url = UrlForLog(address);
        failure.reason = reason.empty() ? "error " + std::to_string(result) : reason;
        failure.status = result > 0 ? result : 0;
        failure.attempt = n;
        failure.attempts = m_attempts;
        const bool missingFile = failure.status == 404 || failure.status == 410;
        const bool unreachableHost = reason == kReasonHostNotFound || reason == kReasonHostUnreachable;
        failure.lasting = missingFile || unreachableHost;
        // A cause with a limit: the attempts in all, should it stay.
        int limit = 0, count = 0;
        if (unreachableHost) {
            limit = m_limits.unreachableHost;
            count = ++unreachable;
        } else if (missingFile) {
            limit = m_limits.missingFile;
            count = ++missing;
        }
        if (limit > 0) failure.attempts = std::min(m_attempts, n + std::max(limit - count, 0));
        LogLine(LogLevel::Warning, std::string(verb == kVerbPost ? "POST " : "GET ") + failure.url + ": " +
                                       failure.reason + ", attempt " + std::to_string(n) + "/" +
                                       std::to_string(failure.attempts));
        if (m_context.attemptObserver) m_context.attemptObserver(failure);
        // Given up early: nothing to wait for.
        if (limit > 0 && count >= limit) break;
        if (m_context.options.retrySleep)
            m_context.options.retrySleep(m_context.options.retryPause);
        else
            std::this_thread::sleep_for(m_context.options.retryPause);
    }
    if (result != kOk) LogLine(LogLevel::Detail, diagnostic);
    return result;
}

// One attempt in four steps: its state, its header lines, the transfer, and
// the verdict on what arrived. The processor's data ends with every attempt.
int HttpWebRequest::RunAttempt(const Target& target, DownloadDataProcessor* processor, int verb,
                               const std::string& body, int64_t rangeStart, uint64_t rangeLength,
                               std::string& diagnostic, std::string& reason) {
    // Without the query, which may carry login data.
    diagnostic += "ServerIp:" + target.host + "  Port:" + target.port + " Path:" + UrlForLog(target.objectPath) + "\r\n";

    Attempt a;
    PrepareAttempt(a, processor, verb, rangeStart, rangeLength);

    CurlHeaderList headers;
    std::string headerText;
    auto addHeader = [&headers, &headerText](const std::string& line) {
        headerText += line + "\r\n";
        headers.Append(line);
    };
    for (const std::string& line : m_headerLines) addHeader(line);
    if (a.ranged) addHeader("Range: bytes=" + std::to_string(a.rangeFirst) + "-" + std::to_string(a.rangeLast));
    // The notice server never answers "100 Continue"; waiting for it would
    // only delay every POST.
    headers.Append("Expect:");
    diagnostic += "Headers:" + headerText + "\r\n";

    const int code = PerformAttempt(target, a, verb, body, headers.get());
    diagnostic += verb == kVerbPost ? "POST\r\n" : "GET\r\n";
    diagnostic += std::string("requestRet = ") + (a.head.status > 0 ? "1" : "0") + "\r\n";
    diagnostic += "requestRet = " + std::to_string(a.head.status) + "\r\n";

    int result = ConcludeAttempt(a, code, rangeLength, diagnostic, reason);
    if (!processor->EndData()) {
        diagnostic += "DownloadData Error\r\n";
        if (result == kOk || reason.empty()) reason = "the data could not be written";
        result = kErrorNetwork;
    }
    return result;
}

void HttpWebRequest::PrepareAttempt(Attempt& a, DownloadDataProcessor* processor, int verb, int64_t rangeStart,
                                    uint64_t rangeLength) const {
    a.processor = processor;
    a.cancel = &m_cancel;
    a.limiter = m_context.limiter.get();
    a.followsRedirects = verb == kVerbGet;
    a.ranged = rangeStart >= 0;
    a.rangeFirst = rangeStart;
    a.rangeLast = rangeStart + static_cast<int64_t>(rangeLength) - 1;
    a.stallTimeout = m_context.options.stallTimeout;
    a.sendTimeout = m_context.options.sendTimeout;
}

// The transfer on a fresh connection; answers curl's result code.
int HttpWebRequest::PerformAttempt(const Target& target, Attempt& a, int verb, const std::string& body,
                                   curl_slist* headers) const {
    const CurlEasy handle(curl_easy_init());
    CURL* curl = handle.get();
    if (curl == nullptr) return CURLE_FAILED_INIT;
    curl_easy_setopt(curl, CURLOPT_CURLU, target.url.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_context.options.connectTimeout.count()));
    const long readSize = static_cast<long>(kIoBlockSize);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE,
                     m_context.limiter ? m_context.limiter->ReadSizeFor(kLimitedMinReadSize, readSize) : readSize);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (verb == kVerbPost) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Attempt::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Attempt::OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &Attempt::OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &a);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Attempt::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &a);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK && !a.decided) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        a.head.status = status;
        a.Decide();
    }
    return code;
}

// The attempt's result: the server's answer, unless the transfer failed, the
// body came short or the range was not served.
int HttpWebRequest::ConcludeAttempt(const Attempt& a, int curlCode, uint64_t rangeLength, std::string& diagnostic,
                                    std::string& reason) {
    const auto code = static_cast<CURLcode>(curlCode);
    bool failed = false;
    int result = a.result;
    if (result > 0 && result != kOk) reason = "HTTP " + std::to_string(result);
    if (result == kErrorWriteData) reason = "the data could not be written";
    if (code != CURLE_OK && !a.stoppedByUs) {
        failed = true;
        diagnostic += std::string("curl: ") + curl_easy_strerror(code) + "\r\n";
        reason = TransportReason(code, a);
    } else if (result == kOk) {
        // A body cut short (or a server that declares more than it sends)
        // must never be taken as complete.
        int64_t expected = a.ranged ? static_cast<int64_t>(rangeLength) : a.head.contentLength;
        if (expected >= 0 && a.received != expected) {
            failed = true;
            diagnostic += "received " + std::to_string(a.received) + " of " + std::to_string(expected) + "\r\n";
            reason = "body cut short (" + std::to_string(a.received) + " of " + std::to_string(expected) + " bytes)";
        }
    }
    if (a.rangeRejected) {
        failed = true;
        diagnostic += "range answered with " + std::to_string(a.head.status) + " Content-Range:" + a.head.contentRange + "\r\n";
        reason = "range not served (HTTP " + std::to_string(a.head.status) + ")";
    }
    if (failed) {
        diagnostic += "请求网络数据失败\r\n";
        LogLine("请求网络数据失败\r\n");
        result = kErrorNetwork;
    }
    return result;
}
