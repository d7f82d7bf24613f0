/*
 * Tests the main background dialog and the group it forms with the main window that its factory
 * makes. The group is laid out inside the frame picture, scaled with the UI scale, and drawn from
 * the 2x picture on doubled screens. Dragging or moving the background moves the main window along
 * with it. A message box disables both members while open and is centred on the background. The
 * close question either keeps the group or stops resources through a static handler before the
 * process ends. ShowGroup acts on every member.
 */
#include "QVLauncher/ui/MainBackgroundDialog.h"

#include <QTest>

#include "QVLauncher/ui/DialogHelper.h"
#include "QVLauncher/ui/SkinDialog.h"
#include "QVLauncher/ui/SkinMessageBox.h"
#include "tests/ui/UiTestSupport.h"
#include "QVLauncher/ui/ResourceIds.h"

namespace {

class MainBackgroundDialogTest : public qvtest::UiTest {
protected:
    // The background with a main window from the factory, created and shown.
    void MakeGroup() {
        m_background = std::make_unique<CMainBackgroundDialog>();
        m_background->SetMainWindowFactory([this] {
            ++m_created;
            m_main = new qvtest::FakeMainWindow();
            return m_main;
        });
        m_background->CreateAndShow(kTemplateBackground, nullptr);
        ASSERT_NE(m_main, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main));
    }
    void TearDown() override {
        m_background.reset();
        UiTest::TearDown();
    }
    bool GroupEnabled() const { return m_background->isEnabled() && m_main->isEnabled(); }

    std::unique_ptr<CMainBackgroundDialog> m_background;
    qvtest::FakeMainWindow* m_main = nullptr;
    int m_created = 0;
    int m_stops = 0;
};

TEST_F(MainBackgroundDialogTest, GroupIsLaidOutInsideTheFrame) {
    MakeGroup();
    // The background takes the 780 by 340 size of its picture. The main window sits at (88, 50),
    // and its 670 by 255 piece is cut at that same offset, so piece pixel (10, 10) is background
    // pixel (98, 60).
    EXPECT_EQ(m_background->size(), QSize(780, 340));
    EXPECT_EQ(m_main->GetWindowOrigin(), m_background->GetWindowOrigin() + QPoint(88, 50));
    EXPECT_EQ(m_main->size(), QSize(670, 255));
    ASSERT_NE(m_main->piece, nullptr);
    EXPECT_EQ(m_main->piece->size(), QSize(670, 255));
    EXPECT_EQ(m_main->piece->pixel(10, 10), m_background->GetImage()->pixel(98, 60));
    EXPECT_EQ(m_created, 1);

    const QImage group = qvtest::RenderTogether({m_background.get(), m_main});
    EXPECT_FALSE(qvtest::SaveArtifact(group, "main-group.png").empty());
}

TEST_F(MainBackgroundDialogTest, EverythingScalesWithTheUi) {
    // At 1.5 the sizes become 780 to 1170, 340 to 510, 88 to 132, 50 to 75 and 670 to 1005. 255
    // becomes 382 from 382.5.
    SetUiScaleForTests(1.5f);
    MakeGroup();
    EXPECT_EQ(m_background->size(), QSize(1170, 510));
    EXPECT_EQ(m_main->GetWindowOrigin(), m_background->GetWindowOrigin() + QPoint(132, 75));
    EXPECT_EQ(m_main->size(), QSize(1005, 382));
    ASSERT_NE(m_main->piece, nullptr);
    EXPECT_EQ(m_main->piece->size(), QSize(670, 254)) << "cut from the unscaled picture";
}

// On a screen that scales by 2 the window keeps its size and draws the 2x
// picture onto the screen's pixels one to one; the 1x picture would be
// enlarged there.
TEST_F(MainBackgroundDialogTest, AtScaleTwoTheWindowDrawsTheTwiceAsLargePicture) {
    // The window is rendered onto a 1560 by 680 image with device pixel ratio 2, which stands for
    // a screen scaling by 2.
    auto drawnAtScaleTwo = [](int pictureScale) {
        SetPictureScaleForTests(pictureScale);
        CMainBackgroundDialog background;
        background.Create(kTemplateBackground, nullptr);
        EXPECT_EQ(background.size(), QSize(780, 340));
        QImage screen(QSize(1560, 680), QImage::Format_ARGB32_Premultiplied);
        screen.setDevicePixelRatio(2);
        screen.fill(Qt::transparent);
        background.render(&screen);
        background.DestroyWindow();
        return screen;
    };
    SetPictureScaleForTests(2);
    const std::unique_ptr<QImage> sharp = LoadResourceImage(kPictureMainBackground);
    ASSERT_EQ(sharp->size(), QSize(1560, 680));
    const QImage drawn = drawnAtScaleTwo(2);
    // The 2x picture must match the sharp picture within tolerance 2. The 1x picture, enlarged,
    // must differ somewhere by more than 24, which proves the check can see enlarging.
    EXPECT_TRUE(qvtest::DifferenceBox(drawn, *sharp, 2).isEmpty());
    qvtest::SaveArtifact(drawn, "main-background-at-scale-2.png");
    EXPECT_FALSE(qvtest::DifferenceBox(drawnAtScaleTwo(1), *sharp, 24).isEmpty()) << "the check sees enlarging";
}

TEST_F(MainBackgroundDialogTest, InvisibleUntilTheMainWindowExistsWhichIsMadeOnce) {
    // Alpha is 0 before Create and 255 after it, with no factory. Repeated hook calls must not
    // build a second main window.
    CMainBackgroundDialog background;
    EXPECT_EQ(background.GetAlpha(), 0);
    background.Create(kTemplateBackground, nullptr);
    EXPECT_EQ(background.GetAlpha(), 255) << "the hook makes it opaque even without a main window";
    EXPECT_EQ(background.GetMainWindow(), nullptr);

    MakeGroup();
    m_background->CreateMainWindowHook();
    m_background->CreateMainWindowHook();
    EXPECT_EQ(m_created, 1);
    EXPECT_EQ(m_background->GetMainWindow(), m_main);
}

TEST_F(MainBackgroundDialogTest, DraggingTheBackgroundMovesTheWholeGroup) {
    MakeGroup();
    const QPoint background = m_background->GetWindowOrigin(), main = m_main->GetWindowOrigin();
    // Dragging from (40, 20) to (70, 45) moves both windows by (30, 25). After SetMovable(false),
    // the same kind of drag changes nothing.
    QTest::mousePress(m_background.get(), Qt::LeftButton, {}, QPoint(40, 20));
    QTest::mouseMove(m_background.get(), QPoint(70, 45));
    QTest::mouseRelease(m_background.get(), Qt::LeftButton, {}, QPoint(70, 45));
    EXPECT_EQ(m_background->GetWindowOrigin(), background + QPoint(30, 25));
    EXPECT_EQ(m_main->GetWindowOrigin(), main + QPoint(30, 25));
    EXPECT_FALSE(m_background->IsDragging());

    m_background->SetMovable(false);
    QTest::mousePress(m_background.get(), Qt::LeftButton, {}, QPoint(40, 20));
    QTest::mouseMove(m_background.get(), QPoint(90, 60));
    QTest::mouseRelease(m_background.get(), Qt::LeftButton, {}, QPoint(90, 60));
    EXPECT_EQ(m_background->GetWindowOrigin(), background + QPoint(30, 25));
    EXPECT_EQ(m_main->GetWindowOrigin(), main + QPoint(30, 25));
}

TEST_F(MainBackgroundDialogTest, MovingTheBackgroundRealignsTheMainWindow) {
    MakeGroup();
    // MoveGroupBy(0, 0) realigns the main window at once. A plain move of the background realigns
    // it too, but only later, so the check waits.
    m_main->move(0, 0);
    m_background->MoveGroupBy(0, 0);
    EXPECT_EQ(m_main->GetWindowOrigin(), m_background->GetWindowOrigin() + QPoint(88, 50));
    m_background->move(m_background->GetWindowOrigin() + QPoint(-7, 9));
    EXPECT_TRUE(qvtest::WaitFor([&] { return m_main->GetWindowOrigin() == m_background->GetWindowOrigin() + QPoint(88, 50); }));
}

TEST_F(MainBackgroundDialogTest, MessageBoxDisablesTheGroupAndIsCentredOnIt) {
    MakeGroup();
    QRect host;
    // While the box is open both members are disabled. Clicking the second button answers IDNO.
    // The box host takes the 384 by 198 size of the box picture and is centred on the background
    // within 2 pixels, measured as Manhattan length.
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        EXPECT_FALSE(m_background->isEnabled());
        EXPECT_FALSE(m_main->isEnabled());
        host = qvtest::NewestHost()->GetWindowRect();
        QTest::mouseClick(&qvtest::NewestBox()->SecondButton(), Qt::LeftButton);
    });
    EXPECT_EQ(m_main->ShowMessageBox(nullptr, "比对服务器资源失败!", 1, "重试", "退出", false), IDNO);
    EXPECT_TRUE(GroupEnabled());
    EXPECT_EQ(host.size(), QSize(384, 198));
    EXPECT_LE((host.center() - m_background->GetWindowRect().center()).manhattanLength(), 2);

    // The answer of a hook does not change the enabling either.
    SetSkinMessageBoxHook([this](const SkinMessageBoxRequest& request) {
        EXPECT_FALSE(GroupEnabled());
        EXPECT_EQ(request.text, "t");
        return IDOK;
    });
    EXPECT_EQ(m_main->ShowMessageBox(nullptr, "t", 0, "", "", false), IDOK);
    EXPECT_TRUE(GroupEnabled());
}

TEST_F(MainBackgroundDialogTest, CloseAsksAndCancelKeepsTheGroup) {
    MakeGroup();
    CMainBackgroundDialog::SetResourceStopHandler([this] { ++m_stops; });
    // The first button wears the second-button picture and the second wears the first, which is
    // the swapped skin of the close question.
    std::unique_ptr<QImage> grey = LoadResourceImage(kPictureSecondButton), orange = LoadResourceImage(kPictureFirstButton);
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        CSkinMessageBox* box = qvtest::NewestBox();
        EXPECT_EQ(box->FirstButton().GetText(), "退出");
        EXPECT_EQ(box->SecondButton().GetText(), "取消");
        EXPECT_EQ(*box->FirstButton().GetImageNormal(), *grey) << "退出 wears the plain skin";
        EXPECT_EQ(*box->SecondButton().GetImageNormal(), *orange);
        const QImage shot = qvtest::RenderTogether({m_background.get(), m_main, qvtest::NewestHost(), box});
        qvtest::SaveArtifact(shot, "close-question.png");
        QTest::mouseClick(&box->SecondButton(), Qt::LeftButton);
    });
    // Cancel refuses the close: the stop handler is not called, no process end is requested, and
    // both members stay shown and enabled.
    EXPECT_FALSE(m_main->close());
    EXPECT_EQ(m_stops, 0);
    EXPECT_EQ(qvtest::ExitCount(), 0);
    EXPECT_TRUE(m_background->isVisible());
    EXPECT_TRUE(m_main->isVisible());
    EXPECT_TRUE(GroupEnabled());

    // Closing the question itself refuses as well.
    qvtest::WhenReady(qvtest::BoxShown, [&] { qvtest::NewestBox()->close(); });
    m_main->close();
    EXPECT_EQ(qvtest::ExitCount(), 0);
    EXPECT_TRUE(m_main->isVisible());
}

TEST_F(MainBackgroundDialogTest, QuitStopsTheResourcesAndEndsTheProcess) {
    MakeGroup();
    // The first button quits. The stop handler must run once, before any request to end the
    // process.
    CMainBackgroundDialog::SetResourceStopHandler([this] {
        ++m_stops;
        EXPECT_EQ(qvtest::ExitCount(), 0) << "stopped before the end";
    });
    qvtest::WhenReady(qvtest::BoxShown,
                      [&] { QTest::mouseClick(&qvtest::NewestBox()->FirstButton(), Qt::LeftButton); });
    m_main->close();
    EXPECT_EQ(m_stops, 1);
    EXPECT_GE(qvtest::ExitCount(), 1);
}

TEST_F(MainBackgroundDialogTest, NoQuestionAfterConfirmationIsSwitchedOff) {
    MakeGroup();
    CMainBackgroundDialog::SetResourceStopHandler([this] { ++m_stops; });
    // With confirmation off on the main window, the background reads false too. The hook must
    // never be asked, and quitting proceeds at once.
    SetSkinMessageBoxHook([](const SkinMessageBoxRequest&) {
        ADD_FAILURE() << "no question expected";
        return IDNO;
    });
    m_main->SetConfirmClose(false);
    EXPECT_FALSE(m_background->GetConfirmClose());
    m_main->close();
    EXPECT_EQ(m_stops, 1);
    EXPECT_GE(qvtest::ExitCount(), 1);
}

TEST_F(MainBackgroundDialogTest, ShowGroupShowsAndHidesEveryMember) {
    MakeGroup();
    // ShowGroup called on either member shows or hides both.
    m_background->ShowGroup(SW_HIDE);
    EXPECT_FALSE(m_background->isVisible());
    EXPECT_FALSE(m_main->isVisible());
    m_main->ShowGroup(SW_SHOW);
    EXPECT_TRUE(m_background->isVisible());
    EXPECT_TRUE(m_main->isVisible());
}

TEST_F(MainBackgroundDialogTest, MissingPictureGivesAnEmptyWindow) {
    // Picture id 999 does not exist, so there is no image, the layered width is 0 and pieces are
    // null.
    CMainBackgroundDialog background(kTemplateBackground, 999, nullptr);
    background.Create(kTemplateBackground, nullptr);
    EXPECT_EQ(background.GetImage(), nullptr);
    EXPECT_EQ(background.GetLayeredWidth(), 0);
    EXPECT_EQ(background.LoadBackgroundPiece(0, 0, 10, 10), nullptr);
}

}  // namespace
