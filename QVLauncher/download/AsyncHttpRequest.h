// AsyncHttpRequest: one HTTP request on a background DownloaderTask whose
// answer is handed to a virtual operation.
//
// Abstract: a subclass says where to send what (GetRequestData), with which
// verb, header set and number of attempts, and what to do with the answer
// (OnResponse). Each Start makes exactly one request on the task's thread;
// the object can be started again once the result has been handled.
//
// Threads: Start, Stop and the subclass's setters run on the owner's thread
// while no request is in flight. GetRequestData, OnResponse and everything
// they call run on the task's worker thread (the request is its task's
// DownloaderTask::Owner). The taken flag is the only state both threads
// change.
//
// Ownership: the request owns its task, the text processor of the request in
// flight and the parameter record handed to Start. The destructor stops the
// task and waits for its thread before deleting anything.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "QVLauncher/download/DownloadTaskInfo.h"
#include "QVLauncher/download/DownloaderTask.h"
#include "QVLauncher/download/EngineContext.h"

class DownloadDataProcessor;
class DownloadTextProcessor;

// Base of the caller's parameter records.
struct AsyncRequestParams {
    virtual ~AsyncRequestParams() = default;
};

class AsyncHttpRequest : private DownloaderTask::Owner {
public:
    // An answer (the notice server's JSON) is a few hundred bytes; a longer
    // one than this fails the attempt instead of filling the memory.
    static constexpr size_t kAnswerLimit = 1024 * 1024;

    // The task gets `context` (pauses, time-outs, cap and attempt observer;
    // the attempts are the subclass's GetAttempts).
    explicit AsyncHttpRequest(const EngineContext& context = {});
    virtual ~AsyncHttpRequest();
    AsyncHttpRequest(const AsyncHttpRequest&) = delete;
    AsyncHttpRequest& operator=(const AsyncHttpRequest&) = delete;

    // Takes ownership of `params` (may be null) and starts the request; the
    // result of the task's Start.
    bool Start(AsyncRequestParams* params);
    void Stop();
    // Blocks until the task's thread has ended (nothing when never started).
    void Wait();

protected:
    virtual void GetRequestData(std::string& url, std::string& body) = 0;
    virtual int GetVerb() = 0;
    virtual int GetUseJsonHeaders() = 0;
    virtual int GetAttempts() = 0;
    virtual void OnResponse(std::string body, int result) = 0;

    // The record of the current Start (null when none was given).
    const AsyncRequestParams* GetParams() const { return m_params; }

private:
    // DownloaderTask::Owner, on the task's worker thread.
    int GetTask(SegmentDownloadTaskInfo* segment) override;
    void OnTaskExit(DownloaderTask* task) override;
    DownloadDataProcessor* OnDownloadStart(DownloadTaskInfo& task) override;
    void OnDownloadComplete(DownloadTaskResultInfo& result) override;

    DownloaderTask* m_task = nullptr;
    DownloadTextProcessor* m_textProcessor = nullptr;
    std::atomic<int32_t> m_taken{0};
    AsyncRequestParams* m_params = nullptr;
    const EngineContext m_context;
};
