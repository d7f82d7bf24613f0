// A CDN and a notice server for the tests, on real nginx processes.
//
// Publish() turns a set of files into what the launcher finds on the CDN: each
// file's content is gzipped into the "qv_game.qvpkg" of its version folder
// (streams back to back, in key order), and the manifest lists every file as
// key=hash=version=offset=size=type (hash: upper-case MD5 of the content; type
// "launcher" for launcher files, "resource" otherwise). The CDN serves
//   <BaseUrl>cdn/<version>/qv_game.qvpkg   and   ManifestUrl() = <BaseUrl>cdn/manifest/version.txt
// so the package base the launcher derives from the manifest address is
// <BaseUrl>cdn/. A second nginx plays the notice server: it answers any POST
// to "/" with the fixed JSON that points at ManifestUrl() (or with what
// SetNoticeAnswer chose). Requests are read back from nginx's access log.
//
// Use from one thread: construct, Start(), Publish() as often as releases
// change (also while a launcher runs, between its runs), destroy. Every wait
// is bounded.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/NginxFixture.h"
#include "tests/support/TestSupport.h"

namespace qvtest {

struct CdnFile {
    std::string key;      // manifest key ('\' or '/' between folders)
    std::string content;  // the file's bytes as installed
    std::string version;  // package folder
    bool launcher = false;
    bool gzip = true;     // false: stored as is (not a gzip stream)
};

struct LoggedRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;
    std::string range;  // the Range header, "-" when none
    int status = 0;
};

// The requests of an access log of NginxFixture, oldest first.
std::vector<LoggedRequest> ParseAccessLog(const std::string& log);

class CdnFixture {
public:
    CdnFixture();
    ~CdnFixture();
    CdnFixture(const CdnFixture&) = delete;
    CdnFixture& operator=(const CdnFixture&) = delete;

    // The notice server's answer (status and body) instead of the default
    // pointer at the manifest. Call before Start().
    void SetNoticeAnswer(int status, const std::string& body);
    // A line for the CDN's server block ("limit_rate 1m;"). Call before Start().
    void AddCdnDirective(const std::string& line) { m_cdnDirectives.push_back(line); }

    // Starts both servers. False (with the reason in Error()) on failure.
    bool Start();
    std::string Error() const;

    // Writes the packages and the manifest of a release; false on a write error.
    bool Publish(const std::vector<CdnFile>& files);
    // Replaces the bytes of a published package (a damaged stream, say).
    bool OverwritePackage(const std::string& version, const std::string& bytes);
    // Removes a version folder's package, so that it answers 404.
    void RemovePackage(const std::string& version);
    // Writes the manifest text as given.
    bool WriteManifest(const std::string& text);

    std::string BaseUrl() const;
    std::string ManifestUrl() const;
    // "127.0.0.1:<port>" of the notice server, as NOTICE_SERVER takes it.
    std::string NoticeServer() const;
    int NoticePort() const;
    const std::string& ManifestText() const { return m_manifest; }
    std::string PackageBytes(const std::string& version) const;

    // What the CDN was asked, oldest first.
    std::vector<LoggedRequest> CdnRequests() const;
    std::vector<LoggedRequest> NoticeRequests() const;
    // nginx logs a request once its answer is out, a moment after the client
    // has it: waits (bounded) until at least `count` CDN requests are logged.
    bool WaitForCdnRequests(size_t count) const;
    // Ranged requests of a version's package (any version when empty).
    int CountRangeRequests(const std::string& version = std::string()) const;
    // Requests of any package.
    int CountPackageRequests() const;

    // Upper-case hex MD5, the manifest's hash of a content.
    static std::string HashOf(const std::string& content);
    // One gzip member of `content`, at zlib's `level` (0: stored blocks).
    static std::string Gzip(const std::string& content, int level = 1);

private:
    TempDir m_root;
    std::unique_ptr<NginxFixture> m_cdn;
    std::unique_ptr<NginxFixture> m_notice;
    std::vector<std::string> m_cdnDirectives;
    int m_noticeStatus = 0;
    std::string m_noticeBody;
    std::string m_manifest;
};

}  // namespace qvtest
