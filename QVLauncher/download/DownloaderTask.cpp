#include "QVLauncher/download/DownloaderTask.h"

#include <algorithm>
#include <sstream>
#include <system_error>

#include "QVLauncher/download/HttpWebRequest.h"
#include "QVLauncher/download/SegmentDownloadDataProcessor.h"
#include "QVLauncher/util/Log.h"

namespace {

std::string ThreadIdText(std::thread::id id) {
    std::ostringstream s;
    s << id;
    return s.str();
}

}  // namespace

DownloaderTask::DownloaderTask(Owner* owner, const EngineContext& context) : m_owner(owner), m_context(context) {}

DownloaderTask::~DownloaderTask() {
    m_running.exchange(0);
    {
        qv::MutexLock lock(&m_mutex);
        if (m_request != nullptr) m_request->Cancel();
    }
    Wait();
    qv::MutexLock lock(&m_mutex);
    // Only reached with a joinable thread when destroyed from the worker itself.
    if (m_thread.joinable()) m_thread.detach();
    delete m_request;
    m_request = nullptr;
}

bool DownloaderTask::Start() {
    std::string id;
    {
        qv::MutexLock lock(&m_mutex);
        if (m_owner == nullptr) return false;

        if (m_threadAlive) {
            // The worker has not finished: keep it going instead of starting a
            // second thread on the same request. A worker past its loop goes
            // round once more; one still inside its loop simply carries on.
            if (m_leaving) m_restart = true;
            m_running.exchange(1);
            return true;
        }

        // The previous worker has passed its last look at the state: join it.
        if (m_thread.joinable()) m_thread.join();

        m_running.exchange(1);
        if (m_request == nullptr) {
            m_request = new HttpWebRequest(m_context, m_context.options.attempts);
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
        id = ThreadIdText(m_thread.get_id());
    }
    LogLine("启动下载线程\t" + id);
    return true;
}

bool DownloaderTask::Stop() {
    qv::MutexLock lock(&m_mutex);
    if (m_threadAlive || m_thread.joinable()) m_running.exchange(0);
    if (m_request != nullptr) m_request->Cancel();
    return true;
}

void DownloaderTask::Wait() {
    std::thread finished;
    {
        qv::MutexLock lock(&m_mutex);
        if (m_thread.get_id() == std::this_thread::get_id()) return;
        while (m_threadAlive) m_ended.Wait(&m_mutex);
        if (!m_thread.joinable()) return;
        finished = std::move(m_thread);
    }
    finished.join();
}

void DownloaderTask::ThreadMain() {
    for (;;) {
        m_finishing = {};
        while (RunOneSegment()) {
        }
        m_owner->OnTaskExit(this);

        qv::MutexLock lock(&m_mutex);
        if (m_restart) {
            m_restart = false;
            m_leaving = false;
            continue;
        }
        m_running.exchange(0);
        m_threadAlive = false;
        m_ended.SignalAll();
        break;
    }
    // From here on the thread touches nothing of the task: a Start or Wait on
    // another thread may join it, and the task may be destroyed.
    LogLine("下载线程退出\t" + ThreadIdText(std::this_thread::get_id()));
}

void DownloaderTask::PauseBeforeSegment() {
    // The time the previous segment took to finish after its last byte (its
    // last files unpacked, its results reported) counts as pause: the
    // worker's requests stay a full pause apart on the wire, and the
    // finishing work no longer adds up with the pause.
    const EngineOptions& options = m_context.options;
    const auto finishing = std::chrono::duration_cast<std::chrono::milliseconds>(m_finishing);
    m_finishing = {};
    const std::chrono::milliseconds pause =
        std::clamp(options.segmentPause - finishing, std::chrono::milliseconds(0), options.segmentPause);
    if (options.segmentSleep)
        options.segmentSleep(pause);
    else
        std::this_thread::sleep_for(pause);
}

bool DownloaderTask::LeaveIfStopped() {
    qv::MutexLock lock(&m_mutex);
    if (m_running.load() == 1) return false;
    m_leaving = true;
    return true;
}

bool DownloaderTask::Leave() {
    qv::MutexLock lock(&m_mutex);
    m_leaving = true;
    return false;
}

bool DownloaderTask::RunOneSegment() {
    if (LeaveIfStopped()) return false;
    // The segment first, then the pause: a worker with nothing left to do
    // leaves at once instead of after a pause in which the batch's end waits
    // for it.
    SegmentDownloadTaskInfo segment;
    if (m_owner->GetTask(&segment) == 0) return Leave();
    PauseBeforeSegment();
    if (LeaveIfStopped()) return false;

    std::vector<DownloadDataProcessor*> processors;
    for (DownloadTaskInfo& piece : segment.tasks) {
        if (DownloadDataProcessor* p = m_owner->OnDownloadStart(piece)) processors.push_back(p);
    }
    if (!processors.empty()) {
        Download(segment, processors);
    } else {
        for (const DownloadTaskInfo& piece : segment.tasks) {
            DownloadTaskResultInfo info(piece, HttpWebRequest::kErrorNoRequest);
            m_owner->OnDownloadComplete(info);
        }
    }
    return true;
}

void DownloaderTask::Download(const SegmentDownloadTaskInfo& segment,
                              const std::vector<DownloadDataProcessor*>& processors) {
    SegmentDownloadDataProcessor splitter(segment, processors);
    HttpWebRequest* request = nullptr;
    {
        qv::MutexLock lock(&m_mutex);
        request = m_request;
    }
    request->SetAttemptLimits(segment.limits);
    const int result =
        request->Request(segment.url, &splitter, m_verb.load(), segment.body, segment.rangeStart, segment.rangeLength);
    for (const DownloadTaskInfo& piece : segment.tasks) {
        DownloadTaskResultInfo info(piece, result);
        m_owner->OnDownloadComplete(info);
    }
    // An address's login and query may carry secrets: the log never shows them.
    if (result == HttpWebRequest::kOk)
        LogLine("下载成功\t" + UrlForLog(segment.url));
    else
        LogLine("下载失败\t" + UrlForLog(segment.url) + "\t错误代码:" + std::to_string(result));
    if (splitter.BodyEnded()) m_finishing = std::chrono::steady_clock::now() - splitter.BodyEndedAt();
}
