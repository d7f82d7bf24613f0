/*
 * Builds the progress records and the copies their Clone methods make. Each Clone allocates a new
 * object of its own type with the same field values, hands ownership to the caller, and returns
 * null instead of throwing when memory runs out. Records that hold only numbers use nothrow new.
 * Records that copy strings catch bad_alloc, because a string's own allocation can throw even
 * under nothrow new.
 */
#include "QVLauncher/resources/ProgressInfo.h"

#include <new>
#include <utility>

RequestDownloadTotalSizeNoticeInfo::RequestDownloadTotalSizeNoticeInfo(int64_t totalSize, int64_t diskSize)
    : totalSize(totalSize), diskSize(diskSize) {}

RequestDownloadTotalSizeNoticeInfo* RequestDownloadTotalSizeNoticeInfo::Clone() const {
    // Nothrow new yields null when allocation fails, and nothing else in this record allocates.
    return new (std::nothrow) RequestDownloadTotalSizeNoticeInfo(totalSize, diskSize);
}

ResourceManagerUpdateProgressInfo::ResourceManagerUpdateProgressInfo(int64_t downloadedSize,
                                                                     int64_t totalSize)
    : downloadedSize(downloadedSize), totalSize(totalSize) {}

ResourceManagerUpdateProgressInfo* ResourceManagerUpdateProgressInfo::Clone() const {
    return new (std::nothrow) ResourceManagerUpdateProgressInfo(downloadedSize, totalSize);
}

ResourceManagerUpdateErrorInfo::ResourceManagerUpdateErrorInfo(int32_t errorCode)
    : errorCode(errorCode) {}

ResourceManagerUpdateErrorInfo* ResourceManagerUpdateErrorInfo::Clone() const {
    return new (std::nothrow) ResourceManagerUpdateErrorInfo(errorCode);
}

LauncherNoticeUpgradeInfo::LauncherNoticeUpgradeInfo(std::string cdnUrlRoot, RequestNoticeResult result)
    : cdnUrlRoot(std::move(cdnUrlRoot)), result(result) {}

LauncherNoticeUpgradeInfo* LauncherNoticeUpgradeInfo::Clone() const {
    // Copying the text may throw even with nothrow new: report it as null.
    try {
        return new LauncherNoticeUpgradeInfo(cdnUrlRoot, result);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

AttemptFailedInfo::AttemptFailedInfo(std::string url, std::string reason, int status, int attempt, int attempts)
    : url(std::move(url)), reason(std::move(reason)), status(status), attempt(attempt), attempts(attempts) {}

AttemptFailedInfo* AttemptFailedInfo::Clone() const {
    try {
        auto* copy = new AttemptFailedInfo(url, reason, status, attempt, attempts);
        // lasting is not a constructor argument, so it is set on the copy afterwards; without this
        // line every clone would report false.
        copy->lasting = lasting;
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

FileErrorInfo::FileErrorInfo(std::string path, int errorNumber, bool reading)
    : path(std::move(path)), errorNumber(errorNumber), reading(reading) {}

FileErrorInfo* FileErrorInfo::Clone() const {
    try {
        // All three fields pass through the constructor, so reading keeps its value instead of
        // taking the default false.
        return new FileErrorInfo(path, errorNumber, reading);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
