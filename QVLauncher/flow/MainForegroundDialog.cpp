/*
 * Implements the main window as the host of the launch flow. It builds the flow over its services,
 * lays out and styles its controls over a scaled piece of the background picture, and forwards
 * timers, posted messages and signals to the flow. The nested FlowHost is how the flow reaches
 * back into the window: it turns the flow's requests into label, bar, timer, message-box,
 * clipboard and exit calls, and posts worker progress as WM_RESOURCE_PROGRESS. OnInitDialog starts
 * the flow only after the layout and the signal hook are in place. The destructor unhooks both the
 * signal receiver and the host before the flow is destroyed.
 */
#include "QVLauncher/flow/MainForegroundDialog.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QResizeEvent>
#include <QThread>

#include "BuildConfig.h"
#include "QVLauncher/flow/DefaultLaunchFlowServices.h"
#include "QVLauncher/flow/FlowTexts.h"
#include "QVLauncher/flow/InterruptSignals.h"
#include "QVLauncher/resources/ResourceManager.h"
#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/MainBackgroundDialog.h"
#include "QVLauncher/ui/ResourceIds.h"
#include "QVLauncher/ui/Translucency.h"
#include "QVLauncher/util/Env.h"
#include "QVLauncher/util/Utility.h"

namespace {

// Length of one WaitStep sleep, on whatever thread the flow calls it from.
constexpr int kWaitStepMs = 16;
// SIGINT or SIGTERM for the flow (first parameter: the signal), posted by the
// signals' watcher thread (InterruptSignals.h).
constexpr unsigned WM_FLOW_INTERRUPT = WM_RESOURCE_PROGRESS + 1;

// The dialog base's numbers for the flow's boxes and answers: type 0 shows
// one button, 1 two; the first button answers IDOK, the second IDNO.
unsigned DialogBoxType(FlowBox box) { return box == FlowBox::TwoButtons ? 1u : 0u; }
// Any other result, such as a box closed without a button, becomes FlowAnswer::Closed.
FlowAnswer FlowAnswerOf(int dialogAnswer) {
    return dialogAnswer == IDOK ? FlowAnswer::First : dialogAnswer == IDNO ? FlowAnswer::Second : FlowAnswer::Closed;
}

// Used only when the caller passes no services. The stop handler captures a pointer into these
// services, which then move into the window and stay alive with it.
std::unique_ptr<ILaunchFlowServices> ProductServices() {
    auto services = std::make_unique<CDefaultLaunchFlowServices>();
    services->ApplyCommandLine();
    // An accepted close of the window group saves the local manifest and
    // stops the downloads before the process ends (the manager is never
    // destroyed).
    CMainBackgroundDialog::SetResourceStopHandler([manager = &services->ResourceManager()] { manager->Stop(); });
    return services;
}

}  // namespace

// m_host, m_services and m_flow are declared in this order, so the flow receives references to a
// host and services that are already built.
CMainForegroundDialog::CMainForegroundDialog(std::unique_ptr<ILaunchFlowServices> services, QWidget* parent)
    : CDialogBase(kTemplateMainWindow, parent),
      m_host(*this),
      m_services(services ? std::move(services) : ProductServices()),
      m_flow(std::make_unique<CLaunchFlow>(m_host, *m_services)) {
    m_margins = QMargins(88, 50, 22, 35);
    setAttribute(Qt::WA_TranslucentBackground);
    AddControl(m_progressCtrl, IDC_PROGRESS);
    AddControl(m_statusLabel, IDC_STATUS_TEXT);
    AddControl(m_tipLabel, IDC_TIP_TEXT);
    AddControl(m_btnMinimize, IDC_BTN_MINIMIZE);
    AddControl(m_btnClose, IDC_BTN_CLOSE);
    // Bound and shown by the product window only.
    m_btnGroupChat.setParent(this);
    // Parented so that it is a child of this window, yet hidden until a product window binds and
    // shows it.
    m_btnGroupChat.hide();
}

CMainForegroundDialog::~CMainForegroundDialog() {
    // The receiver captures this, so it is cleared before the window is gone. The flow is then
    // told to stop calling the host.
    SetInterruptReceiver(nullptr);
    m_flow->DetachHost();
}

bool CMainForegroundDialog::OnInitDialog() {
    CDialogBase::OnInitDialog();
    ModifyStyleEx(WS_EX_TRANSPARENT, WS_EX_LAYERED | WS_EX_COMPOSITED);
    m_progressCtrl.SetBarImage(kPictureProgressBar);
    m_progressCtrl.SetProgress(0.0f);
    // Region and control geometry are set before the flow starts, so its first texts and progress
    // land on placed controls.
    LayoutWindow();
    // A signal stops the run on the UI thread, also while a question is open.
    SetInterruptReceiver([this](int signal) { PostMessage(WM_FLOW_INTERRUPT, static_cast<WPARAM>(signal), 0); });
    m_flow->Init();
    StyleLabels();
    m_btnMinimize.LoadImages(kPictureMinimize, kPictureMinimizeActive);
    m_btnClose.LoadImages(kPictureClose, kPictureCloseActive);
    return true;
}

void CMainForegroundDialog::OnShowWindowEvent(bool bShow, unsigned nStatus) {
    CDialogBase::OnShowWindowEvent(bShow, nStatus);
    // Asks the background window to move the group by a zero offset, so the group is placed again
    // whenever this window is shown or hidden.
    if (m_pBackgroundDialog != nullptr) m_pBackgroundDialog->MoveGroupBy(0, 0);
}

void CMainForegroundDialog::SetBackgroundImage(std::unique_ptr<QImage> image) {
    m_pBackgroundImage = std::move(image);
    if (m_pBackgroundImage) {
        // The stored size is the picture's size times the UI scale, truncated. For example, 640 at
        // scale 1.5 gives 960. A null picture keeps the previous size, and OpaqueRegion then
        // returns an empty region.
        const double s = GetUiScale();
        m_nImageWidth = Trunc(PictureSize(*m_pBackgroundImage).width() * s);
        m_nImageHeight = Trunc(PictureSize(*m_pBackgroundImage).height() * s);
    }
    UpdateShape();
    update();
}

QRegion CMainForegroundDialog::OpaqueRegion() const {
    if (!m_pBackgroundImage) return QRegion();
    // Measured over the scaled size that paintEvent draws, so the shape matches what is painted.
    return RegionOfAlpha(*m_pBackgroundImage, QRect(0, 0, m_nImageWidth, m_nImageHeight));
}

LRESULT CMainForegroundDialog::WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam) {
    // Checked before the base handler. wParam carries the signal number posted by the receiver set
    // in OnInitDialog.
    if (msg == WM_FLOW_INTERRUPT) {
        m_flow->Interrupt(static_cast<int>(wParam));
        return 0;
    }
    if (msg == static_cast<unsigned>(WM_RESOURCE_PROGRESS)) {
        // lParam is the record pointer from FlowHost::PostProgressMessage. That method deletes it
        // only when posting fails, so a delivered record is left to the flow.
        return m_flow->OnResourceProgressMessage(static_cast<int>(wParam),
                                                 reinterpret_cast<ResourceManagerProgressInfoBase*>(lParam));
    }
    // Every other message, including WM_CLOSE from OnCloseButton, goes to the dialog base.
    return CDialogBase::WindowProc(msg, wParam, lParam);
}

void CMainForegroundDialog::OnTimer(unsigned id) { m_flow->OnTimer(static_cast<int>(id)); }

void CMainForegroundDialog::OnCommand(int id) {
    switch (id) {
        case IDC_BTN_MINIMIZE:
            OnMinimizeButton();
            break;
        case IDC_BTN_CLOSE:
            OnCloseButton();
            break;
        default:
            // Ids this window does not handle fall through to the dialog base.
            CDialogBase::OnCommand(id);
            break;
    }
}

void CMainForegroundDialog::OnPrePaint() {}

void CMainForegroundDialog::OnSize(unsigned /*nType*/, int /*cx*/, int /*cy*/) {
    if (m_pBackgroundDialog != nullptr) m_pBackgroundDialog->MoveGroupBy(0, 0);
}

void CMainForegroundDialog::ApplyWindowRegion() {
    const double s = GetUiScale();
    static const int points[][2] = {{0, 0}, {640, 0}, {640, 170}, {678, 206}, {640, 221}, {640, 240}, {0, 240}};
    QPolygon polygon;
    // Each point is scaled and truncated. For example, (678, 206) at scale 1.25 becomes (847,
    // 257).
    for (const auto& p : points) polygon << QPoint(Trunc(p[0] * s), Trunc(p[1] * s));
    SetWindowRegion(polygon);
}

void CMainForegroundDialog::LayoutWindow() {
    ApplyWindowRegion();
    // Coordinates are in the same unscaled units as the window region and are scaled by
    // ScaledRect.
    m_progressCtrl.setGeometry(ScaledRect(22, 202, 538, 216));
    m_statusLabel.setGeometry(ScaledRect(20, 210, 542, 228));
    m_tipLabel.setGeometry(ScaledRect(300, 140, 600, 200));
    m_btnMinimize.setGeometry(ScaledRect(550, 0, 578, 28));
    m_btnClose.setGeometry(ScaledRect(580, 0, 608, 28));
}

void CMainForegroundDialog::StyleLabels() {
    m_statusLabel.SetFontSize(14);
    m_statusLabel.SetAlignment(StringAlignmentFar);
    m_statusLabel.SetTextColor(MakeOpaque(222, 219, 214));
    m_tipLabel.SetFontSize(14);
    m_tipLabel.SetFontStyle(FontStyleBold);
    m_tipLabel.SetAlignment(StringAlignmentNear);
    m_tipLabel.SetLineAlignment(StringAlignmentCenter);
    m_tipLabel.SetTextColor(MakeOpaque(160, 185, 214));
}

void CMainForegroundDialog::StartGameWatch() { m_flow->StartGameWatch(); }

void CMainForegroundDialog::StartGame() { m_flow->StartGame(); }

void CMainForegroundDialog::OnMinimizeButton() {
    if (m_pBackgroundDialog != nullptr)
        m_pBackgroundDialog->ShowWindow(SW_MINIMIZE);
    else
        ShowWindow(SW_MINIMIZE);
}

// Sent synchronously, so the button takes the same close path as any other WM_CLOSE.
void CMainForegroundDialog::OnCloseButton() { SendMessage(WM_CLOSE); }

void CMainForegroundDialog::OnGroupChatButton() { OpenUrlInBrowser(QV_GROUP_CHAT_URL); }

void CMainForegroundDialog::paintEvent(QPaintEvent* /*event*/) {
    // The hook runs before the null check, so it is called even when there is no picture to draw.
    OnPrePaint();
    if (!m_pBackgroundImage) return;
    QPainter painter(this);
    // The picture is stretched into the scaled size computed in SetBackgroundImage.
    painter.drawImage(QRect(0, 0, m_nImageWidth, m_nImageHeight), *m_pBackgroundImage);
}

void CMainForegroundDialog::resizeEvent(QResizeEvent* event) {
    CDialogBase::resizeEvent(event);
    // The resize type is always passed as 0.
    OnSize(0, event->size().width(), event->size().height());
}

// Press gets this window so the drag can move the group from it; moves and releases only continue
// that drag.
void CMainForegroundDialog::mousePressEvent(QMouseEvent* event) { m_drag.Press(event, this); }

void CMainForegroundDialog::mouseMoveEvent(QMouseEvent* event) { m_drag.Move(event); }

void CMainForegroundDialog::mouseReleaseEvent(QMouseEvent* event) { m_drag.Release(event); }

// ---- The flow's host ---------------------------------------------------------------

void CMainForegroundDialog::FlowHost::SetTimer(int id, int periodMs) {
    // Qualified to call the dialog base's timer directly. Ticks come back through OnTimer to the
    // flow.
    m_window.CDialogBase::SetTimer(static_cast<unsigned>(id), static_cast<unsigned>(periodMs));
}

void CMainForegroundDialog::FlowHost::KillTimer(int id) { m_window.CDialogBase::KillTimer(static_cast<unsigned>(id)); }

void CMainForegroundDialog::FlowHost::SetStatusText(const std::string& text) { m_window.m_statusLabel.SetText(text); }

void CMainForegroundDialog::FlowHost::SetTipText(const std::string& text) { m_window.m_tipLabel.SetText(text); }

void CMainForegroundDialog::FlowHost::SetProgressValue(float value) { m_window.m_progressCtrl.SetProgress(value); }

FlowAnswer CMainForegroundDialog::FlowHost::ShowMessageBox(const FlowPrompt& prompt) {
    // The prompt is mapped to the base's box type and button texts. The base's answer is mapped
    // back through FlowAnswerOf.
    return FlowAnswerOf(m_window.ShowMessageBox(nullptr, FlowPromptText(prompt), DialogBoxType(prompt.box),
                                                FlowTextOf(prompt.button1), FlowTextOf(prompt.button2),
                                                prompt.swapButtonSkins));
}

void CMainForegroundDialog::FlowHost::SetConfirmClose(bool confirm) { m_window.CDialogBase::SetConfirmClose(confirm); }

// The window ends the same way whatever the reason (the player sees it);
// after a signal with 128 + its number, as a shell expects.
void CMainForegroundDialog::FlowHost::Terminate(const FlowEnd& end) {
    if (end.reason == FlowEndReason::Interrupted) {
        // For example, SIGTERM (15) exits with 143 and SIGINT (2) with 130. This exits through
        // platform::Env, not through TerminateSelf.
        platform::CurrentEnv().Exit(128 + end.signal);
        return;
    }
    TerminateSelf();
}

// Posting is allowed only once the window exists.
bool CMainForegroundDialog::FlowHost::CanPostProgress() const { return m_window.IsWindowCreated(); }

void CMainForegroundDialog::FlowHost::PostProgressMessage(int state, ResourceManagerProgressInfoBase* record) {
    if (!m_window.PostMessage(static_cast<unsigned>(WM_RESOURCE_PROGRESS), static_cast<WPARAM>(state),
                              reinterpret_cast<LPARAM>(record)))
        delete record;
}

void CMainForegroundDialog::FlowHost::WaitStep() { QThread::msleep(kWaitStepMs); }

void CMainForegroundDialog::FlowHost::SetClipboardText(const std::string& text) {
    // Does nothing when no clipboard is available.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(ToQString(text));
}

// Goes through the window's virtual StartGame, so a subclass override runs in place of the flow's
// base form.
void CMainForegroundDialog::FlowHost::StartGame() { m_window.StartGame(); }
