/*
 * Hosts an inner skinned dialog on a layered background window. OnInitDialog centres the host,
 * then creates the inner dialog, which is a plain CSkinUIDialog if none was given. LayoutUIDialog
 * then fits that dialog to the frame, less border and margins, and hands it the matching cut of
 * the picture. MoveGroupBy moves host and inner dialog together in one deferred batch at the same
 * inset. Message boxes run with both windows disabled, and destroying the host window destroys the
 * inner one first.
 */
#include "QVLauncher/ui/SkinDialog.h"

#include "QVLauncher/ui/DialogHelper.h"
#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/WindowPosBatch.h"

CSkinDialog::CSkinDialog(unsigned templateId, std::unique_ptr<CSkinUIDialog> uiDialog, unsigned uiTemplateId,
                         unsigned imageId, QWidget* parent)
    : CLayeredBackgroundDialog(templateId, imageId, parent),
      m_pSkinUIDialog(std::move(uiDialog)),
      m_nUITemplateId(uiTemplateId) {}

CSkinDialog::~CSkinDialog() {
    // The inner dialog goes first: its destruction may reach back to the host.
    m_pSkinUIDialog.reset();
}

void CSkinDialog::ShowSkin(bool bShow) {
    if (m_pSkinUIDialog != nullptr) m_pSkinUIDialog->ShowWindow(bShow ? SW_SHOW : SW_HIDE);
    ShowWindow(bShow ? SW_SHOW : SW_HIDE);
}

std::unique_ptr<QImage> CSkinDialog::LoadBackgroundPiece(int x, int y, int w, int h) const {
    const double s = GetUiScale();
    // The picture is unscaled, so window pixels are divided by the UI scale. At scale 1.5, the
    // piece (30, 27, 300, 150) is cut at (20, 18, 200, 100).
    return LoadResourceImageRect(m_nImageId, "PNG", Trunc(x / s), Trunc(y / s), Trunc(w / s), Trunc(h / s));
}

bool CSkinDialog::OnInitDialog() {
    CLayeredBackgroundDialog::OnInitDialog();
    const QSize own = GetWindowSize();
    // Centring uses midpoints: a 200x100 window in a 400x300 rectangle at (100, 100) goes to (200,
    // 200).
    auto centreIn = [&](const QRect& r) {
        MoveWindowTo(r.left() + r.width() / 2 - own.width() / 2, r.top() + r.height() / 2 - own.height() / 2);
    };
    auto* ownerDialog = dynamic_cast<CDialogBase*>(GetOwner());
    // Preference order is the explicit centre rectangle, then a CDialogBase owner's window
    // rectangle, then any other owner's geometry, then the desktop.
    if (m_pCenterRect != nullptr)
        centreIn(*m_pCenterRect);
    else if (ownerDialog != nullptr)
        centreIn(ownerDialog->GetWindowRect());
    else if (GetOwner() != nullptr)
        centreIn(GetOwner()->geometry());
    else
        CenterOnDesktop();

    // The inner dialog is made only after the host is placed, so LayoutUIDialog reads the host's
    // final origin.
    if (m_pSkinUIDialog == nullptr) m_pSkinUIDialog = std::make_unique<CSkinUIDialog>();
    m_pSkinUIDialog->SetMovable(m_bMovable);
    m_pSkinUIDialog->SetBackgroundDialog(this);
    m_pSkinUIDialog->CreateAndShow(m_nUITemplateId, this);
    LayoutUIDialog();
    ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_TOOLWINDOW);
    return true;
}

void CSkinDialog::LayoutUIDialog() {
    if (!InnerExists()) return;
    CSkinUIDialog* d = m_pSkinUIDialog.get();
    const double s = GetUiScale();
    const QPoint o = GetWindowOrigin();
    const QSize size = GetWindowSize();
    const QSize& b = d->GetBorder();
    const QMargins& m = d->GetMargins();
    // Both margins and twice the border, scaled, come off the window size. A 400-wide window at
    // scale 1 with border 5 and margins 20 gives 400 - (20 + 10 + 20) = 350.
    const int w = Trunc(size.width() - (m.left() + 2 * b.width() + m.right()) * s);
    const int h = Trunc(size.height() - (m.top() + 2 * b.height() + m.bottom()) * s);
    d->MoveWindowTo(o.x(), o.y());
    d->ResizeWindowTo(w, h);
    const int dx = Trunc((b.width() + m.left()) * s);
    const int dy = Trunc((b.height() + m.top()) * s);
    // The final inset is border plus left or top margin. This is the same offset the picture piece
    // is cut at, so the piece lines up with the frame beneath it.
    d->MoveWindowTo(o.x() + dx, o.y() + dy);
    d->SetBackgroundImage(LoadBackgroundPiece(dx, dy, w, h));
}

void CSkinDialog::MoveGroupBy(int dx, int dy) {
    // A fixed host ignores every group move, including the MoveGroupBy(0, 0) realignments the
    // inner dialog sends.
    if (!m_bMovable) return;
    const double s = GetUiScale();
    const QPoint p = GetWindowOrigin() + QPoint(dx, dy);
    WindowPosBatch batch;
    // Host and inner positions go into one batch and are applied together. The inner dialog uses
    // the same scaled inset as LayoutUIDialog.
    DeferGroupMoveTo(batch, p);
    if (InnerExists()) {
        const QSize& b = m_pSkinUIDialog->GetBorder();
        const QMargins& m = m_pSkinUIDialog->GetMargins();
        m_pSkinUIDialog->DeferMoveTo(&batch, p.x() + Trunc((b.width() + m.left()) * s),
                                     p.y() + Trunc((b.height() + m.top()) * s));
    }
    batch.Apply();
}

int CSkinDialog::ShowMessageBox(QWidget* /*owner*/, const std::string& text, unsigned type,
                                const std::string& button1, const std::string& button2, bool swapButtonSkins) {
    // The owner argument is ignored. The box is owned by the inner dialog when it exists,
    // otherwise by the host, and is centred on the host's rectangle.
    QWidget* owner = this;
    EnableWindow(false);
    if (InnerExists()) {
        m_pSkinUIDialog->EnableWindow(false);
        owner = m_pSkinUIDialog.get();
    }
    QRect centre = GetWindowRect();
    int answer = ShowSkinMessageBox(owner, text, type, &centre, button1, button2, swapButtonSkins);
    // Both windows are re-enabled whatever the answer was.
    EnableWindow(true);
    if (InnerExists()) m_pSkinUIDialog->EnableWindow(true);
    return answer;
}

bool CSkinDialog::AcceptsLayer(const CDialogBase* dialog) const {
    // Its own inner dialog only: a box opened from a box that is a window of
    // its own must not vanish with it when the older box is hidden.
    return dialog == nullptr || dialog == m_pSkinUIDialog.get();
}

void CSkinDialog::ActivateGroup() {
    // The host first: raising it must not cover the inner dialog.
    SetForegroundWindow();
    if (InnerExists()) m_pSkinUIDialog->SetForegroundWindow();
}

LRESULT CSkinDialog::WindowProc(unsigned msg, WPARAM wParam, LPARAM lParam) {
    // The inner dialog is destroyed before the host's own WM_DESTROY handling runs.
    if (msg == WM_DESTROY && InnerExists()) m_pSkinUIDialog->DestroyWindow();
    return CLayeredBackgroundDialog::WindowProc(msg, wParam, lParam);
}
