// Turns a list of file pieces into a queue of segments (one range request
// each, adjacent pieces of one resource grouped up to about 10 MiB) and runs a
// small pool of DownloaderTask workers over that queue.
//
// Threads: the owner's thread calls SetProcessor, SetThreadLimit, AddTasks,
// StopAll, IsIdle, ClearQueue and the destructor; worker threads call the
// DownloaderTask::Owner operations. One lock guards the queue, the idle pool
// and the running list; it is never held while the owner is called.
// OnTaskDownloadStart and OnTaskDownloadComplete reach the owner from
// several workers at once. OnAllTasksFinished reaches it on the last
// worker's thread after that worker has left the running list; until it
// returns no worker starts, so a batch added meanwhile (also from inside
// OnAllTasksFinished) begins only after its predecessor was reported.
//
// Segments added while the last workers are leaving are still served: a
// leaving worker starts workers again when it finds segments queued.
//
// Ownership: the dispatcher owns its queued segments and all its workers; the
// processor (owner) is not owned and must outlive the dispatcher. The owner
// calls StopAll and waits for IsIdle before destroying it.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <thread>
#include <vector>

#include "QVLauncher/download/DownloadTaskInfo.h"
#include "QVLauncher/download/DownloaderTask.h"
#include "QVLauncher/download/EngineContext.h"
#include "QVLauncher/util/Mutex.h"

class DownloadDataProcessor;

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

class DownloaderTaskDispatcher final : private DownloaderTask::Owner {
public:
    // Every worker it starts gets `context` (attempts, pauses, time-outs, the
    // cap and the attempt observer).
    explicit DownloaderTaskDispatcher(const EngineContext& context = {});
    ~DownloaderTaskDispatcher();
    DownloaderTaskDispatcher(const DownloaderTaskDispatcher&) = delete;
    DownloaderTaskDispatcher& operator=(const DownloaderTaskDispatcher&) = delete;

    void SetProcessor(DownloaderTaskProcessor* processor);
    void SetThreadLimit(int limit) EXCLUDES(m_lock);

    // Sorts `tasks` by offset (in place), queues their segments and starts
    // workers. Always true.
    bool AddTasks(std::vector<DownloadTaskInfo>& tasks) EXCLUDES(m_lock);
    void StopAll() EXCLUDES(m_lock);
    // No worker runs. While the last worker reports OnAllTasksFinished this
    // waits for it (answering at once on that worker's own thread).
    bool IsIdle() EXCLUDES(m_lock);
    void ClearQueue() EXCLUDES(m_lock);

    // The queue's grouping, by itself: `sorted` ascending by offset.
    static std::list<SegmentDownloadTaskInfo> BuildSegments(const std::vector<DownloadTaskInfo>& sorted);

    // For tests and diagnostics. The observer runs on a worker thread, without
    // the lock, each time a worker finds the queue empty and is about to leave.
    void SetQueueEmptyObserver(std::function<void()> observer) EXCLUDES(m_lock);
    size_t QueuedSegmentCount() EXCLUDES(m_lock);
    size_t RunningTaskCount() EXCLUDES(m_lock);

private:
    void StartTasks() REQUIRES(m_lock);

    // DownloaderTask::Owner, on the worker threads.
    int GetTask(SegmentDownloadTaskInfo* segment) override EXCLUDES(m_lock);
    void OnTaskExit(DownloaderTask* task) override EXCLUDES(m_lock);
    DownloadDataProcessor* OnDownloadStart(DownloadTaskInfo& task) override;
    void OnDownloadComplete(DownloadTaskResultInfo& result) override;

    // Read by workers without the lock; cleared by the destructor.
    std::atomic<DownloaderTaskProcessor*> m_processor{nullptr};
    const EngineContext m_context;

    qv::Mutex m_lock;
    int m_threadLimit GUARDED_BY(m_lock) = 1;
    std::list<SegmentDownloadTaskInfo*> m_queue GUARDED_BY(m_lock);
    std::list<DownloaderTask*> m_idle GUARDED_BY(m_lock);
    std::list<DownloaderTask*> m_running GUARDED_BY(m_lock);
    // The last worker is telling the owner that all tasks finished: no
    // worker starts until it has (those asked for meanwhile start then), and
    // IsIdle waits for it, except on that worker's own thread.
    bool m_reportingFinish GUARDED_BY(m_lock) = false;
    bool m_startDeferred GUARDED_BY(m_lock) = false;
    std::thread::id m_reportingThread GUARDED_BY(m_lock);
    qv::CondVar m_finishReported;
    std::function<void()> m_queueEmptyObserver GUARDED_BY(m_lock);
};
