#include "QVLauncher/ui/GdiplusH.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <cmath>

#include "tests/ui/UiTestSupport.h"
#include "QVLauncher/ui/ResourceIds.h"

namespace {

using GdiplusHTest = qvtest::UiTest;

TEST_F(GdiplusHTest, UiScaleFollowsDpiThenScreenWidth) {
    const struct {
        int dpi, width;
        float scale;
    } cases[] = {
        {96, 1920, 1.0f},          {96, 1503, 1.0f},          {96, 1502, 1502.0f / 1920.0f},
        {96, 1366, 1366.0f / 1920}, {96, 2560, 2560.0f / 1920}, {144, 1920, 1.5f},
        {144, 1024, 1.5f},          {120, 1920, 1.25f},         {96, 0, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ComputeUiScale(c.dpi, c.width), c.scale) << c.dpi << " dpi, " << c.width << " px";
}

TEST_F(GdiplusHTest, UiScaleIsComputedOnceAndCanBeFixedByTests) {
    SetUiScaleForTests(0);
    const float first = GetUiScale();
    EXPECT_GT(first, 0.0f);
    EXPECT_FLOAT_EQ(GetUiScale(), first);
    SetUiScaleForTests(1.5f);
    EXPECT_FLOAT_EQ(GetUiScale(), 1.5f);
}

TEST_F(GdiplusHTest, EveryPictureHasItsSizeAndAnAlphaChannel) {
    const struct {
        unsigned id;
        int w, h;
    } pictures[] = {
        {kPictureClose, 24, 24},  {kPictureCloseActive, 24, 24},  {kPictureMinimize, 24, 24},  {kPictureMinimizeActive, 24, 24},  {kPictureMainBackground, 780, 340}, {kPictureMessageBoxBackground, 384, 198},
        {kPictureFirstButton, 136, 48}, {kPictureFirstButtonActive, 136, 48}, {kPictureSecondButton, 136, 48}, {kPictureSecondButtonActive, 136, 48}, {kPictureProgressBar, 520, 6},   {kPictureSplash, 709, 325},
        {kPictureLightStreak, 467, 16}, {kPictureEmblem, 80, 80},  {kPictureGroupChat, 140, 40}, {kPictureGroupChatActive, 140, 40},
    };
    for (const auto& p : pictures) {
        std::unique_ptr<QImage> image = LoadResourceImage(p.id, "PNG");
        ASSERT_NE(image, nullptr) << p.id;
        EXPECT_EQ(image->size(), QSize(p.w, p.h)) << p.id;
        EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied) << p.id;
        int minAlpha = 255;
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x) minAlpha = std::min(minAlpha, qAlpha(image->pixel(x, y)));
        EXPECT_LT(minAlpha, 16) << p.id << ": shaped by its alpha channel";
    }
}

TEST_F(GdiplusHTest, UnknownPictureIsNull) {
    EXPECT_EQ(LoadResourceImage(999, "PNG"), nullptr);
    EXPECT_EQ(LoadResourceImage(kPictureMainBackground, "BMP"), nullptr);
    EXPECT_EQ(LoadResourceImage(kPictureMainBackground, nullptr), nullptr);
    EXPECT_EQ(LoadResourceImageRect(999, "PNG", 0, 0, 10, 10), nullptr);
}

TEST_F(GdiplusHTest, RectangleOfAPicture) {
    std::unique_ptr<QImage> whole = LoadResourceImage(kPictureMainBackground, "PNG");
    std::unique_ptr<QImage> piece = LoadResourceImageRect(kPictureMainBackground, "PNG", 88, 50, 670, 255);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->size(), QSize(670, 255));
    EXPECT_EQ(piece->pixel(0, 0), whole->pixel(88, 50));
    EXPECT_EQ(piece->pixel(669, 254), whole->pixel(757, 304));
    // A zero width or height means the whole picture.
    EXPECT_EQ(LoadResourceImageRect(kPictureMainBackground, "PNG", 10, 10, 0, 20)->size(), QSize(780, 340));
}

TEST_F(GdiplusHTest, WindowsFontNamesReachTheCjkFont) {
    for (const char* face : {"微软雅黑", "宋体"}) {
        QFont font = MakeUiFont(face, 18, FontStyleBold);
        EXPECT_EQ(font.pixelSize(), 18);
        EXPECT_TRUE(font.bold());
        EXPECT_TRUE(QFontInfo(font).family().contains("WenQuanYi")) << face << " -> "
                                                                    << QFontInfo(font).family().toStdString();
        EXPECT_TRUE(QFontMetrics(font).inFontUcs4(0x786E)) << face << " has no glyph for 确";
    }
    EXPECT_EQ(MakeUiFont("宋体", 7.6f, 0).pixelSize(), 8);
    EXPECT_EQ(MakeUiFont("宋体", 0.2f, 0).pixelSize(), 1);
}

TEST_F(GdiplusHTest, ScaledRectKeepsCommonEdges) {
    SetUiScaleForTests(1.5f);
    EXPECT_EQ(ScaledRect(9, 12, 305, 80), QRect(13, 18, 457 - 13, 120 - 18));
    EXPECT_EQ(ScaledRect(12, 91, 149, 138).right() + 1, ScaledRect(149, 91, 172, 138).left());
}

}  // namespace
