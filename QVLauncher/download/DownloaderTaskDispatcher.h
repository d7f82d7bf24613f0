// Turns a list of file pieces into a queue of segments (one range request
// each, adjacent pieces of one resource grouped up to about 10 MiB) and runs a
// small pool of DownloaderTask workers over that queue.
//
// Threads: the owner's thread calls the setters, AddTasks, StopAll, IsIdle,
// ClearQueue and the destructor; worker threads call GetTask, OnTaskExit,
// OnDownloadStart and OnDownloadComplete. One recursive lock guards the queue,
// the idle pool and the running list. OnTaskDownloadStart and
// OnTaskDownloadComplete reach the owner without that lock, from several
// workers at once; OnAllTasksFinished reaches it with the lock held, on the
// last worker's thread, so the owner must not wait there for another thread
// that calls into the dispatcher.
//
// Segments added while the last workers are leaving are still served: a
// leaving worker starts workers again when it finds segments queued.
//
// Ownership: the dispatcher owns its queued segments and all its workers; the
// processor (owner) is not owned and must outlive the dispatcher. The owner
// calls StopAll and waits for IsIdle before destroying it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "QVLauncher/download/DownloadTaskInfo.h"
#include "QVLauncher/download/EngineOptions.h"

class BandwidthLimiter;
class DownloadDataProcessor;
class DownloaderTask;

// The owner of a dispatcher. The processor it hands out for a piece stays
// its own.
class DownloaderTaskProcessor {
public:
    virtual DownloadDataProcessor* OnTaskDownloadStart(const DownloadTaskInfo& task) = 0;
    virtual void OnTaskDownloadComplete(const DownloadTaskResultInfo& result) = 0;
    virtual void OnAllTasksFinished() = 0;

protected:
    ~DownloaderTaskProcessor() = default;
};

class DownloaderTaskDispatcher {
public:
    // Every worker it starts gets `options` (attempts, pauses, time-outs).
    explicit DownloaderTaskDispatcher(const EngineOptions& options = {});
    ~DownloaderTaskDispatcher();
    DownloaderTaskDispatcher(const DownloaderTaskDispatcher&) = delete;
    DownloaderTaskDispatcher& operator=(const DownloaderTaskDispatcher&) = delete;

    void SetProcessor(DownloaderTaskProcessor* processor);
    void SetThreadLimit(int limit);

    // Sorts `tasks` by offset (in place), queues their segments and starts
    // workers. Always true.
    bool AddTasks(std::vector<DownloadTaskInfo>& tasks);
    void StopAll();
    bool IsIdle();
    void ClearQueue();

    // The queue's grouping, by itself: `sorted` ascending by offset.
    static std::list<SegmentDownloadTaskInfo> BuildSegments(const std::vector<DownloadTaskInfo>& sorted);

    // One cap over all its workers (null: none); for workers started later.
    void SetBandwidthLimiter(std::shared_ptr<BandwidthLimiter> limiter);

    // For tests and diagnostics. The observer runs on a worker thread, without
    // the lock, each time a worker finds the queue empty and is about to leave.
    void SetQueueEmptyObserver(std::function<void()> observer);
    size_t QueuedSegmentCount();
    size_t RunningTaskCount();

private:
    void StartTasks();
    void ConfigureTask(DownloaderTask* task);

    int GetTask(SegmentDownloadTaskInfo* segment);
    void OnTaskExit(DownloaderTask* task);
    DownloadDataProcessor* OnDownloadStart(DownloadTaskInfo& task);
    void OnDownloadComplete(DownloadTaskResultInfo& result);

    // Read by workers without the lock; cleared by the destructor.
    std::atomic<DownloaderTaskProcessor*> m_processor{nullptr};
    int m_threadLimit = 1;
    std::list<SegmentDownloadTaskInfo*> m_queue;
    std::list<DownloaderTask*> m_idle;
    std::list<DownloaderTask*> m_running;
    std::recursive_mutex m_lock;

    const EngineOptions m_options;
    std::shared_ptr<BandwidthLimiter> m_limiter;
    std::function<void()> m_queueEmptyObserver;
};
