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
        qv::MutexLock lock(&m_mutex);
        m_ending = true;
        threads.swap(m_threads);
    }
    m_queued.SignalAll();
    for (std::thread& thread : threads) thread.join();
}

int UnpackPool::ThreadsFor(unsigned cores) { return cores >= 2 ? 2 : 1; }

bool UnpackPool::Submit(std::function<void()> job, int64_t bytes) {
    bool idle = false;
    {
        qv::MutexLock lock(&m_mutex);
        if (!m_queue.empty() && m_queuedBytes + bytes > m_queueLimit) {
            ++m_submitters;
            while (!m_queue.empty() && m_queuedBytes + bytes > m_queueLimit) m_taken.Wait(&m_mutex);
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
        idle = m_idle > 0;
    }
    // A busy thread finds the job when it comes back for the next one.
    if (idle) m_queued.Signal();
    return true;
}

void UnpackPool::ThreadMain() {
    m_mutex.Lock();
    for (;;) {
        ++m_idle;
        while (m_queue.empty() && !m_ending) m_queued.Wait(&m_mutex);
        --m_idle;
        if (m_queue.empty()) break;  // ending, and nothing left to run
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= job.bytes;
        // Waiting workers are woken once half the queue is free, not at every
        // job taken: with small files each take woke all three for one slot.
        const bool wake = m_submitters > 0 && (m_queue.empty() || m_queuedBytes <= m_queueLimit / 2);
        m_mutex.Unlock();
        if (wake) m_taken.SignalAll();
        job.run();
        job.run = nullptr;  // what the job holds goes before the next wait
        m_mutex.Lock();
    }
    m_mutex.Unlock();
}

std::vector<char> UnpackPool::TakeBuffer() {
    qv::MutexLock lock(&m_bufferMutex);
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
    qv::MutexLock lock(&m_bufferMutex);
    if (m_bufferBytes + capacity > kKeptBufferBytes) return;  // freed here
    m_bufferBytes += capacity;
    m_buffers.push_back(std::move(buffer));
}
