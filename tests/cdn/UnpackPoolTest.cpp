#include "QVLauncher/cdn/UnpackPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A job that waits until the test opens it.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait_for(lock, 20s, [this] { return m_open; });
    }
    bool WaitForWaiters(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_waiting >= count; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

TEST(UnpackPoolTest, EveryJobRunsOnceOnAtMostItsThreads) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<int> runs{0};
    {
        UnpackPool pool(2, 1 << 20);
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(pool.Submit(
                [&] {
                    std::lock_guard<std::mutex> lock(mutex);
                    threads.insert(std::this_thread::get_id());
                    ++runs;
                },
                1024));
        }
    }  // the destructor runs what is still queued
    EXPECT_EQ(runs.load(), 200);
    EXPECT_LE(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// The queue holds at most its bound of bytes: a worker that would pass it
// waits until the pool has taken jobs off; a job larger than the bound is
// still taken when nothing waits.
TEST(UnpackPoolTest, SubmitWaitsWhileTheQueuedBytesWouldPassTheBound) {
    UnpackPool pool(1, 100);
    Gate gate;
    ASSERT_TRUE(pool.Submit([&] { gate.Wait(); }, 500));  // running: no longer queued
    ASSERT_TRUE(gate.WaitForWaiters(1));
    ASSERT_TRUE(pool.Submit([] {}, 60));

    std::atomic<bool> taken{false};
    auto blocked = std::async(std::launch::async, [&] {
        const bool submitted = pool.Submit([] {}, 60);  // 120 bytes would wait
        taken = true;
        return submitted;
    });
    EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout);
    EXPECT_FALSE(taken.load());
    gate.Open();
    ASSERT_EQ(blocked.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(blocked.get());

    std::promise<void> ran;
    ASSERT_TRUE(pool.Submit([&] { ran.set_value(); }, 1000));  // over the bound, but alone
    EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
}

// A buffer handed back is the next one taken, emptied with its memory; what
// is kept stays bounded however many come back.
TEST(UnpackPoolTest, ReturnedBuffersAreTakenAgainWithinABound) {
    UnpackPool pool(1, 0);
    EXPECT_EQ(pool.TakeBuffer().capacity(), 0u);
    std::vector<char> buffer(1000, 'x');
    const char* const memory = buffer.data();
    pool.ReturnBuffer(std::move(buffer));
    std::vector<char> again = pool.TakeBuffer();
    EXPECT_EQ(again.data(), memory);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(pool.TakeBuffer().capacity(), 0u);

    for (int i = 0; i < 64; ++i) {
        std::vector<char> large;
        large.reserve(1 << 20);
        pool.ReturnBuffer(std::move(large));
    }
    size_t kept = 0;
    for (std::vector<char> taken = pool.TakeBuffer(); taken.capacity() > 0; taken = pool.TakeBuffer())
        kept += taken.capacity();
    EXPECT_GT(kept, 0u);
    EXPECT_LE(kept, 32u << 20);
}

TEST(UnpackPoolTest, ThreadsForTheMachine) {
    const struct {
        unsigned cores;
        int threads;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {16, 2}};
    for (const auto& c : cases) EXPECT_EQ(UnpackPool::ThreadsFor(c.cores), c.threads) << c.cores;
}

}  // namespace
