// One download worker: a thread that asks its owner for the next segment,
// asks the owner for a processor per file piece, downloads the segment with
// its own HttpWebRequest, reports one result per piece, and leaves when the
// owner has no more work or when it is stopped. All policy is the owner's,
// through four handlers.
//
// Timings (segment pause, attempts, and the request's pauses and time-outs)
// come with construction as one EngineOptions value and never change. The
// worker pauses after it got a segment and before its request; the pause
// runs from the previous segment's last byte, so the work of finishing that
// segment (its last files unpacked, its results reported) overlaps with it.
//
// Threads: the setters, Start, Stop and Wait run on the owner's threads (Stop
// from any thread); the four handlers run on the worker thread, the exit
// handler last. A task can be started again: a Start that comes while the
// worker is leaving (also from inside the exit handler) keeps the same thread
// going round its loop once more; a Start after the thread has finished joins
// it and starts a new one. So no std::thread is ever dropped while joinable,
// and one task never has two threads.
//
// Ownership: the task owns its request and its thread; the processors the
// start handler returns belong to the owner. The owner destroys a task only
// after its worker has left (the destructor waits for the thread to end).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "QVLauncher/download/DownloadTaskInfo.h"
#include "QVLauncher/download/EngineOptions.h"
#include "QVLauncher/util/Utility.h"

class BandwidthLimiter;
class DownloadDataProcessor;
class HttpWebRequest;

class DownloaderTask : public CCustomInstanceID {
public:
    using GetTaskHandler = std::function<int(SegmentDownloadTaskInfo*)>;
    using TaskExitEventHandler = std::function<void(DownloaderTask*)>;
    using DownloadStartEventHandler = std::function<DownloadDataProcessor*(DownloadTaskInfo&)>;
    using DownloadCompleteEventHandler = std::function<void(DownloadTaskResultInfo&)>;

    // Attempts start at options.attempts; the rest is handed to the request.
    explicit DownloaderTask(const EngineOptions& options = {});
    ~DownloaderTask() override;
    DownloaderTask(const DownloaderTask&) = delete;
    DownloaderTask& operator=(const DownloaderTask&) = delete;

    void SetGetTaskHandler(GetTaskHandler handler);
    void SetTaskExitEventHandler(TaskExitEventHandler handler);
    void SetDownloadStartEventHandler(DownloadStartEventHandler handler);
    void SetDownloadCompleteEventHandler(DownloadCompleteEventHandler handler);

    void SetVerb(int verb) { m_verb.store(verb); }
    void SetAttempts(int attempts) { m_attempts.store(attempts); }
    // Takes effect at the Start that creates the request.
    void SetUseJsonHeaders(int useJson) { m_useJsonHeaders.store(useJson); }

    // False without a get-task, start or complete handler, or when no thread
    // could be started. True (starting nothing) while the worker runs.
    bool Start();
    // Asks the worker to leave after its current segment and cancels the
    // request under way. Does not wait. Always true.
    bool Stop();
    // Blocks until the worker thread has ended. Returns at once when no thread
    // was started or when called from the worker itself.
    void Wait();

    bool IsRunning() const { return m_running.load() == 1; }

    // The shared receive cap, passed on to the request before every download.
    void SetBandwidthLimiter(std::shared_ptr<BandwidthLimiter> limiter);

private:
    struct Handlers {
        GetTaskHandler getTask;
        TaskExitEventHandler taskExit;
        DownloadStartEventHandler downloadStart;
        DownloadCompleteEventHandler downloadComplete;
        std::shared_ptr<BandwidthLimiter> limiter;
    };

    void ThreadMain();
    // One round of the worker loop; false when the worker is to leave.
    bool RunOneSegment();
    // The pause before a segment, less what finishing the previous one took.
    void PauseBeforeSegment();
    Handlers CopyHandlers();

    std::atomic<int> m_verb{1};
    Handlers m_handlers;  // guarded by m_mutex; the worker works on copies
    std::atomic<int> m_running{0};
    const EngineOptions m_options;
    std::atomic<int> m_attempts;
    std::atomic<int> m_useJsonHeaders{0};
    HttpWebRequest* m_request = nullptr;  // created by the first Start, under m_mutex
    // From the previous segment's last byte to the end of its round (worker
    // only); zero when the worker's loop (re)starts.
    std::chrono::steady_clock::duration m_finishing{};

    // Thread bookkeeping, all under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::thread m_thread;
    bool m_threadAlive = false;  // the worker has not passed its last look at m_restart
    bool m_leaving = false;      // the worker has left its loop
    bool m_restart = false;      // a Start came while the worker was leaving
};
