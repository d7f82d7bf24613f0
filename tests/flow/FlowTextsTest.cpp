// The flow's texts: which language a locale picks, and the text of each id
// in both languages with its arguments filled in.
#include "QVLauncher/flow/FlowTexts.h"

#include <gtest/gtest.h>

namespace {

TEST(FlowTextsTest, TheLocaleChoosesChineseOnlyForChinese) {
    const struct {
        const char* all;
        const char* messages;
        const char* lang;
        FlowLanguage language;
    } cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", FlowLanguage::Chinese},
        {nullptr, nullptr, "zh", FlowLanguage::Chinese},
        {nullptr, nullptr, "zh_TW", FlowLanguage::Chinese},
        {nullptr, nullptr, "en_US.UTF-8", FlowLanguage::English},
        {nullptr, nullptr, "zu_ZA", FlowLanguage::English},
        {nullptr, nullptr, "zhx", FlowLanguage::English},
        {nullptr, nullptr, nullptr, FlowLanguage::English},
        {"", "", "zh_CN.UTF-8", FlowLanguage::Chinese},  // empty counts as unset
        {"C.UTF-8", nullptr, "zh_CN.UTF-8", FlowLanguage::English},
        {nullptr, "zh_CN.UTF-8", "en_US.UTF-8", FlowLanguage::Chinese},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlowLanguageOfLocale(c.all, c.messages, c.lang), c.language)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
}

TEST(FlowTextsTest, MessagesFillTheirArgumentsInEitherLanguage) {
    const FlowMessage disk{FlowText::DiskSpaceLow, {"/mnt/games/", "3KB"}};
    EXPECT_EQ(FlowTextOf(disk), "/mnt/games/磁盘空间不足，无法完成此次更新，请确保释放出3KB空间后继续");
    EXPECT_EQ(FlowTextOf(disk, FlowLanguage::English),
              "Too little space on /mnt/games/ for this update: free 3KB, then continue.");
    // A step's name is a text too, rendered in the message's language.
    const FlowMessage retry = AttemptFailedStatus(
        FlowStep::CdnCheck, {"https://a:b@cdn.example/live/version.txt?t=1", "HTTP 503", 503, 10, 10});
    EXPECT_EQ(FlowTextOf(retry), "比对服务器资源:第10/10次请求失败(cdn.example HTTP 503)");
    EXPECT_EQ(FlowTextOf(retry, FlowLanguage::English), "CDN check: attempt 10/10 failed (cdn.example: HTTP 503)");
    EXPECT_EQ(FlowTextOf(FlowText::None), "");
}

}  // namespace
