#include "QVLauncher/download/DownloaderTask.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "QVLauncher/download/SegmentDownloadDataProcessor.h"
#include "QVLauncher/download/HttpWebRequest.h"
#include "QVLauncher/util/Log.h"

namespace {

std::string ThreadIdText(std::thread::id id) {
    std::ostringstream s;
    s << id;
    return s.str();
}

}  // namespace

DownloaderTask::DownloaderTask(const EngineOptions& options) : m_options(options), m_attempts(options.attempts) {}

DownloaderTask::~DownloaderTask() {
    m_running.exchange(0);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_request != nullptr) m_request->Cancel();
    }
    Wait();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only reached with a joinable thread when destroyed from the worker itself.
    if (m_thread.joinable()) m_thread.detach();
    delete m_request;
    m_request = nullptr;
    m_handlers = Handlers();
}

void DownloaderTask::SetGetTaskHandler(GetTaskHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.getTask = std::move(handler);
}

void DownloaderTask::SetTaskExitEventHandler(TaskExitEventHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.taskExit = std::move(handler);
}

void DownloaderTask::SetDownloadStartEventHandler(DownloadStartEventHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.downloadStart = std::move(handler);
}

void DownloaderTask::SetDownloadCompleteEventHandler(DownloadCompleteEventHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.downloadComplete = std::move(handler);
}

void DownloaderTask::SetBandwidthLimiter(std::shared_ptr<BandwidthLimiter> limiter) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.limiter = std::move(limiter);
}

DownloaderTask::Handlers DownloaderTask::CopyHandlers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handlers;
}

bool DownloaderTask::Start() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_handlers.getTask) return false;
    if (!m_handlers.downloadStart || !m_handlers.downloadComplete) return false;

    if (m_threadAlive) {
        // The worker has not finished: keep it going instead of starting a
        // second thread on the same request. A worker past its loop goes round
        // once more; one still inside its loop simply carries on.
        if (m_leaving) m_restart = true;
        m_running.exchange(1);
        return true;
    }

    // The previous worker has passed its last look at the state: join it.
    if (m_thread.joinable()) m_thread.join();

    m_running.exchange(1);
    if (m_request == nullptr) {
        m_request = new HttpWebRequest(m_options);
        if (m_useJsonHeaders.load() != 0) m_request->SetJsonHeaders();
    }
    m_threadAlive = true;
    m_leaving = false;
    m_restart = false;
    try {
        m_thread = std::thread(&DownloaderTask::ThreadMain, this);
    } catch (const std::system_error&) {
        m_threadAlive = false;
        m_running.exchange(0);
        return false;
    }
    std::string id = ThreadIdText(m_thread.get_id());
    lock.unlock();
    LogLine("启动下载线程\t" + id);
    return true;
}

bool DownloaderTask::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_threadAlive || m_thread.joinable()) m_running.exchange(0);
    if (m_request != nullptr) m_request->Cancel();
    return true;
}

void DownloaderTask::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_thread.get_id() == std::this_thread::get_id()) return;
    m_ended.wait(lock, [this] { return !m_threadAlive; });
    if (!m_thread.joinable()) return;
    std::thread finished = std::move(m_thread);
    lock.unlock();
    finished.join();
}

void DownloaderTask::ThreadMain() {
    for (;;) {
        m_finishing = {};
        while (RunOneSegment()) {
        }
        Handlers handlers = CopyHandlers();
        if (handlers.taskExit) handlers.taskExit(this);

        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_restart) {
            m_restart = false;
            m_leaving = false;
            continue;
        }
        m_running.exchange(0);
        m_threadAlive = false;
        m_ended.notify_all();
        lock.unlock();
        // From here on the thread touches nothing of the task: a Start or
        // Wait on another thread may join it, and the task may be destroyed.
        LogLine("下载线程退出\t" + ThreadIdText(std::this_thread::get_id()));
        return;
    }
}

void DownloaderTask::PauseBeforeSegment() {
    // The time the previous segment took to finish after its last byte (its
    // last files unpacked, its results reported) counts as pause: the
    // worker's requests stay a full pause apart on the wire, and the
    // finishing work no longer adds up with the pause.
    const auto finishing = std::chrono::duration_cast<std::chrono::milliseconds>(m_finishing);
    m_finishing = {};
    const std::chrono::milliseconds pause =
        std::clamp(m_options.segmentPause - finishing, std::chrono::milliseconds(0), m_options.segmentPause);
    if (m_options.segmentSleep)
        m_options.segmentSleep(pause);
    else
        std::this_thread::sleep_for(pause);
}

bool DownloaderTask::RunOneSegment() {
    // The look at `running` and the decision to leave are one step under the
    // lock, so a Start in between is never lost.
    auto stopped = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running.load() == 1) return false;
        m_leaving = true;
        return true;
    };
    auto leave = [this] {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_leaving = true;
        return false;
    };
    if (stopped()) return false;

    // An owner that took its handlers away has nothing more to give.
    Handlers handlers = CopyHandlers();
    if (!handlers.getTask || !handlers.downloadStart || !handlers.downloadComplete) return leave();
    // The segment first, then the pause: a worker with nothing left to do
    // leaves at once instead of after a pause in which the batch's end waits
    // for it.
    SegmentDownloadTaskInfo segment;
    if (handlers.getTask(&segment) == 0) return leave();
    PauseBeforeSegment();
    if (stopped()) return false;

    std::vector<DownloadDataProcessor*> processors;
    for (DownloadTaskInfo& piece : segment.tasks) {
        if (DownloadDataProcessor* p = handlers.downloadStart(piece)) processors.push_back(p);
    }

    if (!processors.empty()) {
        SegmentDownloadDataProcessor splitter(segment, processors);
        HttpWebRequest* request = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            request = m_request;
        }
        request->SetAttempts(m_attempts.load());
        request->SetBandwidthLimiter(handlers.limiter);
        int result = request->Request(segment.url, &splitter, m_verb.load(), segment.body, segment.rangeStart,
                                      segment.rangeLength);
        for (const DownloadTaskInfo& piece : segment.tasks) {
            DownloadTaskResultInfo info(piece, result);
            handlers.downloadComplete(info);
        }
        // An address's login and query may carry secrets: the log never shows them.
        if (result == HttpWebRequest::kOk)
            LogLine("下载成功\t" + UrlForLog(segment.url));
        else
            LogLine("下载失败\t" + UrlForLog(segment.url) + "\t错误代码:" + std::to_string(result));
        if (splitter.BodyEnded()) m_finishing = std::chrono::steady_clock::now() - splitter.BodyEndedAt();
    } else {
        for (const DownloadTaskInfo& piece : segment.tasks) {
            DownloadTaskResultInfo info(piece, HttpWebRequest::kErrorNoRequest);
            handlers.downloadComplete(info);
        }
    }
    return true;
}
