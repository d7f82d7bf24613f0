/*
 * Builds the product's background window and, on demand, the foreground main window over it. The
 * constructor leaves the background fully transparent. CreateMainWindow makes the foreground
 * dialog once, with services from the factory when one is set, lays out the group around it and
 * only then makes the background opaque. GetBorderWindow hands the base the outer flash dialog to
 * keep in place.
 */
#include "NewZelkLauncher/NewZelkMainBackgroundDialog.h"

#include "NewZelkLauncher/NewZelkMainForegroundDialog.h"
#include "QVLauncher/ui/FlashDialog.h"
#include "QVLauncher/ui/ResourceIds.h"

CNewZelkMainBackgroundDialog::CNewZelkMainBackgroundDialog() : CMainBackgroundDialog(kTemplateBackground, kPictureMainBackground, nullptr) {
    SetAlpha(0);
}

void CNewZelkMainBackgroundDialog::CreateMainWindowHook() {}

void CNewZelkMainBackgroundDialog::CreateMainWindow() {
    if (m_pMainWindow == nullptr) {
        // An unset factory passes nullptr, the foreground constructor's own default.
        auto* main = new CNewZelkMainForegroundDialog(m_servicesFactory ? m_servicesFactory() : nullptr);
        m_pMainWindow = main;
        main->SetBackgroundDialog(this);
        // Laid out before it is first shown: the window it is drawn in never
        // sees it at another size.
        main->Create(kTemplateMainWindow, this);
        LayoutGroup();
        main->CreateAndShow(kTemplateMainWindow, this);
        // A second layout after CreateAndShow places the group again once the main window is on
        // screen.
        LayoutGroup();
    }
    // Runs on every call, even when the main window already exists, so any call leaves the
    // background opaque.
    SetAlpha(255);
}

CNewZelkMainForegroundDialog* CNewZelkMainBackgroundDialog::GetProductMainWindow() const {
    return static_cast<CNewZelkMainForegroundDialog*>(m_pMainWindow);
}

CDialogBase* CNewZelkMainBackgroundDialog::GetBorderWindow() const { return m_pFlashDialog; }
