/*
 * Exercises HttpWebRequest::Request against a local test server, with every retry pause recorded
 * through EngineOptions instead of slept. The tests cover the exact request line and headers, the
 * time-stamp query, ranges, and resuming from bytes a processor already keeps, including offsets
 * past 4 GiB. They also pin down the return codes: -1 for unusable input, -2 on cancel, -3 for
 * network or body failures, -4 and -5 for refused writes and begins, and the status otherwise.
 * Further tests check attempt counts, pauses, attempt limits, failure reports, TLS on port 443,
 * redirects and the diagnostic log text.
 */
#include "QVLauncher/download/HttpWebRequest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QVLauncher/util/StringHelper.h"
#include "tests/download/RecordingProcessor.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using qvtest::RecordingProcessor;
using qvtest::TestHttpServer;

namespace {

// The header line is compared verbatim as sent, with no space after the colon.
const char* kUserAgentLine =
    "User-Agent:Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/45.0.2454.101 Safari/537.36";

// Deterministic bytes from a fixed-seed linear congruential step, one top byte per step. Any
// dropped or misplaced byte changes the comparison.
std::string Pattern(size_t size) {
    std::string s(size, '\0');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

class HttpWebRequestTest : public ::testing::Test {
protected:
    // Pauses are counted in m_pauses, never slept.
    EngineOptions Options() {
        // Every retry pause is appended to m_pauses instead of sleeping, so retry tests run fast
        // and can count pauses.
        return EngineOptions{.retrySleep = [this](std::chrono::milliseconds pause) { m_pauses.push_back(pause); }};
    }

    // Serves `content` at every path, honouring ranges.
    void ServeContent(const std::string& content) {
        m_server.SetHandler([content](const TestHttpServer::Request& r) {
            return TestHttpServer::ServeContent(r, content);
        });
    }

    TestHttpServer m_server;
    HttpWebRequest m_request{Options()};
    std::vector<std::chrono::milliseconds> m_pauses;  // written on the calling thread only
};

TEST(HttpWebRequestTimeStampTest, AppendsTheTimeStampParameterByTheUrlsShape) {
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"http://h/a.txt", "http://h/a.txt?t=1700000000"},
        {"http://h/a?x=1", "http://h/a?x=1&t=1700000000"},
        {"http://h/a?", "http://h/a?t=1700000000"},
        {"http://h/a?x", "http://h/a?xt=1700000000"},
    };
    // The expectations fix the separator: '?' when there is no query, '&' after a query holding
    // '=', and none after an empty query or one without '='.
    for (const Case& c : cases) EXPECT_EQ(HttpWebRequest::AppendTimeStamp(c.url, 1700000000), c.expected) << c.url;
}

TEST_F(HttpWebRequestTest, RequestsBackslashedUrlWithSlashesAndCurrentTimeStamp) {
    ServeContent("hello");
    RecordingProcessor p;
    const int64_t before = std::time(nullptr);
    // Backslashes in the address become slashes in the request target. An offset of -1 with size 0
    // requests the whole resource.
    ASSERT_EQ(m_request.Request(m_server.Url("\\dir\\a.txt"), &p, HttpWebRequest::kVerbGet, "", -1, 0), 200);
    const int64_t after = std::time(nullptr);

    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& target = requests[0].target;
    ASSERT_EQ(target.rfind("/dir/a.txt?t=", 0), 0u) << target;
    // "/dir/a.txt?t=" is 13 characters, so what follows is the time stamp.
    int64_t t = std::stoll(target.substr(13));
    // A stamp between the times read before and after the call shows the current time is used.
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_EQ(p.Data(), "hello");
}

TEST_F(HttpWebRequestTest, SendsSpacesAndNonAsciiPathBytesPercentEncoded) {
    ServeContent("x");
    RecordingProcessor p;
    ASSERT_EQ(m_request.Request(m_server.Url("/资源/a b.txt"), &p, HttpWebRequest::kVerbGet, "", -1, 0), 200);
    const std::string target = m_server.Requests().at(0).target;
    const std::string path = target.substr(0, target.find('?'));
    // Compared ignoring case, since the case of the hex digits is not fixed.
    EXPECT_TRUE(EqualsNoCase(path, "/%E8%B5%84%E6%BA%90/a%20b.txt")) << path;
}

TEST_F(HttpWebRequestTest, SendsTheFormHeaderLinesExactlyAndNothingOfCurlsOwn) {
    ServeContent("x");
    RecordingProcessor p;
    // The "ignored" body is not sent with a GET, as the empty body below shows.
    ASSERT_EQ(m_request.Request(m_server.Url("/a"), &p, HttpWebRequest::kVerbGet, "ignored", -1, 0), 200);

    auto r = m_server.Requests().at(0);
    EXPECT_EQ(r.method, "GET");
    EXPECT_TRUE(r.body.empty());
    // The exact list, in order: nothing else is added, and a GET has no Content-Length.
    const std::vector<std::string> expected = {
        "Host: 127.0.0.1:" + std::to_string(m_server.Port()),
        "Accept: */*",
        kUserAgentLine,
        "Content-Type:application/x-www-form-urlencoded;charset=UTF-8",
    };
    EXPECT_EQ(r.headerLines, expected);
}

TEST_F(HttpWebRequestTest, PostsTheBodyAsGivenWithTheJsonHeaderSetAndNoExpect) {
    ServeContent("{}");
    // Switches the Content-Type line to JSON for the requests that follow.
    m_request.SetJsonHeaders();
    // Large enough that curl would normally ask for "100 Continue".
    const std::string body = "{\"k\":\"" + std::string(2 * 1024 * 1024, 'v') + "\",\"名\":1}";
    RecordingProcessor p;
    ASSERT_EQ(m_request.Request(m_server.Url("/notice"), &p, HttpWebRequest::kVerbPost, body, -1, 0), 200);

    auto r = m_server.Requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, body);
    // No Expect header, so the body goes out without waiting for an interim answer.
    EXPECT_FALSE(r.HasHeader("Expect"));
    EXPECT_FALSE(r.HasHeader("Range"));
    const std::vector<std::string> expected = {
        "Host: 127.0.0.1:" + std::to_string(m_server.Port()),
        "Accept: */*",
        kUserAgentLine,
        "Content-Type:application/json;charset=UTF-8",
        "Content-Length: " + std::to_string(body.size()),
    };
    EXPECT_EQ(r.headerLines, expected);
    EXPECT_EQ(p.Data(), "{}");
}

TEST_F(HttpWebRequestTest, RangeRequestSendsTheRangeLineAndTakes206AsSuccess) {
    const std::string content = Pattern(3 * 1048576);
    ServeContent(content);
    RecordingProcessor p;
    // Offset 1048576 and length 1048576 give bytes=1048576-2097151, since the last byte is offset
    // + length - 1.
    ASSERT_EQ(m_request.Request(m_server.Url("/pkg"), &p, HttpWebRequest::kVerbGet, "", 1048576, 1048576), 200);

    auto r = m_server.Requests().at(0);
    EXPECT_EQ(r.headerLines.back(), "Range: bytes=1048576-2097151");
    EXPECT_EQ(p.begins, 1);
    EXPECT_EQ(p.ends, 1);
    // The length given to the processor's begin is the range length, not the size of the file.
    EXPECT_EQ(p.lastContentLength, 1048576u);
    // The body reaches the processor in blocks of at most 1024 bytes.
    EXPECT_LE(p.maxBlock, 1024);
    EXPECT_TRUE(p.Data() == content.substr(1048576, 1048576));
    // A first-attempt success takes no pause.
    EXPECT_TRUE(m_pauses.empty());
}

// Each attempt asks only for the bytes the processor does not keep; with all
// of them kept no request is made and the processor completes what it holds.
// A range past 4 GiB of a package, 5 GiB long, of which all but the last
// 2000 bytes are kept: only those are asked for, at their own offsets.
TEST_F(HttpWebRequestTest, RangesAndKeptBytesPastFourGibibytesKeepTheirOffsets) {
    // 16 GiB, used as the total size in the Content-Range answers.
    constexpr int64_t kPackage = 16LL << 30;
    const std::string tail = Pattern(2000);
    m_server.SetHandler([&](const TestHttpServer::Request& r) {
        TestHttpServer::Reply reply;
        reply.status = 416;
        // Only a 2000-byte range gets 206. Any other request gets 416, so asking for the wrong
        // length fails.
        if (r.hasRange && r.rangeLast - r.rangeFirst == 1999) {
            reply.status = 206;
            reply.headers.push_back("Content-Range: bytes " + std::to_string(r.rangeFirst) + "-" +
                                    std::to_string(r.rangeLast) + "/" + std::to_string(kPackage));
            reply.body = tail;
        }
        return reply;
    });
    constexpr int64_t kStart = 6LL << 30;
    // Worked: kStart is 6442450944. With 5 GiB (5368709120) kept, the first byte asked is
    // 11811160064 and the last is that plus 1999.
    constexpr uint64_t kLength = (5ULL << 30) + 2000;
    RecordingProcessor p;
    p.kept = 5ULL << 30;
    ASSERT_EQ(m_request.Request(m_server.Url("/pkg"), &p, HttpWebRequest::kVerbGet, "", kStart, kLength), 200);
    EXPECT_EQ(m_server.Requests().at(0).headerLines.back(), "Range: bytes=11811160064-11811162063");
    // The resume point is given relative to the start of the range, not as a file offset.
    EXPECT_EQ(p.resumePoints, std::vector<uint64_t>{5ULL << 30});
    EXPECT_TRUE(p.Data() == tail);

    RecordingProcessor fresh;
    ASSERT_EQ(m_request.Request(m_server.Url("/pkg"), &fresh, HttpWebRequest::kVerbGet, "", kStart, 2000), 200);
    // With nothing kept, the range starts at kStart itself: 6442450944 to 6442452943.
    EXPECT_EQ(m_server.Requests().at(1).headerLines.back(), "Range: bytes=6442450944-6442452943");
    // A range whose end passes the 64-bit limit names nothing: no request.
    RecordingProcessor absurd;
    EXPECT_EQ(m_request.Request(m_server.Url("/pkg"), &absurd, HttpWebRequest::kVerbGet, "", kStart, UINT64_MAX), -1);
    EXPECT_EQ(m_server.RequestCount(), 2u);
}

TEST_F(HttpWebRequestTest, ARangedRequestAsksOnlyForTheBytesNotKept) {
    const std::string content = Pattern(8192);
    ServeContent(content);
    RecordingProcessor p;
    // Range 1000..5999 with 3000 bytes kept leaves 4000-5999 to request.
    p.kept = 3000;
    ASSERT_EQ(m_request.Request(m_server.Url("/pkg"), &p, HttpWebRequest::kVerbGet, "", 1000, 5000), 200);
    EXPECT_EQ(m_server.Requests().at(0).headerLines.back(), "Range: bytes=4000-5999");
    EXPECT_EQ(p.resumePoints, std::vector<uint64_t>{3000});
    EXPECT_TRUE(p.Data() == content.substr(4000, 2000));

    RecordingProcessor whole;
    whole.kept = 9999;  // more than the range: all of it
    ASSERT_EQ(m_request.Request(m_server.Url("/pkg"), &whole, HttpWebRequest::kVerbGet, "", 1000, 5000), 200);
    // The resume point is clamped to the range length of 5000. Nothing is requested, yet begin and
    // end each run once.
    EXPECT_EQ(whole.resumePoints, std::vector<uint64_t>{5000});
    EXPECT_EQ(whole.begins, 1);
    EXPECT_EQ(whole.ends, 1);
    EXPECT_EQ(m_server.RequestCount(), 1u);

    // Kept bytes that fail the processor's check fail the attempt like any
    // broken body, still without a request.
    RecordingProcessor damaged;
    damaged.kept = 5000;
    damaged.endResult = false;
    // Two attempts, both failing at the processor's end, so end runs twice.
    m_request.SetAttempts(2);
    EXPECT_EQ(m_request.Request(m_server.Url("/pkg"), &damaged, HttpWebRequest::kVerbGet, "", 1000, 5000), -3);
    EXPECT_EQ(damaged.ends, 2);
    EXPECT_EQ(m_server.RequestCount(), 1u);

    // A whole-resource request keeps nothing.
    RecordingProcessor plain;
    plain.kept = 10;
    // Offset -1 ignores kept bytes: no resume point, and the whole content is requested.
    ASSERT_EQ(m_request.Request(m_server.Url("/pkg"), &plain, HttpWebRequest::kVerbGet, "", -1, 0), 200);
    EXPECT_TRUE(plain.resumePoints.empty());
    EXPECT_TRUE(plain.Data() == content);
}

TEST_F(HttpWebRequestTest, EmptyBodyBeginsWithZeroAndSucceeds) {
    ServeContent("");
    RecordingProcessor p;
    // A 200 with an empty body begins with length 0, writes nothing, ends, and succeeds.
    EXPECT_EQ(m_request.Request(m_server.Url("/empty"), &p, HttpWebRequest::kVerbGet, "", -1, 0), 200);
    EXPECT_EQ(p.begins, 1);
    EXPECT_EQ(p.lastContentLength, 0u);
    EXPECT_EQ(p.writes, 0);
    EXPECT_EQ(p.ends, 1);
}

// ---- Failures, attempts and pauses ------------------------------------------------

TEST_F(HttpWebRequestTest, AStatusOtherThan200IsRetriedWithAPauseAfterEveryAttempt) {
    struct Case {
        int status;
        bool endResult;
        int expected;
    };
    // The processor's end result decides: true keeps the status as the return value, false turns
    // it into -3.
    for (const Case c : {Case{404, true, 404}, Case{404, false, -3}, Case{500, true, 500}}) {
        SCOPED_TRACE(c.status);
        TestHttpServer server;
        server.SetHandler([&c](const TestHttpServer::Request&) {
            TestHttpServer::Reply r;
            r.status = c.status;
            r.body = "no";
            return r;
        });
        m_pauses.clear();
        m_request.SetAttempts(10);
        RecordingProcessor p;
        p.endResult = c.endResult;
        EXPECT_EQ(m_request.Request(server.Url("/missing"), &p, HttpWebRequest::kVerbGet, "", -1, 0), c.expected);
        EXPECT_EQ(server.RequestCount(), 10u);
        // A non-success status never begins the processor, but end runs once per attempt.
        EXPECT_EQ(p.begins, 0);
        EXPECT_EQ(p.writes, 0);
        EXPECT_EQ(p.ends, 10);
        // A pause follows every attempt, the last included, each 5000 ms.
        ASSERT_EQ(m_pauses.size(), 10u);
        for (auto pause : m_pauses) EXPECT_EQ(pause, 5000ms);
    }
}

TEST_F(HttpWebRequestTest, ARefusedBlockOrBeginEndsTheAttemptAndTheNextStartsAfresh) {
    ServeContent(Pattern(5000));
    struct Case {
        int refuseBegins;
        int refuseWrites;
        const char* logged;
    };
    // A refused block gives -4 and its log line; a refused begin gives -5.
    for (const Case c : {Case{0, 1, "Write Data Error"}, Case{1, 0, "requestRet = 200"}}) {
        qvtest::LogCapture log;
        m_pauses.clear();
        m_request.SetAttempts(1);
        RecordingProcessor once;
        once.refuseBegins = c.refuseBegins;
        once.refuseWrites = c.refuseWrites;
        EXPECT_EQ(m_request.Request(m_server.Url("/f"), &once, HttpWebRequest::kVerbGet, "", -1, 0),
                  c.refuseBegins ? -5 : -4);
        EXPECT_EQ(once.ends, 1);
        EXPECT_EQ(once.writes, c.refuseWrites);  // nothing read after the refusal
        // One pause follows the single failed attempt.
        EXPECT_EQ(m_pauses.size(), 1u);
        EXPECT_TRUE(log.Contains(c.logged));

        m_request.SetAttempts(2);
        RecordingProcessor twice;
        twice.refuseBegins = c.refuseBegins;
        twice.refuseWrites = c.refuseWrites;
        // The refusal uses up only the first attempt. The second starts over, and the result holds
        // the content exactly once.
        EXPECT_EQ(m_request.Request(m_server.Url("/f"), &twice, HttpWebRequest::kVerbGet, "", -1, 0), 200);
        EXPECT_EQ(twice.begins, 2);
        EXPECT_EQ(twice.ends, 2);
        EXPECT_TRUE(twice.Data() == Pattern(5000));
    }
}

TEST_F(HttpWebRequestTest, CancelDuringTheBodyStopsAtOnceWithoutFurtherAttempts) {
    const std::string content = Pattern(200000);
    m_server.SetHandler([&content](const TestHttpServer::Request& r) {
        TestHttpServer::Reply reply = TestHttpServer::ServeContent(r, content);
        // 4096 bytes every 20 ms makes 200000 bytes take about 49 chunks, roughly a second, which
        // leaves time to cancel mid-body.
        reply.trickleChunk = 4096;
        reply.trickleDelay = 20ms;
        return reply;
    });
    m_request.SetAttempts(5);
    RecordingProcessor p;
    // Request blocks, so it runs on another thread while this thread waits for the first bytes and
    // cancels.
    auto result = std::async(std::launch::async, [&] {
        return m_request.Request(m_server.Url("/slow"), &p, HttpWebRequest::kVerbGet, "", -1, 0);
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (p.bytesSeen.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_GT(p.bytesSeen.load(), 0);
    // The cancel ends the request with -2 after a single attempt, with no pause and end called
    // once.
    m_request.Cancel();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), -2);
    EXPECT_LT(p.bytesSeen.load(), static_cast<int64_t>(content.size()));
    EXPECT_EQ(p.ends, 1);
    EXPECT_EQ(m_server.RequestCount(), 1u);
    EXPECT_TRUE(m_pauses.empty());
}

TEST_F(HttpWebRequestTest, ACancelBeforeTheRequestHasNoEffect) {
    ServeContent("abc");
    // A cancel made before Request starts does not carry into it.
    m_request.Cancel();
    RecordingProcessor p;
    EXPECT_EQ(m_request.Request(m_server.Url("/a"), &p, HttpWebRequest::kVerbGet, "", -1, 0), 200);
}

// A range answered with the whole file (200) or with another range would put
// bytes at the wrong offsets of the files; a short body would be taken as
// complete. Each fails the attempt, is retried, and never begins a processor
// with bad data.
TEST_F(HttpWebRequestTest, AWrongOrIncompleteAnswerFailsTheAttemptAndIsRetried) {
    const std::string content = Pattern(10000);
    struct Case {
        const char* name;
        int64_t rangeStart;
        std::function<TestHttpServer::Reply(const TestHttpServer::Request&)> reply;
        int begins;  // per attempt
    };
    // Worked for the clipped case: start 9000 and length 2000 ask for 9000-10999, but the
    // 10000-byte file only reaches 9999. The cut-short case closes after 1500 of 2000 bytes, after
    // the processor has begun.
    const Case cases[] = {
        {"range answered with 200", 1000,
         [&](const TestHttpServer::Request&) {
             TestHttpServer::Reply r;
             r.body = content;
             return r;
         },
         0},
        {"range answered with another range", 1000,
         [&](const TestHttpServer::Request&) {
             TestHttpServer::Reply r;
             r.status = 206;
             r.body = content.substr(0, 2000);
             r.headers.push_back("Content-Range: bytes 0-1999/10000");
             return r;
         },
         0},
        {"range cut short", 1000,
         [&](const TestHttpServer::Request& req) {
             TestHttpServer::Reply r = TestHttpServer::ServeContent(req, content);
             r.closeAfter = 1500;
             return r;
         },
         1},
        {"range clipped at the end of the file", 9000,
         [&](const TestHttpServer::Request& req) { return TestHttpServer::ServeContent(req, content); }, 0},
        {"whole body shorter than its Content-Length", -1,
         [&](const TestHttpServer::Request&) {
             TestHttpServer::Reply r;
             r.body = content;
             // Declares 20000 bytes but sends only the 10000 of content.
             r.declaredLength = 20000;
             return r;
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        server.SetHandler(c.reply);
        m_pauses.clear();
        m_request.SetAttempts(2);
        RecordingProcessor p;
        qvtest::LogCapture log;
        EXPECT_EQ(m_request.Request(server.Url("/pkg"), &p, HttpWebRequest::kVerbGet, "", c.rangeStart, 2000), -3);
        EXPECT_EQ(server.RequestCount(), 2u);
        EXPECT_EQ(p.begins, 2 * c.begins);
        EXPECT_EQ(p.ends, 2);
        EXPECT_EQ(m_pauses.size(), 2u);
        // Every case writes the failure line containing this fragment.
        EXPECT_TRUE(log.Contains("请求网络数据失败"));
    }
}

TEST_F(HttpWebRequestTest, AStalledAnswerFailsAfterTheStallTimeOut) {
    struct Case {
        const char* name;
        std::chrono::milliseconds headerDelay;
        size_t stallAt;
    };
    // Cases: no headers at all for 60 s, or a body that halts after 3000 bytes.
    for (const Case c : {Case{"before the headers", 60s, TestHttpServer::kAll}, Case{"in the body", 0ms, 3000}}) {
        SCOPED_TRACE(c.name);
        const std::string content = Pattern(10000);
        TestHttpServer server;  // stopped before the content goes
        server.SetHandler([&](const TestHttpServer::Request& r) {
            TestHttpServer::Reply reply = TestHttpServer::ServeContent(r, content);
            reply.headerDelay = c.headerDelay;
            reply.stallAt = c.stallAt;
            reply.stall = 60s;
            return reply;
        });
        EngineOptions options = Options();
        // With a 1 s stall limit, the call takes at least 1 s but ends long before the server's 60
        // s halt.
        options.stallTimeout = 1s;
        HttpWebRequest request(options);
        request.SetAttempts(1);
        RecordingProcessor p;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(request.Request(server.Url("/stall"), &p, HttpWebRequest::kVerbGet, "", -1, 0), -3);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 1s);
        EXPECT_LT(took, 10s);
        EXPECT_EQ(p.ends, 1);
    }
}

TEST_F(HttpWebRequestTest, ASlowButSteadyAnswerIsNotAStall) {
    const std::string content = Pattern(3000);
    m_server.SetHandler([&](const TestHttpServer::Request& r) {
        TestHttpServer::Reply reply = TestHttpServer::ServeContent(r, content);
        // 100 bytes every 50 ms makes 3000 bytes take about 1.5 s, more than the 1 s limit. Each
        // gap is only 50 ms, though.
        reply.trickleChunk = 100;
        reply.trickleDelay = 50ms;
        return reply;
    });
    EngineOptions options = Options();
    options.stallTimeout = 1s;
    HttpWebRequest request(options);
    RecordingProcessor p;
    EXPECT_EQ(request.Request(m_server.Url("/trickle"), &p, HttpWebRequest::kVerbGet, "", -1, 0), 200);
    EXPECT_TRUE(p.Data() == content);
}

TEST_F(HttpWebRequestTest, NothingIsRequestedWithoutProcessorOrWithAnUnusableUrl) {
    RecordingProcessor p;
    EXPECT_EQ(m_request.Request(m_server.Url("/a"), nullptr, HttpWebRequest::kVerbGet, "", -1, 0), -1);
    // Empty text, text with no scheme, and ftp or file addresses are refused before any
    // connection.
    for (const char* url : {"", "not a url", "ftp://127.0.0.1/a", "file:///etc/passwd"})
        EXPECT_EQ(m_request.Request(url, &p, HttpWebRequest::kVerbGet, "", -1, 0), -1) << url;
    // 7 is not a verb the request knows.
    EXPECT_EQ(m_request.Request(m_server.Url("/a"), &p, 7, "", -1, 0), -1);
    // With zero attempts nothing is tried at all.
    m_request.SetAttempts(0);
    EXPECT_EQ(m_request.Request(m_server.Url("/a"), &p, HttpWebRequest::kVerbGet, "", -1, 0), -1);
    EXPECT_EQ(m_server.RequestCount(), 0u);
    EXPECT_EQ(p.begins + p.ends, 0);
    EXPECT_TRUE(m_pauses.empty());
}

TEST_F(HttpWebRequestTest, AnUnreachableServerIsANetworkErrorForEveryAttempt) {
    // The port is read before the server stops, so the address now refuses connections.
    int port = m_server.Port();
    m_server.Stop();
    m_request.SetAttempts(2);
    RecordingProcessor p;
    EXPECT_EQ(m_request.Request("http://127.0.0.1:" + std::to_string(port) + "/a", &p, HttpWebRequest::kVerbGet, "",
                                -1, 0),
              -3);
    EXPECT_EQ(p.ends, 2);
    EXPECT_EQ(m_pauses.size(), 2u);
}

// Limits end a request before its attempts are used, each only for its own
// cause: a host that refuses connections or is unknown, a file the server does
// not have. Its reports count the attempts it makes while that cause lasts,
// and no pause follows the last; any other cause keeps every attempt and pause.
TEST_F(HttpWebRequestTest, AttemptLimitsEndARequestEarlyOnlyForTheirCause) {
    const int closedPort = m_server.Port();
    m_server.Stop();
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/a";
    // A server answering every request with one fixed status and an empty body.
    auto answering = [](int status) {
        auto server = std::make_unique<TestHttpServer>();
        server->SetHandler([status](const TestHttpServer::Request&) {
            TestHttpServer::Reply r;
            r.status = status;
            return r;
        });
        return server;
    };
    auto missing = answering(404);
    auto gone = answering(410);
    auto failing = answering(500);
    // The cases show {1, 0} ending refused or unknown hosts after one attempt, and {0, 2} ending
    // 404 and 410 after two, with no pause after the last. Any other cause keeps all 4 attempts
    // and 4 pauses.
    const struct {
        const char* name;
        std::string url;
        AttemptLimits limits;
        int attempts;  // made
        size_t pauses;
    } cases[] = {
        {"refused, limited", refused, {1, 0}, 1, 0},
        {"unknown host, limited", "http://zelk-test.invalid/a", {1, 0}, 1, 0},
        {"refused, unlimited", refused, {0, 2}, 4, 4},
        {"404, limited", missing->Url("/a"), {0, 2}, 2, 1},
        {"410, limited", gone->Url("/a"), {0, 2}, 2, 1},
        {"404, only hosts limited", missing->Url("/a"), {1, 0}, 4, 4},
        {"500, limited", failing->Url("/a"), {1, 2}, 4, 4},
    };
    std::vector<HttpAttemptFailure> seen;
    EngineContext context(Options());
    context.attemptObserver = [&](const HttpAttemptFailure& f) { seen.push_back(f); };
    // Four attempts per request, unless a limit ends it first.
    HttpWebRequest request(context, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.clear();
        m_pauses.clear();
        request.SetAttemptLimits(c.limits);
        RecordingProcessor p;
        EXPECT_NE(request.Request(c.url, &p, HttpWebRequest::kVerbGet, "", -1, 0), 200);
        EXPECT_EQ(p.ends, c.attempts);
        ASSERT_EQ(seen.size(), static_cast<size_t>(c.attempts));
        // Every report carries the number of attempts actually made, not the configured 4.
        for (const HttpAttemptFailure& f : seen) EXPECT_EQ(f.attempts, c.attempts) << f.reason;
        EXPECT_EQ(seen.back().attempt, c.attempts);
        EXPECT_EQ(m_pauses.size(), c.pauses);
    }
}

// Each failed attempt is reported as a fact (address without query, reason,
// status, attempt n of N) before its pause, and logged; a success or a cancel
// reports nothing.
TEST_F(HttpWebRequestTest, EveryFailedAttemptIsReportedWithItsReasonAndNumber) {
    std::vector<HttpAttemptFailure> seen;
    std::vector<size_t> pausesAtReport;
    // The observer comes with the request's engine context.
    EngineContext context(Options());
    context.attemptObserver = [&](const HttpAttemptFailure& f) {
        seen.push_back(f);
        // Recording the pause count at report time shows whether the report came before its
        // attempt's pause.
        pausesAtReport.push_back(m_pauses.size());
    };
    HttpWebRequest request(context);
    qvtest::LogCapture log;
    TestHttpServer missing;
    missing.SetHandler([](const TestHttpServer::Request&) {
        TestHttpServer::Reply r;
        r.status = 404;
        return r;
    });
    const int closedPort = m_server.Port();
    m_server.Stop();
    const struct {
        std::string url;
        std::string reason;
        int status;
    } cases[] = {
        {missing.Url("/live/version.txt?r=1&token=s3cret"), "HTTP 404", 404},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/notice", "host unreachable", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        seen.clear();
        pausesAtReport.clear();
        m_pauses.clear();
        request.SetAttempts(3);
        RecordingProcessor p;
        EXPECT_NE(request.Request(c.url, &p, HttpWebRequest::kVerbGet, "", -1, 0), 200);
        ASSERT_EQ(seen.size(), 3u);
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(seen[n].reason, c.reason);
            EXPECT_EQ(seen[n].status, c.status);
            EXPECT_EQ(seen[n].attempt, n + 1);
            EXPECT_EQ(seen[n].attempts, 3);
            EXPECT_EQ(seen[n].url.find('?'), std::string::npos) << seen[n].url;
            EXPECT_EQ(pausesAtReport[n], static_cast<size_t>(n)) << "reported before its pause";
        }
        // The log line for the last attempt names the reason and "attempt 3/3".
        EXPECT_TRUE(log.Contains(": " + c.reason + ", attempt 3/3")) << c.reason;
    }
    // Queries may carry login data: no line of the log has one, the dump of a
    // failed request included.
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    seen.clear();
    TestHttpServer good;
    good.SetHandler([](const TestHttpServer::Request& r) { return TestHttpServer::ServeContent(r, "ok"); });
    RecordingProcessor p;
    // A success makes no report.
    EXPECT_EQ(request.Request(good.Url("/a"), &p, HttpWebRequest::kVerbGet, "", -1, 0), 200);
    EXPECT_TRUE(seen.empty());
}

// TLS is chosen by the port too: an http address on port 443 is spoken to
// over TLS, since the servers behind such addresses only answer TLS. (Every other test here uses plain HTTP on another port.)
TEST_F(HttpWebRequestTest, Port443SpeaksTls) {
    // A bare listening socket instead of TestHttpServer, so the first bytes the client sends can
    // be read raw.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(443);
    // Port 443 may need privileges or already be in use; the test is then skipped.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 1) != 0) {
        close(fd);
        GTEST_SKIP() << "127.0.0.1:443 is not available here";
    }
    std::string firstBytes;
    std::thread peer([fd, &firstBytes] {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) return;
        timeval wait{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        char buffer[3];
        // Waits up to 5 s for exactly 3 bytes, then closes, which fails the request.
        ssize_t n = recv(c, buffer, sizeof(buffer), MSG_WAITALL);
        if (n > 0) firstBytes.assign(buffer, static_cast<size_t>(n));
        close(c);
    });
    EngineOptions options = Options();
    options.connectTimeout = 5s;  // the TLS handshake belongs to connecting
    HttpWebRequest request(options);
    RecordingProcessor p;
    // The peer closes without answering, so the single attempt gives -3.
    EXPECT_EQ(request.Request("http://127.0.0.1:443/a", &p, HttpWebRequest::kVerbGet, "", -1, 0), -3);
    peer.join();
    close(fd);
    ASSERT_EQ(firstBytes.size(), 3u);
    EXPECT_EQ(firstBytes[0], 0x16);  // a TLS handshake record, not "GET"
    EXPECT_EQ(firstBytes[1], 0x03);
}

TEST_F(HttpWebRequestTest, GetFollowsARedirectAndPostDoesNot) {
    // /old answers 302 pointing to /new; every other path answers 200 with the body.
    m_server.SetHandler([](const TestHttpServer::Request& r) {
        TestHttpServer::Reply reply;
        if (r.path == "/old") {
            reply.status = 302;
            reply.headers.push_back("Location: /new");
        } else {
            reply.body = "moved here";
        }
        return reply;
    });
    RecordingProcessor get;
    // The GET follows the redirect: two requests, the data from /new, and one begin.
    EXPECT_EQ(m_request.Request(m_server.Url("/old"), &get, HttpWebRequest::kVerbGet, "", -1, 0), 200);
    EXPECT_EQ(get.Data(), "moved here");
    EXPECT_EQ(get.begins, 1);

    RecordingProcessor post;
    // The POST returns the 302 itself without beginning the processor, making three requests in
    // all.
    EXPECT_EQ(m_request.Request(m_server.Url("/old"), &post, HttpWebRequest::kVerbPost, "{}", -1, 0), 302);
    EXPECT_EQ(post.begins, 0);
    EXPECT_EQ(m_server.RequestCount(), 3u);
}

TEST_F(HttpWebRequestTest, AFailedRequestLogsItsDiagnosticText) {
    m_request.SetAttempts(2);
    qvtest::LogCapture log;
    RecordingProcessor p;
    // Offset 0 and size 10 give bytes=0-9, as the fragments below expect.
    ASSERT_EQ(m_request.Request(m_server.Url("/x"), &p, HttpWebRequest::kVerbGet, "", 0, 10), 404);
    std::string text;
    // Both attempts' text is in one log line, separated by CRLF. The line holding the first
    // attempt's marker is taken.
    for (const std::string& line : log.Lines())
        if (line.find("第1次") != std::string::npos) text = line;
    ASSERT_FALSE(text.empty());
    for (const std::string& fragment :
         {std::string("第1次\r\n"), std::string("第2次\r\n"),
          "ServerIp:127.0.0.1  Port:" + std::to_string(m_server.Port()) + " Path:/x\r\n", std::string("Headers:Accept: */*\r\n"),
          std::string("Range: bytes=0-9\r\n"), std::string("GET\r\n"), std::string("requestRet = 1\r\n"),
          std::string("requestRet = 404\r\n")})
        EXPECT_NE(text.find(fragment), std::string::npos) << fragment;
}

}  // namespace
