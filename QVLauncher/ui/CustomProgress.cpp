/*
 * Draws a progress bar from two pictures. SetProgress keeps the fraction in [0, 1] and repaints.
 * SetBarImage records the bar picture's size, which paintEvent uses for both the track height and
 * the bar. paintEvent draws the track first, then the left part of the bar.
 */
#include "QVLauncher/ui/CustomProgress.h"

#include <QPainter>

#include <cmath>

#include "QVLauncher/ui/GdiplusH.h"

// Mouse events go to the widget underneath, and the bar never takes focus.
CCustomProgress::CCustomProgress(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

CCustomProgress::~CCustomProgress() = default;

void CCustomProgress::SetProgress(float progress) {
    // NaN counts as nothing done.
    if (!(progress >= 0.0f)) progress = 0.0f;
    // Values above 1 are cut to 1, so at most the whole bar picture is drawn.
    if (progress > 1.0f) progress = 1.0f;
    m_fProgress = progress;
    update();
}

void CCustomProgress::SetBarImage(unsigned id) {
    m_pBarImage = LoadResourceImage(id, "PNG");
    // If the picture cannot be loaded, the size becomes 0 and both the bar and the track are drawn
    // with no height.
    m_nBarWidth = m_pBarImage != nullptr ? PictureSize(*m_pBarImage).width() : 0;
    m_nBarHeight = m_pBarImage != nullptr ? PictureSize(*m_pBarImage).height() : 0;
    update();
}

void CCustomProgress::SetTrackImage(unsigned id) {
    m_pTrackImage = LoadResourceImage(id, "PNG");
    update();
}

void CCustomProgress::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal w = width();
    const qreal s = GetUiScale();
    const qreal p = m_fProgress;
    qreal inset = 0.0;
    if (m_pTrackImage != nullptr) {
        // The track is stretched to the full widget width but takes its height from the bar
        // picture.
        painter.drawImage(QRect(0, 0, width(), Trunc(m_nBarHeight * s)), *m_pTrackImage);
        inset = 0.5;
    }
    // With no bar picture or zero progress, only the track is drawn.
    if (m_pBarImage == nullptr || p <= 0.0) return;
    // Width 200 at progress 0.25 with a track gives (200 - 1) * 0.25 = 49.75. A bar 20 high at
    // scale 1 gives a height of 19.
    const QRectF destination(inset, inset, (w - 2 * inset) * p, m_nBarHeight * s - 2 * inset * s);
    // The source is in the picture's own pixels (twice as many at scale 2).
    const qreal ratio = m_pBarImage->devicePixelRatio();
    // Bar width 100 at progress 0.25 and ratio 1 takes the leftmost 25 picture pixels.
    const QRectF source(0, 0, m_nBarWidth * p * ratio, m_nBarHeight * ratio);
    painter.drawImage(destination, *m_pBarImage, source);
}
