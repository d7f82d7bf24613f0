// UnpackPool: a few threads that unpack finished downloads while the download
// workers go on receiving, pausing between segments and starting the next one,
// so inflating, hashing and writing files overlap with the transfers instead
// of adding up with them.
//
// A job is whatever the submitter hands over (a processor installs its
// "<target>.t", or the bytes of a small file gathered in memory); jobs run in
// the order they came, on up to the given number of threads. The queue is
// bounded by the package bytes of the jobs waiting in it: a Submit that would
// pass the bound blocks until the threads have caught up, so a fast network
// never piles up temporary files, and memory stays flat (a job holds its
// paths, or its small file's bytes, which the bound counts). A job is always
// taken when nothing waits, however large it is.
//
// Threads: Submit from any thread (the download workers); the jobs run on the
// pool's own threads, started with the first job. The destructor runs every
// queued job and joins the threads; the owner makes sure no Submit races
// with it. A job must not wait for anything that waits for the pool.
//
// The pool also keeps the buffers of small files gathered in memory: a
// worker takes one for a file (TakeBuffer) and the unpacking hands it back
// (ReturnBuffer), so the next file reuses memory already mapped instead of
// faulting in fresh pages for each file. What it keeps is bounded by
// bytes of capacity; both calls are safe from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "QVLauncher/util/Mutex.h"

class UnpackPool {
public:
    // threads: at least one is used. queueBytes: the bound of the waiting
    // jobs' bytes.
    UnpackPool(int threads, int64_t queueBytes);
    ~UnpackPool();
    UnpackPool(const UnpackPool&) = delete;
    UnpackPool& operator=(const UnpackPool&) = delete;

    // Queues `job`, weighing `bytes`; blocks while the queue is full. False
    // (and the job not queued) only when no thread could be started: the
    // caller then runs the job itself.
    bool Submit(std::function<void()> job, int64_t bytes) EXCLUDES(m_mutex);

    // The threads a machine of `cores` processors gets: one, or two when there
    // are two cores or more (three download workers and the UI share them).
    static int ThreadsFor(unsigned cores);

    // The capacity of the buffers a worker takes for the files it gathers
    // in memory and hands back: every gathered file fits one.
    static constexpr size_t kBufferSize = 1024 * 1024;
    // An empty buffer, one handed back earlier when there is one.
    std::vector<char> TakeBuffer() EXCLUDES(m_bufferMutex);
    // Keeps `buffer` (emptied) for a later TakeBuffer while the kept
    // capacity stays within the bound; frees it otherwise.
    void ReturnBuffer(std::vector<char> buffer) EXCLUDES(m_bufferMutex);

private:
    struct Job {
        std::function<void()> run;
        int64_t bytes = 0;
    };
    void ThreadMain() EXCLUDES(m_mutex);

    const int m_threadLimit;
    const int64_t m_queueLimit;
    qv::Mutex m_mutex;
    qv::CondVar m_queued;  // a job came, or the pool ends
    qv::CondVar m_taken;   // a job left the queue
    std::deque<Job> m_queue GUARDED_BY(m_mutex);
    int64_t m_queuedBytes GUARDED_BY(m_mutex) = 0;
    int m_idle GUARDED_BY(m_mutex) = 0;        // threads waiting for a job
    int m_submitters GUARDED_BY(m_mutex) = 0;  // Submits waiting for room
    bool m_ending GUARDED_BY(m_mutex) = false;
    std::vector<std::thread> m_threads GUARDED_BY(m_mutex);

    qv::Mutex m_bufferMutex;  // only around the kept buffers
    std::vector<std::vector<char>> m_buffers GUARDED_BY(m_bufferMutex);
    size_t m_bufferBytes GUARDED_BY(m_bufferMutex) = 0;  // their capacity
};
