// QVNoticeRequest: asks the publisher's notice server for the base address of
// the game's CDN.
//
// POSTs the launcher's identity as one line of JSON to http://<host>:<port>
// (the form header set, 5 attempts) and extracts from the answer the "URL" of
// the first "resdata" entry whose "Type" is "resource"; the URLs of further
// such entries are CDNs to fall back on (GetAddresses). The host is the build's
// QV_NOTICE_SERVER_HOST on port QV_NOTICE_SERVER_PORT unless SetServer named
// another (the launcher passes NOTICE_SERVER=host[:port] from its command
// line).
//
// Threads: SetServer, SetResultCallback and Start run on the owner's thread
// while no request is in flight; the result callback runs exactly once per
// started request, on the request's worker thread, and must not touch the
// user interface directly.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QVLauncher/download/AsyncHttpRequest.h"
#include "QVLauncher/resources/ProgressInfo.h"
#include "QVLauncher/util/Mutex.h"

// What the main window hands to a notice request (the request owns it).
struct NoticeRequestParams : AsyncRequestParams {
    std::string m_deviceId;
    std::string m_language;
    std::string m_packageName;
    std::string m_launcherVersion;
    std::string m_extra1;
    std::string m_extra2;
    std::string m_productCode;
};

class QVNoticeRequest : public AsyncHttpRequest {
public:
    using ResultCallback = std::function<void(std::string address, RequestNoticeResult result)>;

    static constexpr int kAttempts = 5;

    explicit QVNoticeRequest(const EngineContext& context = {});
    ~QVNoticeRequest() override;

    void SetResultCallback(ResultCallback callback);
    // Host name or address and port of the notice server.
    void SetServer(const std::string& host, int port);

    // "host[:port]" as given on the command line; false (nothing changed)
    // when the text is empty or the port is not a number from 1 to 65535.
    static bool ParseServer(const std::string& text, std::string& host, int& port);
    // The one-line JSON request body.
    static std::string BuildRequestBody(const std::string& packageName, const std::string& deviceId);
    // The outcome of an answer with HTTP result `result`; `address` is set
    // only for NoticeSucceeded (and emptied otherwise). `all`, when given,
    // receives every distinct non-empty "resource" URL in the answer's order
    // (the CDNs to fall back on; the first is `address`), and is empty
    // unless the answer succeeded.
    static RequestNoticeResult ParseAnswer(const std::string& body, int result, std::string& address,
                                           std::vector<std::string>* all = nullptr);
    // The CDNs of the last answer, in its order (empty before one came).
    // Read on the owner's thread after the result callback.
    std::vector<std::string> GetAddresses() const EXCLUDES(m_addressLock);

protected:
    void GetRequestData(std::string& url, std::string& body) override;
    int GetVerb() override;
    int GetUseJsonHeaders() override;
    int GetAttempts() override;
    void OnResponse(std::string body, int result) override;

private:
    ResultCallback m_resultCallback;
    std::string m_host;
    int m_port;
    mutable qv::Mutex m_addressLock;
    std::vector<std::string> m_addresses GUARDED_BY(m_addressLock);
};
