/*
 * Asks the notice server for the CDN addresses of the resource data, with a POST of a JSON body
 * naming the package, the reported launcher version, a fixed list of resource types and a device
 * id. The overrides here supply the URL, body, verb, header choice and attempt count. OnResponse,
 * which the worker calls, parses the answer and stores every distinct "resource" URL under
 * m_addressLock for GetAddresses. It then logs the outcome and hands the first address and the
 * outcome to the result callback.
 */
#include "QVLauncher/download/QVNoticeRequest.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "BuildConfig.h"
#include "QVLauncher/util/Log.h"
#include "QVLauncher/util/StringHelper.h"

namespace {

// Same number as HttpWebRequest::kVerbPost; GetVerb answers it.
constexpr int kVerbPost = 0;

// Two steps, so that a macro argument is expanded to its value before it is turned into text; one
// step would stringize the macro's name itself.
#define QV_STRINGIZE2(x) #x
#define QV_STRINGIZE(x) QV_STRINGIZE2(x)
// The launcher version reported to the notice server.
const char kReportedVersion[] = QV_STRINGIZE(QV_VERSION_MAJOR) "." QV_STRINGIZE(
    QV_VERSION_MINOR) "." QV_STRINGIZE(QV_VERSION_BUILD) "." QV_STRINGIZE(QV_VERSION_REVISION);

// The values are letters, digits and dots in practice; escaping keeps any
// other text from changing the shape of the document.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string MemberText(const Json::Value& object, const char* name) {
    // An absent member and a member that is not a string both give empty text, so callers cannot
    // tell them apart from an empty string.
    const Json::Value* member = object.find(name, name + std::char_traits<char>::length(name));
    if (member == nullptr || !member->isString()) return std::string();
    return member->asString();
}

}  // namespace

QVNoticeRequest::QVNoticeRequest(const EngineContext& context)
    : AsyncHttpRequest(context), m_host(QV_NOTICE_SERVER_HOST), m_port(QV_NOTICE_SERVER_PORT) {}

QVNoticeRequest::~QVNoticeRequest() {
    // The worker calls OnResponse of this subclass: it must be gone first.
    Stop();
    Wait();
}

void QVNoticeRequest::SetResultCallback(ResultCallback callback) { m_resultCallback = std::move(callback); }

void QVNoticeRequest::SetServer(const std::string& host, int port) {
    m_host = host;
    m_port = port;
}

// Accepts "host" or "host:port", split at the last colon; without a colon the default port is
// used, and on false `host` and `port` are left unchanged.
bool QVNoticeRequest::ParseServer(const std::string& text, std::string& host, int& port) {
    if (text.empty()) return false;
    std::string name = text;
    int number = QV_NOTICE_SERVER_PORT;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        name = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        // At most five digits before stoi, so it cannot overflow; "99999" passes here and is
        // refused by the range check below.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        number = std::stoi(digits);
        if (number < 1 || number > 65535) return false;
    }
    // A host name or an IPv4 address; nothing that could change the URL.
    if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                            std::string::npos) {
        return false;
    }
    host = name;
    port = number;
    return true;
}

std::string QVNoticeRequest::BuildRequestBody(const std::string& packageName, const std::string& deviceId) {
    // Each of these types is sent with the md5 "default_md5"; the "resource" entry comes last,
    // with QV_RESOURCE_MD5.
    static const char* const kTypes[] = {"script1", "script2", "script3", "script4", "data",
                                         "loading", "notice",  "ai",      "kismit"};
    std::string body = "{\"packagename\":" + JsonString(packageName) + ",\"version\":" +
                       JsonString(kReportedVersion) + ",\"resdata\":[";
    for (const char* type : kTypes) {
        body += "{\"type\":" + JsonString(type) + ",\"md5\":\"default_md5\"},";
    }
    body += "{\"type\":\"resource\",\"md5\":" + JsonString(QV_RESOURCE_MD5) + "}],\"deviceID\":" +
            JsonString(deviceId) + "}";
    return body;
}

RequestNoticeResult QVNoticeRequest::ParseAnswer(const std::string& body, int result, std::string& address,
                                                 std::vector<std::string>* all) {
    // Cleared first, so every early return leaves both outputs empty.
    address.clear();
    if (all != nullptr) all->clear();
    // The body is not read at all for a non-200 result.
    if (result != 200) return NoticeRequestFailed;
    RequestNoticeResult outcome = NoticeParseFailed;

    // The answer's bytes as text, all of them (a zero byte must not hide what
    // follows it); the ANSI code page is UTF-8 here, so both readings decode
    // alike and the conversion back to ANSI bytes is the identity.
    std::string text;
    Utf8ToText(body, &text);

    try {
        Json::CharReaderBuilder builder;
        builder["allowComments"] = true;
        builder["collectComments"] = false;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return outcome;
        if (!root.isObject()) return outcome;
        static constexpr std::string_view kResdata = "resdata";
        const Json::Value* resdata = root.find(kResdata.data(), kResdata.data() + kResdata.size());
        if (resdata == nullptr || !resdata->isArray()) return outcome;
        // Success outranks a missing address. For the entries {resource, URL ""} then {resource,
        // URL "a"}, the outcome goes NoAddress then Succeeded, with address "a". Without any
        // "resource" element, NoticeParseFailed stands.
        for (Json::ArrayIndex i = 0; i < resdata->size(); ++i) {
            const Json::Value& element = (*resdata)[i];
            if (!element.isObject()) continue;
            if (MemberText(element, "Type") != "resource") continue;
            const std::string url = MemberText(element, "URL");
            if (url.empty()) {
                if (outcome != NoticeSucceeded) outcome = NoticeNoAddress;
                continue;
            }
            // The first URL found is the one reported to the callback.
            if (address.empty()) address = url;
            outcome = NoticeSucceeded;
            // Without a list to fill, the first address is enough.
            if (all == nullptr) return outcome;
            // A CDN listed twice is one CDN: failing over to it again would
            // only repeat the failure.
            if (std::find(all->begin(), all->end(), url) == all->end()) all->push_back(url);
        }
    } catch (const std::exception&) {
        // Drops anything gathered before the exception.
        address.clear();
        if (all != nullptr) all->clear();
        return NoticeParseFailed;
    }
    return outcome;
}

std::vector<std::string> QVNoticeRequest::GetAddresses() const {
    // A copy taken under the lock, since OnResponse replaces the list on the worker.
    qv::MutexLock lock(&m_addressLock);
    return m_addresses;
}

void QVNoticeRequest::GetRequestData(std::string& url, std::string& body) {
    // Always http; HttpWebRequest turns port 443 into https when it parses the address.
    url = "http://" + m_host + ":" + std::to_string(m_port);
    LogLine("notice server: " + url);
    // Params that are absent or of another type give an empty package name and device id.
    const auto* params = dynamic_cast<const NoticeRequestParams*>(GetParams());
    std::string json = params != nullptr ? BuildRequestBody(params->m_packageName, params->m_deviceId)
                                         : BuildRequestBody(std::string(), std::string());
    body.clear();
    TextToUtf8Bytes(json.c_str(), &body);
}

int QVNoticeRequest::GetVerb() { return kVerbPost; }

int QVNoticeRequest::GetUseJsonHeaders() { return 0; }

int QVNoticeRequest::GetAttempts() { return kAttempts; }

void QVNoticeRequest::OnResponse(std::string body, int result) {
    std::string address;
    std::vector<std::string> all;
    const RequestNoticeResult outcome = ParseAnswer(body, result, address, &all);
    {
        qv::MutexLock lock(&m_addressLock);
        // Stored even when the answer failed, so a failed answer empties the list.
        m_addresses = all;
    }
    if (outcome == NoticeSucceeded) {
        LogLine("CDN address from the notice server: " + UrlForLog(address));
        for (size_t i = 1; i < all.size(); ++i) LogLine("further CDN from the notice server: " + UrlForLog(all[i]));
    } else
        LogLine(LogLevel::Error, "notice request failed: " + std::string(outcome == NoticeNoAddress     ? "no CDN address in the answer"
                                                                       : outcome == NoticeParseFailed ? "the answer is not valid JSON"
                                                                                                      : "the request failed") +
                                     ", result " + std::to_string(result));
    // On failure the address is empty; the outcome tells why.
    if (m_resultCallback) m_resultCallback(address, outcome);
}
