// CNewZelkMainBackgroundDialog: the product's skinned background window. It
// stays transparent until it has made the main window (CreateMainWindow, at
// the outer window's first background erase), and keeps the main window and
// the outer CFlashDialog in place whenever the group moves or is laid out.
//
// UI thread only. Owns the main window (through its base); the outer dialog
// is not owned.
#pragma once

#include <functional>
#include <memory>

#include "QVLauncher/flow/LaunchFlowServices.h"
#include "QVLauncher/ui/MainBackgroundDialog.h"

class CFlashDialog;
class CNewZelkMainForegroundDialog;

class CNewZelkMainBackgroundDialog : public CMainBackgroundDialog {
public:
    // kTemplateBackground, kPictureMainBackground, invisible until the main window exists.
    CNewZelkMainBackgroundDialog();

    void SetFlashDialog(CFlashDialog* flash) { m_pFlashDialog = flash; }
    CFlashDialog* GetFlashDialog() const { return m_pFlashDialog; }

    // The main window is made later, by CreateMainWindow.
    void CreateMainWindowHook() override;
    // Makes the main window once; always makes the background opaque.
    void CreateMainWindow();
    CNewZelkMainForegroundDialog* GetProductMainWindow() const;

    // The services the main window's flow gets (unset: the product's). A
    // preview or a test runs the real windows on a world of its own.
    using ServicesFactory = std::function<std::unique_ptr<ILaunchFlowServices>()>;
    void SetServicesFactory(ServicesFactory factory) { m_servicesFactory = std::move(factory); }

protected:
    // The outer window takes the side window's place: laying out and moving
    // the group keep it at its border offset.
    CDialogBase* GetBorderWindow() const override;

private:
    CFlashDialog* m_pFlashDialog = nullptr;
    ServicesFactory m_servicesFactory;
};
