/*
 * Exercises the dialog base class through a probe subclass that records timer ticks, commands,
 * posted user messages, close requests and message-box questions instead of acting on them. The
 * tests cover modal loops and their return codes, key handling, posting messages from another
 * thread, timers keyed by id, and the close question that passes down a chain of background
 * dialogs. They also cover ending the process when a window is destroyed, and showing or
 * minimizing a group. Modal tests hand an action to qvtest::WhenReady before calling DoModal. That
 * action runs once its condition holds, while the loop is running.
 */
#include "QVLauncher/ui/DialogBase.h"

#include <QTest>
#include <QThread>

#include <thread>
#include <vector>

#include "QVLauncher/ui/DialogHelper.h"
#include "QVLauncher/ui/SkinButton.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// A dialog that records what reaches its virtual operations.
class ProbeDialog : public CDialogBase {
public:
    explicit ProbeDialog(unsigned templateId = 0) : CDialogBase(templateId) {}

    // Messages at WM_USER and above stop here: each wParam is recorded, and the call checks that
    // it runs on the dialog's own thread. Every other message goes to the base, with WM_CLOSE
    // counted first.
    LRESULT WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam) override {
        if (msg >= WM_USER) {
            posted.push_back(static_cast<int>(wParam));
            onUiThread = onUiThread && QThread::currentThread() == thread();
            return 0;
        }
        if (msg == WM_CLOSE) ++closeRequests;
        return CDialogBase::WindowProc(msg, wParam, lParam);
    }
    void OnTimer(unsigned id) override { ++ticks[id]; }
    void OnCommand(int id) override { commands.push_back(id); }
    void OnCloseAccepted() override { ++closeAccepted; }
    int ShowMessageBox(QWidget* owner, const std::string& text, unsigned type, const std::string& button1,
                       const std::string& button2, bool swap) override {
        // A dialog that has a background defers to the base. The recorded question therefore lands
        // on the bottom of the chain, and only a dialog without a background returns the canned
        // answer.
        if (m_pBackgroundDialog != nullptr)
            return CDialogBase::ShowMessageBox(owner, text, type, button1, button2, swap);
        asked.push_back({text, type, button1, button2, swap});
        return answer;
    }

    std::vector<int> posted;
    bool onUiThread = true;
    std::map<unsigned, int> ticks;
    std::vector<int> commands;
    int closeRequests = 0;
    int closeAccepted = 0;
    std::vector<SkinMessageBoxRequest> asked;
    // IDOK accepts a close and IDNO refuses it.
    int answer = IDOK;
};

using DialogBaseTest = qvtest::UiTest;

// Escape, Return and Enter, sent to both the dialog and its child button, must neither close the
// dialog nor produce a command. The loop is then ended with 42, which DoModal must return.
TEST_F(DialogBaseTest, EnterAndEscapeDoNothing) {
    ProbeDialog dialog;
    CSkinButton button;
    button.SetText("确定");
    dialog.AddControl(button, 1008);
    button.setGeometry(10, 10, 100, 40);
    int answer = 0;
    qvtest::WhenReady([&] { return dialog.isVisible(); },
                      [&] {
                          for (QWidget* target : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(&button)})
                              for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
                                  QTest::keyClick(target, key);
                          EXPECT_TRUE(dialog.isVisible());
                          EXPECT_TRUE(dialog.IsInModalLoop());
                          dialog.EndDialog(42);
                      });
    answer = dialog.DoModal();
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(dialog.closeRequests, 0);
    EXPECT_TRUE(dialog.commands.empty());
    // Ending the modal loop destroys the dialog, which counts as one request to end the process.
    EXPECT_EQ(qvtest::ExitCount(), 1) << "the modal dialog was destroyed";
}

TEST_F(DialogBaseTest, ButtonClickReachesOnCommand) {
    ProbeDialog dialog;
    CSkinButton button;
    dialog.AddControl(button, 1009);
    button.setGeometry(10, 10, 100, 40);
    dialog.Create(0, nullptr);
    dialog.ShowWindow(SW_SHOW);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(dialog.commands, std::vector<int>{1009});
    EXPECT_EQ(dialog.GetDlgItem(1009), &button);
    EXPECT_EQ(dialog.GetDlgItem(1), nullptr);
}

TEST_F(DialogBaseTest, PostedMessagesArriveInOrderOnTheUiThread) {
    ProbeDialog dialog;
    EXPECT_FALSE(dialog.PostMessage(WM_USER + 100, 1, 0)) << "no window yet";
    dialog.Create(0, nullptr);
    // Two hundred posts from a worker thread must arrive in the order they were sent, and each
    // must be handled on the UI thread.
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) dialog.PostMessage(WM_USER + 100, static_cast<WPARAM>(i), 0);
    });
    worker.join();
    ASSERT_TRUE(qvtest::WaitFor([&] { return dialog.posted.size() == 200; }));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(dialog.posted[i], i);
    EXPECT_TRUE(dialog.onUiThread);

    // Messages still queued when the window ends are dropped.
    dialog.PostMessage(WM_USER + 100, 7, 0);
    dialog.DestroyWindow();
    EXPECT_FALSE(dialog.PostMessage(WM_USER + 100, 8, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.posted.size(), 200u);
}

TEST_F(DialogBaseTest, TimersFireByIdUntilKilled) {
    ProbeDialog dialog;
    // SetTimer takes an id and an interval and fails before the window exists.
    EXPECT_FALSE(dialog.SetTimer(50000, 5)) << "no window yet";
    dialog.Create(0, nullptr);
    ASSERT_TRUE(dialog.SetTimer(50000, 5));
    ASSERT_TRUE(dialog.SetTimer(50005, 5));
    ASSERT_TRUE(qvtest::WaitFor([&] { return dialog.ticks[50000] >= 2 && dialog.ticks[50005] >= 2; }));
    EXPECT_TRUE(dialog.KillTimer(50000));
    // A second KillTimer for the same id returns false because that timer is no longer armed.
    EXPECT_FALSE(dialog.KillTimer(50000));
    EXPECT_FALSE(dialog.IsTimerArmed(50000));
    const int frozen = dialog.ticks[50000];
    const int other = dialog.ticks[50005];
    ASSERT_TRUE(qvtest::WaitFor([&] { return dialog.ticks[50005] >= other + 3; }));
    EXPECT_EQ(dialog.ticks[50000], frozen);
    // Only ids 50000 and 50005 were ever used as map keys, so a size of two shows that no other id
    // reached OnTimer.
    EXPECT_EQ(dialog.ticks.size(), 2u);
}

// WM_CLOSE sent to the top dialog is answered by the bottom of the chain. When the background
// answers IDNO, the close is refused, the message returns 1 and nothing is accepted. The question
// carries one of two close tips, type 4, two button labels and swapped skins. IDOK lets the close
// through, and every member of the chain gets OnCloseAccepted.
TEST_F(DialogBaseTest, CloseTravelsDownTheGroupAndAsksThere) {
    ProbeDialog background, top;
    background.Create(0, nullptr);
    top.SetBackgroundDialog(&background);
    top.CreateAndShow(0, &background);

    background.answer = IDNO;
    EXPECT_EQ(top.SendMessage(WM_CLOSE), 1) << "refused";
    ASSERT_EQ(background.asked.size(), 1u);
    const SkinMessageBoxRequest& question = background.asked[0];
    EXPECT_TRUE(question.text == "玩命下载，很快的，您可以喝杯茶再等等~" || question.text == "说什么好呢……还是再等等吧！")
        << question.text;
    EXPECT_EQ(question.type, 4u);
    EXPECT_EQ(question.button1, "退出");
    EXPECT_EQ(question.button2, "取消");
    EXPECT_TRUE(question.swapButtonSkins);
    EXPECT_EQ(top.closeAccepted + background.closeAccepted, 0);
    EXPECT_TRUE(top.isVisible());

    background.answer = IDOK;
    EXPECT_EQ(top.SendMessage(WM_CLOSE), 0);
    EXPECT_EQ(background.closeAccepted, 1);
    EXPECT_EQ(top.closeAccepted, 1);
    EXPECT_TRUE(top.asked.empty()) << "only the bottom of the chain asks";

    // Switched off on any member: off for the whole chain, no question.
    top.SetConfirmClose(false);
    EXPECT_FALSE(background.GetConfirmClose());
    EXPECT_EQ(top.SendMessage(WM_CLOSE), 0);
    EXPECT_EQ(background.asked.size(), 2u);
    EXPECT_EQ(background.closeAccepted, 2);
}

// Qt's close() is expected to arrive in WindowProc as WM_CLOSE. A refused close makes close()
// return false and keeps the window shown, and an accepted one hides it.
TEST_F(DialogBaseTest, QtCloseRequestGoesThroughWindowProc) {
    ProbeDialog dialog;
    dialog.CreateAndShow(0, nullptr);
    dialog.answer = IDNO;
    EXPECT_FALSE(dialog.close());
    EXPECT_EQ(dialog.closeRequests, 1);
    EXPECT_TRUE(dialog.isVisible());
    dialog.answer = IDOK;
    dialog.close();
    EXPECT_EQ(dialog.closeAccepted, 1);
    EXPECT_FALSE(dialog.isVisible()) << "the default close ends the dialog";
}

// The tip is expected to be chosen from the current second, so two calls within one second agree.
// An attempt that crosses a second boundary is retried, at most three times.
TEST_F(DialogBaseTest, CloseTipIsTheSameWithinOneSecond) {
    ProbeDialog dialog;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const time_t before = time(nullptr);
        const std::string first = dialog.GetRandomCloseTip();
        const std::string second = dialog.GetRandomCloseTip();
        if (time(nullptr) != before) continue;  // crossed a second boundary
        EXPECT_EQ(first, second);
        return;
    }
    FAIL() << "could not stay within one second";
}

// DestroyWindow on a created window requests the end of the process once, and a second
// DestroyWindow returns false. Deleting a live window counts as well. An exempt dialog and one
// that was never created add nothing.
TEST_F(DialogBaseTest, DestroyingAWindowEndsTheProcessUnlessExempt) {
    {
        ProbeDialog dialog;
        dialog.Create(0, nullptr);
        EXPECT_TRUE(dialog.DestroyWindow());
        EXPECT_FALSE(dialog.IsWindowCreated());
        EXPECT_FALSE(dialog.DestroyWindow());
    }
    EXPECT_EQ(qvtest::ExitCount(), 1);
    {
        ProbeDialog created;
        created.Create(0, nullptr);
    }
    EXPECT_EQ(qvtest::ExitCount(), 2) << "deleting a live window destroys it";
    {
        ProbeDialog exempt;
        exempt.SetEndsProcessOnDestroy(false);
        exempt.Create(0, nullptr);
        exempt.DestroyWindow();
        ProbeDialog neverCreated;
    }
    EXPECT_EQ(qvtest::ExitCount(), 2);
}

// Ending the top dialog ends the background's modal loop with the same code: EndDialogNo gives
// IDNO and EndDialogOk gives IDOK.
TEST_F(DialogBaseTest, ModalAnswersComeFromTheBackground) {
    ProbeDialog background, top;
    top.SetBackgroundDialog(&background);
    qvtest::WhenReady([&] { return background.isVisible(); }, [&] { top.EndDialogNo(); });
    EXPECT_EQ(background.DoModal(), IDNO);
    qvtest::WhenReady([&] { return background.isVisible(); }, [&] { top.EndDialogOk(); });
    EXPECT_EQ(background.DoModal(), IDOK);
}

// EndDialog inside OnInitDialog must make DoModal return 3 without entering a wait.
TEST_F(DialogBaseTest, EndedDuringInitialisationReturnsAtOnce) {
    struct QuickDialog : ProbeDialog {
        bool OnInitDialog() override {
            EndDialog(3);
            return true;
        }
    } dialog;
    EXPECT_EQ(dialog.DoModal(), 3);
}

TEST_F(DialogBaseTest, OwnedDialogsFollowTheirOwnerWhenMinimized) {
    ProbeDialog owner, owned;
    owner.CreateAndShow(0, nullptr);
    owned.CreateAndShow(0, &owner);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owned));
    // Minimizing the owner's group must hide the owned dialog, and restoring the owner must show
    // it again.
    owner.MinimizeGroup();
    EXPECT_TRUE(qvtest::WaitFor([&] { return !owned.isVisible(); }));
    owner.ShowWindow(SW_RESTORE);
    EXPECT_TRUE(qvtest::WaitFor([&] { return owned.isVisible(); }));
}

// On a lone dialog, ShowGroup shows and hides just that dialog. The base message box with no
// background displays nothing, which the failing hook proves, and returns IDOK.
TEST_F(DialogBaseTest, ShowGroupAndMessageBoxWithoutBackground) {
    ProbeDialog dialog;
    dialog.Create(0, nullptr);
    dialog.ShowGroup(SW_SHOW);
    EXPECT_TRUE(dialog.isVisible());
    dialog.ShowGroup(SW_HIDE);
    EXPECT_FALSE(dialog.isVisible());
    SetSkinMessageBoxHook([](const SkinMessageBoxRequest&) {
        ADD_FAILURE() << "nothing is shown without a background";
        return IDNO;
    });
    EXPECT_EQ(dialog.CDialogBase::ShowMessageBox(nullptr, "x", 1, "", "", false), IDOK);
}

}  // namespace
