// CMainBackgroundDialog: the skinned background of the launcher's main
// window group (kPictureMainBackground). It creates the group's main window, keeps it
// (and an optional side window) at their offsets inside the frame, moves,
// shows and activates the group as one, shows the group's message boxes
// with every member disabled, and ends the process when a close of the
// group is accepted.
//
// The window is created invisible (alpha 0) and becomes visible when the
// main window exists.
//
// UI thread only. The main window is owned (deleted with the background);
// the side window is not. Seams: the main window comes from a factory the
// program sets (the generic main window lives above this toolkit), and the
// work stopped before the process ends is a process-wide handler.
#pragma once

#include <QPoint>

#include <functional>
#include <memory>

#include "QVLauncher/ui/LayeredBackgroundDialog.h"

class CMainBackgroundDialog : public CLayeredBackgroundDialog {
public:
    // kTemplateBackground, kPictureMainBackground.
    CMainBackgroundDialog();
    CMainBackgroundDialog(unsigned templateId, unsigned imageId, QWidget* parent = nullptr);
    ~CMainBackgroundDialog() override;

    // The part (x, y, w, h) of the window, in window pixels, cut from the
    // unscaled picture; null when the picture is missing. Caller owns it.
    std::unique_ptr<QImage> LoadBackgroundPiece(int x, int y, int w, int h) const;

    CDialogBase* GetMainWindow() const { return m_pMainWindow; }
    CDialogBase* GetSideWindow() const { return m_pSideWindow; }
    void SetSideWindow(CDialogBase* side) { m_pSideWindow = side; }
    void SetBoxOffset(QPoint offset) { m_ptBoxOffset = offset; }

    // Makes the main window for CreateMainWindowHook (new object, not yet
    // created; ownership passes to the background).
    using MainWindowFactory = std::function<CDialogBase*()>;
    void SetMainWindowFactory(MainWindowFactory factory) { m_mainWindowFactory = std::move(factory); }
    // Stops the resource work before an accepted close ends the process.
    // Default: nothing. Set once by the program at start-up.
    static void SetResourceStopHandler(std::function<void()> handler);

    bool OnInitDialog() override;
    // As a window of its own it carries its main and side windows. Its
    // questions stay windows of their own there: they must remain enabled
    // while it is disabled, which a layer of it cannot.
    bool AcceptsLayer(const CDialogBase* dialog) const override;
    void MoveGroupBy(int dx, int dy) override;
    void OnMoveEvent(int x, int y) override;
    void OnSizeEvent(unsigned nType, int cx, int cy) override;
    void ShowGroup(int nCmdShow) override;
    void ActivateGroup() override;
    int ShowMessageBox(QWidget* owner, const std::string& text, unsigned type, const std::string& button1,
                       const std::string& button2, bool swapButtonSkins) override;
    void OnCloseAccepted() override;

    // Creates the main window once (factory, SetBackgroundDialog, CreateAndShow
    // (kTemplateMainWindow, this), LayoutGroup); always makes the background opaque.
    virtual void CreateMainWindowHook();
    virtual void OnGroupHook();
    // Sizes and places the main window inside the frame and hands it the
    // piece of the picture under it; places the side window at its border.
    virtual void LayoutGroup();

protected:
    bool Exists(const CDialogBase* window) const { return window != nullptr && window->IsWindowCreated(); }
    // The window kept at its border offset when the group is laid out or
    // moved: the side window here; a product may put another in its place.
    virtual CDialogBase* GetBorderWindow() const { return m_pSideWindow; }

    CDialogBase* m_pMainWindow = nullptr;
    CDialogBase* m_pSideWindow = nullptr;
    QPoint m_ptBoxOffset;
    MainWindowFactory m_mainWindowFactory;
};
