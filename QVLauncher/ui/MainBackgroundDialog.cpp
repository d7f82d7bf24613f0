/*
 * Is the group background of the launcher's main screen. It starts invisible at alpha 0; at init
 * it becomes movable, centres itself, creates the main window through a factory and turns opaque.
 * LayoutGroup sizes the main window to the background minus its margins and border, and places it
 * and the border window. MoveGroupBy repeats that placement for a moved origin in one
 * WindowPosBatch. ShowMessageBox disables the group's windows while a skinned box runs over it,
 * and OnCloseAccepted runs a process-wide stop handler before terminating.
 */
#include "QVLauncher/ui/MainBackgroundDialog.h"

#include <QRect>

#include "QVLauncher/ui/DialogHelper.h"
#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/WindowPosBatch.h"
#include "QVLauncher/util/Utility.h"
#include "QVLauncher/ui/ResourceIds.h"

namespace {
// One handler shared by every instance, set through the static SetResourceStopHandler.
std::function<void()>& ResourceStopHandler() {
    static std::function<void()> handler;
    return handler;
}
}  // namespace

CMainBackgroundDialog::CMainBackgroundDialog() : CMainBackgroundDialog(kTemplateBackground, kPictureMainBackground, nullptr) {}

CMainBackgroundDialog::CMainBackgroundDialog(unsigned templateId, unsigned imageId, QWidget* parent)
    : CLayeredBackgroundDialog(templateId, imageId, parent) {
    SetAlpha(0);
}

CMainBackgroundDialog::~CMainBackgroundDialog() {
    // The member is null while the main window is deleted.
    CDialogBase* main = m_pMainWindow;
    m_pMainWindow = nullptr;
    delete main;
}

void CMainBackgroundDialog::SetResourceStopHandler(std::function<void()> handler) {
    ResourceStopHandler() = std::move(handler);
}

std::unique_ptr<QImage> CMainBackgroundDialog::LoadBackgroundPiece(int x, int y, int w, int h) const {
    const double s = GetUiScale();
    // Takes a rectangle in scaled window pixels and divides it by the scale to get picture
    // coordinates; at scale 1.5, (30, 45, 600, 450) becomes (20, 30, 400, 300).
    return LoadResourceImageRect(m_nImageId, "PNG", Trunc(x / s), Trunc(y / s), Trunc(w / s), Trunc(h / s));
}

bool CMainBackgroundDialog::OnInitDialog() {
    SetMovable(true);
    CLayeredBackgroundDialog::OnInitDialog();
    CenterOnDesktop();
    // Runs after CenterOnDesktop, so LayoutGroup places the main window from the centred origin.
    CreateMainWindowHook();
    return true;
}

bool CMainBackgroundDialog::AcceptsLayer(const CDialogBase* dialog) const {
    // A null dialog is accepted as well.
    return dialog == nullptr || dialog == m_pMainWindow || dialog == m_pSideWindow;
}

void CMainBackgroundDialog::CreateMainWindowHook() {
    // Only the first call with a factory set creates the main window.
    if (m_pMainWindow == nullptr && m_mainWindowFactory) {
        m_pMainWindow = m_mainWindowFactory();
        if (m_pMainWindow != nullptr) {
            m_pMainWindow->SetBackgroundDialog(this);
            // Laid out before it is first shown: the window it is drawn in
            // never sees it at another size.
            m_pMainWindow->Create(kTemplateMainWindow, this);
            LayoutGroup();
            m_pMainWindow->CreateAndShow(kTemplateMainWindow, this);
            LayoutGroup();
        }
    }
    // Runs even when no main window was made, so the background turns visible either way.
    SetAlpha(255);
}

void CMainBackgroundDialog::OnGroupHook() {}

void CMainBackgroundDialog::LayoutGroup() {
    const double s = GetUiScale();
    const QPoint o = GetWindowOrigin();
    if (Exists(m_pMainWindow)) {
        const QSize& b = m_pMainWindow->GetBorder();
        const QMargins& m = m_pMainWindow->GetMargins();
        const QSize size = GetWindowSize();
        // Example at scale 1: an 800 by 600 background, margins of 10 on each side and a 2 by 2
        // border give 800 - 24 = 776 wide and 576 high.
        const int w = Trunc(size.width() - (m.left() + 2 * b.width() + m.right()) * s);
        const int h = Trunc(size.height() - (m.top() + 2 * b.height() + m.bottom()) * s);
        m_pMainWindow->MoveWindowTo(o.x(), o.y());
        m_pMainWindow->ResizeWindowTo(w, h);
        // With the same numbers, dx = dy = 12, so the main window sits at the origin plus (12,
        // 12).
        const int dx = Trunc((b.width() + m.left()) * s);
        const int dy = Trunc((b.height() + m.top()) * s);
        m_pMainWindow->MoveWindowTo(o.x() + dx, o.y() + dy);
        // The main window's background is the matching piece of this picture, so it lines up with
        // what lies beneath it.
        m_pMainWindow->SetBackgroundImage(LoadBackgroundPiece(dx, dy, w, h));
    }
    if (CDialogBase* border = GetBorderWindow(); Exists(border)) {
        const QSize& b = border->GetBorder();
        border->MoveWindowTo(Trunc(o.x() + b.width() * s), Trunc(o.y() + b.height() * s));
    }
}

void CMainBackgroundDialog::MoveGroupBy(int dx, int dy) {
    // A background that is not movable ignores every move, including the zero moves from
    // OnMoveEvent.
    if (!m_bMovable) return;
    const double s = GetUiScale();
    // With dx = dy = 0 this places the group again at its current origin.
    const QPoint p = GetWindowOrigin() + QPoint(dx, dy);
    WindowPosBatch batch;
    DeferGroupMoveTo(batch, p);
    if (Exists(m_pMainWindow)) {
        const QSize& b = m_pMainWindow->GetBorder();
        const QMargins& m = m_pMainWindow->GetMargins();
        // The same offset that LayoutGroup computes, border plus left and top margin, scaled.
        m_pMainWindow->DeferMoveTo(&batch, Trunc(p.x() + (b.width() + m.left()) * s),
                                   Trunc(p.y() + (b.height() + m.top()) * s));
    }
    if (CDialogBase* border = GetBorderWindow(); Exists(border)) {
        const QSize& b = border->GetBorder();
        border->DeferMoveTo(&batch, Trunc(p.x() + b.width() * s), Trunc(p.y() + b.height() * s));
    }
    // All the deferred moves take effect together.
    batch.Apply();
}

// Any move of the background places its group windows again, with a zero offset.
void CMainBackgroundDialog::OnMoveEvent(int /*x*/, int /*y*/) { MoveGroupBy(0, 0); }

void CMainBackgroundDialog::OnSizeEvent(unsigned nType, int cx, int cy) {
    CLayeredBackgroundDialog::OnSizeEvent(nType, cx, cy);
    LayoutGroup();
}

void CMainBackgroundDialog::ShowGroup(int nCmdShow) {
    if (Exists(m_pMainWindow)) m_pMainWindow->ShowWindow(nCmdShow);
    if (Exists(m_pSideWindow)) m_pSideWindow->ShowWindow(nCmdShow);
    ShowWindow(nCmdShow);
    // The newest open skinned message box follows the group.
    ShowLastSkinDialog(nCmdShow);
    // The group is one window: showing or hiding it is the window's.
    if (CDialogBase* top = GetGroupWindow(); top != nullptr && top != this) top->ShowWindow(nCmdShow);
}

void CMainBackgroundDialog::ActivateGroup() {
    ShowWindow(SW_SHOWNORMAL);
    SetForegroundWindow();
    if (Exists(m_pMainWindow)) m_pMainWindow->SetForegroundWindow();
}

int CMainBackgroundDialog::ShowMessageBox(QWidget* /*owner*/, const std::string& text, unsigned type,
                                          const std::string& button1, const std::string& button2,
                                          bool swapButtonSkins) {
    // The owner ends as the main window if it exists, else the side window, else this background.
    QWidget* owner = this;
    EnableWindow(false);
    if (Exists(m_pSideWindow)) {
        m_pSideWindow->EnableWindow(false);
        owner = m_pSideWindow;
    }
    if (Exists(m_pMainWindow)) {
        m_pMainWindow->EnableWindow(false);
        owner = m_pMainWindow;
    }
    // Only the left and top edges are shifted by m_ptBoxOffset, so the rectangle shrinks rather
    // than moves.
    QRect centre = GetWindowRect();
    centre.setLeft(centre.left() + m_ptBoxOffset.x());
    centre.setTop(centre.top() + m_ptBoxOffset.y());
    int answer = ShowSkinMessageBox(owner, text, type, &centre, button1, button2, swapButtonSkins);
    // The windows are enabled again after the box closes, whatever answer it gave.
    EnableWindow(true);
    if (Exists(m_pSideWindow)) m_pSideWindow->EnableWindow(true);
    if (Exists(m_pMainWindow)) m_pMainWindow->EnableWindow(true);
    return answer;
}

void CMainBackgroundDialog::OnCloseAccepted() {
    // An unset handler is skipped.
    if (ResourceStopHandler()) ResourceStopHandler()();
    TerminateSelf();
}
