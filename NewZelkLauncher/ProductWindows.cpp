#include "NewZelkLauncher/ProductWindows.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include "NewZelkLauncher/DesktopIntegration.h"
#include "NewZelkLauncher/EmbeddedIcons.h"
#include "NewZelkLauncher/NewZelkMainBackgroundDialog.h"
#include "QVLauncher/ui/FlashDialog.h"
#include "QVLauncher/ui/Translucency.h"

void SetUpProductWindows(CFlashDialog& flash, CNewZelkMainBackgroundDialog::ServicesFactory services) {
    // The background lives until the process ends, like every window of the group.
    flash.SetBackgroundFactory([services](CFlashDialog* outer) -> CDialogBase* {
        auto* background = new CNewZelkMainBackgroundDialog();
        background->SetFlashDialog(outer);
        background->SetServicesFactory(services);
        return background;
    });
    flash.SetMainWindowCreator([](CDialogBase* background) {
        static_cast<CNewZelkMainBackgroundDialog*>(background)->CreateMainWindow();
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
    for (int i = 0; i < kEmbeddedIconCount; ++i) {
        QPixmap pixmap;
        if (pixmap.loadFromData(kEmbeddedIcons[i].png, static_cast<uint>(kEmbeddedIcons[i].length), "PNG"))
            icon.addPixmap(pixmap);
    }
    QApplication::setWindowIcon(icon);
    WatchCompositor();
}

void RunProductWindows(int& argc, char** argv) {
    QApplication application(argc, argv);
    SetUpProductApplication();

    CFlashDialog flash;
    SetUpProductWindows(flash);
    flash.DoModal();
}
