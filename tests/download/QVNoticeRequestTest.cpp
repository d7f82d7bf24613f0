/*
 * Tests the request that asks a notice server for the resource manifest address. It covers the
 * JSON body it posts, how an answer and its HTTP status map to a result and an address, and how a
 * host[:port] string is parsed. It also runs full round trips against a local HTTP server and a
 * CDN fixture. The live tests share a Results collector whose callback appends each result under a
 * mutex and wakes WaitFor, so each test sets the server and callback before Start and then blocks
 * until enough results arrive.
 */
#include "QVLauncher/download/QVNoticeRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "BuildConfig.h"
#include "tests/support/CdnFixture.h"
#include "tests/support/TestHttpServer.h"

using namespace std::chrono_literals;

namespace {

const char kPackage[] = "com.velmo.vmrx.pc.zelk";
const char kDevice[] = "0123456789ABCDEF0123456789ABCDEF";

// The exact one-line body: ten resdata entries in a fixed order, all with default_md5 except the
// last "resource" entry, which carries the build's QV_RESOURCE_MD5, followed by the device ID;
// language and product code from Params never appear in it.
const std::string kExpectedBody =
    std::string("{\"packagename\":\"com.velmo.vmrx.pc.zelk\",\"version\":\"3.0.1.1\",\"resdata\":["
                "{\"type\":\"script1\",\"md5\":\"default_md5\"},{\"type\":\"script2\",\"md5\":\"default_md5\"},"
                "{\"type\":\"script3\",\"md5\":\"default_md5\"},{\"type\":\"script4\",\"md5\":\"default_md5\"},"
                "{\"type\":\"data\",\"md5\":\"default_md5\"},{\"type\":\"loading\",\"md5\":\"default_md5\"},"
                "{\"type\":\"notice\",\"md5\":\"default_md5\"},{\"type\":\"ai\",\"md5\":\"default_md5\"},"
                "{\"type\":\"kismit\",\"md5\":\"default_md5\"},{\"type\":\"resource\",\"md5\":\"") +
    QV_RESOURCE_MD5 + "\"}],\"deviceID\":\"0123456789ABCDEF0123456789ABCDEF\"}";

// Each call allocates a new parameter object, so every Start in these tests, including the restart
// in the wire test, gets its own.
NoticeRequestParams* Params() {
    auto* params = new NoticeRequestParams();
    params->m_deviceId = kDevice;
    params->m_language = "Chinese";
    params->m_packageName = kPackage;
    params->m_launcherVersion = "3.0.1.1";
    params->m_productCode = "100001";
    return params;
}

// Collects the results of a request.
struct Results {
    std::mutex mutex;
    std::condition_variable changed;
    // Pairs of address and result in arrival order; guarded by mutex because the callback runs off
    // the test thread.
    std::vector<std::pair<std::string, RequestNoticeResult>> seen;

    // The lambda captures this, so a Results must outlive every callback; each test declares it
    // before the request, so the request is destroyed first.
    QVNoticeRequest::ResultCallback Callback() {
        return [this](std::string address, RequestNoticeResult result) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(address, result);
            changed.notify_all();
        };
    }
    // The predicate form also returns at once for results that arrived before the wait began;
    // false means count was not reached within limit.
    bool WaitFor(size_t count, std::chrono::seconds limit = 20s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return seen.size() >= count; });
    }
};

TEST(QVNoticeRequestBodyTest, OneLineInTheFixedOrder) {
    // Checked first so a wrong build constant fails here with a clear length mismatch rather than
    // as an unreadable body difference.
    ASSERT_EQ(std::string(QV_RESOURCE_MD5).size(), 32u);
    EXPECT_EQ(QVNoticeRequest::BuildRequestBody(kPackage, kDevice), kExpectedBody);
    // Whatever the values, they cannot break out of their strings.
    const std::string escaped = QVNoticeRequest::BuildRequestBody("a\"b", "c\\d");
    // A quote in the package becomes \" and a backslash in the device ID becomes \\, so neither
    // can close its string early.
    EXPECT_TRUE(escaped.starts_with("{\"packagename\":\"a\\\"b\",\"version\"")) << escaped;
    EXPECT_TRUE(escaped.ends_with(",\"deviceID\":\"c\\\\d\"}")) << escaped;
}

TEST(QVNoticeRequestAnswerTest, Answers) {
    const struct {
        const char* body;
        int status;
        RequestNoticeResult result;
        const char* address;
    } cases[] = {
        {R"({"resdata":[{"Type":"notice","URL":"http://n/x"},{"Type":"resource","URL":"http://cdn/a/b/v.txt"}]})",
         200, NoticeSucceeded, "http://cdn/a/b/v.txt"},
        {R"({"resdata":[{"Type":"resource","URL":""}]})", 200, NoticeNoAddress, ""},
        {R"({"resdata":[{"Type":"resource","URL":""},{"Type":"resource","URL":"http://second/"}]})", 200,
         NoticeSucceeded, "http://second/"},
        {R"({"resdata":[{"Type":"resource","URL":5}]})", 200, NoticeNoAddress, ""},
        {R"({"resdata":[{"type":"resource","URL":"http://cdn/"}]})", 200, NoticeParseFailed, ""},
        {R"({"resdata":[]})", 200, NoticeParseFailed, ""},
        {R"({"resdata":{"Type":"resource","URL":"http://cdn/"}})", 200, NoticeParseFailed, ""},
        {R"([{"Type":"resource","URL":"http://cdn/"}])", 200, NoticeParseFailed, ""},
        {R"({"resdata":[7,"x",{"Type":"resource","URL":"http://cdn/"}]})", 200, NoticeSucceeded, "http://cdn/"},
        {"/* from the server */ {\"resdata\":[{\"Type\":\"resource\",\"URL\":\"http://c/\"}]} // end", 200,
         NoticeSucceeded, "http://c/"},
        {"<html>not json</html>", 200, NoticeParseFailed, ""},
        {"", 200, NoticeParseFailed, ""},
        {R"({"resdata":[{"Type":"resource","URL":"http://cdn/"}]})", 500, NoticeRequestFailed, ""},
        {R"({"resdata":[{"Type":"resource","URL":"http://cdn/"}]})", -3, NoticeRequestFailed, ""},
    };
    // Reading of the table: only status 200 is parsed, and only entries whose "Type" key is
    // exactly "resource" count. The first non-empty string URL wins, non-object elements are
    // skipped and comments around the JSON are tolerated. No usable URL among resource entries
    // gives NoticeNoAddress, while no resource entry, or a shape other than an object holding a
    // resdata array, gives NoticeParseFailed.
    for (const auto& c : cases) {
        // Preset to "stale" so every case proves the address is overwritten, to "" on each
        // failure.
        std::string address = "stale";
        EXPECT_EQ(QVNoticeRequest::ParseAnswer(c.body, c.status, address), c.result) << c.body;
        EXPECT_EQ(address, c.address) << c.body;
    }
}

// Every "resource" entry with a URL is a CDN to fall back on, in order and
// once; the first stays the address.
TEST(QVNoticeRequestParseTest, EveryResourceEntryIsACdnInOrder) {
    const std::string body =
        R"({"resdata":[{"Type":"resource","URL":""},{"Type":"resource","URL":"http://a/v.txt"},)"
        R"({"Type":"notice","URL":"http://n/"},{"Type":"resource","URL":"http://b/v.txt"},)"
        R"({"Type":"resource","URL":"http://a/v.txt"},{"Type":"resource","URL":""}]})";
    std::string address;
    // The stale element shows the list is replaced rather than appended to; on failure it ends
    // empty.
    std::vector<std::string> all = {"stale"};
    EXPECT_EQ(QVNoticeRequest::ParseAnswer(body, 200, address, &all), NoticeSucceeded);
    EXPECT_EQ(address, "http://a/v.txt");
    EXPECT_EQ(all, (std::vector<std::string>{"http://a/v.txt", "http://b/v.txt"}));
    EXPECT_EQ(QVNoticeRequest::ParseAnswer(body, 500, address, &all), NoticeRequestFailed);
    EXPECT_TRUE(all.empty());
}

// A bare host takes the configured default port. Rejected: an empty input, host or port, port 0 or
// above 65535, a non-digit port, and a host with '/', '@' or '?'; on rejection host is left
// untouched.
TEST(QVNoticeRequestServerTest, CommandLineServer) {
    std::string host = "unchanged";
    int port = 1;
    EXPECT_TRUE(QVNoticeRequest::ParseServer("127.0.0.1:8123", host, port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 8123);
    EXPECT_TRUE(QVNoticeRequest::ParseServer("notice.example.com", host, port));
    EXPECT_EQ(host, "notice.example.com");
    EXPECT_EQ(port, QV_NOTICE_SERVER_PORT);
    for (const char* bad : {"", ":80", "host:", "host:0", "host:70000", "host:8x", "a/b:80", "user@host", "h?x"}) {
        host = "unchanged";
        EXPECT_FALSE(QVNoticeRequest::ParseServer(bad, host, port)) << bad;
        EXPECT_EQ(host, "unchanged") << bad;
    }
}

TEST(QVNoticeRequestWireTest, PostsTheBodyWithTheFormHeadersToTheRoot) {
    qvtest::TestHttpServer server;
    server.SetHandler([](const qvtest::TestHttpServer::Request&) {
        qvtest::TestHttpServer::Reply reply;
        reply.body = R"({"resdata":[{"Type":"resource","URL":"http://cdn/m/v.txt"}]})";
        return reply;
    });
    Results results;
    QVNoticeRequest request;
    request.SetServer("127.0.0.1", server.Port());
    request.SetResultCallback(results.Callback());
    ASSERT_TRUE(request.Start(Params()));
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.seen[0], std::make_pair(std::string("http://cdn/m/v.txt"), NoticeSucceeded));

    // Exactly one request means the first attempt succeeded without a retry.
    ASSERT_EQ(server.RequestCount(), 1u);
    const auto sent = server.Requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/");
    // The target carries a t query parameter while the path stays the root.
    EXPECT_EQ(sent.target.substr(0, 4), "/?t=");
    EXPECT_EQ(sent.body, kExpectedBody);
    // The body is JSON but is sent with the form content type, as this test pins.
    EXPECT_EQ(sent.Header("Content-Type"), "application/x-www-form-urlencoded;charset=UTF-8");

    // The object can be started again: a new request on the same task.
    ASSERT_TRUE(request.Start(Params()));
    ASSERT_TRUE(results.WaitFor(2));
    EXPECT_EQ(results.seen[1].second, NoticeSucceeded);
    EXPECT_EQ(server.RequestCount(), 2u);
}

// The fixture's notice endpoint answers with the fixture's own manifest URL, so a success here
// means the address came back end to end.
TEST(QVNoticeRequestNginxTest, TheNoticeServerPointsAtTheManifest) {
    qvtest::CdnFixture cdn;
    ASSERT_TRUE(cdn.Start()) << cdn.Error();
    Results results;
    QVNoticeRequest request;
    request.SetServer("127.0.0.1", cdn.NoticePort());
    request.SetResultCallback(results.Callback());
    ASSERT_TRUE(request.Start(Params()));
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.seen[0], std::make_pair(cdn.ManifestUrl(), NoticeSucceeded));
}

// A server that fails every attempt fails the request once its five attempts
// are spent: an answer without a length that does not end (2 MiB, then
// silence) fails each attempt at the 1 MiB bound instead of filling the
// memory, and nginx answers 500.
TEST(QVNoticeRequestFailureTest, AServerFailingEveryAttemptFailsTheRequest) {
    // The reply omits Content-Length and stalls for a minute after 2 MiB, so an attempt can only
    // end through the size bound, never through the answer finishing.
    qvtest::TestHttpServer endless;
    endless.SetHandler([](const qvtest::TestHttpServer::Request&) {
        qvtest::TestHttpServer::Reply reply;
        reply.sendContentLength = false;
        reply.body = "{\"resdata\":[" + std::string(2 * 1024 * 1024, ' ');
        reply.stallAt = reply.body.size();
        reply.stall = 60s;
        return reply;
    });
    qvtest::CdnFixture failing;
    failing.SetNoticeAnswer(500, "{}");
    ASSERT_TRUE(failing.Start()) << failing.Error();

    const struct {
        const char* what;
        int port;
        std::chrono::milliseconds retryPause;
        std::function<size_t()> requests;
    } cases[] = {
        {"an endless answer", endless.Port(), 1ms, [&] { return endless.RequestCount(); }},
        {"HTTP 500 from nginx", failing.NoticePort(), 10ms, [&] { return failing.NoticeRequests().size(); }},
    };
    for (const auto& c : cases) {
        Results results;
        // Short retry pauses keep the five attempts quick; the 500 case uses 10ms.
        QVNoticeRequest request(EngineOptions{.retryPause = c.retryPause});
        request.SetServer("127.0.0.1", c.port);
        request.SetResultCallback(results.Callback());
        ASSERT_TRUE(request.Start(Params())) << c.what;
        ASSERT_TRUE(results.WaitFor(1)) << c.what;
        // The failure result carries an empty address.
        EXPECT_EQ(results.seen[0], std::make_pair(std::string(), NoticeRequestFailed)) << c.what;
        // Waiting for the task to finish before counting ensures no attempt is still in flight
        // when the total of five is checked.
        request.Wait();
        EXPECT_EQ(c.requests(), 5u) << c.what;
    }
}

}  // namespace
