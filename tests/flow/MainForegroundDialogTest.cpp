// The product's main window on the offscreen platform, with its flow on fake
// services: geometry at a UI scale, worker reports crossing to the UI thread,
// and a picture of the window in the middle of a download.
#include "QVLauncher/flow/MainForegroundDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

#include "NewZelkLauncher/NewZelkMainBackgroundDialog.h"
#include "NewZelkLauncher/NewZelkMainForegroundDialog.h"
#include "NewZelkLauncher/ProductWindows.h"
#include "QVLauncher/download/QVNoticeRequest.h"
#include "QVLauncher/flow/InterruptSignals.h"
#include "QVLauncher/ui/FlashDialog.h"
#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/ResourceIds.h"
#include "QVLauncher/ui/SkinDialog.h"
#include "QVLauncher/ui/SkinMessageBox.h"
#include "QVLauncher/ui/Translucency.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// A world without network, processes or disks; it keeps the callbacks.
class QuietServices : public ILaunchFlowServices {
public:
    struct Shared {
        ResourceManagerProgressCallback progress;
        std::atomic<int> noticeStarts{0};
    };
    explicit QuietServices(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    bool IsProcessRunning(const std::string&) override { return false; }
    std::string GetGameRoot() override { return "/nonexistent/game/"; }
    void SetNoticeResultCallback(NoticeResultCallback) override {}
    void StartNoticeRequest(std::unique_ptr<NoticeRequestParams>) override { ++m_shared->noticeStarts; }
    void SetProgressCallback(ResourceManagerProgressCallback callback) override {
        m_shared->progress = std::move(callback);
    }
    void StartResourceManager(const std::string&, const std::string&, const std::string&) override {}
    void StartDownload() override {}
    std::string GetResourceHash() override { return std::string(); }
    bool IsDownloaderIdle() override { return true; }
    bool GetDriveRootOf(const std::string&, std::string& root) override {
        root = "/";
        return true;
    }
    bool GetFreeDiskSpace(const std::string&, uint64_t& freeBytes) override {
        freeBytes = UINT64_MAX;
        return true;
    }
    bool StartGameProcess(const std::string&, const std::string&, const std::string&, int& error) override {
        error = 2;
        return false;
    }
    void GetDeviceId(std::string& id) override { id = "0123456789ABCDEF0123456789ABCDEF"; }
    std::string GetModulePath() override { return "/opt/zelk/zelkvmrx.exe"; }
    bool GetFileVersion(const std::string&, FileVersion& version) override {
        version = {3, 0, 1, 1};
        return true;
    }
    bool FileExists(const std::string&) override { return false; }
    void DeleteFile(const std::string&) override {}

private:
    std::shared_ptr<Shared> m_shared;
};

// The windows as an X server without a compositor shows them over a white
// desktop: each window (with the layers drawn in it) only inside its shape,
// its pixels' colour as drawn and their alpha ignored (per-pixel alpha is not
// blended there). `composited` gets the same windows blended, as a compositor
// shows them. Layers in the list stand for the window they are drawn in.
QImage ShownWithoutCompositor(std::vector<QWidget*> windows, QImage* composited) {
    for (QWidget*& w : windows) w = w->window();
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    QRect all;
    for (QWidget* w : windows) all = all.united(w->geometry());
    QImage shown(all.size(), QImage::Format_ARGB32);
    shown.fill(Qt::white);
    *composited = shown;
    QPainter blend(composited);
    for (QWidget* w : windows) {
        // Rendering delivers the layers' pending move and resize events, which
        // may reshape the window: once before the shape is taken.
        qvtest::Render(w);
        // Rendering a shaped window moves its shape's corner to the picture's.
        const QRegion shape = w->mask().isEmpty() ? QRegion(w->rect()) : w->mask();
        w->clearMask();
        const QImage drawn = qvtest::Render(w).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (shape != QRegion(w->rect())) w->setMask(shape);
        const QPoint at = w->geometry().topLeft() - all.topLeft();
        blend.drawImage(at, drawn);
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (shape.contains(QPoint(x, y))) shown.setPixel(at + QPoint(x, y), drawn.pixel(x, y) | 0xFF000000u);
    }
    return shown;
}

// Pixels that are dark without a compositor where the composited picture is
// light: black boxes around the artwork.
int BlackBoxPixels(const QImage& shown, const QImage& composited) {
    int count = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb s = shown.pixel(x, y), c = composited.pixel(x, y);
            const int sMax = std::max({qRed(s), qGreen(s), qBlue(s)});
            const int cMax = std::max({qRed(c), qGreen(c), qBlue(c)});
            if (sMax < 40 && cMax > 120) ++count;
        }
    return count;
}

class MainForegroundDialogTest : public qvtest::UiTest {
protected:
    // The product's background and main window, shown, on quiet services.
    void MakeGroup() {
        m_background = std::make_unique<CNewZelkMainBackgroundDialog>();
        m_background->SetServicesFactory([this] { return std::make_unique<QuietServices>(m_shared); });
        m_background->CreateAndShow(kTemplateBackground, nullptr);
        m_background->CreateMainWindow();
        m_main = m_background->GetProductMainWindow();
        ASSERT_NE(m_main, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_main));
    }
    // The product's outer (flash) window on quiet services, shown and opaque;
    // it builds the group.
    void OpenFlash(std::unique_ptr<CFlashDialog>& flash) {
        flash = std::make_unique<CFlashDialog>();
        SetUpProductWindows(*flash, [this] { return std::make_unique<QuietServices>(m_shared); });
        flash->Create(kTemplateFlash, nullptr);
        flash->ShowWindow(SW_SHOW);
        ASSERT_TRUE(qvtest::WaitFor([&] { return flash->GetLayeredAlpha() == 255; }));
    }
    void TearDown() override {
        m_background.reset();
        SetTranslucencyMode(TranslucencyMode::Auto);
        UiTest::TearDown();
    }
    // A report handed over the way the flow's worker callback posts it.
    void Deliver(ResourceManagerProgressState state, ResourceManagerProgressInfoBase* record = nullptr) {
        m_main->WindowProc(WM_RESOURCE_PROGRESS, static_cast<WPARAM>(state), reinterpret_cast<LPARAM>(record));
    }

    std::shared_ptr<QuietServices::Shared> m_shared = std::make_shared<QuietServices::Shared>();
    std::unique_ptr<CNewZelkMainBackgroundDialog> m_background;
    CNewZelkMainForegroundDialog* m_main = nullptr;
};

TEST_F(MainForegroundDialogTest, GroupChatButtonCoversTheTabAtScaleOneAndAHalf) {
    SetUiScaleForTests(1.5f);
    MakeGroup();
    const QRect button = m_main->GetGroupChatButton().geometry();
    EXPECT_EQ(button.topLeft(), QPoint(813, 273));
    EXPECT_EQ(button.bottomRight() + QPoint(1, 1), QPoint(1023, 333));
    EXPECT_TRUE(m_main->GetGroupChatButton().isVisible());
    EXPECT_EQ(m_main->GetStatusLabel().geometry(), QRect(QPoint(30, 315), QPoint(812, 341)));

    // The main window exists once however often it is asked for.
    m_background->CreateMainWindow();
    EXPECT_EQ(m_background->GetProductMainWindow(), m_main);
    EXPECT_EQ(m_main->GetWindowOrigin(), m_background->GetWindowOrigin() + QPoint(132, 75));
}

TEST_F(MainForegroundDialogTest, StartsWithTheFirstStatusAndAsksForTheAddressOnce) {
    MakeGroup();
    EXPECT_EQ(m_main->GetTipLabel().GetText(), "");
    ASSERT_TRUE(qvtest::WaitFor([this] { return m_shared->noticeStarts == 1; }));
    EXPECT_EQ(m_main->GetStatusLabel().GetText(), "获取游戏更新地址...");
    EXPECT_FALSE(m_main->IsTimerArmed(CLaunchFlow::TIMER_GAME_WATCH));
    EXPECT_TRUE(m_main->IsTimerArmed(CLaunchFlow::TIMER_PROGRESS_BAR));
    EXPECT_TRUE(m_main->IsTimerArmed(CLaunchFlow::TIMER_SPEED));
}

TEST_F(MainForegroundDialogTest, WorkerReportsArriveOnTheUiThreadInOrder) {
    MakeGroup();
    Deliver(ResourceManagerProgressState::NoticeResultReady,
            new LauncherNoticeUpgradeInfo("http://cdn.local/v/version.txt", NoticeSucceeded));
    ASSERT_TRUE(m_shared->progress);

    std::thread worker([callback = m_shared->progress] {
        callback(ResourceManagerProgressState::LocalResourceInitStart, nullptr);
        ResourceManagerUpdateProgressInfo half(50, 100);
        callback(ResourceManagerProgressState::UpdateProgress, &half);
        callback(ResourceManagerProgressState::CdnCheckStart, nullptr);
    });
    worker.join();
    ASSERT_TRUE(qvtest::WaitFor([this] { return m_main->GetStatusLabel().GetText() == "开始比对服务器资源..."; }));
    EXPECT_EQ(m_main->GetFlow().GetDownloaded(), 50);
    EXPECT_FLOAT_EQ(m_main->GetFlow().GetProgress(), 0.0f);
    ASSERT_TRUE(qvtest::WaitFor([this] { return m_main->GetProgressCtrl().GetProgress() == 0.0f; }));
}

TEST_F(MainForegroundDialogTest, AFailedNoticeAsksInTheGroupsBoxRetryAsksAgainQuitEnds) {
    MakeGroup();
    ASSERT_TRUE(qvtest::WaitFor([this] { return m_shared->noticeStarts == 1; }));
    qvtest::WhenReady(qvtest::BoxShown, [] {
        CSkinMessageBox* box = qvtest::NewestBox();
        EXPECT_EQ(box->TextLabel().GetText(), "无法完成游戏资源更新，请求失败!");
        EXPECT_EQ(box->FirstButton().GetText(), "重试");
        EXPECT_EQ(box->SecondButton().GetText(), "退出");
        QTest::mouseClick(&box->FirstButton(), Qt::LeftButton);
    });
    Deliver(ResourceManagerProgressState::NoticeResultReady, new LauncherNoticeUpgradeInfo("", NoticeRequestFailed));
    EXPECT_EQ(m_shared->noticeStarts, 2);
    EXPECT_EQ(m_main->GetStatusLabel().GetText(), "获取游戏更新地址...");
    EXPECT_EQ(qvtest::ExitCount(), 0);

    qvtest::WhenReady(qvtest::BoxShown, [] { QTest::mouseClick(&qvtest::NewestBox()->SecondButton(), Qt::LeftButton); });
    Deliver(ResourceManagerProgressState::NoticeResultReady, new LauncherNoticeUpgradeInfo("", NoticeParseFailed));
    EXPECT_EQ(qvtest::ExitCount(), 1);
    EXPECT_EQ(m_shared->noticeStarts, 2);
    EXPECT_EQ(m_main->GetStatusLabel().GetText(), "无法完成游戏资源更新，解析失败!");
}

// While the notice request is retried the status line names the step, the
// server and the attempt; the question after it names what failed.
TEST_F(MainForegroundDialogTest, ARetriedRequestIsNamedOnTheStatusLineAndInTheQuestion) {
    MakeGroup();
    ASSERT_TRUE(qvtest::WaitFor([this] { return m_shared->noticeStarts == 1; }));
    Deliver(ResourceManagerProgressState::AttemptFailed,
            new AttemptFailedInfo("http://127.0.0.1:8005", "host unreachable", 0, 2, 5));
    EXPECT_EQ(m_main->GetStatusLabel().GetText(),
              "获取游戏更新地址:第2/5次请求失败(127.0.0.1:8005 host unreachable),正在重试...");
    std::string question;
    qvtest::WhenReady(qvtest::BoxShown, [&question] {
        question = qvtest::NewestBox()->TextLabel().GetText();
        QTest::mouseClick(&qvtest::NewestBox()->SecondButton(), Qt::LeftButton);
    });
    Deliver(ResourceManagerProgressState::NoticeResultReady, new LauncherNoticeUpgradeInfo("", NoticeRequestFailed));
    EXPECT_EQ(question, "无法完成游戏资源更新，请求失败!\n获取游戏更新地址失败:http://127.0.0.1:8005 host unreachable");
    EXPECT_EQ(qvtest::ExitCount(), 1);
}

// SIGTERM while the window runs: the signal's watcher posts it to the window,
// whose flow ends the run with 128 + the signal.
TEST_F(MainForegroundDialogTest, ASignalEndsTheWindowsRunWithItsCode) {
    std::atomic<int> code{-1};
    qvtest::TestEnv recording;
    recording.exit = [&code](int exitCode) { code = exitCode; };
    platform::ScopedEnv scope(recording);
    ASSERT_TRUE(WatchInterruptSignals());
    MakeGroup();
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(qvtest::WaitFor([&code] {
        QCoreApplication::processEvents();
        return code.load() != -1;
    }));
    EXPECT_EQ(code.load(), 128 + SIGTERM);
}

TEST_F(MainForegroundDialogTest, GameStartPutsTheLoginOnTheClipboardAndReportsAFailedStart) {
    MakeGroup();
    QGuiApplication::clipboard()->setText("before");
    Deliver(ResourceManagerProgressState::ResourceUpdateDone);
    EXPECT_EQ(m_main->GetStatusLabel().GetText(), "资源更新完成,准备启动游戏.");
    std::string message;
    qvtest::WhenReady(qvtest::BoxShown, [&message] {
        message = qvtest::NewestBox()->TextLabel().GetText();
        QTest::mouseClick(&qvtest::NewestBox()->FirstButton(), Qt::LeftButton);
    });
    // TIMER_START_GAME (30 ms) starts the game; the quiet services cannot.
    ASSERT_TRUE(qvtest::WaitFor([] { return qvtest::ExitCount() == 1; }));
    EXPECT_EQ(message, "启动失败，错误代码:2");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "YXV0aF9rZXk9LHVpZD0sZXh0cmFJbmZvPQ==");
    EXPECT_EQ(m_main->m_loginData.size(), 3u);
    EXPECT_TRUE(m_main->GetConfirmClose()) << "a failed start keeps the close question";
}

TEST_F(MainForegroundDialogTest, PictureInTheMiddleOfADownload) {
    MakeGroup();
    Deliver(ResourceManagerProgressState::NoticeResultReady,
            new LauncherNoticeUpgradeInfo("http://cdn.local/v/version.txt", NoticeSucceeded));
    Deliver(ResourceManagerProgressState::ResourceUpdateStart);
    Deliver(ResourceManagerProgressState::UpdateProgress,
            new ResourceManagerUpdateProgressInfo(600LL * 1048576, 1600LL * 1048576));
    m_main->OnTimer(CLaunchFlow::TIMER_SPEED);
    m_main->OnTimer(CLaunchFlow::TIMER_PROGRESS_BAR);

    EXPECT_EQ(m_main->GetStatusLabel().GetText(),
              "资源更新中,速度:100.00MB/秒,预计:10秒(600.00MB/1.56G)");
    EXPECT_FLOAT_EQ(m_main->GetProgressCtrl().GetProgress(), 0.375f);

    const QImage picture = qvtest::RenderTogether({m_background.get(), m_main});
    EXPECT_EQ(picture.size(), QSize(780, 340));
    EXPECT_FALSE(qvtest::SaveArtifact(picture, "main-window-download.png").empty());

    // Closing the window now asks first, over the same status line.
    bool asked = false;
    qvtest::WhenReady(qvtest::BoxShown, [this, &asked] {
        asked = true;
        const QImage question = qvtest::RenderTogether(
            {m_background.get(), m_main, qvtest::NewestHost(), qvtest::NewestBox()});
        EXPECT_FALSE(qvtest::SaveArtifact(question, "close-question.png").empty());
        QTest::mouseClick(&qvtest::NewestBox()->SecondButton(), Qt::LeftButton);
    });
    m_main->SendMessage(WM_CLOSE);
    EXPECT_TRUE(asked);
    EXPECT_EQ(qvtest::ExitCount(), 0) << "取消 keeps the launcher running";
}

TEST_F(MainForegroundDialogTest, TheOuterWindowBuildsTheProductGroupOnceAndDragsItAsOne) {
    std::unique_ptr<CFlashDialog> flash;
    ASSERT_NO_FATAL_FAILURE(OpenFlash(flash));
    std::unique_ptr<CNewZelkMainBackgroundDialog> background(
        static_cast<CNewZelkMainBackgroundDialog*>(flash->GetCreatedBackground()));
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->GetFlashDialog(), flash.get());
    CNewZelkMainForegroundDialog* main = background->GetProductMainWindow();
    ASSERT_NE(main, nullptr);
    for (int i = 0; i < 3; ++i) {
        flash->repaint();
        qvtest::Render(flash.get());
    }
    EXPECT_EQ(background->GetProductMainWindow(), main) << "made once";
    EXPECT_EQ(background->GetAlpha(), 255);
    EXPECT_EQ(main->GetWindowOrigin(), background->GetWindowOrigin() + QPoint(88, 50));
    EXPECT_EQ(flash->GetWindowOrigin(), background->GetWindowOrigin());

    const QPoint start = background->GetWindowOrigin();
    QTest::mousePress(flash.get(), Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseMove(flash.get(), QPoint(70, 45));
    QTest::mouseRelease(flash.get(), Qt::LeftButton, {}, QPoint(70, 45));
    EXPECT_EQ(background->GetWindowOrigin(), start + QPoint(40, 15));
    EXPECT_EQ(main->GetWindowOrigin(), background->GetWindowOrigin() + QPoint(88, 50));
    EXPECT_EQ(flash->GetWindowOrigin(), background->GetWindowOrigin());

    flash.reset();
    background.reset();
}

// The taskbar shows the group once: the outer window, with the game's name
// and icon; every other window of the group (and its questions) is owned.
TEST_F(MainForegroundDialogTest, TheGroupHasOneTaskbarEntryWithTheGamesNameAndIcon) {
    SetUpProductApplication();
    EXPECT_EQ(QCoreApplication::applicationName(), "zelk-launcher");
    EXPECT_EQ(QGuiApplication::desktopFileName(), "zelk-launcher");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QString::fromUtf8("Zelk潮汐前线"));
    const QList<QSize> sizes = QApplication::windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(256, 256))) << sizes.size();

    std::unique_ptr<CFlashDialog> flash;
    ASSERT_NO_FATAL_FAILURE(OpenFlash(flash));
    m_background.reset(static_cast<CNewZelkMainBackgroundDialog*>(flash->GetCreatedBackground()));
    ASSERT_NE(m_background->GetProductMainWindow(), nullptr);

    auto taskbarWindows = [] {
        std::vector<QWidget*> entries;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowType() == Qt::Window) entries.push_back(w);
        return entries;
    };
    EXPECT_EQ(taskbarWindows(), std::vector<QWidget*>{flash.get()});
    EXPECT_FALSE(flash->windowIcon().isNull());
    std::vector<QWidget*> duringQuestion;
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        duringQuestion = taskbarWindows();
        QTest::mouseClick(&qvtest::NewestBox()->FirstButton(), Qt::LeftButton);
    });
    m_main = m_background->GetProductMainWindow();
    Deliver(ResourceManagerProgressState::NoticeResultReady, new LauncherNoticeUpgradeInfo("", NoticeRequestFailed));
    EXPECT_EQ(duringQuestion, std::vector<QWidget*>{flash.get()});
    m_background.reset();
    flash.reset();
}

// The group is one window on every desktop: showing it makes exactly one
// visible top-level window, as large as the background, and the close
// question (a layer of that window, centred on it), minimizing with the
// window's button and restoring keep it so.
TEST_F(MainForegroundDialogTest, TheGroupIsOneWindowThroughTheCloseQuestionMinimizeAndRestore) {
    auto visibleWindows = [] {
        std::vector<QWidget*> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) windows.push_back(w);
        return windows;
    };
    std::unique_ptr<CFlashDialog> flash;
    ASSERT_NO_FATAL_FAILURE(OpenFlash(flash));
    m_background.reset(static_cast<CNewZelkMainBackgroundDialog*>(flash->GetCreatedBackground()));
    m_main = m_background->GetProductMainWindow();
    ASSERT_NE(m_main, nullptr);
    const std::vector<QWidget*> one{flash.get()};
    auto groupIsWhole = [&] {
        return m_background->isVisible() && m_main->isVisible() && m_background->window() == flash.get() &&
               m_main->window() == flash.get();
    };
    EXPECT_EQ(visibleWindows(), one);
    EXPECT_EQ(flash->size(), QSize(780, 340));
    EXPECT_TRUE(groupIsWhole());

    std::vector<QWidget*> duringQuestion;
    QPoint questionOffCentre(-1, -1);
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        duringQuestion = visibleWindows();
        CSkinDialog* host = qvtest::NewestHost();
        EXPECT_EQ(host->window(), flash.get());
        EXPECT_EQ(qvtest::NewestBox()->window(), flash.get());
        EXPECT_FALSE(m_main->isEnabled()) << "modal over the group";
        questionOffCentre = host->geometry().center() - flash->rect().center();
        QTest::mouseClick(&qvtest::NewestBox()->SecondButton(), Qt::LeftButton);
    });
    m_main->SendMessage(WM_CLOSE);
    EXPECT_EQ(duringQuestion, one);
    EXPECT_LE(questionOffCentre.manhattanLength(), 2) << questionOffCentre.x() << "," << questionOffCentre.y();
    EXPECT_EQ(qvtest::ExitCount(), 0);
    EXPECT_EQ(visibleWindows(), one) << "the question leaves nothing behind";
    EXPECT_TRUE(m_main->isEnabled());

    auto* minimize = qobject_cast<QAbstractButton*>(m_main->GetDlgItem(IDC_BTN_MINIMIZE));
    ASSERT_NE(minimize, nullptr);
    QTest::mouseClick(minimize, Qt::LeftButton);
    EXPECT_TRUE(flash->isMinimized());
    EXPECT_EQ(visibleWindows(), one);
    // Restored as the taskbar restores it, and as the launcher does.
    flash->showNormal();
    EXPECT_FALSE(flash->isMinimized());
    EXPECT_EQ(visibleWindows(), one);
    EXPECT_TRUE(groupIsWhole());
    m_main->MinimizeGroup();
    EXPECT_TRUE(flash->isMinimized());
    m_main->ActivateGroup();
    EXPECT_FALSE(flash->isMinimized());
    EXPECT_EQ(visibleWindows(), one);
    EXPECT_TRUE(groupIsWhole());
    m_background.reset();
    flash.reset();
}

// Without a compositor the group and its question are cut to their artwork:
// nothing around them shows black. With the shapes of a composited desktop the
// same view shows the black boxes.
TEST_F(MainForegroundDialogTest, WithoutACompositorNoBlackBoxesSurroundTheGroupOrItsQuestion) {
    std::unique_ptr<CFlashDialog> flash;
    ASSERT_NO_FATAL_FAILURE(OpenFlash(flash));
    m_background.reset(static_cast<CNewZelkMainBackgroundDialog*>(flash->GetCreatedBackground()));
    m_main = m_background->GetProductMainWindow();
    ASSERT_NE(m_main, nullptr);

    struct Seen {
        int blackTranslucent = -1, blackCut = -1, blackQuestion = -1;
    } seen;
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        const std::vector<QWidget*> windows = {flash.get(), m_background.get(), m_main, qvtest::NewestHost(),
                                               qvtest::NewestBox()};
        QImage composited;
        SetTranslucencyMode(TranslucencyMode::Available);
        seen.blackTranslucent = BlackBoxPixels(ShownWithoutCompositor(windows, &composited), composited);
        SetTranslucencyMode(TranslucencyMode::Unavailable);
        const QImage shown = ShownWithoutCompositor(windows, &composited);
        seen.blackCut = BlackBoxPixels(shown, composited);
        qvtest::SaveArtifact(shown, "no-compositor-question.png");
        // A question opened while there is no compositor is cut from the start.
        QTest::mouseClick(&qvtest::NewestBox()->FirstButton(), Qt::LeftButton);
    });
    Deliver(ResourceManagerProgressState::NoticeResultReady, new LauncherNoticeUpgradeInfo("", NoticeRequestFailed));
    qvtest::WhenReady(qvtest::BoxShown, [&] {
        QImage composited;
        const QImage shown = ShownWithoutCompositor(
            {flash.get(), m_background.get(), m_main, qvtest::NewestHost(), qvtest::NewestBox()}, &composited);
        seen.blackQuestion = BlackBoxPixels(shown, composited);
        QTest::mouseClick(&qvtest::NewestBox()->FirstButton(), Qt::LeftButton);
    });
    Deliver(ResourceManagerProgressState::NoticeResultReady, new LauncherNoticeUpgradeInfo("", NoticeRequestFailed));

    EXPECT_GT(seen.blackTranslucent, 10000) << "the check sees the black boxes";
    EXPECT_EQ(seen.blackCut, 0);
    EXPECT_EQ(seen.blackQuestion, 0);
    // The artwork itself stays: the panel's middle is shown. The group is one
    // window, the outer one, and the background lies at its origin.
    EXPECT_TRUE(flash->mask().contains(QPoint(390, 170)));
    EXPECT_FALSE(flash->mask().contains(QPoint(2, 2)));

    // A compositor that starts gives the window its whole area back.
    SetTranslucencyMode(TranslucencyMode::Available);
    EXPECT_TRUE(flash->mask().isEmpty());
    m_background.reset();
    flash.reset();
}

}  // namespace
