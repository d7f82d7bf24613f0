/*
 * Tests the drawing helpers: the UI scale derived from dpi and screen width, loading pictures by
 * id at 1x or 2x pixel density, whole or as a rectangle, mapping Windows font face names to a font
 * with CJK glyphs, and scaling rectangles edge by edge. Picture tests switch density with
 * SetPictureScaleForTests. At 2x a picture has twice the pixels but the same logical size, through
 * its device pixel ratio. Two pixel metrics below show that 2x text is drawn at that size rather
 * than enlarged from 1x.
 */
#include "QVLauncher/ui/GdiplusH.h"

#include <QFontInfo>
#include <QFontMetrics>

#include <cmath>

#include "tests/ui/UiTestSupport.h"
#include "QVLauncher/ui/ResourceIds.h"

namespace {

using GdiplusHTest = qvtest::UiTest;

// At 96 dpi, widths from 1503 to 1920 give 1, and other widths give width / 1920, for example 1502
// gives about 0.782 and 2560 about 1.333. At 144 or 120 dpi the scale is dpi / 96, whatever the
// width. A width of 0 gives 1.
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
    // Zero clears any fixed value, so GetUiScale computes one, and later calls return that same
    // value. A nonzero value fixes the scale.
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
    // At 1x and at 2x (twice the pixels, the same size for the windows).
    for (const int scale : {1, 2}) {
        // At each density, every picture must double its pixel size while PictureSize keeps its 1x
        // size. Each must also be premultiplied ARGB and contain at least one pixel with alpha
        // below 16.
        SetPictureScaleForTests(scale);
        for (const auto& p : pictures) {
            std::unique_ptr<QImage> image = LoadResourceImage(p.id, "PNG");
            ASSERT_NE(image, nullptr) << p.id << " at " << scale << "x";
            EXPECT_EQ(image->size(), QSize(p.w, p.h) * scale) << p.id << " at " << scale << "x";
            EXPECT_EQ(PictureSize(*image), QSize(p.w, p.h)) << p.id << " at " << scale << "x";
            EXPECT_EQ(image->devicePixelRatio(), scale) << p.id;
            EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied) << p.id;
            int minAlpha = 255;
            for (int y = 0; y < image->height(); ++y)
                for (int x = 0; x < image->width(); ++x) minAlpha = std::min(minAlpha, qAlpha(image->pixel(x, y)));
            EXPECT_LT(minAlpha, 16) << p.id << ": shaped by its alpha channel";
        }
    }
}

// How steeply a picture changes from pixel to pixel (the mean squared step):
// a sharp edge is one steep step, an enlarged (smoothed) one two half steps.
double EdgeEnergy(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    auto level = [&argb](int x, int y) {
        const QRgb p = argb.pixel(x, y);
        // Brightness is weighted by alpha, from 0 to 765: an opaque white pixel is 765 and a
        // transparent pixel is 0.
        return (qRed(p) + qGreen(p) + qBlue(p)) * qAlpha(p) / 255.0;
    };
    double sum = 0;
    for (int y = 0; y + 1 < argb.height(); ++y)
        for (int x = 0; x + 1 < argb.width(); ++x)
            sum += std::pow(level(x + 1, y) - level(x, y), 2) + std::pow(level(x, y + 1) - level(x, y), 2);
    return sum / (argb.width() * argb.height());
}

// The mean difference of two pictures of one size, per channel.
double MeanDifference(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
                   std::abs(qAlpha(p) - qAlpha(q));
        }
    // Dividing by four channels and by all pixels gives the mean absolute difference per channel,
    // on a 0 to 255 scale.
    return sum / (4.0 * x.width() * x.height());
}

// Text baked into the pictures ("潮汐前线", "加入玩家群") is drawn at 2x, not
// enlarged from 1x: it shows the same thing with sharper edges.
TEST_F(GdiplusHTest, TwiceAsLargePicturesAreDrawnNotEnlarged) {
    const struct {
        unsigned id;
        QRect text;  // in 1x pixels
    } cases[] = {
        {kPictureMainBackground, QRect(148, 96, 160, 50)},
        {kPictureGroupChat, QRect(40, 6, 92, 28)},
        {kPictureGroupChatActive, QRect(40, 6, 92, 28)},
    };
    for (const auto& c : cases) {
        SetPictureScaleForTests(1);
        std::unique_ptr<QImage> small =
            LoadResourceImageRect(c.id, "PNG", c.text.x(), c.text.y(), c.text.width(), c.text.height());
        SetPictureScaleForTests(2);
        std::unique_ptr<QImage> sharp =
            LoadResourceImageRect(c.id, "PNG", c.text.x(), c.text.y(), c.text.width(), c.text.height());
        ASSERT_NE(small, nullptr);
        ASSERT_NE(sharp, nullptr);
        EXPECT_EQ(sharp->size(), c.text.size() * 2) << c.id;
        EXPECT_EQ(PictureSize(*sharp), c.text.size()) << c.id;
        // A 1x crop enlarged smoothly to 2x serves as the blurred reference that the real 2x crop
        // must beat.
        const QImage enlarged = small->scaled(c.text.size() * 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_GT(EdgeEnergy(*sharp), 1.5 * EdgeEnergy(enlarged)) << c.id;
        // The same picture: brought down to 1x it matches the 1x one (glyphs
        // are hinted a little differently at each size).
        const QImage reduced = sharp->scaled(c.text.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_LT(MeanDifference(reduced, *small), 8.0) << c.id;
    }
}

TEST_F(GdiplusHTest, UnknownPictureIsNull) {
    // An unknown id, a type other than PNG and a null type each give null.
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
    // The crop's origin (0, 0) is (88, 50) in the whole picture, and its last pixel (669, 254) is
    // (757, 304).
    EXPECT_EQ(piece->pixel(0, 0), whole->pixel(88, 50));
    EXPECT_EQ(piece->pixel(669, 254), whole->pixel(757, 304));
    // A zero width or height means the whole picture.
    EXPECT_EQ(LoadResourceImageRect(kPictureMainBackground, "PNG", 10, 10, 0, 20)->size(), QSize(780, 340));

    // At 2x the rectangle is still given in 1x pixels.
    SetPictureScaleForTests(2);
    std::unique_ptr<QImage> whole2 = LoadResourceImage(kPictureMainBackground, "PNG");
    std::unique_ptr<QImage> piece2 = LoadResourceImageRect(kPictureMainBackground, "PNG", 88, 50, 670, 255);
    ASSERT_NE(piece2, nullptr);
    EXPECT_EQ(piece2->size(), QSize(1340, 510));
    EXPECT_EQ(PictureSize(*piece2), QSize(670, 255));
    // At 2x the 1x rectangle maps to origin (176, 100) and size 1340 by 510, so its last pixel is
    // (176 + 1339, 100 + 509) = (1515, 609).
    EXPECT_EQ(piece2->pixel(0, 0), whole2->pixel(176, 100));
    EXPECT_EQ(piece2->pixel(1339, 509), whole2->pixel(1515, 609));
}

TEST_F(GdiplusHTest, WindowsFontNamesReachTheCjkFont) {
    // Both Windows face names must resolve to a family that has the glyph U+786E, and must keep
    // the requested pixel size and bold style.
    for (const char* face : {"微软雅黑", "宋体"}) {
        QFont font = MakeUiFont(face, 18, FontStyleBold);
        EXPECT_EQ(font.pixelSize(), 18);
        EXPECT_TRUE(font.bold());
        EXPECT_TRUE(QFontInfo(font).family().contains("WenQuanYi")) << face << " -> "
                                                                    << QFontInfo(font).family().toStdString();
        EXPECT_TRUE(QFontMetrics(font).inFontUcs4(0x786E)) << face << " has no glyph for 确";
    }
    // Fractional sizes become whole pixels: 7.6 gives 8, and 0.2 gives no less than 1.
    EXPECT_EQ(MakeUiFont("宋体", 7.6f, 0).pixelSize(), 8);
    EXPECT_EQ(MakeUiFont("宋体", 0.2f, 0).pixelSize(), 1);
}

TEST_F(GdiplusHTest, ScaledRectKeepsCommonEdges) {
    SetUiScaleForTests(1.5f);
    // At 1.5 each edge is scaled on its own: 9 and 305 become 13.5 and 457.5, expected as 13 and
    // 457, and 12 and 80 become 18 and 120. Width is the difference of the edges, 444, not a
    // scaled 296.
    EXPECT_EQ(ScaledRect(9, 12, 305, 80), QRect(13, 18, 457 - 13, 120 - 18));
    // Two rectangles that share x = 149 must still touch after scaling, because both edges come
    // from the same value, 223.5.
    EXPECT_EQ(ScaledRect(12, 91, 149, 138).right() + 1, ScaledRect(149, 91, 172, 138).left());
}

}  // namespace
