#include "QVLauncher/ui/CustomProgress.h"

#include <QPainter>

#include <cmath>

#include "QVLauncher/ui/GdiplusH.h"

CCustomProgress::CCustomProgress(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

CCustomProgress::~CCustomProgress() = default;

void CCustomProgress::SetProgress(float progress) {
    // NaN counts as nothing done.
    if (!(progress >= 0.0f)) progress = 0.0f;
    if (progress > 1.0f) progress = 1.0f;
    m_fProgress = progress;
    update();
}

void CCustomProgress::SetBarImage(unsigned id) {
    m_pBarImage = LoadResourceImage(id, "PNG");
    m_nBarWidth = m_pBarImage != nullptr ? m_pBarImage->width() : 0;
    m_nBarHeight = m_pBarImage != nullptr ? m_pBarImage->height() : 0;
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
        painter.drawImage(QRect(0, 0, width(), Trunc(m_nBarHeight * s)), *m_pTrackImage);
        inset = 0.5;
    }
    if (m_pBarImage == nullptr || p <= 0.0) return;
    const QRectF destination(inset, inset, (w - 2 * inset) * p, m_nBarHeight * s - 2 * inset * s);
    const QRectF source(0, 0, m_nBarWidth * p, m_nBarHeight);
    painter.drawImage(destination, *m_pBarImage, source);
}
