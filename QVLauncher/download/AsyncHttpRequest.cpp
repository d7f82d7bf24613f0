/*
 * Runs one HTTP request on a DownloaderTask it creates on the first Start and reuses afterwards.
 * Start replaces the parameter record and clears the taken flag; the task then asks GetTask for
 * work and gets one segment, built from the subclass's GetRequestData, and 0 after that.
 * OnDownloadStart gives the task a fresh text processor capped at kAnswerLimit, and
 * OnDownloadComplete passes its body, only for status 200, with the status to OnResponse.
 */
#include "QVLauncher/download/AsyncHttpRequest.h"

#include "QVLauncher/download/DownloadTextProcessor.h"

AsyncHttpRequest::AsyncHttpRequest(const EngineContext& context) : m_context(context) {}

AsyncHttpRequest::~AsyncHttpRequest() {
    if (m_task != nullptr) {
        m_task->Stop();
        m_task->Wait();
    }
    delete m_task;
    delete m_textProcessor;
    delete m_params;
}

bool AsyncHttpRequest::Start(AsyncRequestParams* params) {
    delete m_params;
    m_params = params;
    m_taken.exchange(0);
    // The task is made once, so GetAttempts, GetUseJsonHeaders and GetVerb are read at the first
    // Start only.
    if (m_task == nullptr) {
        EngineContext context = m_context;
        context.options.attempts = GetAttempts();
        m_task = new DownloaderTask(this, context);
        m_task->SetUseJsonHeaders(GetUseJsonHeaders());
        m_task->SetVerb(GetVerb());
    }
    return m_task->Start();
}

void AsyncHttpRequest::Stop() {
    if (m_task != nullptr) m_task->Stop();
}

void AsyncHttpRequest::Wait() {
    if (m_task != nullptr) m_task->Wait();
}

int AsyncHttpRequest::GetTask(SegmentDownloadTaskInfo* segment) {
    // A 0 tells the task there is no further segment for this Start.
    if (m_taken.load() != 0) return 0;
    m_taken.exchange(1);
    DownloadTaskInfo task;
    GetRequestData(task.url, task.body);
    segment->Init(task);
    return 1;
}

void AsyncHttpRequest::OnTaskExit(DownloaderTask*) {}

DownloadDataProcessor* AsyncHttpRequest::OnDownloadStart(DownloadTaskInfo& task) {
    delete m_textProcessor;
    m_textProcessor = new DownloadTextProcessor(task, kAnswerLimit);
    return m_textProcessor;
}

void AsyncHttpRequest::OnDownloadComplete(DownloadTaskResultInfo& result) {
    std::string body;
    // Any result other than 200 reaches OnResponse with an empty body.
    if (result.result == 200 && m_textProcessor != nullptr) m_textProcessor->GetTextData(body);
    OnResponse(body, result.result);
    delete m_textProcessor;
    m_textProcessor = nullptr;
}
