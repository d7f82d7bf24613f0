// qv::Mutex, qv::MutexLock and qv::CondVar: std::mutex and
// std::condition_variable with the annotations of ThreadAnnotations.h, so
// clang's analysis knows which lock a function holds.
//
// A Mutex is never recursive: a path that would take a lock it already holds
// is a design fault, found by the analysis (REQUIRES / EXCLUDES) or as a
// deadlock by the tests. Waiting on a CondVar is written as a loop in the
// function that holds the lock, `while (!ready) cv.Wait(&mutex);`, so the
// analysis sees the guarded condition read under its lock (a predicate
// lambda would hide that). A lambda that runs while its caller holds a lock
// says so first with `mutex.AssertHeld();`.
//
// Threads: any; a Mutex is unlocked by the thread that locked it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "QVLauncher/util/ThreadAnnotations.h"

namespace qv {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }
    bool TryLock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    // Tells the analysis that the caller holds the lock (checked by nothing).
    void AssertHeld() ASSERT_CAPABILITY(this) {}

private:
    friend class CondVar;
    std::mutex m_mutex;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex->Lock(); }
    ~MutexLock() RELEASE() { m_mutex->Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* const m_mutex;
};

// A condition of data guarded by one Mutex, the one every Wait is given.
class CondVar {
public:
    CondVar() = default;
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    // Releases `mutex` while it waits and holds it again when it returns
    // (also spuriously: callers wait in a loop).
    void Wait(Mutex* mutex) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex->m_mutex, std::adopt_lock);
        m_condition.wait(lock);
        lock.release();
    }
    // The same, for at most until `deadline`; false when it passed.
    bool WaitUntil(Mutex* mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
        std::unique_lock<std::mutex> lock(mutex->m_mutex, std::adopt_lock);
        const bool woken = m_condition.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return woken;
    }
    void Signal() { m_condition.notify_one(); }
    void SignalAll() { m_condition.notify_all(); }

private:
    std::condition_variable m_condition;
};

}  // namespace qv
