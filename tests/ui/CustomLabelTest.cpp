/*
 * Tests for how CCustomLabel draws text under the UI test fixture: the font's pixel size follows
 * the UI scale, only the glyphs are painted at the requested alignment, and long text wraps inside
 * the control. Each check renders the label to an image and measures the bounding box of the
 * pixels that were painted.
 */
#include "QVLauncher/ui/CustomLabel.h"

#include "tests/ui/UiTestSupport.h"

namespace {

using CustomLabelTest = qvtest::UiTest;

TEST_F(CustomLabelTest, FontSizeIsScaled) {
    CCustomLabel label;
    label.SetFontSize(18);
    EXPECT_EQ(label.GetDrawFont().pixelSize(), 18);
    SetUiScaleForTests(1.5f);
    // A UI scale of 1.5 turns the 18-pixel font into 18 × 1.5 = 27 pixels.
    EXPECT_EQ(label.GetDrawFont().pixelSize(), 27);

    // The drawn glyphs grow with it.
    label.resize(200, 60);
    label.SetText("国");
    const int tall = qvtest::OpaqueBox(qvtest::Render(&label)).height();
    SetUiScaleForTests(1.0f);
    const int small = qvtest::OpaqueBox(qvtest::Render(&label)).height();
    // The ink of one glyph is shorter than the font's pixel size, so at 27 pixels the box is
    // expected to be 20–27 tall. The tall/small ratio should be about 1.5.
    EXPECT_GE(tall, 20);
    EXPECT_LE(tall, 27);
    EXPECT_NEAR(static_cast<double>(tall) / small, 1.5, 0.2);
}

TEST_F(CustomLabelTest, OnlyTheGlyphsArePaintedWhereAligned) {
    const struct {
        int alignment, lineAlignment;
        int expectX, expectY;  // -1 near edge, 0 centre, 1 far edge
    } cases[] = {
        {StringAlignmentNear, StringAlignmentNear, -1, -1},
        {StringAlignmentCenter, StringAlignmentCenter, 0, 0},
        {StringAlignmentFar, StringAlignmentFar, 1, 1},
    };
    for (const auto& c : cases) {
        CCustomLabel label;
        label.resize(300, 80);
        label.SetFont("微软雅黑", 18, FontStyleBold, UnitPixel);
        label.SetTextColor(MakeOpaque(192, 192, 192));
        label.SetAlignment(c.alignment);
        label.SetLineAlignment(c.lineAlignment);
        label.SetText("更新完成");
        const QImage image = qvtest::Render(&label);
        const QRect glyphs = qvtest::OpaqueBox(image);
        ASSERT_FALSE(glyphs.isEmpty());
        EXPECT_LT(glyphs.width(), 120) << "nothing but the text is painted";
        const int slackX = 6, slackY = 8;
        // Each case measures the glyph box at the edge or centre it expects. For a 300×80 label
        // that is x = 0, 150 or 299 and y = 0, 40 or 79, within a few pixels.
        const int x = c.expectX < 0 ? glyphs.left() : c.expectX == 0 ? glyphs.center().x() : glyphs.right();
        const int y = c.expectY < 0 ? glyphs.top() : c.expectY == 0 ? glyphs.center().y() : glyphs.bottom();
        EXPECT_NEAR(x, c.expectX < 0 ? 0 : c.expectX == 0 ? 150 : 299, slackX) << c.alignment;
        EXPECT_NEAR(y, c.expectY < 0 ? 0 : c.expectY == 0 ? 40 : 79, slackY) << c.lineAlignment;
        // The centre of the glyphs must not be brighter than the 192 text colour, allowing for
        // rounding.
        const QRgb core = image.pixel(glyphs.center());
        EXPECT_LE(qRed(core), 192 + 1);
    }
}

TEST_F(CustomLabelTest, LongTextWrapsInsideTheControl) {
    CCustomLabel label;
    label.resize(120, 80);
    label.SetFontSize(18);
    label.SetText("无法完成游戏资源更新，请求失败!");
    const QRect glyphs = qvtest::OpaqueBox(qvtest::Render(&label));
    // The label is 120 pixels wide, so its last pixel column is 119.
    EXPECT_LE(glyphs.right(), 119);
    EXPECT_GT(glyphs.height(), 30) << "more than one line";
}

}  // namespace
