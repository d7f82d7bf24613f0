/*
 * Tests the skinned message box that ShowSkinMessageBox opens as a host frame (CSkinDialog)
 * holding an inner box (CSkinMessageBox). The call blocks in a modal loop until the box ends. Each
 * test therefore first schedules its checks with qvtest::WhenReady, and that action runs inside
 * the loop. It reads the newest host and box, checks their size, layout, captions, skins and text,
 * then ends the box by clicking a button or closing a window. After the call returns, the test
 * compares the answer it gave.
 */
#include "QVLauncher/ui/SkinMessageBox.h"

#include <QTest>

#include "QVLauncher/ui/DialogHelper.h"
#include "QVLauncher/ui/SkinDialog.h"
#include "tests/ui/UiTestSupport.h"
#include "QVLauncher/ui/ResourceIds.h"

namespace {

using SkinMessageBoxTest = qvtest::UiTest;

// Opens the box with no parent and no centring rectangle. The captions default to empty and the
// button skins are not swapped.
int Ask(const std::string& text, unsigned type, const std::string& button1 = "", const std::string& button2 = "",
        bool swap = false) {
    return ShowSkinMessageBox(nullptr, text, type, nullptr, button1, button2, swap);
}

TEST_F(SkinMessageBoxTest, OneButtonModeCentresOkInTheFrame) {
    // This must be scheduled before Ask, because Ask only returns once the scheduled action has
    // ended the box.
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        CSkinDialog* host = qvtest::NewestHost();
        CSkinMessageBox* box = qvtest::NewestBox();
        // The box is centred in the frame. The widths give 384 − 344 = 40 = 2 × 20, and the
        // heights give 198 − 162 = 36 = 2 × 18.
        EXPECT_EQ(host->size(), QSize(384, 198));
        EXPECT_EQ(box->size(), QSize(344, 162));
        EXPECT_EQ(box->GetWindowOrigin() - host->GetWindowOrigin(), QPoint(20, 18));
        EXPECT_TRUE(box->FirstButton().isVisible());
        EXPECT_FALSE(box->SecondButton().isVisible());
        EXPECT_EQ(box->FirstButton().GetText(), "确定");
        // The single button is centred: (344 − 137) / 2 = 103.5, which is truncated to 103.
        EXPECT_EQ(box->FirstButton().geometry(), QRect(103, 91, 137, 47));
        EXPECT_EQ(*box->FirstButton().GetImageNormal(), *LoadResourceImage(kPictureFirstButton)) << "highlighted skin";
        EXPECT_EQ(box->TextLabel().GetText(), "Launcher更新完成,准备重启Launcher!");
        EXPECT_EQ(box->TextLabel().GetDrawFont().pixelSize(), 18);
        EXPECT_TRUE(box->TextLabel().GetDrawFont().bold());
        EXPECT_EQ(box->TextLabel().GetTextColor(), MakeOpaque(192, 192, 192));
        const QImage shot = qvtest::RenderTogether({host, box});
        // A non-empty return means the PNG was written.
        EXPECT_FALSE(qvtest::SaveArtifact(shot, "message-box-ok.png").empty());
        QTest::mouseClick(&box->FirstButton(), Qt::LeftButton);
    });
    EXPECT_EQ(Ask("Launcher更新完成,准备重启Launcher!", 0), IDOK);
    // ExitCount counts process ends routed through the fixture's counting environment; none may
    // happen.
    EXPECT_EQ(qvtest::ExitCount(), 0) << "the box's windows do not end the process";
}

TEST_F(SkinMessageBoxTest, EveryOneButtonModeHidesTheSecondButton) {
    // The values 0, 0x10 to 0x40 and 0x4000 give one button. The values 1, 2 and 4 give two, and
    // so does 0x11, so setting 1 alongside 0x10 still means two buttons.
    for (unsigned type : {0x0u, 0x10u, 0x20u, 0x30u, 0x40u, 0x4000u}) EXPECT_TRUE(CSkinMessageBox::IsOneButtonType(type));
    for (unsigned type : {0x1u, 0x4u, 0x2u, 0x11u}) EXPECT_FALSE(CSkinMessageBox::IsOneButtonType(type));
}

TEST_F(SkinMessageBoxTest, TwoButtonsWithSwappedSkinsAnswerOneAndSeven) {
    // The same box is shown twice: the first pass clicks the first button, the second pass clicks
    // the second.
    for (bool first : {true, false}) {
        qvtest::WhenReady(qvtest::BoxShown, [&] {
            CSkinMessageBox* box = qvtest::NewestBox();
            EXPECT_EQ(box->FirstButton().GetText(), "退出");
            EXPECT_EQ(box->SecondButton().GetText(), "取消");
            EXPECT_TRUE(box->SecondButton().isVisible());
            EXPECT_EQ(box->FirstButton().geometry(), QRect(12, 91, 137, 47));
            EXPECT_EQ(box->SecondButton().geometry(), QRect(172, 91, 137, 47));
            // With swapping on, the first button carries the second button's pictures and the
            // second button carries the first's.
            EXPECT_EQ(*box->FirstButton().GetImageNormal(), *LoadResourceImage(kPictureSecondButton));
            EXPECT_EQ(*box->FirstButton().GetImageActive(), *LoadResourceImage(kPictureSecondButtonActive));
            EXPECT_EQ(*box->SecondButton().GetImageNormal(), *LoadResourceImage(kPictureFirstButton));
            EXPECT_EQ(*box->SecondButton().GetImageActive(), *LoadResourceImage(kPictureFirstButtonActive));
            if (first) qvtest::SaveArtifact(qvtest::RenderTogether({qvtest::NewestHost(), box}), "message-box-quit.png");
            QTest::mouseClick(first ? &box->FirstButton() : &box->SecondButton(), Qt::LeftButton);
        });
        // For type 4, the first button answers IDOK and the second answers IDNO.
        EXPECT_EQ(Ask("说什么好呢……还是再等等吧！", 4, "退出", "取消", true), first ? IDOK : IDNO);
    }
}

TEST_F(SkinMessageBoxTest, EmptyCaptionsReadOkAndCancel) {
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        CSkinMessageBox* box = qvtest::NewestBox();
        EXPECT_EQ(box->FirstButton().GetText(), "确定");
        EXPECT_EQ(box->SecondButton().GetText(), "取消");
        EXPECT_EQ(*box->FirstButton().GetImageNormal(), *LoadResourceImage(kPictureFirstButton));
        QTest::mouseClick(&box->SecondButton(), Qt::LeftButton);
    });
    // With empty captions the buttons fall back to their default captions. The second button
    // answers IDNO.
    EXPECT_EQ(Ask("D:\\磁盘空间不足", 1), IDNO);
}

TEST_F(SkinMessageBoxTest, ClosingTheBoxAnswersCancel) {
    // Closing either the inner box or its host frame makes the call return IDCANCEL.
    for (bool inner : {true, false}) {
        qvtest::WhenReady(qvtest::BoxShown, [&] {
            if (inner)
                qvtest::NewestBox()->close();
            else
                qvtest::NewestHost()->close();
        });
        EXPECT_EQ(Ask("x", 1), IDCANCEL);
    }
}

TEST_F(SkinMessageBoxTest, EnterAndEscapeLeaveTheBoxOpen) {
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        CSkinMessageBox* box = qvtest::NewestBox();
        // Each key goes to the box, its first button and the host. None of them ends the box, so
        // BoxShown still holds afterwards.
        for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(box, key);
            QTest::keyClick(&box->FirstButton(), key);
            QTest::keyClick(qvtest::NewestHost(), key);
        }
        EXPECT_TRUE(qvtest::BoxShown());
        QTest::mouseClick(&box->SecondButton(), Qt::LeftButton);
    });
    EXPECT_EQ(Ask("x", 1), IDNO);
}

TEST_F(SkinMessageBoxTest, ABoxOverAnotherHidesItUntilItEnds) {
    // Set from inside the outer action, which opens a second box over the first and waits there in
    // a nested modal loop.
    int innerAnswer = 0;
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        CSkinDialog* outerHost = qvtest::NewestHost();
        CSkinMessageBox* outerBox = qvtest::NewestBox();
        // The inner action waits until two dialogs are open and the newest is shown. It then finds
        // the older host and box hidden and clicks the newest box's first button.
        qvtest::WhenReady([&] { return g_openSkinDialogs.size() == 2 && qvtest::BoxShown(); },
                          [&, outerHost, outerBox] {
                              EXPECT_FALSE(outerHost->isVisible());
                              EXPECT_FALSE(outerBox->isVisible());
                              QTest::mouseClick(&qvtest::NewestBox()->FirstButton(), Qt::LeftButton);
                          });
        innerAnswer = outerHost->ShowMessageBox(nullptr, "删除本地缓存资源后重试", 1, "确定", "退出", false);
        // Once the inner box ends, only the outer dialog stays registered. It must be visible and
        // enabled again before the test clicks it.
        EXPECT_EQ(g_openSkinDialogs.size(), 1u);
        EXPECT_TRUE(outerHost->isVisible()) << "the older box comes back";
        EXPECT_TRUE(outerBox->isVisible());
        EXPECT_TRUE(outerHost->isEnabled());
        EXPECT_TRUE(outerBox->isEnabled());
        QTest::mouseClick(&outerBox->SecondButton(), Qt::LeftButton);
    });
    // The outer box ends through its second button, which answers IDNO. The inner box ended
    // through its first button, which answers IDOK.
    EXPECT_EQ(Ask("加载服务器资源失败_Code:999999", 1, "重试", "退出"), IDNO);
    EXPECT_EQ(innerAnswer, IDOK);
}

TEST_F(SkinMessageBoxTest, DraggingTheBoxMovesHostAndBox) {
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        CSkinDialog* host = qvtest::NewestHost();
        CSkinMessageBox* box = qvtest::NewestBox();
        const QPoint hostAt = host->GetWindowOrigin(), boxAt = box->GetWindowOrigin();
        // The press at (170, 20) and release at (150, 45) drag by (−20, +25), and host and box
        // must both move by that amount.
        QTest::mousePress(box, Qt::LeftButton, {}, QPoint(170, 20));
        QTest::mouseMove(box, QPoint(150, 45));
        QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(150, 45));
        EXPECT_EQ(host->GetWindowOrigin(), hostAt + QPoint(-20, 25));
        EXPECT_EQ(box->GetWindowOrigin(), boxAt + QPoint(-20, 25));
        QTest::mouseClick(&box->FirstButton(), Qt::LeftButton);
    });
    EXPECT_EQ(Ask("x", 0), IDOK);
}

TEST_F(SkinMessageBoxTest, CentredInTheGivenRectangle) {
    const QRect centre(100, 50, 780, 340);
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        // The rectangle's centre is (100 + 390, 50 + 170) = (490, 220). Subtracting half the
        // 384x198 host gives the origin (298, 121).
        EXPECT_EQ(qvtest::NewestHost()->GetWindowOrigin(), QPoint(100 + 390 - 192, 50 + 170 - 99));
        QTest::mouseClick(&qvtest::NewestBox()->FirstButton(), Qt::LeftButton);
    });
    EXPECT_EQ(ShowSkinMessageBox(nullptr, "x", 0, &centre, "", "", false), IDOK);
}

TEST_F(SkinMessageBoxTest, ScaledBox) {
    SetUiScaleForTests(1.5f);
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        CSkinDialog* host = qvtest::NewestHost();
        CSkinMessageBox* box = qvtest::NewestBox();
        // Every size scales by 1.5: 384x198 becomes 576x297, the offset (20, 18) becomes (30, 27),
        // and 344x162 becomes 516x243.
        EXPECT_EQ(host->size(), QSize(576, 297));
        EXPECT_EQ(box->GetWindowOrigin() - host->GetWindowOrigin(), QPoint(30, 27));
        EXPECT_EQ(box->size(), QSize(516, 243));
        EXPECT_EQ(box->FirstButton().width(), 223 - 18);
        // The button is centred in the scaled box: (516 − 205) / 2 = 155.
        EXPECT_EQ(box->FirstButton().x(), (516 - 205) / 2);
        QTest::mouseClick(&box->FirstButton(), Qt::LeftButton);
    });
    EXPECT_EQ(Ask("x", 0x30), IDOK);
}

TEST_F(SkinMessageBoxTest, HookAnswersWithoutShowingAnything) {
    std::vector<SkinMessageBoxRequest> seen;
    // When a hook is set, it receives the request instead of a window being shown. No skin dialog
    // is open while it runs, and its return value becomes the answer.
    SetSkinMessageBoxHook([&](const SkinMessageBoxRequest& request) {
        seen.push_back(request);
        EXPECT_TRUE(g_openSkinDialogs.empty());
        return IDNO;
    });
    EXPECT_EQ(Ask("无法完成游戏资源更新，请求失败!", 1, "重试", "退出", true), IDNO);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "无法完成游戏资源更新，请求失败!");
    EXPECT_EQ(seen[0].type, 1u);
    EXPECT_EQ(seen[0].button1, "重试");
    EXPECT_EQ(seen[0].button2, "退出");
    EXPECT_TRUE(seen[0].swapButtonSkins);
}

TEST_F(SkinMessageBoxTest, BoxWithoutDataKeepsItsTemplateControls) {
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        CSkinMessageBox* box = qvtest::NewestBox();
        EXPECT_EQ(box->FirstButton().GetText(), "确定");
        EXPECT_EQ(box->SecondButton().GetText(), "取消");
        EXPECT_TRUE(box->TextLabel().GetText().empty());
        box->EndDialogNo();
    });
    // With no data, the box keeps the captions and the empty text of its template. EndDialogNo
    // answers IDNO.
    EXPECT_EQ(RunSkinMessageBox(kTemplateBackground, kTemplateMessageBox, kPictureMessageBoxBackground, nullptr, nullptr, true, nullptr), IDNO);
}

}  // namespace
