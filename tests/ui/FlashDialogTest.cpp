/*
 * Tests the outer flash window, which creates a background dialog through a factory during Create
 * and has the main window made through a separate creator callback. ProductBackground counts how
 * often that creator runs and how often the group is moved, and it places the main window with
 * LayoutGroup. The tests check the order of creation, that the main window is made once at the
 * first paint, that alpha rises from 0 to 255, and that drags and resizes of the outer window move
 * the whole group.
 */
#include "QVLauncher/ui/FlashDialog.h"

#include <QTest>

#include "QVLauncher/ui/MainBackgroundDialog.h"
#include "tests/ui/UiTestSupport.h"
#include "QVLauncher/ui/ResourceIds.h"

namespace {

// A background as the product builds it: the main window is made by a
// separate step that the outer window calls, not by the hook.
class ProductBackground : public CMainBackgroundDialog {
public:
    // Left empty so that the main window comes only from CreateMainWindow, which the outer
    // window's creator calls.
    void CreateMainWindowHook() override {}
    // A window is built only when none exists yet. Every call restores full alpha, and LayoutGroup
    // places the new window inside the frame.
    void CreateMainWindow() {
        ++calls;
        if (m_pMainWindow == nullptr) {
            main = new qvtest::FakeMainWindow();
            m_pMainWindow = main;
            m_pMainWindow->SetBackgroundDialog(this);
            m_pMainWindow->CreateAndShow(kTemplateMainWindow, this);
            LayoutGroup();
        }
        SetAlpha(255);
    }
    void MoveGroupBy(int dx, int dy) override {
        ++moves;
        CMainBackgroundDialog::MoveGroupBy(dx, dy);
    }

    CFlashDialog* outer = nullptr;
    qvtest::FakeMainWindow* main = nullptr;
    int calls = 0;
    int moves = 0;
};

class FlashDialogTest : public qvtest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        m_flash = std::make_unique<CFlashDialog>();
        // The fixture keeps the background in a unique_ptr and hands the outer window a raw
        // pointer. TearDown resets the outer window before the background.
        m_flash->SetBackgroundFactory([this](CFlashDialog* outer) {
            m_background = std::make_unique<ProductBackground>();
            m_background->outer = outer;
            return m_background.get();
        });
        m_flash->SetMainWindowCreator(
            [](CDialogBase* background) { static_cast<ProductBackground*>(background)->CreateMainWindow(); });
    }
    void TearDown() override {
        m_flash.reset();
        m_background.reset();
        UiTest::TearDown();
    }
    // Creates the outer window and waits for the group to be complete.
    void Start() {
        m_flash->Create(kTemplateFlash, nullptr);
        m_flash->ShowWindow(SW_SHOW);
        // Full alpha on the outer window marks the first paint, after which the main window must
        // exist.
        ASSERT_TRUE(qvtest::WaitFor([&] { return m_flash->GetLayeredAlpha() == 255; }));
        ASSERT_NE(m_background->main, nullptr);
    }

    std::unique_ptr<CFlashDialog> m_flash;
    std::unique_ptr<ProductBackground> m_background;
};

// After Create only the background exists: it is owned by the outer window, and both are
// transparent. The first paint after showing makes the main window exactly once, even with four
// more repaints, and places it at (88, 50) inside the background.
TEST_F(FlashDialogTest, CreatesTheBackgroundThenTheMainWindowOnceAtTheFirstErase) {
    m_flash->Create(kTemplateFlash, nullptr);
    ASSERT_NE(m_background, nullptr);
    EXPECT_EQ(m_flash->GetCreatedBackground(), m_background.get());
    EXPECT_EQ(m_flash->GetBackgroundDialog(), m_background.get());
    EXPECT_EQ(m_background->outer, m_flash.get());
    EXPECT_EQ(m_background->GetOwner(), m_flash.get());
    EXPECT_TRUE(m_background->IsWindowCreated());
    EXPECT_EQ(m_flash->GetLayeredAlpha(), 0) << "transparent until painted";
    EXPECT_EQ(m_background->calls, 0);
    EXPECT_EQ(m_background->GetAlpha(), 0);

    m_flash->ShowWindow(SW_SHOW);
    ASSERT_TRUE(qvtest::WaitFor([&] { return m_flash->GetLayeredAlpha() == 255; }));
    for (int i = 0; i < 4; ++i) {
        m_flash->repaint();
        qvtest::Render(m_flash.get());
    }
    EXPECT_EQ(m_background->calls, 1);
    ASSERT_NE(m_background->main, nullptr);
    EXPECT_EQ(m_background->GetAlpha(), 255);
    EXPECT_EQ(m_background->main->GetWindowOrigin(), m_background->GetWindowOrigin() + QPoint(88, 50));
}

TEST_F(FlashDialogTest, DragOnTheOuterWindowMovesTheGroup) {
    Start();
    const QPoint background = m_background->GetWindowOrigin(), main = m_background->main->GetWindowOrigin();
    // A press at (30, 30) and a release at (52, 19) is a drag of (22, -11), which must move both
    // the background and the main window.
    QTest::mousePress(m_flash.get(), Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseMove(m_flash.get(), QPoint(52, 19));
    QTest::mouseRelease(m_flash.get(), Qt::LeftButton, {}, QPoint(52, 19));
    EXPECT_EQ(m_background->GetWindowOrigin(), background + QPoint(22, -11));
    EXPECT_EQ(m_background->main->GetWindowOrigin(), main + QPoint(22, -11));
}

TEST_F(FlashDialogTest, SizeChangeRealignsTheGroup) {
    Start();
    // The main window is first moved out of place. A resize of the outer window must then lead to
    // a group move that puts the main window back at (88, 50).
    m_background->main->move(0, 0);
    const int moves = m_background->moves;
    m_flash->resize(m_flash->size() + QSize(10, 10));
    EXPECT_TRUE(qvtest::WaitFor([&] { return m_background->moves > moves; }));
    EXPECT_EQ(m_background->main->GetWindowOrigin(), m_background->GetWindowOrigin() + QPoint(88, 50));
}

// Without a factory no background is made, yet the group counts as created and the window still
// reaches full alpha.
TEST_F(FlashDialogTest, WithoutFactoryNothingIsCreated) {
    CFlashDialog bare;
    bare.Create(kTemplateFlash, nullptr);
    bare.ShowWindow(SW_SHOW);
    ASSERT_TRUE(qvtest::WaitFor([&] { return bare.GetLayeredAlpha() == 255; }));
    EXPECT_EQ(bare.GetBackgroundDialog(), nullptr);
    EXPECT_TRUE(bare.IsGroupCreated());
}

}  // namespace
