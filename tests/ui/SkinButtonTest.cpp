/*
 * Tests CSkinButton inside a 300x120 host widget, placed at (20, 30) with size 137x47 and given a
 * click handler that counts clicks. Mouse moves, presses and releases from QTest drive the
 * button's state, which the tests read as 1 for normal, 3 for hover and 2 for pressed. The click
 * counter shows whether a click fired. Rendering tests turn the button into pictures with the
 * qvtest helpers and check the stretched state picture, the caption's place, colour and scaled
 * font, and that nothing is drawn without a normal picture.
 */
#include "QVLauncher/ui/SkinButton.h"

#include <QTest>

#include "tests/ui/UiTestSupport.h"
#include "QVLauncher/ui/ResourceIds.h"

namespace {

class SkinButtonTest : public qvtest::UiTest {
protected:
    // The host owns the button through Qt's parent link, so resetting m_host also destroys the
    // button. The exposure wait makes later mouse events and renders act on a window that is
    // shown, and the ASSERT stops the test if the window is never exposed.
    void SetUp() override {
        UiTest::SetUp();
        m_host = std::make_unique<QWidget>();
        m_host->resize(300, 120);
        m_button = new CSkinButton(m_host.get());
        m_button->setGeometry(20, 30, 137, 47);
        m_button->SetClickHandler([this] { ++m_clicks; });
        m_host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_host.get()));
    }
    void TearDown() override {
        // Destroys the host and its button before the base TearDown checks that no dialog is left
        // open.
        m_host.reset();
        UiTest::TearDown();
    }

    std::unique_ptr<QWidget> m_host;
    CSkinButton* m_button = nullptr;
    int m_clicks = 0;
};

TEST_F(SkinButtonTest, StatesFollowTheMouse) {
    // (60, 20) is in button coordinates and lies inside the 137x47 area.
    const QPoint inside(60, 20);
    EXPECT_EQ(m_button->GetState(), 1);
    QTest::mouseMove(m_button, inside);
    EXPECT_EQ(m_button->GetState(), 3) << "hover on entry";
    QTest::mousePress(m_button, Qt::LeftButton, {}, inside);
    EXPECT_EQ(m_button->GetState(), 2);
    QTest::mouseRelease(m_button, Qt::LeftButton, {}, inside);
    EXPECT_EQ(m_button->GetState(), 1);
    EXPECT_EQ(m_clicks, 1);
    QTest::mouseMove(m_button, inside + QPoint(5, 0));
    EXPECT_EQ(m_button->GetState(), 3) << "hover again after the click";
    // (250, 100) on the host is outside the button, which spans x 20..156 and y 30..76. The leave
    // may arrive later through the event loop, so the test polls for up to 2000 ms.
    QTest::mouseMove(m_host.get(), QPoint(250, 100));
    EXPECT_TRUE(qvtest::WaitFor([&] { return m_button->GetState() == 1; }, 2000)) << "normal after leaving";
}

TEST_F(SkinButtonTest, PressInsideReleaseOutsideIsNoClick) {
    QTest::mouseMove(m_button, QPoint(10, 10));
    QTest::mousePress(m_button, Qt::LeftButton, {}, QPoint(10, 10));
    // (200, 90) is outside the 137x47 button, so a release there must not call the click handler.
    QTest::mouseMove(m_button, QPoint(200, 90));
    QTest::mouseRelease(m_button, Qt::LeftButton, {}, QPoint(200, 90));
    QTest::mouseMove(m_host.get(), QPoint(250, 100));
    EXPECT_TRUE(qvtest::WaitFor([&] { return m_button->GetState() == 1; }, 2000));
    EXPECT_EQ(m_clicks, 0);
}

TEST_F(SkinButtonTest, PictureByStateStretchedToTheControl) {
    m_button->LoadImages(kPictureFirstButton, kPictureFirstButtonActive);
    const QImage normal = qvtest::Render(m_button);
    m_button->SetState(3);
    const QImage active = qvtest::Render(m_button);
    std::unique_ptr<QImage> picture = LoadResourceImage(kPictureFirstButton);
    // The expected colour is the resource picture smoothly stretched to 137x47 and sampled at (68,
    // 30). A tolerance of 12 per channel allows for small differences between scaling filters.
    const QRgb expected = picture->scaled(137, 47, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixel(68, 30);
    const QRgb drawn = normal.pixel(68, 30);
    EXPECT_NEAR(qRed(drawn), qRed(expected), 12);
    EXPECT_NEAR(qGreen(drawn), qGreen(expected), 12);
    EXPECT_NEAR(qBlue(drawn), qBlue(expected), 12);
    // A difference of more than 8 in some channel shows that state 3 draws a different picture.
    EXPECT_FALSE(qvtest::DifferenceBox(normal, active, 8).isEmpty()) << "hover shows the active picture";
}

TEST_F(SkinButtonTest, CaptionlessButtonStillDrawsItsPicture) {
    m_button->LoadImages(kPictureSecondButton, kPictureSecondButtonActive);
    ASSERT_TRUE(m_button->GetText().empty());
    // Pixels with alpha above 200 must cover more than 120x30 of the 137x47 control, so the
    // picture is drawn even with an empty caption.
    const QRect drawn = qvtest::OpaqueBox(qvtest::Render(m_button), 200);
    EXPECT_GT(drawn.width(), 120);
    EXPECT_GT(drawn.height(), 30);
}

TEST_F(SkinButtonTest, WithoutNormalPictureNothingIsDrawn) {
    m_button->SetText("确定");
    // With a caption but no loaded pictures, every rendered pixel keeps alpha 0.
    EXPECT_TRUE(qvtest::OpaqueBox(qvtest::Render(m_button)).isEmpty());
}

TEST_F(SkinButtonTest, CaptionIsCentredInItsColourAndScaledFont) {
    m_button->LoadImages(kPictureSecondButton, kPictureSecondButtonActive);
    const QImage plain = qvtest::Render(m_button);
    m_button->SetText("确定");
    m_button->SetFontSize(18);
    m_button->SetTextColor(MakeOpaque(255, 0, 0));
    const QImage captioned = qvtest::Render(m_button);
    // Only the caption differs between the two renders, so the difference box bounds the glyphs.
    // Its centre must lie within 2 and 3 pixels of (68, 23).
    const QRect text = qvtest::DifferenceBox(plain, captioned);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_NEAR(text.center().x(), 137 / 2, 2);
    EXPECT_NEAR(text.center().y(), 47 / 2, 3);
    int red = 0;
    for (int y = text.top(); y <= text.bottom(); ++y)
        for (int x = text.left(); x <= text.right(); ++x)
            if (qRed(captioned.pixel(x, y)) > 200 && qGreen(captioned.pixel(x, y)) < 90) ++red;
    EXPECT_GT(red, 20) << "the glyphs are in the caption colour";
    SetUiScaleForTests(1.5f);
    // The pixel size follows the UI scale, for example 18 × 1.5 = 27.
    EXPECT_EQ(m_button->GetDrawFont().pixelSize(), 27);
}

}  // namespace
