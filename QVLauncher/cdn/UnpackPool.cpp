#include "QVLauncher/cdn/UnpackPool.h"

#include <algorithm>
#include <system_error>

namespace {

// The kept buffers' capacity (kBufferSize each): as many buffers as the queue's
// bound, the files being gathered and those being unpacked hold at once when
// the files are small, so a steady stream of them finds a buffer for every
// file. A buffer keeps only the pages its largest file touched.
constexpr size_t kKeptBufferBytes = 32 * 1024 * 1024;

}  // namespace

UnpackPool::UnpackPool(int threads, int64_t queueBytes)
    : m_threadLimit(std::max(1, threads)), m_queueLimit(std::max<int64_t>(0, queueBytes)) {}

UnpackPool::~UnpackPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
        threads.swap(m_threads);
    }
    m_queued.notify_all();
    for (std::thread& thread : threads) thread.join();
}

int UnpackPool::ThreadsFor(unsigned cores) { return cores >= 2 ? 2 : 1; }

bool UnpackPool::Submit(std::function<void()> job, int64_t bytes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_queue.empty() && m_queuedBytes + bytes > m_queueLimit) {
        ++m_submitters;
        m_taken.wait(lock, [&] { return m_queue.empty() || m_queuedBytes + bytes <= m_queueLimit; });
        --m_submitters;
    }
    // A thread more when every running one is busy.
    if (m_idle == 0 && static_cast<int>(m_threads.size()) < m_threadLimit) {
        try {
            m_threads.emplace_back(&UnpackPool::ThreadMain, this);
        } catch (const std::system_error&) {
            if (m_threads.empty()) return false;
        }
    }
    m_queue.push_back({std::move(job), bytes});
    m_queuedBytes += bytes;
    const bool idle = m_idle > 0;
    lock.unlock();
    // A busy thread finds the job when it comes back for the next one.
    if (idle) m_queued.notify_one();
    return true;
}

void UnpackPool::ThreadMain() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_queued.wait(lock, [this] { return !m_queue.empty() || m_ending; });
        --m_idle;
        if (m_queue.empty()) return;  // ending, and nothing left to run
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= job.bytes;
        // Waiting workers are woken once half the queue is free, not at every
        // job taken: with small files each take woke all three for one slot.
        const bool wake = m_submitters > 0 && (m_queue.empty() || m_queuedBytes <= m_queueLimit / 2);
        lock.unlock();
        if (wake) m_taken.notify_all();
        job.run();
        job.run = nullptr;  // what the job holds goes before the next wait
        lock.lock();
    }
}

std::vector<char> UnpackPool::TakeBuffer() {
    std::lock_guard<std::mutex> lock(m_bufferMutex);
    if (m_buffers.empty()) return {};
    std::vector<char> buffer = std::move(m_buffers.back());
    m_buffers.pop_back();
    m_bufferBytes -= buffer.capacity();
    return buffer;
}

void UnpackPool::ReturnBuffer(std::vector<char> buffer) {
    buffer.clear();
    const size_t capacity = buffer.capacity();
    if (capacity == 0) return;
    std::lock_guard<std::mutex> lock(m_bufferMutex);
    if (m_bufferBytes + capacity > kKeptBufferBytes) return;  // freed here
    m_bufferBytes += capacity;
    m_buffers.push_back(std::move(buffer));
}
