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

void CFlashDialog::SetLayeredAlpha(int alpha) {
    m_nLayeredAlpha = alpha;
    setWindowOpacity(alpha / 255.0);
}

void CFlashDialog::paintEvent(QPaintEvent* /*event*/) {
    OnEraseBkgnd();
    OnPaintEvent();
}

void CFlashDialog::resizeEvent(QResizeEvent* event) {
    CDialogBase::resizeEvent(event);
    OnSizeEvent(0, event->size().width(), event->size().height());
}

void CFlashDialog::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_ptLastCursor = event->globalPosition().toPoint();
        m_bDragging = true;
    }
}

void CFlashDialog::mouseMoveEvent(QMouseEvent* event) {
    if (!m_bDragging) return;
    const QPoint cursor = event->globalPosition().toPoint();
    const QPoint delta = cursor - m_ptLastCursor;
    m_ptLastCursor = cursor;
    if (m_pBackgroundDialog != nullptr) m_pBackgroundDialog->MoveGroupBy(delta.x(), delta.y());
}

void CFlashDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) m_bDragging = false;
}
