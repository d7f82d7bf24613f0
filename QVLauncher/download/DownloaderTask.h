// One download worker: a thread that asks its owner for the next segment,
// asks the owner for a processor per file piece, downloads the segment with
// its own HttpWebRequest, reports one result per piece, and leaves when the
// owner has no more work or when it is stopped. All policy is the owner's,
// through the four operations of DownloaderTask::Owner.
//
// The engine context (timings, attempts, the cap and the attempt observer)
// comes with construction and never changes; the request gets it, and the
// context's attempts, when the task makes it. The worker pauses after it got
// a segment and before its request; the pause runs from the previous
// segment's last byte, so the work of finishing that segment (its last files
// unpacked, its results reported) overlaps with it.
//
// Threads: Start, Stop, Wait and the setters run on the owner's threads
// (Stop from any thread); the owner's operations run on the worker thread,
// OnTaskExit last, with none of the task's locks held. A task can be started
// again: a Start that comes while the worker is leaving (also from inside
// OnTaskExit) keeps the same thread going round its loop once more; a Start
// after the thread has finished joins it and starts a new one. So no
// std::thread is ever dropped while joinable, and one task never has two
// threads.
//
// Ownership: the task owns its request and its thread; the owner is not
// owned and must outlive the task, and the processors it hands out stay its
// own. The owner destroys a task only after its worker has left (the
// destructor waits for the thread to end).
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "QVLauncher/download/DownloadTaskInfo.h"
#include "QVLauncher/download/EngineContext.h"
#include "QVLauncher/util/Mutex.h"
#include "QVLauncher/util/Utility.h"

class DownloadDataProcessor;
class HttpWebRequest;

class DownloaderTask : public CCustomInstanceID {
public:
    // What a worker asks of its owner; every call comes on the worker thread.
    class Owner {
    public:
        // Fills `segment` with the next segment: non-zero when it did, 0 when
        // there is no more work.
        virtual int GetTask(SegmentDownloadTaskInfo* segment) = 0;
        // The processor that receives one piece's bytes, or null to skip it.
        virtual DownloadDataProcessor* OnDownloadStart(DownloadTaskInfo& task) = 0;
        // One result per piece, in the segment's order, also for skipped pieces.
        virtual void OnDownloadComplete(DownloadTaskResultInfo& result) = 0;
        // The worker has left its loop.
        virtual void OnTaskExit(DownloaderTask* task) = 0;

    protected:
        ~Owner() = default;
    };

    // `owner` may be null (Start then answers false).
    explicit DownloaderTask(Owner* owner, const EngineContext& context = {});
    ~DownloaderTask() override;
    DownloaderTask(const DownloaderTask&) = delete;
    DownloaderTask& operator=(const DownloaderTask&) = delete;

    void SetVerb(int verb) { m_verb.store(verb); }
    // Takes effect at the Start that creates the request.
    void SetUseJsonHeaders(int useJson) { m_useJsonHeaders.store(useJson); }

    // False without an owner, or when no thread could be started. True
    // (starting nothing) while the worker runs.
    bool Start() EXCLUDES(m_mutex);
    // Asks the worker to leave after its current segment and cancels the
    // request under way. Does not wait. Always true.
    bool Stop() EXCLUDES(m_mutex);
    // Blocks until the worker thread has ended. Returns at once when no thread
    // was started or when called from the worker itself.
    void Wait() EXCLUDES(m_mutex);

    bool IsRunning() const { return m_running.load() == 1; }

private:
    void ThreadMain() EXCLUDES(m_mutex);
    // One round of the worker loop; false when the worker is to leave.
    bool RunOneSegment() EXCLUDES(m_mutex);
    // The look at `running` and the decision to leave, as one step: true
    // when the worker is to leave (and is now leaving).
    bool LeaveIfStopped() EXCLUDES(m_mutex);
    // The worker leaves its loop; answers false for RunOneSegment.
    bool Leave() EXCLUDES(m_mutex);
    // Downloads a segment some of whose pieces have processors.
    void Download(const SegmentDownloadTaskInfo& segment, const std::vector<DownloadDataProcessor*>& processors)
        EXCLUDES(m_mutex);
    // The pause before a segment, less what finishing the previous one took.
    void PauseBeforeSegment();

    Owner* const m_owner;
    const EngineContext m_context;
    std::atomic<int> m_verb{1};
    std::atomic<int> m_running{0};
    std::atomic<int> m_useJsonHeaders{0};
    // From the previous segment's last byte to the end of its round (worker
    // only); zero when the worker's loop (re)starts.
    std::chrono::steady_clock::duration m_finishing{};

    // The request and the thread bookkeeping.
    qv::Mutex m_mutex;
    qv::CondVar m_ended;
    HttpWebRequest* m_request GUARDED_BY(m_mutex) = nullptr;  // made by the first Start
    std::thread m_thread GUARDED_BY(m_mutex);
    bool m_threadAlive GUARDED_BY(m_mutex) = false;  // the worker has not passed its last look at m_restart
    bool m_leaving GUARDED_BY(m_mutex) = false;      // the worker has left its loop
    bool m_restart GUARDED_BY(m_mutex) = false;      // a Start came while the worker was leaving
};
