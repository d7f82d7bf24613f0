// What the resource manager tells its subscriber (the main window): a state
// number and, for some states, a record with the numbers.
//
// The sender builds a record on its own stack and passes its address for the
// duration of the call only. A subscriber that needs it later takes Clone(),
// which it then owns; the window posts that copy with WM_RESOURCE_PROGRESS and
// deletes it through the base class after handling it on the UI thread.
// Records never change after construction, so copying them on any thread
// needs no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

enum ResourceManagerProgressState : int32_t {
    LocalResourceInitStart = 1,
    LocalResourceInitDone = 2,
    LauncherInfoInitStart = 3,
    LauncherInfoInitDone = 4,
    CdnCheckStart = 5,
    CdnCheckDone = 6,
    DownloadTotalSize = 7,         // RequestDownloadTotalSizeNoticeInfo
    CdnCheckConnectFailed = 8,
    CdnCheckContentFailed = 9,
    CdnCheckParseFailed = 10,
    ResourceUpdateStart = 11,
    ResourceUpdateFailed = 12,     // ResourceManagerUpdateErrorInfo
    LauncherUpdateStart = 13,
    LauncherUpdateFailed = 14,
    // 15 and 16 are reserved and never sent.
    UpdateProgress = 17,           // ResourceManagerUpdateProgressInfo
    LauncherUpdateDone = 18,
    ResourceUpdateDone = 19,
    NoticeResultReady = 20,        // LauncherNoticeUpgradeInfo
    AttemptFailed = 21,            // AttemptFailedInfo: one failed HTTP attempt; the run goes on
    FileErrorOccurred = 22,        // FileErrorInfo: a file of the update could not be written (or one the
                                   // check needs read); the step ends as its state then says
};

// Outcome of a CDN download as the CDN downloader reports it.
enum CDNDownloadState : int32_t {
    CDNDownloadSucceeded = 1,
    CDNDownloadStatusFailed = 2,
    CDNDownloadReadFailed = 3,   // manifest only: status 200, bytes unavailable
    CDNDownloadParseFailed = 4,  // manifest only: bytes did not parse
};

// Outcome of the notice request.
enum RequestNoticeResult : int32_t {
    NoticeSucceeded = 1,
    NoticeNoAddress = 2,
    NoticeParseFailed = 3,
    NoticeRequestFailed = 4,
};

class ResourceManagerProgressInfoBase {
public:
    virtual ~ResourceManagerProgressInfoBase() = default;
    // A new heap copy of the same type, owned by the caller; null when memory
    // ran out.
    virtual ResourceManagerProgressInfoBase* Clone() const = 0;

protected:
    ResourceManagerProgressInfoBase() = default;
    ResourceManagerProgressInfoBase(const ResourceManagerProgressInfoBase&) = default;
    ResourceManagerProgressInfoBase& operator=(const ResourceManagerProgressInfoBase&) = default;
};

// DownloadTotalSize: package bytes the pending update will fetch, and the
// room it needs on the disk: the installed content of every file it fetches
// (its package bytes where the manifest gives no length) and one file's
// package bytes kept beside its content while that is unpacked. Packages
// compress, a game's data often hundreds of times over, so the package bytes
// say little about the disk. -1: not known; the package bytes stand in.
class RequestDownloadTotalSizeNoticeInfo : public ResourceManagerProgressInfoBase {
public:
    explicit RequestDownloadTotalSizeNoticeInfo(int64_t totalSize, int64_t diskSize = -1);
    RequestDownloadTotalSizeNoticeInfo* Clone() const override;
    // diskSize, or totalSize when that is not known.
    int64_t NeededDiskSpace() const { return diskSize >= 0 ? diskSize : totalSize; }

    int64_t totalSize;
    int64_t diskSize;
};

// UpdateProgress: bytes written so far in the batch, of the batch's total.
class ResourceManagerUpdateProgressInfo : public ResourceManagerProgressInfoBase {
public:
    ResourceManagerUpdateProgressInfo(int64_t downloadedSize, int64_t totalSize);
    ResourceManagerUpdateProgressInfo* Clone() const override;

    int64_t downloadedSize;
    int64_t totalSize;
};

// ResourceUpdateFailed: the combined status of the failed batch.
class ResourceManagerUpdateErrorInfo : public ResourceManagerProgressInfoBase {
public:
    explicit ResourceManagerUpdateErrorInfo(int32_t errorCode);
    ResourceManagerUpdateErrorInfo* Clone() const override;

    int32_t errorCode;
};

// NoticeResultReady: the CDN address the notice server gave, and the outcome.
class LauncherNoticeUpgradeInfo : public ResourceManagerProgressInfoBase {
public:
    LauncherNoticeUpgradeInfo(std::string cdnUrlRoot, RequestNoticeResult result);
    LauncherNoticeUpgradeInfo* Clone() const override;

    std::string cdnUrlRoot;
    RequestNoticeResult result;
};

// AttemptFailed: one failed attempt of a request that is retried or gives up.
class AttemptFailedInfo : public ResourceManagerProgressInfoBase {
public:
    AttemptFailedInfo(std::string url, std::string reason, int status, int attempt, int attempts);
    AttemptFailedInfo* Clone() const override;

    std::string url;  // without query
    std::string reason;
    int status;  // HTTP status, or 0
    int attempt;
    int attempts;
    bool lasting = false;  // HttpAttemptFailure::lasting
};

// FileErrorOccurred: a file operation of the update failed on this machine
// (a read-only or full disk, a missing permission), not on the server.
class FileErrorInfo : public ResourceManagerProgressInfoBase {
public:
    FileErrorInfo(std::string path, int errorNumber, bool reading = false);
    FileErrorInfo* Clone() const override;

    std::string path;
    int errorNumber;  // errno
    bool reading;     // the file could not be read (the accepted release serials); otherwise written
};

// The subscriber: called on the sender's thread; `info` is null for states
// without record and valid only during the call.
using ResourceManagerProgressCallback =
    std::function<void(ResourceManagerProgressState state, const ResourceManagerProgressInfoBase* info)>;
