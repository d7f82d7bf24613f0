/*
 * Specialises the generic main window. The constructor sets the frame margins and registers the
 * group-chat button. OnInitDialog runs the base set-up and then shapes the window and loads the
 * button pictures. OnCommand takes the group-chat id before the base sees it. LayoutWindow places
 * each control through ScaledRect, and StartGame hands the stored login parameters to the flow.
 */
#include "NewZelkLauncher/NewZelkMainForegroundDialog.h"

#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/ResourceIds.h"

CNewZelkMainForegroundDialog::CNewZelkMainForegroundDialog(std::unique_ptr<ILaunchFlowServices> services,
                                                           QWidget* parent)
    : CMainForegroundDialog(std::move(services), parent) {
    // QMargins takes left, top, right, bottom, so the frame is widest on the left (88) and
    // narrowest on the right (22).
    m_margins = QMargins(88, 50, 22, 35);
    AddControl(m_btnGroupChat, IDC_BTN_GROUP_CHAT);
}

bool CNewZelkMainForegroundDialog::OnInitDialog() {
    CMainForegroundDialog::OnInitDialog();
    ApplyWindowRegion();
    StyleLabels();
    m_btnMinimize.LoadImages(kPictureMinimize, kPictureMinimizeActive);
    m_btnGroupChat.LoadImages(kPictureGroupChat, kPictureGroupChatActive);
    m_btnClose.LoadImages(kPictureClose, kPictureCloseActive);
    return true;
}

void CNewZelkMainForegroundDialog::OnCommand(int id) {
    // Handled here and not passed on; every other id falls through to
    // CMainForegroundDialog::OnCommand.
    if (id == IDC_BTN_GROUP_CHAT) {
        OnGroupChatButton();
        return;
    }
    CMainForegroundDialog::OnCommand(id);
}

void CNewZelkMainForegroundDialog::LayoutWindow() {
    // Rectangles read as left, top, right, bottom before scaling. For example, the progress bar
    // spans 22..538 by 202..216, which is 516 by 14. The two title buttons are each 28 square.
    m_progressCtrl.setGeometry(ScaledRect(22, 202, 538, 216));
    m_statusLabel.setGeometry(ScaledRect(20, 210, 542, 228));
    m_tipLabel.setGeometry(ScaledRect(300, 140, 600, 200));
    m_btnMinimize.setGeometry(ScaledRect(550, 0, 578, 28));
    m_btnClose.setGeometry(ScaledRect(580, 0, 608, 28));
    m_btnGroupChat.setGeometry(ScaledRect(542, 182, 682, 222));
}

// The map is passed as it stands; when nothing has stored login data it is empty.
void CNewZelkMainForegroundDialog::StartGame() { m_flow->StartGameWithLogin(m_loginData); }
