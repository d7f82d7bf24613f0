/*
 * Tests DownloaderTaskDispatcher at three levels. BuildSegments groups sorted pieces into ranged
 * segments. AddTasks sorts and queues with no threads running. The worker pool fetches from a
 * local test HTTP server and, end to end, from nginx. The Owner class acts as the dispatcher's
 * processor: it hands out a RecordingProcessor per piece, records each result by name and counts
 * OnAllTasksFinished calls, so tests can wait on batch ends and compare each piece's bytes with
 * the served content. Several tests use observers and condition variables to hold a worker at a
 * chosen point and add work in that window.
 */
#include "QVLauncher/download/DownloaderTaskDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/download/RecordingProcessor.h"
#include "tests/support/NginxFixture.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using qvtest::RecordingProcessor;
using qvtest::TestHttpServer;

namespace {

// Upper bound on every wait, so a hung dispatcher fails the test instead of blocking it.
constexpr auto kBound = 20s;
constexpr uint32_t kMiB = 1048576;

// body defaults to empty; pieces whose bodies differ never share a segment, as the segment cases
// below expect.
DownloadTaskInfo Piece(const std::string& url, const std::string& name, int64_t offset, uint64_t size,
                       const std::string& body = "") {
    DownloadTaskInfo t;
    t.url = url;
    t.name = name;
    t.offset = offset;
    t.size = size;
    t.body = body;
    return t;
}

// Deterministic pseudo-random bytes from a seed, filled four at a time with the last copy clipped;
// for size 10 it copies 4, 4, then 2 bytes.
std::string Pattern(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    std::mt19937 gen(seed);
    for (size_t i = 0; i < size; i += 4) {
        uint32_t v = gen();
        std::memcpy(&s[i], &v, std::min<size_t>(4, size - i));
    }
    return s;
}

// Matches the fragment anywhere in a line, since log lines carry more than the tag being checked.
size_t CountContaining(const std::vector<std::string>& lines, const std::string& fragment) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(fragment) != std::string::npos;
    }));
}

// The dispatcher's owner in the tests: a processor per piece, every result by
// piece name, and a count of OnAllTasksFinished (and how many had come when
// each piece started).
class Owner : public DownloaderTaskProcessor {
public:
    // Records how many batch ends had been reported when this piece started, which lets tests
    // prove that a later batch waited for the earlier report. A new processor replaces any earlier
    // one of the same name.
    DownloadDataProcessor* OnTaskDownloadStart(const DownloadTaskInfo& task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finishedAtStart[task.name] = m_finished;
        auto& p = m_processors[task.name];
        p = std::make_unique<RecordingProcessor>(task);
        return p.get();
    }
    void OnTaskDownloadComplete(const DownloadTaskResultInfo& result) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Kept as a list so that a piece reported twice shows up as two entries.
        m_results[result.name].push_back(result.result);
        m_changed.notify_all();
    }
    void OnAllTasksFinished() override {
        // The hook runs before m_mutex is taken, so it may call back into the dispatcher or block
        // without holding the owner's lock.
        if (onFinished) onFinished();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_finished;
        m_changed.notify_all();
    }
    // Runs inside OnAllTasksFinished, on the reporting worker, before it counts.
    std::function<void()> onFinished;
    int FinishedAtStart(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // -1 means the piece never started; operator[] is reached only after count has confirmed
        // the key.
        return m_finishedAtStart.count(name) > 0 ? m_finishedAtStart[name] : -1;
    }

    bool WaitFinished(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kBound, [&] { return m_finished >= count; });
    }
    int Finished() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished;
    }
    std::map<std::string, std::vector<int>> Results() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }
    std::string Data(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_processors.find(name);
        return it == m_processors.end() ? std::string("<none>") : it->second->Data();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::unique_ptr<RecordingProcessor>> m_processors;
    std::map<std::string, std::vector<int>> m_results;
    std::map<std::string, int> m_finishedAtStart;
    int m_finished = 0;
};

// ---- Segment building ---------------------------------------------------------------

struct SegmentShape {
    std::string url;
    int64_t rangeStart;
    uint64_t rangeLength;
    std::vector<std::string> names;
};

// Flattens segments into comparable shapes: URL, range, and the names of their pieces in order.
std::vector<SegmentShape> Shapes(const std::list<SegmentDownloadTaskInfo>& segments) {
    std::vector<SegmentShape> out;
    for (const auto& s : segments) {
        SegmentShape shape{s.url, s.rangeStart, s.rangeLength, {}};
        for (const auto& t : s.tasks) shape.names.push_back(t.name);
        out.push_back(shape);
    }
    return out;
}

void ExpectShapes(const std::vector<SegmentShape>& actual, const std::vector<SegmentShape>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].url, expected[i].url);
        EXPECT_EQ(actual[i].rangeStart, expected[i].rangeStart);
        EXPECT_EQ(actual[i].rangeLength, expected[i].rangeLength);
        EXPECT_EQ(actual[i].names, expected[i].names);
    }
}

// Each input is already sorted. Touching pieces merge, while gaps and overlaps split. Offset -1
// pieces never merge, and a different URL or body splits. A piece starting below 10 MiB is taken
// whole even when it ends past the limit, so two 6 MiB pieces make one 12 MiB segment.
TEST(DownloaderTaskDispatcherSegmentsTest, GroupsTouchingPiecesOfOneResourceUpToTenMiB) {
    const std::string u = "http://cdn/v1/qv_game.qvpkg";
    std::vector<DownloadTaskInfo> eleven;
    std::vector<std::string> firstTen;
    for (int i = 0; i < 11; ++i) {
        // Eleven touching 1 MiB pieces: the first ten fill exactly 10 MiB, so p10 starts a new
        // segment.
        eleven.push_back(Piece(u, "p" + std::to_string(i), int64_t(i) * kMiB, kMiB));
        if (i < 10) firstTen.push_back("p" + std::to_string(i));
    }
    struct Case {
        const char* name;
        std::vector<DownloadTaskInfo> sorted;
        std::vector<SegmentShape> expected;
    };
    const Case cases[] = {
        {"touching pieces", {Piece(u, "a", 0, 100), Piece(u, "b", 100, 200), Piece(u, "c", 300, 50)},
         {{u, 0, 350, {"a", "b", "c"}}}},
        {"a gap", {Piece(u, "a", 0, 100), Piece(u, "b", 150, 50)}, {{u, 0, 100, {"a"}}, {u, 150, 50, {"b"}}}},
        {"an overlap", {Piece(u, "a", 0, 100), Piece(u, "b", 50, 100)}, {{u, 0, 100, {"a"}}, {u, 50, 100, {"b"}}}},
        {"eleven 1 MiB pieces", eleven, {{u, 0, 10 * kMiB, firstTen}, {u, 10 * int64_t(kMiB), kMiB, {"p10"}}}},
        {"two 6 MiB pieces", {Piece(u, "a", 0, 6 * kMiB), Piece(u, "b", 6 * kMiB, 6 * kMiB)},
         {{u, 0, 12 * kMiB, {"a", "b"}}}},
        {"whole files", {Piece(u, "a", -1, 10), Piece(u, "b", -1, 10)}, {{u, -1, 10, {"a"}}, {u, -1, 10, {"b"}}}},
        // A game's archive past 4 GiB of package, itself 5 GiB long, joins
        // the short segment before it and ends it.
        {"a 5 GiB piece past 4 GiB",
         {Piece(u, "a", 5LL << 30, 10), Piece(u, "big", (5LL << 30) + 10, 5ULL << 30),
          Piece(u, "b", (10LL << 30) + 10, 10)},
         {{u, 5LL << 30, (5ULL << 30) + 10, {"a", "big"}}, {u, (10LL << 30) + 10, 10, {"b"}}}},
        {"two URLs, the one sorting first is queued first",
         {Piece("http://cdn/b", "b0", 0, 10), Piece("http://cdn/a", "a0", 0, 10), Piece("http://cdn/b", "b1", 10, 10),
          Piece("http://cdn/a", "a1", 10, 10)},
         {{"http://cdn/a", 0, 20, {"a0", "a1"}}, {"http://cdn/b", 0, 20, {"b0", "b1"}}}},
        {"same URL, different bodies", {Piece(u, "x", 0, 10, "1"), Piece(u, "y", 10, 10, "2")},
         {{u, 0, 10, {"x"}}, {u, 10, 10, {"y"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectShapes(Shapes(DownloaderTaskDispatcher::BuildSegments(c.sorted)), c.expected);
    }
}

TEST(DownloaderTaskDispatcherSegmentsTest, AddTasksSortsTheCallersListAndQueuesItsSegments) {
    qvtest::LogCapture log;
    DownloaderTaskDispatcher dispatcher;
    // A limit of 0 starts no worker, so the queue can be inspected; the log line for a reached
    // limit carries the value 0.
    dispatcher.SetThreadLimit(0);  // queue only
    const std::string u = "http://cdn/pkg";
    std::vector<DownloadTaskInfo> tasks = {Piece(u, "c", 300, 50), Piece(u, "a", 0, 100), Piece(u, "b", 100, 200),
                                           Piece(u, "z", 1000, 1)};
    EXPECT_TRUE(dispatcher.AddTasks(tasks));
    std::vector<std::string> order;
    for (const auto& t : tasks) order.push_back(t.name);
    // AddTasks sorts the caller's own vector in place, here into offset order. a, b and c touch
    // over 0-350, while z at 1000 stands apart, which gives two segments.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "z"}));
    EXPECT_EQ(dispatcher.QueuedSegmentCount(), 2u);
    EXPECT_TRUE(dispatcher.IsIdle());
    EXPECT_TRUE(log.Contains("下载线程已达到上限\t0"));
    dispatcher.ClearQueue();
    EXPECT_EQ(dispatcher.QueuedSegmentCount(), 0u);
}

// ---- Workers ----------------------------------------------------------------------------

class DownloaderTaskDispatcherTest : public ::testing::Test {
protected:
    // Serves the same 100000 pattern bytes for any path, with three workers. The options allow two
    // attempts and short pauses, so retries finish quickly.
    DownloaderTaskDispatcherTest() : m_content(Pattern(100000, 7)) {
        m_server.SetHandler([this](const TestHttpServer::Request& r) {
            return TestHttpServer::ServeContent(r, m_content);
        });
        m_dispatcher.SetProcessor(&m_owner);
        m_dispatcher.SetThreadLimit(3);
    }

    void ExpectPiecesOk(const std::vector<DownloadTaskInfo>& pieces) {
        auto results = m_owner.Results();
        for (const auto& p : pieces) {
            SCOPED_TRACE(p.name);
            EXPECT_EQ(results[p.name], std::vector<int>{200});
            // Each piece must succeed exactly once with 200 and receive precisely its own slice of
            // the content.
            EXPECT_TRUE(m_owner.Data(p.name) == m_content.substr(static_cast<size_t>(p.offset), p.size));
        }
    }

    std::string m_content;
    TestHttpServer m_server;
    // Declared before the dispatcher so that it is destroyed after it, since members are destroyed
    // in reverse order.
    Owner m_owner;  // outlives the dispatcher
    DownloaderTaskDispatcher m_dispatcher{EngineOptions{.attempts = 2, .segmentPause = 2ms, .retryPause = 1ms}};
};

TEST_F(DownloaderTaskDispatcherTest, APoolOfThreeOverTwoSegmentsStartsTwoWorkers) {
    qvtest::LogCapture log;
    // a and b touch over 0-1500 and c lies past a gap, so there are two segments: only two of the
    // three threads start, and the server sees two requests.
    std::vector<DownloadTaskInfo> pieces = {Piece(m_server.Url("/pkg"), "a", 0, 1000),
                                            Piece(m_server.Url("/pkg"), "b", 1000, 500),
                                            Piece(m_server.Url("/pkg"), "c", 5000, 3000)};
    m_dispatcher.AddTasks(pieces);
    ASSERT_TRUE(m_owner.WaitFinished(1));
    auto lines = log.Lines();
    EXPECT_EQ(CountContaining(lines, "开始建立下载任务，剩余可用线程\t3"), 1u);
    EXPECT_EQ(CountContaining(lines, "检测到只需要使用线程数\t2"), 1u);
    EXPECT_EQ(CountContaining(lines, "启动下载线程\t"), 2u);
    EXPECT_EQ(CountContaining(lines, "下载成功\t"), 2u);
    EXPECT_EQ(m_server.RequestCount(), 2u);
    ExpectPiecesOk(pieces);
    EXPECT_TRUE(m_dispatcher.IsIdle());
    EXPECT_EQ(m_owner.Finished(), 1);
}

TEST_F(DownloaderTaskDispatcherTest, AnEmptyListStartsNoWorker) {
    qvtest::LogCapture log;
    std::vector<DownloadTaskInfo> none;
    // An empty list is accepted, but no worker starts and OnAllTasksFinished is not called.
    EXPECT_TRUE(m_dispatcher.AddTasks(none));
    EXPECT_TRUE(m_dispatcher.IsIdle());
    EXPECT_EQ(m_dispatcher.RunningTaskCount(), 0u);
    EXPECT_EQ(CountContaining(log.Lines(), "启动下载线程\t"), 0u);
    EXPECT_EQ(m_owner.Finished(), 0);
}

TEST_F(DownloaderTaskDispatcherTest, WorkersAreReusedForALaterBatch) {
    qvtest::LogCapture log;
    std::vector<DownloadTaskInfo> first = {Piece(m_server.Url("/pkg"), "a", 0, 10)};
    // The second batch goes to the same dispatcher only after the first batch's end was reported,
    // and it must finish as well.
    m_dispatcher.AddTasks(first);
    ASSERT_TRUE(m_owner.WaitFinished(1));
    std::vector<DownloadTaskInfo> second = {Piece(m_server.Url("/pkg"), "b", 10, 10)};
    m_dispatcher.AddTasks(second);
    ASSERT_TRUE(m_owner.WaitFinished(2));
    ExpectPiecesOk(first);
    ExpectPiecesOk(second);
}

TEST_F(DownloaderTaskDispatcherTest, StopAllEndsEveryWorkerWithMinusTwoAndOneFinishedCall) {
    m_server.SetHandler([this](const TestHttpServer::Request& r) {
        TestHttpServer::Reply reply = TestHttpServer::ServeContent(r, m_content);
        // Each reply stalls for 60 s after 100 bytes, so every started segment is still in flight
        // when StopAll runs.
        reply.stallAt = 100;
        reply.stall = 60s;
        return reply;
    });
    std::vector<DownloadTaskInfo> pieces;
    for (int i = 0; i < 4; ++i) {
        // Four segments (gaps between them), two pieces each.
        pieces.push_back(Piece(m_server.Url("/pkg"), "s" + std::to_string(i) + "a", i * 10000, 1000));
        pieces.push_back(Piece(m_server.Url("/pkg"), "s" + std::to_string(i) + "b", i * 10000 + 1000, 1000));
    }
    m_dispatcher.AddTasks(pieces);
    // Three requests fill the three-worker limit, which leaves the fourth segment queued.
    ASSERT_TRUE(m_server.WaitForRequests(3, kBound));
    EXPECT_EQ(m_dispatcher.RunningTaskCount(), 3u);
    m_dispatcher.StopAll();
    ASSERT_TRUE(m_owner.WaitFinished(1));

    auto results = m_owner.Results();
    EXPECT_EQ(results.size(), 6u);  // the three running segments
    // Every piece of a running segment reports -2 once; the queued segment's pieces report
    // nothing.
    for (const auto& [name, r] : results) EXPECT_EQ(r, std::vector<int>{-2}) << name;
    EXPECT_TRUE(m_dispatcher.IsIdle());
    EXPECT_EQ(m_dispatcher.QueuedSegmentCount(), 1u);  // kept until ClearQueue
    EXPECT_EQ(m_server.RequestCount(), 3u);
    EXPECT_EQ(m_owner.Finished(), 1);
}

TEST_F(DownloaderTaskDispatcherTest, WorkAddedWhileTheLastWorkerLeavesIsStillServed) {
    qvtest::LogCapture log;
    m_dispatcher.SetThreadLimit(1);
    std::vector<DownloadTaskInfo> first = {Piece(m_server.Url("/pkg"), "a", 0, 100)};
    std::vector<DownloadTaskInfo> second = {Piece(m_server.Url("/pkg"), "b", 200, 100),
                                            Piece(m_server.Url("/other"), "c", 0, 100)};

    // The worker has just found the queue empty and still counts as running:
    // the owner adds work now, from its own thread, before the worker leaves.
    std::mutex mutex;
    std::condition_variable cv;
    enum { kIdle, kQueueEmpty, kAdded } state = kIdle;
    bool once = false;
    // The observer acts only on the first empty-queue moment and holds that worker, for at most
    // kBound, until the test has added the second batch.
    m_dispatcher.SetQueueEmptyObserver([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (once) return;
        once = true;
        state = kQueueEmpty;
        cv.notify_all();
        cv.wait_for(lock, kBound, [&] { return state == kAdded; });
    });
    m_dispatcher.AddTasks(first);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return state == kQueueEmpty; }));
    }
    // With a limit of 1 and the worker still counted as running, AddTasks logs the limit instead
    // of starting a thread. The waiting worker must then still serve both new segments.
    m_dispatcher.AddTasks(second);
    EXPECT_TRUE(log.Contains("下载线程已达到上限\t1"));
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = kAdded;
        cv.notify_all();
    }
    ASSERT_TRUE(m_owner.WaitFinished(1));
    EXPECT_TRUE(m_dispatcher.IsIdle());
    ExpectPiecesOk(first);
    ExpectPiecesOk(second);
    // Only one batch end is reported, because the second batch was added before the worker left.
    EXPECT_EQ(m_owner.Finished(), 1);
    EXPECT_EQ(m_dispatcher.QueuedSegmentCount(), 0u);
}

// The end of a batch is told without the dispatcher's lock: the owner may
// ask whether it is idle and add the next batch from inside
// OnAllTasksFinished. That batch starts once the report has returned.
TEST_F(DownloaderTaskDispatcherTest, TheOwnerMayAddTheNextBatchWhileTheEndIsReported) {
    std::vector<DownloadTaskInfo> first = {Piece(m_server.Url("/pkg"), "a", 0, 10)};
    std::vector<DownloadTaskInfo> second = {Piece(m_server.Url("/pkg"), "b", 10, 10)};
    bool once = false;
    m_owner.onFinished = [&] {
        // std::exchange makes the hook act on the first report only; the second batch's report
        // passes straight through.
        if (std::exchange(once, true)) return;
        EXPECT_TRUE(m_dispatcher.IsIdle());
        m_dispatcher.AddTasks(second);
        EXPECT_EQ(m_dispatcher.RunningTaskCount(), 0u) << "no worker starts before the report returns";
    };
    m_dispatcher.AddTasks(first);
    ASSERT_TRUE(m_owner.WaitFinished(2));
    EXPECT_TRUE(m_dispatcher.IsIdle());
    ExpectPiecesOk(first);
    ExpectPiecesOk(second);
    // b started after one batch end had been counted, that is, after the first report had
    // returned.
    EXPECT_EQ(m_owner.FinishedAtStart("b"), 1);
}

// A batch added from another thread while the last worker reports the end of
// the previous one waits for that report: no worker can touch it before its
// predecessor was reported, and IsIdle waits for the report too.
TEST_F(DownloaderTaskDispatcherTest, ABatchAddedDuringTheEndsReportStartsAfterIt) {
    std::vector<DownloadTaskInfo> first = {Piece(m_server.Url("/pkg"), "a", 0, 10)};
    std::vector<DownloadTaskInfo> second = {Piece(m_server.Url("/pkg"), "b", 10, 10)};
    std::mutex mutex;
    std::condition_variable cv;
    enum { kWaiting, kReporting, kAdded } state = kWaiting;
    // The hook holds the first report open until the test thread has added the second batch.
    // Meanwhile no worker may be running that batch, and its one segment stays queued.
    m_owner.onFinished = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (state != kWaiting) return;
        state = kReporting;
        cv.notify_all();
        ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return state == kAdded; }));
        EXPECT_EQ(m_dispatcher.RunningTaskCount(), 0u);
        EXPECT_EQ(m_dispatcher.QueuedSegmentCount(), 1u);
    };
    m_dispatcher.AddTasks(first);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return state == kReporting; }));
    }
    // Added from the test thread while the reporting worker is blocked inside the hook.
    m_dispatcher.AddTasks(second);
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = kAdded;
        cv.notify_all();
    }
    ASSERT_TRUE(m_owner.WaitFinished(2));
    EXPECT_TRUE(m_dispatcher.IsIdle());
    ExpectPiecesOk(second);
    EXPECT_EQ(m_owner.FinishedAtStart("b"), 1);
}

TEST_F(DownloaderTaskDispatcherTest, FailuresArePassedOnPieceByPiece) {
    // The second piece lies past the 100000 bytes served, so it gets 416. Its two attempts cost
    // two requests, and the ok piece adds one, for three in all.
    std::vector<DownloadTaskInfo> pieces = {Piece(m_server.Url("/pkg"), "ok", 0, 10),
                                            Piece(m_server.Url("/pkg"), "beyond", 200000, 10)};
    m_dispatcher.AddTasks(pieces);
    ASSERT_TRUE(m_owner.WaitFinished(1));
    auto results = m_owner.Results();
    EXPECT_EQ(results["ok"], std::vector<int>{200});
    EXPECT_EQ(results["beyond"], std::vector<int>{416});
    EXPECT_EQ(m_server.RequestCount(), 3u);
}

// One options value reaches every worker and its request: the attempts, both
// pauses and their sleep functions.
TEST_F(DownloaderTaskDispatcherTest, TheEngineOptionsReachEveryWorkerAndRequest) {
    std::mutex mutex;
    std::map<std::thread::id, std::vector<std::chrono::milliseconds>> segmentPauses;  // per worker
    std::vector<std::chrono::milliseconds> retryPauses;
    // The sleep hooks only record the pause asked for, keyed by calling thread for segment pauses.
    EngineOptions options;
    options.attempts = 3;
    options.segmentPause = 7ms;
    options.retryPause = 11ms;
    options.segmentSleep = [&](std::chrono::milliseconds pause) {
        std::lock_guard<std::mutex> lock(mutex);
        segmentPauses[std::this_thread::get_id()].push_back(pause);
    };
    options.retrySleep = [&](std::chrono::milliseconds pause) {
        std::lock_guard<std::mutex> lock(mutex);
        retryPauses.push_back(pause);
    };
    Owner owner;
    {
        // Scoped so that the dispatcher is gone before the recorded pauses are read under the
        // lock.
        DownloaderTaskDispatcher dispatcher(options);
        dispatcher.SetProcessor(&owner);
        dispatcher.SetThreadLimit(3);
        std::vector<DownloadTaskInfo> pieces = {Piece(m_server.Url("/a"), "beyond", 200000, 10),
                                                Piece(m_server.Url("/b"), "ok", 0, 10)};
        dispatcher.AddTasks(pieces);
        ASSERT_TRUE(owner.WaitFinished(1));
        EXPECT_EQ(owner.Results()["beyond"], std::vector<int>{416});
    }
    std::lock_guard<std::mutex> lock(mutex);
    // The 416 piece, given three attempts, yields three retry pauses of the full 11 ms each.
    EXPECT_EQ(retryPauses, std::vector<std::chrono::milliseconds>(3, 11ms));
    // Each worker pauses before each of its segments: the whole pause before
    // its first, at most that before a later one.
    size_t pauses = 0;
    for (const auto& [worker, durations] : segmentPauses) {
        ASSERT_FALSE(durations.empty());
        EXPECT_EQ(durations.front(), 7ms);
        for (std::chrono::milliseconds pause : durations) EXPECT_LE(pause, 7ms);
        pauses += durations.size();
    }
    // There are two segments in all with one pause each, whichever worker took them. Requests are
    // three for the failing piece plus one for ok.
    EXPECT_EQ(pauses, 2u);
    EXPECT_EQ(m_server.RequestCount(), 4u);
}

// ---- End to end against nginx ----------------------------------------------------------

TEST(DownloaderTaskDispatcherNginxTest, ThreeWorkersFetchAPackageInRangesFromNginx) {
    qvtest::TempDir root;
    // 14 MiB plus an odd tail, so ranges do not align to MiB boundaries and the package spans more
    // than one 10 MiB segment.
    const std::string package = Pattern(14 * kMiB + 12345, 99);
    const std::string small = Pattern(70000, 5);
    root.Write("v1/qv_game.qvpkg", package);
    root.Write("v1/manifest.txt", small);
    qvtest::NginxFixture nginx(root.path());
    ASSERT_TRUE(nginx.Start()) << nginx.ErrorLog();

    // Touching pieces of assorted sizes with two gaps, and one whole file.
    std::vector<DownloadTaskInfo> pieces;
    std::mt19937 gen(3);
    // The package URL uses a backslash separator, yet each piece must still match the bytes of
    // v1/qv_game.qvpkg.
    const std::string pkgUrl = nginx.BaseUrl() + "v1\\qv_game.qvpkg";
    int64_t offset = 0;
    for (int i = 0; offset < static_cast<int64_t>(package.size()); ++i) {
        // Piece sizes run from 20000 bytes to just under 20000 plus 1 MiB, and the last piece is
        // clipped to the bytes left.
        uint32_t size = std::min<uint32_t>(20000 + gen() % kMiB, static_cast<uint32_t>(package.size() - offset));
        // Skipping pieces 5 and 17 leaves two gaps, which force separate segments.
        if (i != 5 && i != 17) pieces.push_back(Piece(pkgUrl, "p" + std::to_string(i), offset, size));
        offset += size;
    }
    pieces.push_back(Piece(nginx.BaseUrl() + "v1/manifest.txt", "manifest", -1, 0));
    // Shuffled so that AddTasks must sort before grouping.
    std::shuffle(pieces.begin(), pieces.end(), gen);

    Owner owner;
    {
        DownloaderTaskDispatcher dispatcher;
        dispatcher.SetProcessor(&owner);
        dispatcher.SetThreadLimit(3);
        std::vector<DownloadTaskInfo> work = pieces;
        dispatcher.AddTasks(work);
        ASSERT_TRUE(owner.WaitFinished(1));
        EXPECT_TRUE(dispatcher.IsIdle());
    }

    auto results = owner.Results();
    ASSERT_EQ(results.size(), pieces.size());
    for (const auto& p : pieces) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(results[p.name], std::vector<int>{200});
        // Offset -1 is the whole manifest file; every other piece is its slice of the package.
        const std::string expected = p.offset < 0 ? small : package.substr(static_cast<size_t>(p.offset), p.size);
        EXPECT_TRUE(owner.Data(p.name) == expected);
    }
    const std::string log = nginx.AccessLog();
    // At least one 206 response shows that ranged requests were made.
    EXPECT_GE(CountContaining({log}, " 206 "), 1u);
    size_t requests = static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
    EXPECT_GE(requests, 4u);  // at least three ranges (two gaps) and the whole file
    // Fewer than ten requests for this many pieces shows that they were grouped into segments.
    EXPECT_LT(requests, 10u);  // grouped, not one request per piece
}

}  // namespace
