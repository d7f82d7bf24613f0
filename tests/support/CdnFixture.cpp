/*
 * Stands up a local CDN and a notice server, both as NginxFixture processes, and turns lists of
 * CdnFile into the package and manifest files that the CDN serves from a temporary root. Publish
 * builds the per-version package files and the manifest text. Start must run after any
 * AddCdnDirective and SetNoticeAnswer calls, and the CDN has to be up before the notice answer can
 * name its address. The query helpers re-read and parse nginx's access log on each call, so their
 * counts grow as requests arrive.
 */
#include "tests/support/CdnFixture.h"

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <map>
#include <sstream>

#include "QVLauncher/util/Md5.h"
#include "QVLauncher/util/StringHelper.h"

namespace fs = std::filesystem;

namespace qvtest {

namespace {

// The one package file name used in every version folder; the request counters match paths by its
// "/"-prefixed form.
const char kPackageName[] = "qv_game.qvpkg";

// Creates missing parent folders, ignoring errors since the open will fail anyway, then replaces
// the file whole; true only if every byte was written.
bool WriteBytes(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Escapes only '"' and '\', which is enough for the URL placed in the notice JSON; control
// characters pass unchanged.
std::string JsonEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Lines without a space and a quoted range are skipped rather than failing the parse, so a partly
// written last line is ignored.
std::vector<LoggedRequest> ParseAccessLog(const std::string& log) {
    // Lines of: METHOD URI "RANGE" STATUS BYTES
    std::vector<LoggedRequest> requests;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        LoggedRequest r;
        const size_t firstSpace = line.find(' ');
        // The quote is searched for after the method, so a '"' in the method cannot be taken for
        // the range's opening quote.
        const size_t quoteOpen = line.find(" \"", firstSpace);
        const size_t quoteClose = line.find("\" ", quoteOpen + 2);
        if (firstSpace == std::string::npos || quoteOpen == std::string::npos || quoteClose == std::string::npos) {
            continue;
        }
        r.method = line.substr(0, firstSpace);
        const std::string uri = line.substr(firstSpace + 1, quoteOpen - firstSpace - 1);
        const size_t question = uri.find('?');
        r.path = uri.substr(0, question);
        if (question != std::string::npos) r.query = uri.substr(question + 1);
        r.range = line.substr(quoteOpen + 2, quoteClose - quoteOpen - 2);
        // atoi stops at the next space, so "200 512" gives 200 and the byte count is dropped.
        r.status = std::atoi(line.c_str() + quoteClose + 2);
        requests.push_back(r);
    }
    return requests;
}

CdnFixture::CdnFixture() {
    std::error_code ec;
    // The manifest folder is created up front because it is also the notice server's root.
    fs::create_directories(m_root.path() + "cdn/manifest", ec);
}

CdnFixture::~CdnFixture() {
    // Stopping the notice server first leaves the CDN up as long as anything may still point at
    // it.
    if (m_notice) m_notice->Stop();
    if (m_cdn) m_cdn->Stop();
}

void CdnFixture::SetNoticeAnswer(int status, const std::string& body) {
    m_noticeStatus = status;
    m_noticeBody = body;
}

bool CdnFixture::Start() {
    m_cdn = std::make_unique<NginxFixture>(m_root.path());
    // Directives are applied to the new CDN instance before its start, so directives added after
    // Start() have no effect.
    for (const std::string& line : m_cdnDirectives) m_cdn->AddServerDirective(line);
    if (!m_cdn->Start()) return false;
    // The notice server is a second nginx: its fixed answer must name the
    // CDN's port, known only now.
    m_notice = std::make_unique<NginxFixture>(m_root.path() + "cdn/manifest/");
    // A status of 0 means SetNoticeAnswer was never called.
    if (m_noticeStatus == 0) {
        m_notice->AddFixedResponse("/", 200,
                                   "{\"resdata\":[{\"Type\":\"resource\",\"URL\":\"" + JsonEscape(ManifestUrl()) +
                                       "\"}]}");
    } else {
        m_notice->AddFixedResponse("/", m_noticeStatus, m_noticeBody);
    }
    return m_notice->Start();
}

std::string CdnFixture::Error() const {
    std::string error;
    // Both logs are joined, CDN first, so one string explains a failure of either server.
    if (m_cdn) error += m_cdn->ErrorLog();
    if (m_notice) error += m_notice->ErrorLog();
    return error;
}

std::string CdnFixture::HashOf(const std::string& content) { return Md5Hex(content); }

std::string CdnFixture::Gzip(const std::string& content, int level) {
    z_stream stream {};
    // A windowBits of 15 + 16 makes zlib write a gzip header and trailer, not a raw zlib stream.
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound plus 64 bytes of slack lets one Z_FINISH call finish the stream; if it still
    // does not reach Z_STREAM_END, an empty string is returned.
    std::string out(deflateBound(&stream, content.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return rc == Z_STREAM_END ? out : std::string();
}

bool CdnFixture::Publish(const std::vector<CdnFile>& files) {
    // Sorting by key with OrdinalUtf16Less sets the order of both the manifest lines and the
    // streams in each package; for a duplicate key, emplace keeps the first file.
    std::map<std::string, const CdnFile*, OrdinalUtf16Less> byKey;
    for (const CdnFile& file : files) byKey.emplace(file.key, &file);

    std::map<std::string, std::string> packages;
    std::string manifest;
    for (const auto& [key, file] : byKey) {
        // Files of one version share a package: the offset is that package's size before this
        // file's stream is appended. For example, streams of 30 and 12 bytes give offsets 0 and 30
        // and sizes 30 and 12.
        std::string& package = packages[file->version];
        const std::string stored = file->gzip ? Gzip(file->content) : file->content;
        // The hash is of the uncompressed content, while offset and size describe the stored
        // bytes.
        manifest += key + "=" + HashOf(file->content) + "=" + file->version + "=" +
                    std::to_string(package.size()) + "=" + std::to_string(stored.size()) + "=" +
                    (file->launcher ? "launcher" : "resource") + "\r\n";
        package += stored;
    }
    for (const auto& [version, bytes] : packages) {
        if (!OverwritePackage(version, bytes)) return false;
    }
    // The manifest is written last, after every package, and is written even when no files are
    // given.
    return WriteManifest(manifest);
}

bool CdnFixture::OverwritePackage(const std::string& version, const std::string& bytes) {
    // An empty version puts the package directly under cdn/, not in a subfolder.
    const std::string folder = version.empty() ? std::string() : version + "/";
    return WriteBytes(m_root.path() + "cdn/" + folder + kPackageName, bytes);
}

void CdnFixture::RemovePackage(const std::string& version) {
    const std::string folder = version.empty() ? std::string() : version + "/";
    std::error_code ec;
    fs::remove(m_root.path() + "cdn/" + folder + kPackageName, ec);
}

bool CdnFixture::WriteManifest(const std::string& text) {
    m_manifest = text;
    return WriteBytes(m_root.path() + "cdn/manifest/version.txt", text);
}

std::string CdnFixture::PackageBytes(const std::string& version) const {
    const std::string folder = version.empty() ? std::string() : version + "/";
    return ReadAll(m_root.path() + "cdn/" + folder + kPackageName);
}

std::string CdnFixture::BaseUrl() const { return m_cdn ? m_cdn->BaseUrl() : std::string(); }

std::string CdnFixture::ManifestUrl() const { return BaseUrl() + "cdn/manifest/version.txt"; }

std::string CdnFixture::NoticeServer() const { return "127.0.0.1:" + std::to_string(NoticePort()); }

int CdnFixture::NoticePort() const { return m_notice ? m_notice->Port() : 0; }

std::vector<LoggedRequest> CdnFixture::CdnRequests() const {
    return m_cdn ? ParseAccessLog(m_cdn->AccessLog()) : std::vector<LoggedRequest>();
}

std::vector<LoggedRequest> CdnFixture::NoticeRequests() const {
    return m_notice ? ParseAccessLog(m_notice->AccessLog()) : std::vector<LoggedRequest>();
}

bool CdnFixture::WaitForCdnRequests(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The log is re-parsed on each 2 ms poll; it returns false once about 10 seconds pass without
    // reaching `count`.
    while (CdnRequests().size() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int CdnFixture::CountRangeRequests(const std::string& version) const {
    const std::string suffix = std::string("/") + kPackageName;
    int count = 0;
    for (const LoggedRequest& r : CdnRequests()) {
        // nginx logs "-" when there was no Range header.
        if (r.range == "-" || r.range.empty()) continue;
        if (r.path.size() < suffix.size() || r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        // With a version, only that folder's package counts; without one, any path ending in the
        // package name does.
        if (!version.empty() && r.path != "/cdn/" + version + suffix) continue;
        ++count;
    }
    return count;
}

int CdnFixture::CountPackageRequests() const {
    const std::string suffix = std::string("/") + kPackageName;
    int count = 0;
    for (const LoggedRequest& r : CdnRequests()) {
        if (r.path.size() >= suffix.size() &&
            r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            ++count;
        }
    }
    return count;
}

}  // namespace qvtest
