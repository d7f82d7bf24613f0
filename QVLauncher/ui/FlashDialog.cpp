#include "QVLauncher/ui/FlashDialog.h"
#include "QVLauncher/ui/ResourceIds.h"

#include <QMouseEvent>
#include <QPainter>

CFlashDialog::CFlashDialog(QWidget* parent) : CDialogBase(kTemplateFlash, parent) {
    // It paints nothing: what shows through is the group in front of it.
    setAttribute(Qt::WA_TranslucentBackground);
}

bool CFlashDialog::OnInitDialog() {
    CDialogBase::OnInitDialog();
    ModifyStyleEx(0, WS_EX_LAYERED | WS_EX_UNNAMED_04000000 | WS_EX_NOACTIVATE);
    SetLayeredAlpha(0);
    m_bFirstPaint = true;
    if (m_pCreatedBackground != nullptr || !m_backgroundFactory) return true;
    CDialogBase* background = m_backgroundFactory(this);
    if (background == nullptr) return true;
    m_pCreatedBackground = background;
    background->CreateAndShow(kTemplateBackground, this);
    background->SetOwner(this);
    SetBackgroundDialog(background);
    return true;
}

bool CFlashDialog::AcceptsLayer(const CDialogBase* /*dialog*/) const { return true; }

void CFlashDialog::MoveGroupBy(int dx, int dy) {
    if (m_pBackgroundDialog != nullptr) m_pBackgroundDialog->MoveGroupBy(dx, dy);
}

void CFlashDialog::OnSizeEvent(unsigned /*nType*/, int /*cx*/, int /*cy*/) { MoveGroupBy(0, 0); }

bool CFlashDialog::OnEraseBkgnd() {
    if (!m_bGroupCreated) {
        m_bGroupCreated = true;
        if (m_pCreatedBackground != nullptr && m_mainWindowCreator) m_mainWindowCreator(m_pCreatedBackground);
        if (m_pBackgroundDialog != nullptr) m_pBackgroundDialog->MoveGroupBy(0, 0);
    }
    return true;
}

void CFlashDialog::OnPaintEvent() {
    if (m_bFirstPaint) {
        m_bFirstPaint = false;
        SetLayeredAlpha(255);
    }
}

// Recorded only: the window itself paints nothing (its layers paint the
// group), and a window's opacity is not a thing every platform has (Wayland's
// has none); Qt maps a window with its first frame painted.
void CFlashDialog::SetLayeredAlpha(int alpha) { m_nLayeredAlpha = alpha; }

void CFlashDialog::paintEvent(QPaintEvent* /*event*/) {
    OnEraseBkgnd();
    OnPaintEvent();
}

void CFlashDialog::resizeEvent(QResizeEvent* event) {
    CDialogBase::resizeEvent(event);
    OnSizeEvent(0, event->size().width(), event->size().height());
}

void CFlashDialog::mousePressEvent(QMouseEvent* event) { m_drag.Press(event, this); }

void CFlashDialog::mouseMoveEvent(QMouseEvent* event) { m_drag.Move(event); }

void CFlashDialog::mouseReleaseEvent(QMouseEvent* event) { m_drag.Release(event); }
