/*
 * Implements the UI test helpers. EnsureQtApp creates one offscreen QApplication per process and
 * filters its noisy warnings. UiTest resets the global UI settings and hooks before each test,
 * counts process ends instead of ending the process, and afterwards expects every skin dialog to
 * be closed. WhenReady polls a condition from the event loop, so it also works inside modal loops.
 * The Newest* lookups read g_openSkinDialogs, and the rendering and bounding-box helpers turn
 * widgets into transparent pictures for pixel checks. FakeMainWindow reproduces a main window's
 * margins, region, controls and background painting, and counts what it is handed.
 */
#include "tests/ui/UiTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPolygon>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "QVLauncher/ui/DialogHelper.h"
#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/MainBackgroundDialog.h"
#include "QVLauncher/ui/SkinDialog.h"
#include "QVLauncher/ui/SkinMessageBox.h"
#include "QVLauncher/util/Utility.h"
#include "QVLauncher/ui/ResourceIds.h"

namespace qvtest {

namespace {
// Incremented by CountingEnv::Exit and set back to 0 in every SetUp.
std::atomic<int> g_exitCount{0};
}

void EnsureQtApp() {
    // Only the first call creates the application; later calls return at once.
    if (QApplication::instance() != nullptr) return;
    // The platform is chosen when QApplication is constructed, so the variable must be set before
    // that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps using argc and argv for its whole lifetime.
    static int argc = 1;
    static char name[] = "qv-ui-test";
    static char* argv[] = {name, nullptr};
    // The offscreen platform warns about every raise and window mask; those
    // lines would bury the test output.
    static QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            // Drops messages that start with the plugin's "does not support" warning. All other
            // messages go to the previous handler, or to stderr if there was none.
            if (message.startsWith(QStringLiteral("This plugin does not support"))) return;
            if (previous != nullptr)
                previous(type, context, message);
            else
                std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        });
    // The application is never deleted, so it lasts for the rest of the test process.
    auto* app = new QApplication(argc, argv);
    // Closing a test's last window must not quit the application, which later tests and modal
    // loops still use.
    app->setQuitOnLastWindowClosed(false);
}

int ExitCount() { return g_exitCount.load(); }

void UiTest::CountingEnv::Exit(int) { ++g_exitCount; }

void UiTest::SetUp() {
    EnsureQtApp();
    // Puts the process-wide UI state back to its defaults, so that settings changed by one test do
    // not leak into the next.
    g_exitCount = 0;
    SetUiScaleForTests(1.0f);
    SetPictureScaleForTests(1);
    SetSkinMessageBoxHook(nullptr);
    CMainBackgroundDialog::SetResourceStopHandler(nullptr);
}

void UiTest::TearDown() {
    SetSkinMessageBoxHook(nullptr);
    CMainBackgroundDialog::SetResourceStopHandler(nullptr);
    // A dialog still registered here means a modal loop was never ended inside the test.
    EXPECT_TRUE(g_openSkinDialogs.empty()) << "a message box outlived its test";
}

bool WaitFor(const std::function<bool()>& condition, int timeoutMs) {
    return QTest::qWaitFor(condition, timeoutMs);
}

void WhenReady(std::function<bool()> ready, std::function<void()> action, int timeoutMs) {
    // The timer and clock are on the heap because the timeout lambda outlives this call. The timer
    // fires every 5 ms and is released with deleteLater; the clock is deleted directly.
    auto* timer = new QTimer();
    auto* clock = new QElapsedTimer();
    clock->start();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [=]() {
        if (ready()) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            // Cleanup comes before the action, so an action that starts a nested modal loop does
            // not keep this timer firing.
            action();
            return;
        }
        if (clock->elapsed() > timeoutMs) {
            timer->stop();
            timer->deleteLater();
            delete clock;
            ADD_FAILURE() << "the awaited window state did not come";
            // Ends every open dialog with −99, so any modal loop the test is stuck in returns.
            for (CSkinDialog* host : g_openSkinDialogs) host->EndDialog(-99);
        }
    });
    timer->start();
}

// The last entry of g_openSkinDialogs is taken as the newest.
CSkinDialog* NewestHost() { return g_openSkinDialogs.empty() ? nullptr : g_openSkinDialogs.back(); }

CSkinMessageBox* NewestBox() {
    CSkinDialog* host = NewestHost();
    // Null when the host's inner dialog is not a CSkinMessageBox.
    return host == nullptr ? nullptr : dynamic_cast<CSkinMessageBox*>(host->GetSkinUIDialog());
}

bool BoxShown() {
    CSkinMessageBox* box = NewestBox();
    // Both must be visible. A box covered by a newer box is hidden, so BoxShown fails for it.
    return box != nullptr && box->isVisible() && NewestHost()->isVisible();
}

QImage Render(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Only DrawChildren is passed, without the window background, so areas the widget does not
    // paint stay transparent.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QRect ScreenRect(const QWidget* widget) {
    const QWidget* top = widget->window();
    // For a top-level widget mapTo gives (0, 0), so the result is its own position and size.
    return QRect(top->pos() + widget->mapTo(top, QPoint(0, 0)), widget->size());
}

QImage RenderTogether(const std::vector<QWidget*>& windows) {
    // A widget whose ancestor is also in the list is skipped, because rendering the ancestor
    // already draws its children.
    auto drawnWithAnother = [&windows](const QWidget* w) {
        for (const QWidget* other : windows)
            if (other != w && other->isAncestorOf(w)) return true;
        return false;
    };
    QRect all;
    // The picture covers the union of all screen rectangles, and each window is drawn at its
    // offset from that union's top left.
    for (QWidget* w : windows) all = all.united(ScreenRect(w));
    QImage image(all.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (QWidget* w : windows)
        if (!drawnWithAnother(w)) painter.drawImage(ScreenRect(w).topLeft() - all.topLeft(), Render(w));
    return image;
}

std::string SaveArtifact(const QImage& image, const std::string& name) {
    const QString folder = QStringLiteral(QV_UI_ARTIFACT_DIR);
    // Returns an empty string if the folder cannot be made or the file cannot be saved.
    if (!QDir().mkpath(folder)) return "";
    const QString path = folder + "/" + QString::fromStdString(name);
    return image.save(path, "PNG") ? path.toStdString() : "";
}

QRect DifferenceBox(const QImage& a, const QImage& b, int tolerance) {
    QRect box;
    // Only the area the two pictures share is compared.
    for (int y = 0; y < a.height() && y < b.height(); ++y) {
        for (int x = 0; x < a.width() && x < b.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance || std::abs(qAlpha(p) - qAlpha(q)) > tolerance)
                box = box.united(QRect(x, y, 1, 1));
        }
    }
    return box;
}

QRect OpaqueBox(const QImage& image, int minAlpha) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > minAlpha) box = box.united(QRect(x, y, 1, 1));
    return box;
}

FakeMainWindow::FakeMainWindow() : CDialogBase(kTemplateMainWindow) {
    m_margins = QMargins(88, 50, 22, 35);
    // Binds each member control to a control id of the main window template.
    AddControl(progress, 1004);
    AddControl(status, 1006);
    AddControl(minimize, 1007);
    AddControl(closeButton, 1008);
    AddControl(tip, 1009);
    AddControl(groupChat, 1010);
}

bool FakeMainWindow::OnInitDialog() {
    CDialogBase::OnInitDialog();
    ModifyStyleEx(WS_EX_TRANSPARENT, WS_EX_LAYERED | WS_EX_COMPOSITED);
    const double s = GetUiScale();
    QPolygon region;
    // Each vertex is scaled and truncated. At scale 1.5, for example, (678, 206) becomes (1017,
    // 309).
    for (QPoint p : {QPoint(0, 0), QPoint(640, 0), QPoint(640, 170), QPoint(678, 206), QPoint(640, 221),
                     QPoint(640, 240), QPoint(0, 240)})
        region << QPoint(Trunc(p.x() * s), Trunc(p.y() * s));
    SetWindowRegion(region);
    progress.setGeometry(ScaledRect(22, 202, 538, 216));
    status.setGeometry(ScaledRect(20, 210, 542, 228));
    tip.setGeometry(ScaledRect(300, 140, 600, 200));
    minimize.setGeometry(ScaledRect(550, 0, 578, 28));
    closeButton.setGeometry(ScaledRect(580, 0, 608, 28));
    groupChat.setGeometry(ScaledRect(542, 182, 682, 222));
    progress.SetBarImage(kPictureProgressBar);
    progress.SetProgress(0.62f);
    status.SetFont("宋体", 14, FontStyleRegular, UnitPixel);
    status.SetTextColor(MakeOpaque(222, 219, 214));
    status.SetAlignment(StringAlignmentFar);
    status.SetText("正在为指挥官调配游戏资源... 812.4MB/1.28GB  6.2MB/s  剩余 01:17");
    tip.SetFont("宋体", 14, FontStyleBold, UnitPixel);
    tip.SetTextColor(MakeOpaque(160, 185, 214));
    tip.SetLineAlignment(StringAlignmentCenter);
    minimize.LoadImages(kPictureMinimize, kPictureMinimizeActive);
    closeButton.LoadImages(kPictureClose, kPictureCloseActive);
    groupChat.LoadImages(kPictureGroupChat, kPictureGroupChatActive);
    return true;
}

// Takes ownership of the piece, counts the call and schedules a repaint.
void FakeMainWindow::SetBackgroundImage(std::unique_ptr<QImage> image) {
    piece = std::move(image);
    ++pieces;
    update();
}

void FakeMainWindow::paintEvent(QPaintEvent* /*event*/) {
    // Nothing is painted until a background piece has been handed over.
    if (piece == nullptr) return;
    QPainter painter(this);
    const double s = GetUiScale();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The piece is stretched to its own size times the UI scale, with smooth filtering.
    painter.drawImage(QRect(0, 0, Trunc(piece->width() * s), Trunc(piece->height() * s)), *piece);
}

}  // namespace qvtest
