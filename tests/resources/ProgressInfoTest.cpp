#include "QVLauncher/resources/ProgressInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

TEST(ProgressInfoTest, StateNumbersAreFixed) {
    const std::vector<std::pair<int32_t, int32_t>> values = {
        {LocalResourceInitStart, 1}, {LocalResourceInitDone, 2}, {LauncherInfoInitStart, 3},
        {LauncherInfoInitDone, 4},   {CdnCheckStart, 5},         {CdnCheckDone, 6},
        {DownloadTotalSize, 7},      {CdnCheckConnectFailed, 8}, {CdnCheckContentFailed, 9},
        {CdnCheckParseFailed, 10},   {ResourceUpdateStart, 11},  {ResourceUpdateFailed, 12},
        {LauncherUpdateStart, 13},   {LauncherUpdateFailed, 14}, {UpdateProgress, 17},
        {LauncherUpdateDone, 18},    {ResourceUpdateDone, 19},   {NoticeResultReady, 20},
        {CDNDownloadSucceeded, 1},   {CDNDownloadStatusFailed, 2}, {CDNDownloadReadFailed, 3},
        {CDNDownloadParseFailed, 4}, {NoticeSucceeded, 1},       {NoticeNoAddress, 2},
        {NoticeParseFailed, 3},      {NoticeRequestFailed, 4},
    };
    for (const auto& [value, expected] : values) {
        EXPECT_EQ(value, expected);
    }
    static_assert(sizeof(ResourceManagerProgressState) == 4);
    static_assert(sizeof(RequestNoticeResult) == 4);
}

TEST(ProgressInfoTest, ClonesAreIndependentCopiesOfTheSameType) {
    auto progress = std::make_unique<ResourceManagerUpdateProgressInfo>(5, 10);
    std::unique_ptr<ResourceManagerProgressInfoBase> copy(
        static_cast<const ResourceManagerProgressInfoBase&>(*progress).Clone());
    progress.reset();
    auto* asProgress = dynamic_cast<ResourceManagerUpdateProgressInfo*>(copy.get());
    ASSERT_NE(asProgress, nullptr);
    EXPECT_EQ(asProgress->downloadedSize, 5);
    EXPECT_EQ(asProgress->totalSize, 10);

    const RequestDownloadTotalSizeNoticeInfo total(3LL << 30, 6LL << 30);  // 3 GiB, 6 GiB
    std::unique_ptr<RequestDownloadTotalSizeNoticeInfo> totalCopy(total.Clone());
    EXPECT_EQ(totalCopy->totalSize, 3221225472LL);
    EXPECT_EQ(totalCopy->diskSize, 6442450944LL);

    const ResourceManagerUpdateErrorInfo error(-3);
    std::unique_ptr<ResourceManagerUpdateErrorInfo> errorCopy(error.Clone());
    EXPECT_EQ(errorCopy->errorCode, -3);

    auto notice = std::make_unique<LauncherNoticeUpgradeInfo>("http://cdn.example/zelk/", NoticeSucceeded);
    std::unique_ptr<ResourceManagerProgressInfoBase> noticeCopy(
        static_cast<const ResourceManagerProgressInfoBase&>(*notice).Clone());
    notice->cdnUrlRoot = "changed";
    notice.reset();
    auto* asNotice = dynamic_cast<LauncherNoticeUpgradeInfo*>(noticeCopy.get());
    ASSERT_NE(asNotice, nullptr);
    EXPECT_EQ(asNotice->cdnUrlRoot, "http://cdn.example/zelk/");
    EXPECT_EQ(asNotice->result, NoticeSucceeded);
}

}  // namespace
