/*
 * Checks through rendering that the progress control clamps its value to the range 0 to 1 and
 * draws only the leading fraction of its bar picture. The drawn part is cut at the progress point
 * and then stretched to the control's width, not squeezed whole into it. Each test sizes a
 * control, sets its pictures and a value, renders it with the shared UI helpers and then compares
 * single pixels or the box of opaque pixels.
 */
#include "QVLauncher/ui/CustomProgress.h"

#include <cmath>
#include <limits>

#include "tests/ui/UiTestSupport.h"
#include "QVLauncher/ui/ResourceIds.h"

namespace {

class CustomProgressTest : public qvtest::UiTest {
protected:
    // Whether the colour of `a` is within `tolerance` of `b` in every channel.
    static bool Near(QRgb a, QRgb b, int tolerance = 20) {
        // Alpha is compared as well, so a transparent rendered pixel never passes as a match for
        // an opaque bar pixel.
        return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
               std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
    }
};

TEST_F(CustomProgressTest, ValueIsClamped) {
    // Values below 0 read back as 0 and values above 1 read back as 1. NaN is expected to read
    // back as 0, the same as no progress.
    const struct {
        float in, out;
    } cases[] = {{-0.5f, 0.0f}, {0.0f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {1.5f, 1.0f},
                 {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    CCustomProgress progress;
    for (const auto& c : cases) {
        progress.SetProgress(c.in);
        EXPECT_FLOAT_EQ(progress.GetProgress(), c.out) << c.in;
    }
}

TEST_F(CustomProgressTest, HalfDrawsTheLeftHalfOfTheBarOverHalfTheControl) {
    CCustomProgress progress;
    progress.resize(520, 14);
    progress.SetBarImage(kPictureProgressBar);
    ASSERT_EQ(progress.GetBarWidth(), 520);
    // The bar is expected to span the control's full 520 pixels at 6 pixels high. At 0.5 the drawn
    // part is therefore columns 0 to 259.
    ASSERT_EQ(progress.GetBarHeight(), 6);
    progress.SetProgress(0.5f);
    const QImage image = qvtest::Render(&progress);
    qvtest::SaveArtifact(image, "progress-half.png");
    const QImage* bar = progress.GetBarImage();
    for (int x = 4; x < 256; x += 7) EXPECT_TRUE(Near(image.pixel(x, 3), bar->pixel(x, 3))) << "column " << x;
    // 0.5 of 520 is 260 columns, so the opaque box, taken at threshold 8, ends at column 259 and
    // the 6-row bar ends at row 5.
    EXPECT_EQ(qvtest::OpaqueBox(image, 8).right(), 259);
    EXPECT_EQ(qvtest::OpaqueBox(image, 8).bottom(), 5);
}

TEST_F(CustomProgressTest, TheBarIsCutNotSqueezed) {
    CCustomProgress progress;
    progress.resize(1040, 14);
    progress.SetBarImage(kPictureProgressBar);
    progress.SetProgress(0.5f);
    const QImage image = qvtest::Render(&progress);
    const QImage* bar = progress.GetBarImage();
    // 260 bar pixels stretched over 520: pixel 2k shows bar pixel k.
    for (int k = 4; k < 256; k += 9) EXPECT_TRUE(Near(image.pixel(2 * k, 3), bar->pixel(k, 3))) << "bar pixel " << k;
    // Half of 1040 is 520 drawn columns, so the right edge is column 519.
    EXPECT_EQ(qvtest::OpaqueBox(image, 8).right(), 519);
}

TEST_F(CustomProgressTest, BeyondOneShowsTheFullBar) {
    CCustomProgress progress;
    progress.resize(520, 14);
    progress.SetBarImage(kPictureProgressBar);
    progress.SetProgress(1.5f);
    EXPECT_FLOAT_EQ(progress.GetProgress(), 1.0f);
    const QImage image = qvtest::Render(&progress);
    // 1.5 is clamped to 1, so the whole 520 by 6 bar is opaque.
    EXPECT_EQ(qvtest::OpaqueBox(image, 8), QRect(0, 0, 520, 6));
    EXPECT_TRUE(Near(image.pixel(515, 3), progress.GetBarImage()->pixel(515, 3)));
}

TEST_F(CustomProgressTest, NothingIsDrawnWithoutBarOrProgress) {
    CCustomProgress progress;
    progress.resize(520, 14);
    progress.SetProgress(0.8f);
    // Each of the three cases must leave the control fully transparent: no bar picture set, zero
    // progress, and picture id 999, which has no picture.
    EXPECT_TRUE(qvtest::OpaqueBox(qvtest::Render(&progress)).isEmpty()) << "no bar picture";
    progress.SetBarImage(kPictureProgressBar);
    progress.SetProgress(0.0f);
    EXPECT_TRUE(qvtest::OpaqueBox(qvtest::Render(&progress)).isEmpty()) << "nothing done yet";
    progress.SetBarImage(999);
    progress.SetProgress(1.0f);
    EXPECT_TRUE(qvtest::OpaqueBox(qvtest::Render(&progress)).isEmpty()) << "missing picture";
}

TEST_F(CustomProgressTest, TrackIsDrawnUnderTheBar) {
    CCustomProgress progress;
    progress.resize(520, 14);
    progress.SetTrackImage(kPictureLightStreak);
    progress.SetBarImage(kPictureProgressBar);
    progress.SetProgress(0.0f);
    // The track picture is drawn even at zero progress, so the opaque box is not empty.
    EXPECT_FALSE(qvtest::OpaqueBox(qvtest::Render(&progress), 8).isEmpty()) << "the track alone";
}

}  // namespace
