// CMainForegroundDialog: the launcher's main window (kTemplateMainWindow) – progress
// bar, status line, tip line and the window buttons over its piece of the
// background picture – and the host of the update-and-launch flow.
//
// The window owns a CLaunchFlow and hands it timers, labels, the bar, the
// group's message boxes and the posted WM_RESOURCE_PROGRESS message; the flow
// decides everything else. It is created and owned by the skinned background
// window (CMainBackgroundDialog), which places it and supplies its picture;
// drags on it move the whole group.
//
// Threads: UI thread only, except the flow's worker callbacks, which post
// through PostMessage (safe from any thread while the window object lives,
// and it lives until the process ends).
// Ownership: owns its controls, its picture piece, the flow and the flow's
// services (the product's by default; a preview or a test passes others).
#pragma once

#include <QImage>
#include <QPoint>

#include <memory>
#include <string>

#include "QVLauncher/flow/LaunchFlow.h"
#include "QVLauncher/flow/LaunchFlowHost.h"
#include "QVLauncher/flow/LaunchFlowServices.h"
#include "QVLauncher/ui/CustomLabel.h"
#include "QVLauncher/ui/CustomProgress.h"
#include "QVLauncher/ui/DialogBase.h"
#include "QVLauncher/ui/GroupDrag.h"
#include "QVLauncher/ui/SkinButton.h"

// Control ids of the main window template.
inline constexpr int IDC_PROGRESS = 1004;
inline constexpr int IDC_STATUS_TEXT = 1006;
inline constexpr int IDC_BTN_MINIMIZE = 1007;
inline constexpr int IDC_BTN_CLOSE = 1008;
inline constexpr int IDC_TIP_TEXT = 1009;
inline constexpr int IDC_BTN_GROUP_CHAT = 1010;

class CMainForegroundDialog : public CDialogBase {
public:
    // Null services: the product's (CDefaultLaunchFlowServices, with the
    // command line applied).
    explicit CMainForegroundDialog(std::unique_ptr<ILaunchFlowServices> services = nullptr,
                                   QWidget* parent = nullptr);
    ~CMainForegroundDialog() override;

    bool OnInitDialog() override;
    void OnShowWindowEvent(bool bShow, unsigned nStatus) override;
    void SetBackgroundImage(std::unique_ptr<QImage> image) override;
    LRESULT WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(unsigned id) override;
    void OnCommand(int id) override;

    // Called first in every paint; draws nothing.
    virtual void OnPrePaint();
    virtual void OnSize(unsigned nType, int cx, int cy);
    // Window region and control positions.
    virtual void LayoutWindow();
    virtual void StartGameWatch();
    // Builds the game command line and starts the game (the flow's base form).
    virtual void StartGame();
    virtual void OnMinimizeButton();
    virtual void OnCloseButton();
    virtual void OnGroupChatButton();

    CLaunchFlow& GetFlow() { return *m_flow; }
    CCustomProgress& GetProgressCtrl() { return m_progressCtrl; }
    CCustomLabel& GetStatusLabel() { return m_statusLabel; }
    CCustomLabel& GetTipLabel() { return m_tipLabel; }
    CSkinButton& GetGroupChatButton() { return m_btnGroupChat; }
    const QImage* GetBackgroundImage() const { return m_pBackgroundImage.get(); }

protected:
    // The region both layouts use: a 640 x 240 frame with a pointed tab on
    // its right edge, scaled.
    void ApplyWindowRegion();
    // Fonts and colours of the status and tip lines.
    void StyleLabels();
    // The background piece's (nearly) opaque pixels.
    QRegion OpaqueRegion() const override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    int m_nImageWidth = 0;
    int m_nImageHeight = 0;
    std::unique_ptr<QImage> m_pBackgroundImage;
    CGroupDrag m_drag;

    CCustomProgress m_progressCtrl;
    CCustomLabel m_statusLabel;
    CSkinButton m_btnMinimize;
    CSkinButton m_btnGroupChat;
    CSkinButton m_btnClose;
    CCustomLabel m_tipLabel;

private:
    // The flow's view of this window.
    class FlowHost : public ILaunchFlowHost {
    public:
        explicit FlowHost(CMainForegroundDialog& window) : m_window(window) {}
        void SetTimer(int id, int periodMs) override;
        void KillTimer(int id) override;
        void SetStatusText(const std::string& text) override;
        void SetTipText(const std::string& text) override;
        void SetProgressValue(float value) override;
        FlowAnswer ShowMessageBox(const FlowPrompt& prompt) override;
        void SetConfirmClose(bool confirm) override;
        void Terminate(const FlowEnd& end) override;
        bool CanPostProgress() const override;
        void PostProgressMessage(int state, ResourceManagerProgressInfoBase* record) override;
        void WaitStep() override;
        void SetClipboardText(const std::string& text) override;
        void StartGame() override;

    private:
        CMainForegroundDialog& m_window;
    };

    FlowHost m_host;
    std::unique_ptr<ILaunchFlowServices> m_services;

protected:
    std::unique_ptr<CLaunchFlow> m_flow;
};
