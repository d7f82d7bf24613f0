/*
 * Wires the product's windows into the outer CFlashDialog and sets up the Qt application around
 * them. SetUpProductWindows gives the outer dialog two callbacks. One makes the background dialog
 * and hands it the outer dialog and the services factory. The other makes the main window and then
 * queues a one-line description of the windows for the log. RunProductWindows creates the
 * QApplication, applies the application-wide name and icon, and runs the outer dialog modally
 * until it closes.
 */
#include "NewZelkLauncher/ProductWindows.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <string>

#include "NewZelkLauncher/DesktopIntegration.h"
#include "NewZelkLauncher/EmbeddedIcons.h"
#include "NewZelkLauncher/NewZelkMainBackgroundDialog.h"
#include "QVLauncher/ui/FlashDialog.h"
#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/Translucency.h"
#include "QVLauncher/util/Log.h"

namespace {

std::string Number(double value) {
    char text[32];
    // Rounds to two decimals, and %g drops trailing zeros: 1.25 prints as 1.25, 2.0 as 2, and
    // 1.333 as 1.33.
    std::snprintf(text, sizeof text, "%g", std::round(value * 100) / 100);
    return text;
}

}  // namespace

std::string DescribeWindows() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    std::string line = "window: platform " + FromQString(QGuiApplication::platformName());
    // Without a primary screen the screen part is left out of the line.
    if (screen != nullptr)
        line += ", screen " + std::to_string(screen->geometry().width()) + "x" +
                std::to_string(screen->geometry().height()) + " at scale " + Number(screen->devicePixelRatio());
    line += ", UI scale " + Number(GetUiScale()) + ", pictures at " + std::to_string(GetPictureScale()) + "x, " +
            (IsTranslucencyAvailable() ? "composited" : "not composited (shaped to the artwork)");
    // Only visible top-level windows count. size keeps the last one seen and is printed only when
    // exactly one is visible.
    int windows = 0;
    QSize size;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        ++windows;
        size = widget->size();
    }
    line += ", " + std::to_string(windows) + " top-level window" + (windows == 1 ? "" : "s");
    if (windows == 1) line += " of " + std::to_string(size.width()) + "x" + std::to_string(size.height());
    return line;
}

void SetUpProductWindows(CFlashDialog& flash, CNewZelkMainBackgroundDialog::ServicesFactory services) {
    // The background lives until the process ends, like every window of the group.
    flash.SetBackgroundFactory([services](CFlashDialog* outer) -> CDialogBase* {
        // The lambda captures services by value, so every background it makes gets a copy of the
        // same factory.
        auto* background = new CNewZelkMainBackgroundDialog();
        background->SetFlashDialog(outer);
        background->SetServicesFactory(services);
        return background;
    });
    flash.SetMainWindowCreator([](CDialogBase* background) {
        // The cast relies on the background having come from the factory set just above.
        static_cast<CNewZelkMainBackgroundDialog*>(background)->CreateMainWindow();
        // Once the group is laid out: what support asks first about a window.
        QTimer::singleShot(0, [] { LogLine(DescribeWindows()); });
    });
}

void SetUpProductApplication() {
    // The class and application id the desktop entries name (StartupWMClass),
    // so the taskbar groups the windows under the game's entry; every window
    // without a title of its own shows the game's name.
    QCoreApplication::setApplicationName(kDesktopAppId);
    QGuiApplication::setDesktopFileName(kDesktopAppId);
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(kGameDisplayName));
    QIcon icon;
    // Each embedded PNG that decodes is added as one size of the icon; one that fails to decode is
    // skipped.
    for (int i = 0; i < kEmbeddedIconCount; ++i) {
        QPixmap pixmap;
        if (pixmap.loadFromData(kEmbeddedIcons[i].png, static_cast<uint>(kEmbeddedIcons[i].length), "PNG"))
            icon.addPixmap(pixmap);
    }
    QApplication::setWindowIcon(icon);
    WatchCompositor();
}

void RunProductWindows(int& argc, char** argv) {
    // Declared before flash, so the application outlives the dialog, which is destroyed first.
    QApplication application(argc, argv);
    SetUpProductApplication();

    CFlashDialog flash;
    SetUpProductWindows(flash);
    // Returns only after the modal loop ends.
    flash.DoModal();
}
