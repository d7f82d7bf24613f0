// The notice server's answer (any bytes, any HTTP result) and the request
// body: an answer yields an address exactly when it succeeds, and its list of
// CDNs starts with that address; the signature of each CDN's manifest is
// fetched from the manifest's address with the suffix on its path; the body
// is always one JSON object that gives back the package name and device id it
// was built from; a server named on the command line never changes the URL's
// shape.
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "QVLauncher/download/QVNoticeRequest.h"
#include "QVLauncher/resources/ReleaseSignature.h"
#include "QVLauncher/util/StringHelper.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The signature's address is the manifest's with the suffix at the end of the
// path: the query and fragment (a CDN's token) stay as they are, and the
// channel is the manifest's.
void CheckSignatureAddress(const std::string& address) {
    const std::string manifest = BackslashesToSlashes(address);
    const std::string signature = ReleaseSignatureUrl(manifest);
    const std::string suffix = kReleaseSignatureSuffix;
    const std::string signaturePath = signature.substr(0, signature.find_first_of("?#"));
    FUZZ_CHECK(signaturePath.size() >= suffix.size() &&
               signaturePath.compare(signaturePath.size() - suffix.size(), suffix.size(), suffix) == 0);
    // Without the suffix it is the manifest's address again.
    FUZZ_CHECK(signaturePath.substr(0, signaturePath.size() - suffix.size()) + signature.substr(signaturePath.size()) ==
               manifest);
    FUZZ_CHECK(ChannelOfManifestUrl(signature) == ChannelOfManifestUrl(manifest));
}

void CheckAnswer(const std::string& body, int result) {
    std::string address = "left over";
    const RequestNoticeResult outcome = QVNoticeRequest::ParseAnswer(body, result, address);
    FUZZ_CHECK(outcome == NoticeSucceeded || outcome == NoticeNoAddress || outcome == NoticeParseFailed ||
               outcome == NoticeRequestFailed);
    FUZZ_CHECK((outcome == NoticeSucceeded) == !address.empty());
    if (result != 200) FUZZ_CHECK(outcome == NoticeRequestFailed);

    // The CDNs to fall back on: the same outcome and address, the address
    // first, each CDN once and none empty; nothing unless the answer succeeded.
    std::string first = "left over";
    std::vector<std::string> all = {"left over"};
    FUZZ_CHECK(QVNoticeRequest::ParseAnswer(body, result, first, &all) == outcome);
    FUZZ_CHECK(first == address);
    FUZZ_CHECK(all.empty() == (outcome != NoticeSucceeded));
    if (!all.empty()) FUZZ_CHECK(all.front() == address);
    for (size_t i = 0; i < all.size(); ++i) {
        FUZZ_CHECK(!all[i].empty());
        CheckSignatureAddress(all[i]);
        for (size_t j = 0; j < i; ++j) FUZZ_CHECK(all[i] != all[j]);
    }
}

void CheckRequestBody(const std::string& packageName, const std::string& deviceId) {
    const std::string body = QVNoticeRequest::BuildRequestBody(packageName, deviceId);
    // One line: the server reads the body as it stands.
    FUZZ_CHECK(body.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    FUZZ_CHECK(reader->parse(body.data(), body.data() + body.size(), &root, &errors));
    FUZZ_CHECK(root.isObject());
    FUZZ_CHECK(root["packagename"].isString() && root["packagename"].asString() == packageName);
    FUZZ_CHECK(root["deviceID"].isString() && root["deviceID"].asString() == deviceId);
    FUZZ_CHECK(root["resdata"].isArray() && root["resdata"].size() == 10);
}

void CheckServer(const std::string& text) {
    std::string host = "unchanged";
    int port = -1;
    if (!QVNoticeRequest::ParseServer(text, host, port)) {
        FUZZ_CHECK(host == "unchanged" && port == -1);
        return;
    }
    FUZZ_CHECK(!host.empty());
    FUZZ_CHECK(host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
               std::string::npos);
    FUZZ_CHECK(port >= 1 && port <= 65535);
    FUZZ_CHECK(text == host || text.compare(0, host.size() + 1, host + ":") == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t selector = input.Byte();
    const std::string rest = input.Rest();

    CheckAnswer(rest, 200);
    const int results[] = {206, 0, -3, 404, 500};
    CheckAnswer(rest, results[selector % 5]);

    const size_t half = (selector * rest.size()) / 255;
    CheckRequestBody(rest.substr(0, half), rest.substr(half));
    CheckServer(rest);
    return 0;
}
