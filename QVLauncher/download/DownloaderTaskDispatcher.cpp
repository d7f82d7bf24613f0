/*
 * Implements the dispatcher. AddTasks sorts the pieces, groups them with BuildSegments and queues
 * heap copies of the segments. StartTasks then moves workers from the idle pool, or newly made
 * ones, into the running list, up to the thread limit. Workers pull segments through GetTask; on
 * leaving, OnTaskExit moves each back to the idle pool, restarts workers for segments that came
 * late, and lets the last one report OnAllTasksFinished without the lock. While that report runs,
 * m_reportingFinish holds off StartTasks and IsIdle. The destructor stops, waits for and deletes
 * the workers in both lists.
 */
#include "QVLauncher/download/DownloaderTaskDispatcher.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "QVLauncher/download/HttpWebRequest.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/StringHelper.h"

DownloaderTaskDispatcher::DownloaderTaskDispatcher(const EngineContext& context) : m_context(context) {}

DownloaderTaskDispatcher::~DownloaderTaskDispatcher() {
    std::list<DownloaderTask*> stillRunning;
    {
        qv::MutexLock lock(&m_lock);
        // The queue is emptied first, so a worker still running finds nothing in GetTask and
        // leaves.
        for (SegmentDownloadTaskInfo* segment : m_queue) delete segment;
        m_queue.clear();
        // The owner should have waited for IsIdle; if it did not, the workers
        // are stopped and waited for here, and report to nobody.
        m_processor.store(nullptr);
        for (DownloaderTask* task : m_running) task->Stop();
        stillRunning = m_running;
    }
    // Without the lock: a leaving worker takes it in OnTaskExit.
    for (DownloaderTask* task : stillRunning) task->Wait();

    // Each waited-for worker has passed OnTaskExit, which moved it to m_idle; both lists are taken
    // so no worker escapes deletion, and the second Wait joins any thread still joinable.
    std::list<DownloaderTask*> all;
    {
        qv::MutexLock lock(&m_lock);
        all.splice(all.end(), m_idle);
        all.splice(all.end(), m_running);
    }
    for (DownloaderTask* task : all) {
        task->Wait();
        delete task;
    }
}

void DownloaderTaskDispatcher::SetProcessor(DownloaderTaskProcessor* processor) { m_processor.store(processor); }

void DownloaderTaskDispatcher::SetThreadLimit(int limit) {
    qv::MutexLock lock(&m_lock);
    m_threadLimit = limit;
}

std::list<SegmentDownloadTaskInfo> DownloaderTaskDispatcher::BuildSegments(
    const std::vector<DownloadTaskInfo>& sorted) {
    // Pieces share a list only when both url and body match; as `sorted` is ascending by offset,
    // each key's pieces arrive in offset order, and a piece joins the key's last segment only if
    // CanAppend accepts it.
    std::map<std::string, std::list<SegmentDownloadTaskInfo>, OrdinalUtf16Less> byKey;
    for (const DownloadTaskInfo& piece : sorted) {
        std::list<SegmentDownloadTaskInfo>& segments = byKey[piece.url + "?" + piece.body];
        if (!segments.empty() && segments.back().CanAppend(piece))
            segments.back().AppendTask(piece);
        else
            segments.emplace_back(piece);
    }
    std::list<SegmentDownloadTaskInfo> queue;
    // The queue follows the map's key order (OrdinalUtf16Less), not the input order.
    for (auto& entry : byKey) queue.splice(queue.end(), entry.second);
    return queue;
}

bool DownloaderTaskDispatcher::AddTasks(std::vector<DownloadTaskInfo>& tasks) {
    // std::sort is not stable: pieces with equal offsets keep no particular order.
    std::sort(tasks.begin(), tasks.end(),
              [](const DownloadTaskInfo& a, const DownloadTaskInfo& b) { return a.offset < b.offset; });
    std::list<SegmentDownloadTaskInfo> segments = BuildSegments(tasks);
    qv::MutexLock lock(&m_lock);
    for (SegmentDownloadTaskInfo& segment : segments)
        m_queue.push_back(new SegmentDownloadTaskInfo(std::move(segment)));
    StartTasks();
    return true;
}

void DownloaderTaskDispatcher::StartTasks() {
    // The worker reporting the end of the previous batch starts them once it has.
    if (m_reportingFinish) {
        m_startDeferred = true;
        return;
    }
    // For example, a limit of 3 with 1 running gives 2 free; with only 1 segment queued, the count
    // below drops to 1, so only one worker starts.
    int free = m_threadLimit - static_cast<int>(m_running.size());
    if (free < 1) {
        LogLine("下载线程已达到上限\t" + std::to_string(m_threadLimit));
        return;
    }
    LogLine("开始建立下载任务，剩余可用线程\t" + std::to_string(free));
    if (static_cast<int>(m_queue.size()) < free) {
        free = static_cast<int>(m_queue.size());
        LogLine("检测到只需要使用线程数\t" + std::to_string(free));
    }
    for (int i = 0; i < free; ++i) {
        DownloaderTask* task = nullptr;
        // Idle workers are reused before any new one is made.
        if (!m_idle.empty()) {
            task = m_idle.front();
            m_idle.pop_front();
        } else {
            task = new DownloaderTask(this, m_context);
        }
        // Start only starts a thread (or keeps a leaving one going): it never
        // calls back into the dispatcher.
        if (task->Start()) {
            m_running.push_back(task);
        } else {
            // A task that could not start stays pooled and is tried again at a later StartTasks.
            m_idle.push_back(task);
            LogLine("启动下载线程失败\t");
        }
    }
}

void DownloaderTaskDispatcher::StopAll() {
    qv::MutexLock lock(&m_lock);
    for (DownloaderTask* task : m_running) task->Stop();
}

bool DownloaderTaskDispatcher::IsIdle() {
    qv::MutexLock lock(&m_lock);
    while (m_reportingFinish && m_reportingThread != std::this_thread::get_id()) m_finishReported.Wait(&m_lock);
    return m_running.empty();
}

void DownloaderTaskDispatcher::ClearQueue() {
    qv::MutexLock lock(&m_lock);
    for (SegmentDownloadTaskInfo* segment : m_queue) delete segment;
    m_queue.clear();
}

size_t DownloaderTaskDispatcher::QueuedSegmentCount() {
    qv::MutexLock lock(&m_lock);
    return m_queue.size();
}

size_t DownloaderTaskDispatcher::RunningTaskCount() {
    qv::MutexLock lock(&m_lock);
    return m_running.size();
}

void DownloaderTaskDispatcher::SetQueueEmptyObserver(std::function<void()> observer) {
    qv::MutexLock lock(&m_lock);
    m_queueEmptyObserver = std::move(observer);
}

int DownloaderTaskDispatcher::GetTask(SegmentDownloadTaskInfo* segment) {
    std::function<void()> observer;
    {
        qv::MutexLock lock(&m_lock);
        if (!m_queue.empty()) {
            SegmentDownloadTaskInfo* front = m_queue.front();
            m_queue.pop_front();
            *segment = std::move(*front);
            delete front;
            return 1;
        }
        observer = m_queueEmptyObserver;
    }
    // The observer runs after the lock is released, and a 0 return makes the worker leave.
    if (observer) observer();
    return 0;
}

void DownloaderTaskDispatcher::OnTaskExit(DownloaderTask* task) {
    DownloaderTaskProcessor* processor = nullptr;
    {
        qv::MutexLock lock(&m_lock);
        for (auto it = m_running.begin(); it != m_running.end();) {
            // A worker is matched by pointer or by instance id; all matches move to the idle pool.
            if (*it == task || (*it)->m_nInstanceId == task->m_nInstanceId) {
                m_idle.push_back(*it);
                it = m_running.erase(it);
            } else {
                ++it;
            }
        }
        // Segments queued after this worker found the queue empty (while it
        // still counted as running) would otherwise wait for nobody. A
        // stopped worker leaves the queue alone: StopAll keeps it until
        // ClearQueue.
        if (!m_queue.empty() && task->IsRunning()) StartTasks();
        // Only the worker that leaves the running list empty reports, and never while another
        // report runs.
        if (!m_running.empty() || m_reportingFinish) return;
        processor = m_processor.load();
        if (processor == nullptr) return;
        m_reportingFinish = true;
        m_reportingThread = std::this_thread::get_id();
    }
    // Told without the lock: the owner may add the next batch from here.
    processor->OnAllTasksFinished();
    qv::MutexLock lock(&m_lock);
    m_reportingFinish = false;
    m_reportingThread = std::thread::id();
    m_finishReported.SignalAll();
    // A batch added while the end was reported starts now.
    if (std::exchange(m_startDeferred, false)) StartTasks();
}

DownloadDataProcessor* DownloaderTaskDispatcher::OnDownloadStart(DownloadTaskInfo& task) {
    // Once the destructor has cleared the processor, each piece gets no processor and the worker
    // reports kErrorNoRequest for it.
    DownloaderTaskProcessor* processor = m_processor.load();
    return processor != nullptr ? processor->OnTaskDownloadStart(task) : nullptr;
}

void DownloaderTaskDispatcher::OnDownloadComplete(DownloadTaskResultInfo& result) {
    if (DownloaderTaskProcessor* processor = m_processor.load()) processor->OnTaskDownloadComplete(result);
}
