/*
 * Draws one resource picture as a frameless translucent window, sized to the picture times the UI
 * scale, with a constant alpha over it. Mouse presses on it become group drags through CGroupDrag.
 * The constructor loads the picture and fixes m_nWidth and m_nHeight; UpdateLayered applies that
 * size once the window exists, and OnInitDialog, SetAlpha and every resize call it. OpaqueRegion
 * and paintEvent both draw on the picture and the alpha, and both yield nothing when the picture
 * is missing or alpha is 0.
 */
#include "QVLauncher/ui/LayeredBackgroundDialog.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/Translucency.h"

CLayeredBackgroundDialog::CLayeredBackgroundDialog(unsigned templateId, unsigned imageId, QWidget* parent)
    : CDialogBase(templateId, parent), m_nImageId(imageId) {
    m_pImage = LoadResourceImage(imageId, "PNG");
    if (m_pImage != nullptr) {
        const double s = GetUiScale();
        // Example: a 400 by 300 picture at scale 1.5 gives 600 by 450.
        m_nWidth = Trunc(PictureSize(*m_pImage).width() * s);
        m_nHeight = Trunc(PictureSize(*m_pImage).height() * s);
    }
    // Before the platform window exists, so that it gets an alpha channel.
    setAttribute(Qt::WA_TranslucentBackground);
    // Runs before the window exists, so UpdateLayered returns early and only m_nAlpha is set.
    SetAlpha(255);
}

CLayeredBackgroundDialog::~CLayeredBackgroundDialog() = default;

bool CLayeredBackgroundDialog::OnInitDialog() {
    CDialogBase::OnInitDialog();
    UpdateLayered();
    return true;
}

void CLayeredBackgroundDialog::UpdateLayered() {
    // The flag stops recursion: resize below raises resizeEvent, which reaches UpdateLayered again
    // through OnSizeEvent.
    if (m_bUpdating || !IsWindowCreated()) return;
    m_bUpdating = true;
    ModifyStyleEx(0, WS_EX_LAYERED | WS_EX_UNNAMED_04000000 | WS_EX_NOACTIVATE);
    // Resized only on a mismatch, so a size set elsewhere is pulled back to the scaled picture's
    // size.
    if (size() != QSize(m_nWidth, m_nHeight)) resize(m_nWidth, m_nHeight);
    update();
    m_bUpdating = false;
}

void CLayeredBackgroundDialog::SetAlpha(int alpha) {
    const bool wasShown = m_nAlpha != 0;
    // Out-of-range values are clamped, so 300 becomes 255 and -5 becomes 0.
    m_nAlpha = std::clamp(alpha, 0, 255);
    UpdateLayered();
    // The shape is refreshed only when alpha crosses between 0 and nonzero while translucency is
    // unavailable, because OpaqueRegion changes only at that crossing.
    if (wasShown != (m_nAlpha != 0) && !IsTranslucencyAvailable()) UpdateShape();
}

QRegion CLayeredBackgroundDialog::OpaqueRegion() const {
    if (m_pImage == nullptr || m_nAlpha == 0) return QRegion();
    return RegionOfAlpha(*m_pImage, QRect(0, 0, m_nWidth, m_nHeight));
}

void CLayeredBackgroundDialog::OnMoveEvent(int /*x*/, int /*y*/) {}

void CLayeredBackgroundDialog::OnSizeEvent(unsigned /*nType*/, int /*cx*/, int /*cy*/) { UpdateLayered(); }

void CLayeredBackgroundDialog::paintEvent(QPaintEvent* /*event*/) {
    if (m_pImage == nullptr || m_nAlpha == 0) return;
    QPainter painter(this);
    if (isWindow()) {
        // As a top-level window, the old contents are first cleared to transparent in Source mode;
        // as a layer, it draws over what lies beneath.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // A scaled picture is filtered, as the launcher's pictures always were.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Example: alpha 128 paints at opacity about 0.5.
    painter.setOpacity(m_nAlpha / 255.0);
    painter.drawImage(QRect(0, 0, m_nWidth, m_nHeight), *m_pImage);
}

// The picture is what a player grabs: its mouse events stop here and do not
// reach the window it may be a layer of (which would drag a second time).
void CLayeredBackgroundDialog::mousePressEvent(QMouseEvent* event) {
    // Press answers true only for a left-button press on a dialog, so only that brings the window
    // to the front.
    if (m_drag.Press(event, this)) SetForegroundWindow();
    event->accept();
}

void CLayeredBackgroundDialog::mouseMoveEvent(QMouseEvent* event) {
    m_drag.Move(event);
    event->accept();
}

void CLayeredBackgroundDialog::mouseReleaseEvent(QMouseEvent* event) {
    m_drag.Release(event);
    event->accept();
}

void CLayeredBackgroundDialog::moveEvent(QMoveEvent* event) {
    CDialogBase::moveEvent(event);
    OnMoveEvent(event->pos().x(), event->pos().y());
}

void CLayeredBackgroundDialog::resizeEvent(QResizeEvent* event) {
    CDialogBase::resizeEvent(event);
    OnSizeEvent(0, event->size().width(), event->size().height());
}
