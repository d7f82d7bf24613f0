#include "QVLauncher/download/DownloaderTaskDispatcher.h"

#include <algorithm>
#include <map>
#include <string>

#include "QVLauncher/download/DownloaderTask.h"
#include "QVLauncher/download/HttpWebRequest.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/StringHelper.h"

DownloaderTaskDispatcher::DownloaderTaskDispatcher(const EngineOptions& options) : m_options(options) {}

DownloaderTaskDispatcher::~DownloaderTaskDispatcher() {
    std::list<DownloaderTask*> stillRunning;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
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

    std::list<DownloaderTask*> all;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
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
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_threadLimit = limit;
}

std::list<SegmentDownloadTaskInfo> DownloaderTaskDispatcher::BuildSegments(
    const std::vector<DownloadTaskInfo>& sorted) {
    std::map<std::string, std::list<SegmentDownloadTaskInfo>, OrdinalUtf16Less> byKey;
    for (const DownloadTaskInfo& piece : sorted) {
        std::list<SegmentDownloadTaskInfo>& segments = byKey[piece.url + "?" + piece.body];
        if (!segments.empty() && segments.back().CanAppend(piece))
            segments.back().AppendTask(piece);
        else
            segments.emplace_back(piece);
    }
    std::list<SegmentDownloadTaskInfo> queue;
    for (auto& entry : byKey) queue.splice(queue.end(), entry.second);
    return queue;
}

bool DownloaderTaskDispatcher::AddTasks(std::vector<DownloadTaskInfo>& tasks) {
    std::sort(tasks.begin(), tasks.end(),
              [](const DownloadTaskInfo& a, const DownloadTaskInfo& b) { return a.offset < b.offset; });
    std::list<SegmentDownloadTaskInfo> segments = BuildSegments(tasks);
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (SegmentDownloadTaskInfo& segment : segments)
            m_queue.push_back(new SegmentDownloadTaskInfo(std::move(segment)));
    }
    StartTasks();
    return true;
}

void DownloaderTaskDispatcher::SetBandwidthLimiter(std::shared_ptr<BandwidthLimiter> limiter) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_limiter = std::move(limiter);
}

void DownloaderTaskDispatcher::ConfigureTask(DownloaderTask* task) {
    task->SetBandwidthLimiter(m_limiter);
    task->SetGetTaskHandler([this](SegmentDownloadTaskInfo* segment) { return GetTask(segment); });
    task->SetTaskExitEventHandler([this](DownloaderTask* t) { OnTaskExit(t); });
    task->SetDownloadStartEventHandler([this](DownloadTaskInfo& piece) { return OnDownloadStart(piece); });
    task->SetDownloadCompleteEventHandler([this](DownloadTaskResultInfo& result) { OnDownloadComplete(result); });
}

void DownloaderTaskDispatcher::StartTasks() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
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
        if (!m_idle.empty()) {
            task = m_idle.front();
            m_idle.pop_front();
        } else {
            task = new DownloaderTask(m_options);
        }
        ConfigureTask(task);
        if (task->Start()) {
            m_running.push_back(task);
        } else {
            m_idle.push_back(task);
            LogLine("启动下载线程失败\t");
        }
    }
}

void DownloaderTaskDispatcher::StopAll() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (DownloaderTask* task : m_running) task->Stop();
}

bool DownloaderTaskDispatcher::IsIdle() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_running.empty();
}

void DownloaderTaskDispatcher::ClearQueue() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (SegmentDownloadTaskInfo* segment : m_queue) delete segment;
    m_queue.clear();
}

size_t DownloaderTaskDispatcher::QueuedSegmentCount() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_queue.size();
}

size_t DownloaderTaskDispatcher::RunningTaskCount() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_running.size();
}

void DownloaderTaskDispatcher::SetQueueEmptyObserver(std::function<void()> observer) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_queueEmptyObserver = std::move(observer);
}

int DownloaderTaskDispatcher::GetTask(SegmentDownloadTaskInfo* segment) {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    if (m_queue.empty()) {
        std::function<void()> observer = m_queueEmptyObserver;
        lock.unlock();
        if (observer) observer();
        return 0;
    }
    SegmentDownloadTaskInfo* front = m_queue.front();
    m_queue.pop_front();
    *segment = std::move(*front);
    delete front;
    return 1;
}

void DownloaderTaskDispatcher::OnTaskExit(DownloaderTask* task) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (*it == task || (*it)->m_nInstanceId == task->m_nInstanceId) {
            m_idle.push_back(*it);
            it = m_running.erase(it);
        } else {
            ++it;
        }
    }
    // Segments queued after this worker found the queue empty (while it still
    // counted as running) would otherwise wait for nobody. A stopped worker
    // leaves the queue alone: StopAll keeps it until ClearQueue.
    if (!m_queue.empty() && task->IsRunning()) StartTasks();
    if (m_running.empty()) {
        if (DownloaderTaskProcessor* processor = m_processor.load()) processor->OnAllTasksFinished();
    }
}

DownloadDataProcessor* DownloaderTaskDispatcher::OnDownloadStart(DownloadTaskInfo& task) {
    DownloaderTaskProcessor* processor = m_processor.load();
    return processor != nullptr ? processor->OnTaskDownloadStart(task) : nullptr;
}

void DownloaderTaskDispatcher::OnDownloadComplete(DownloadTaskResultInfo& result) {
    if (DownloaderTaskProcessor* processor = m_processor.load()) processor->OnTaskDownloadComplete(result);
}
