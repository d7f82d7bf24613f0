/*
 * Drives DownloaderTask's worker thread against a local HTTP server and a scripted Owner. The
 * tests check the order of the owner's callbacks, the one ranged request each segment makes, the
 * pause between segments, and how Start, Stop and Wait interact. Each test queues segments in the
 * Owner, marks the pieces that should get a processor, starts the task, and waits for the "exit"
 * event or for Wait. It then compares the recorded event list. The Owner's hooks run on the worker
 * thread before the event is recorded, so a test can block, slow or restart the worker at a chosen
 * point.
 */
#include "QVLauncher/download/DownloaderTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/download/RecordingProcessor.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;
using qvtest::RecordingProcessor;
using qvtest::TestHttpServer;

namespace {

// Upper bound for every wait in this file, so a missing event fails the test instead of hanging
// it.
constexpr auto kBound = 10s;

// Owner of one task in the tests: hands out queued segments, gives chosen
// pieces a processor, and records every call in order.
class Owner : public DownloaderTask::Owner {
public:
    // Segments are handed out first in, first out, one per GetTask call.
    void Queue(SegmentDownloadTaskInfo segment) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(segment));
    }
    // The named piece gets a processor (made for the piece and kept here).
    void Want(const std::string& name) {
        // The processor itself exists only once the worker has called OnDownloadStart for a piece
        // of this name.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wanted.insert(name);
    }
    // Returns nullptr until the worker has started a wanted piece of this name. The pointer lives
    // as long as the Owner, unless a later start of the same name replaces it.
    RecordingProcessor* Processor(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_processors.find(name);
        return it == m_processors.end() ? nullptr : it->second.get();
    }
    // Called inside GetTask, before it answers.
    std::function<void()> onGetTask;
    // Called inside OnDownloadComplete and OnTaskExit, before they record.
    std::function<void(DownloadTaskResultInfo&)> onComplete;
    // The hooks are called without m_mutex held, so onExit may call Queue, Want or the task's
    // Start without deadlocking on this non-recursive mutex.
    std::function<void(DownloaderTask*)> onExit;

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // An event recorded before the call already satisfies the wait, because the whole history is
    // searched. Returns false only when kBound passes without the event.
    bool WaitFor(const std::string& event) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kBound, [&] {
            return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
        });
    }

private:
    // The hook runs before the lock is taken, so a test can hold the worker here while the test
    // thread still uses Queue and Events.
    int GetTask(SegmentDownloadTaskInfo* segment) override {
        if (onGetTask) onGetTask();
        std::lock_guard<std::mutex> lock(m_mutex);
        // "get" is recorded even when the queue is empty, so the final empty poll appears in the
        // expected event lists.
        m_events.push_back("get");
        m_changed.notify_all();
        // 0 tells the worker there is no work, and it then leaves its loop. 1 means a segment was
        // copied into *segment.
        if (m_queue.empty()) return 0;
        *segment = m_queue.front();
        m_queue.pop_front();
        return 1;
    }
    DownloadDataProcessor* OnDownloadStart(DownloadTaskInfo& task) override {
        // A start is recorded for every piece, wanted or not. Only wanted names get a processor
        // back.
        Record("start " + task.name);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_wanted.count(task.name) == 0) return nullptr;
        // operator[] followed by assignment means a second start of the same name destroys the
        // processor kept from the first.
        auto& p = m_processors[task.name];
        p = std::make_unique<RecordingProcessor>(task);
        return p.get();
    }
    void OnDownloadComplete(DownloadTaskResultInfo& result) override {
        // The hook runs outside the lock, so a slow hook (the 40 ms sleep below) delays only the
        // worker, not the test thread's readers.
        if (onComplete) onComplete(result);
        Record("done " + result.name + " " + std::to_string(result.result));
    }
    void OnTaskExit(DownloaderTask* task) override {
        if (onExit) onExit(task);
        Record("exit");
    }
    void Record(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }

    // Guards the queue, the wanted set, the processors and the event list. m_changed is notified
    // on every new event so WaitFor can recheck.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SegmentDownloadTaskInfo> m_queue;
    std::set<std::string> m_wanted;
    std::map<std::string, std::unique_ptr<RecordingProcessor>> m_processors;
    std::vector<std::string> m_events;
};

// An offset of -1 with size 0 is used below for a request of the whole resource, with no Range
// header.
DownloadTaskInfo Piece(const std::string& url, const std::string& name, int64_t offset, uint32_t size) {
    DownloadTaskInfo t;
    t.url = url;
    t.name = name;
    t.offset = offset;
    t.size = size;
    return t;
}

// Three touching pieces a, b, c of `url` covering bytes 100..399.
SegmentDownloadTaskInfo ThreePieces(const std::string& url) {
    // Worked: a covers 100..199, b 200..299 and c 300..399. The segment's single request therefore
    // asks for bytes=100-399.
    SegmentDownloadTaskInfo s(Piece(url, "a", 100, 100));
    s.AppendTask(Piece(url, "b", 200, 100));
    s.AppendTask(Piece(url, "c", 300, 100));
    return s;
}

// Matches a fragment anywhere in a line; " 200" counts "done" lines with status 200, " -1" those
// with -1.
size_t CountContaining(const std::vector<std::string>& lines, const std::string& fragment) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(fragment) != std::string::npos;
    }));
}

class DownloaderTaskTest : public ::testing::Test {
protected:
    DownloaderTaskTest() {
        // 1000 bytes cycling 'a'..'z', served at every path with Range honoured, so any slice can
        // be checked with substr.
        m_content.resize(1000);
        for (size_t i = 0; i < m_content.size(); ++i) m_content[i] = static_cast<char>('a' + i % 26);
        m_server.SetHandler(
            [this](const TestHttpServer::Request& r) { return TestHttpServer::ServeContent(r, m_content); });
    }

    std::string m_content;
    TestHttpServer m_server;
    Owner m_owner;
    // Declared after the owner and the server, so it is destroyed before both and its thread never
    // outlives them. The short pauses keep the tests fast.
    DownloaderTask m_task{&m_owner, EngineOptions{.segmentPause = 5ms, .retryPause = 1ms}};
};

TEST(DownloaderTaskStartTest, StartNeedsAnOwner) {
    // Without an owner Start refuses and no thread is made.
    DownloaderTask task(nullptr);
    EXPECT_FALSE(task.Start());
    EXPECT_FALSE(task.IsRunning());
    task.Wait();  // no thread: returns at once
}

TEST_F(DownloaderTaskTest, RunsTheHandlersInOrderAndLeavesWhenThereIsNoMoreWork) {
    m_owner.Queue(ThreePieces(m_server.Url("/pkg")));
    m_owner.Want("a");
    m_owner.Want("c");
    ASSERT_TRUE(m_task.Start());
    ASSERT_TRUE(m_owner.WaitFor("exit"));
    m_task.Wait();

    // Every piece is started before any is done. After the segment, one more "get" finds the queue
    // empty and "exit" follows.
    const std::vector<std::string> expected = {"get",        "start a",    "start b",    "start c", "done a 200",
                                               "done b 200", "done c 200", "get",        "exit"};
    EXPECT_EQ(m_owner.Events(), expected);
    EXPECT_FALSE(m_task.IsRunning());
    EXPECT_EQ(m_owner.Processor("a")->Data(), m_content.substr(100, 100));
    EXPECT_EQ(m_owner.Processor("c")->Data(), m_content.substr(300, 100));
    ASSERT_EQ(m_server.RequestCount(), 1u);
    // The unwanted piece b sits in the middle, yet one request still covers the whole segment.
    EXPECT_EQ(m_server.Requests()[0].Header("Range"), "bytes=100-399");
}

TEST_F(DownloaderTaskTest, APieceWithoutProcessorStillGetsTheSegmentsResult) {
    m_owner.Queue(ThreePieces(m_server.Url("/pkg")));
    m_owner.Want("b");
    ASSERT_TRUE(m_task.Start());
    ASSERT_TRUE(m_owner.WaitFor("exit"));
    m_task.Wait();
    auto events = m_owner.Events();
    // a and c have no processor, yet each still gets the segment's status 200.
    EXPECT_EQ(CountContaining(events, " 200"), 3u);
    EXPECT_EQ(m_owner.Processor("b")->Data(), m_content.substr(200, 100));
    EXPECT_EQ(m_server.Requests().at(0).Header("Range"), "bytes=100-399");
}

TEST_F(DownloaderTaskTest, NoProcessorForAnyPieceMakesNoRequestAndReportsMinusOne) {
    m_owner.Queue(ThreePieces(m_server.Url("/pkg")));
    ASSERT_TRUE(m_task.Start());
    ASSERT_TRUE(m_owner.WaitFor("exit"));
    m_task.Wait();
    auto events = m_owner.Events();
    EXPECT_EQ(CountContaining(events, "done"), 3u);
    // With no processor for any piece, each piece is reported done with -1 and the server is never
    // asked.
    EXPECT_EQ(CountContaining(events, " -1"), 3u);
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

// The segment comes first and the pause after it: a worker with nothing left
// leaves at once, so the end of a batch does not wait for a pause.
TEST_F(DownloaderTaskTest, AnEmptyOwnerEndsTheThreadWithoutAPause) {
    qvtest::LogCapture log;
    Owner owner;
    std::vector<std::chrono::milliseconds> pauses;  // the worker's own until Wait
    EngineOptions options;  // the product's pause, recorded instead of slept
    // The hook receives each pause instead of sleeping, and records it.
    options.segmentSleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    DownloaderTask task(&owner, options);
    ASSERT_TRUE(task.Start());
    task.Wait();
    EXPECT_EQ(owner.Events(), (std::vector<std::string>{"get", "exit"}));
    // The queue was empty at the first get, so no pause was taken.
    EXPECT_TRUE(pauses.empty());
    EXPECT_FALSE(task.IsRunning());
    // The thread-start and thread-exit log lines are each written once for one run.
    EXPECT_EQ(CountContaining(log.Lines(), "启动下载线程\t"), 1u);
    EXPECT_EQ(CountContaining(log.Lines(), "下载线程退出\t"), 1u);
}

// The pause runs from the previous segment's last byte: the time that segment
// took to finish (here a slow result for its piece, as when its last files
// are still unpacking) is not added to the pause.
TEST_F(DownloaderTaskTest, ThePauseRunsFromThePreviousSegmentsLastByte) {
    std::vector<std::chrono::milliseconds> pauses;  // the worker's own until Wait
    EngineOptions options;  // the product's pause, recorded instead of slept
    options.segmentSleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    DownloaderTask task(&m_owner, options);
    m_owner.onComplete = [](DownloadTaskResultInfo& result) {
        // Holds the worker 40 ms after a's last byte, before the second segment is fetched.
        if (result.name == "a") std::this_thread::sleep_for(40ms);
    };
    m_owner.Queue(SegmentDownloadTaskInfo(Piece(m_server.Url("/pkg"), "a", 100, 100)));
    m_owner.Queue(SegmentDownloadTaskInfo(Piece(m_server.Url("/pkg"), "b", 300, 100)));
    m_owner.Want("a");
    m_owner.Want("b");
    ASSERT_TRUE(task.Start());
    task.Wait();
    EXPECT_EQ(m_server.RequestCount(), 2u);
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_EQ(pauses[0], 100ms);  // nothing came before the first segment
    // 100 ms less the at least 40 ms already spent since a's last byte leaves at most 60 ms.
    EXPECT_LE(pauses[1], 60ms);
}

TEST_F(DownloaderTaskTest, TwoStartsWhileRunningGiveOneThread) {
    qvtest::LogCapture log;
    // The worker waits in its get-task handler until both Starts are done.
    std::mutex gate;
    // Locked before Start, so the worker blocks in its first GetTask until both Starts have
    // returned.
    gate.lock();
    m_owner.onGetTask = [&gate] { std::lock_guard<std::mutex> pass(gate); };
    ASSERT_TRUE(m_task.Start());
    // The second Start, made while the thread runs, still returns true but starts no second
    // thread.
    ASSERT_TRUE(m_task.Start());
    gate.unlock();
    m_task.Wait();
    EXPECT_EQ(CountContaining(log.Lines(), "启动下载线程\t"), 1u);
    // The queue was empty, so a single get/exit pair shows a single worker.
    EXPECT_EQ(m_owner.Events(), (std::vector<std::string>{"get", "exit"}));
}

TEST_F(DownloaderTaskTest, CanBeStartedAgainAfterItsThreadEnded) {
    ASSERT_TRUE(m_task.Start());
    // The first run finds nothing and ends; the same task object is then started again with work
    // queued.
    m_task.Wait();
    m_owner.Queue(ThreePieces(m_server.Url("/pkg")));
    m_owner.Want("a");
    ASSERT_TRUE(m_task.Start());
    m_task.Wait();
    // Two exits show two separate runs; only the second downloads a, b and c.
    EXPECT_EQ(CountContaining(m_owner.Events(), "exit"), 2u);
    EXPECT_EQ(CountContaining(m_owner.Events(), " 200"), 3u);
}

TEST_F(DownloaderTaskTest, AStartFromTheExitHandlerKeepsTheSameThreadGoing) {
    qvtest::LogCapture log;
    int exits = 0;
    m_owner.onExit = [&](DownloaderTask* task) {
        // Only the first exit queues work and restarts. The second lets the thread end, so Wait
        // can return.
        if (++exits == 1) {
            m_owner.Queue(ThreePieces(m_server.Url("/pkg")));
            m_owner.Want("b");
            EXPECT_TRUE(task->Start());
        }
    };
    ASSERT_TRUE(m_task.Start());
    m_task.Wait();  // through both rounds: the thread ends only after the second
    EXPECT_EQ(exits, 2);
    EXPECT_EQ(CountContaining(m_owner.Events(), "done b 200"), 1u);
    EXPECT_EQ(CountContaining(log.Lines(), "启动下载线程\t"), 1u);
}

TEST_F(DownloaderTaskTest, StopDuringADownloadReportsMinusTwoPerPieceAndEndsTheLoop) {
    m_server.SetHandler([this](const TestHttpServer::Request& r) {
        TestHttpServer::Reply reply = TestHttpServer::ServeContent(r, m_content);
        // The body halts after 10 bytes for 60 s, which keeps the download open while Stop is
        // called.
        reply.stallAt = 10;
        reply.stall = 60s;
        return reply;
    });
    m_owner.Queue(ThreePieces(m_server.Url("/pkg")));
    m_owner.Queue(ThreePieces(m_server.Url("/pkg")));  // never asked for
    m_owner.Want("a");
    ASSERT_TRUE(m_task.Start());
    // Stop is sent only once the request reached the server, so it lands during the download.
    ASSERT_TRUE(m_server.WaitForRequests(1, kBound));
    EXPECT_TRUE(m_task.Stop());
    ASSERT_TRUE(m_owner.WaitFor("exit"));
    m_task.Wait();
    const std::vector<std::string> expected = {"get",       "start a",   "start b",   "start c",
                                               "done a -2", "done b -2", "done c -2", "exit"};
    EXPECT_EQ(m_owner.Events(), expected);
    EXPECT_EQ(m_server.RequestCount(), 1u);
}

TEST_F(DownloaderTaskTest, StopDuringThePauseDiscardsTheSegmentItThenReceives) {
    // The pause signals that the worker is in it and lasts until the Stop.
    std::mutex mutex;
    std::condition_variable cv;
    bool pausing = false;
    bool stopped = false;
    std::vector<std::chrono::milliseconds> pauses;
    EngineOptions options;  // the product's pause, held until the Stop
    // The hook reports that the worker is pausing, then holds it until the test has called Stop.
    options.segmentSleep = [&](std::chrono::milliseconds pause) {
        std::unique_lock<std::mutex> lock(mutex);
        pauses.push_back(pause);
        pausing = true;
        cv.notify_all();
        cv.wait_for(lock, kBound, [&] { return stopped; });
    };
    DownloaderTask task(&m_owner, options);
    m_owner.Queue(ThreePieces(m_server.Url("/pkg")));
    m_owner.Want("a");
    ASSERT_TRUE(task.Start());
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, kBound, [&] { return pausing; }));
        // Stop is called under the hook's mutex and before stopped is set, so the pause cannot end
        // before Stop.
        task.Stop();
        stopped = true;
        cv.notify_all();
    }
    task.Wait();
    // The segment fetched before the pause is dropped: no start or done events, and no request.
    EXPECT_EQ(m_owner.Events(), (std::vector<std::string>{"get", "exit"}));
    EXPECT_EQ(m_server.RequestCount(), 0u);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{100ms});
}

TEST_F(DownloaderTaskTest, UsesTheVerbAndTheJsonHeadersForItsRequests) {
    // Offset -1 and size 0 ask for the whole resource, so no Range header is sent.
    SegmentDownloadTaskInfo post(Piece(m_server.Url("/notice"), "n", -1, 0));
    post.body = "{\"a\":1}";
    m_owner.Queue(post);
    m_owner.Want("n");
    // The expectations below show verb 0 producing a POST with the body sent as given.
    m_task.SetVerb(0);
    m_task.SetUseJsonHeaders(1);
    ASSERT_TRUE(m_task.Start());
    m_task.Wait();
    auto r = m_server.Requests().at(0);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, "{\"a\":1}");
    EXPECT_EQ(r.Header("Content-Type"), "application/json;charset=UTF-8");
    EXPECT_FALSE(r.HasHeader("Range"));
}

}  // namespace
