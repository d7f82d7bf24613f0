/*
 * Implements the inner skinned dialog. SetBackgroundImage stores the cut picture, records its
 * scaled size and reshapes the window to the picture's opaque pixels. Painting stretches that
 * picture over the whole client area. Shows and resizes call the host's MoveGroupBy(0, 0), which
 * re-places the group at its current position. Mouse events drive the group drag only when
 * movable, but are accepted either way.
 */
#include "QVLauncher/ui/SkinUIDialog.h"

#include <QMouseEvent>
#include <QPainter>

#include "QVLauncher/ui/GdiplusH.h"
#include "QVLauncher/ui/Translucency.h"

CSkinUIDialog::CSkinUIDialog(unsigned templateId, QWidget* parent) : CDialogBase(templateId, parent) {}

CSkinUIDialog::~CSkinUIDialog() = default;

void CSkinUIDialog::SetBackgroundImage(std::unique_ptr<QImage> image) {
    m_pBackgroundImage = std::move(image);
    if (m_pBackgroundImage != nullptr) {
        const double s = GetUiScale();
        // The recorded size is pixel size times the UI scale: a 200-pixel-wide piece at scale 1.5
        // records 300.
        m_nImageWidth = Trunc(PictureSize(*m_pBackgroundImage).width() * s);
        m_nImageHeight = Trunc(PictureSize(*m_pBackgroundImage).height() * s);
    }
    // The shape is refreshed even when the picture is cleared. In that case OpaqueRegion yields an
    // empty region.
    UpdateShape();
    update();
}

QRegion CSkinUIDialog::OpaqueRegion() const {
    if (m_pBackgroundImage == nullptr) return QRegion();
    // The rectangle is one pixel wider and taller than the client area, matching the rectangle
    // paint stretches the picture to.
    return RegionOfAlpha(*m_pBackgroundImage, QRect(0, 0, width() + 1, height() + 1));
}

void CSkinUIDialog::SetUIData(std::unique_ptr<UIDataBase> data) { m_pUIData = std::move(data); }

bool CSkinUIDialog::OnInitDialog() {
    CDialogBase::OnInitDialog();
    ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_LAYERED | WS_EX_COMPOSITED | WS_EX_TOOLWINDOW);
    return true;
}

void CSkinUIDialog::OnShowWindowEvent(bool bShow, unsigned nStatus) {
    CDialogBase::OnShowWindowEvent(bShow, nStatus);
    // A zero move keeps the host where it is and re-places the group, so this dialog returns to
    // its inset inside the frame.
    if (m_pBackgroundDialog != nullptr) m_pBackgroundDialog->MoveGroupBy(0, 0);
}

void CSkinUIDialog::OnPaintEvent(const QRect& paintRect) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (ShouldDrawBackground(paintRect) && m_pBackgroundImage != nullptr)
        painter.drawImage(QRect(0, 0, width() + 1, height() + 1), *m_pBackgroundImage);
}

void CSkinUIDialog::OnSizeEvent(unsigned /*nType*/, int /*cx*/, int /*cy*/) {
    if (m_pBackgroundDialog != nullptr) m_pBackgroundDialog->MoveGroupBy(0, 0);
}

bool CSkinUIDialog::ShouldDrawBackground(const QRect& /*paintRect*/) { return true; }

void CSkinUIDialog::paintEvent(QPaintEvent* event) { OnPaintEvent(event->rect()); }

void CSkinUIDialog::resizeEvent(QResizeEvent* event) {
    CDialogBase::resizeEvent(event);
    // A Qt resize is passed on as OnSizeEvent with type 0, so overrides such as the message box's
    // relayout also run on resize.
    OnSizeEvent(0, event->size().width(), event->size().height());
}

// Its mouse events stop here: the host it is drawn over would drag again.
void CSkinUIDialog::mousePressEvent(QMouseEvent* event) {
    // A fixed dialog still accepts the event, so the press never reaches the host either.
    if (m_bMovable) m_drag.Press(event, this);
    event->accept();
}

void CSkinUIDialog::mouseMoveEvent(QMouseEvent* event) {
    if (m_bMovable) m_drag.Move(event);
    event->accept();
}

void CSkinUIDialog::mouseReleaseEvent(QMouseEvent* event) {
    if (m_bMovable) m_drag.Release(event);
    event->accept();
}
