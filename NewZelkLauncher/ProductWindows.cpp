#include "NewZelkLauncher/ProductWindows.h"

#include <QApplication>

#include "NewZelkLauncher/NewZelkMainBackgroundDialog.h"
#include "QVLauncher/resources/ResourceManager.h"
#include "QVLauncher/ui/FlashDialog.h"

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

void RunProductWindows(int& argc, char** argv) {
    QApplication application(argc, argv);

    // An accepted close of the window group saves the local manifest and
    // stops the downloads before the process ends.
    CMainBackgroundDialog::SetResourceStopHandler([] { CResourceManager::GetInstance().Stop(); });

    CFlashDialog flash;
    SetUpProductWindows(flash);
    flash.DoModal();
}
