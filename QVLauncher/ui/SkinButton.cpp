/*
 * Drives the skinned button. The mouse handlers move m_nState between normal, pressed and hover,
 * and each change repaints. paintEvent picks the picture for the current state, stretches it over
 * the widget and centres the caption, measured in the scaled font. Each setter stores its value
 * and calls update. The overrides still call QAbstractButton's handlers, so the clicked signal
 * keeps its own press-and-release logic.
 */
#include "QVLauncher/ui/SkinButton.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

CSkinButton::CSkinButton(QWidget* parent) : QAbstractButton(parent) {
    // Tracking delivers moves with no button held, which is what lets hover be seen. NoFocus keeps
    // the button from ever taking keyboard focus.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // The handler is read when the click happens, so SetClickHandler may come at any time; an
    // empty handler is skipped.
    QObject::connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_clickHandler) m_clickHandler();
    });
}

CSkinButton::~CSkinButton() = default;

void CSkinButton::LoadImages(unsigned normalId, unsigned activeId) {
    m_pImageNormal = LoadResourceImage(normalId, "PNG");
    m_pImageActive = LoadResourceImage(activeId, "PNG");
    update();
}

void CSkinButton::SetTextColor(ARGB color) {
    m_textColor = color;
    update();
}

void CSkinButton::SetFont(const std::string& face, int size, int style, int unit) {
    m_strFontFace = face;
    m_nFontSize = size;
    m_nFontStyle = style;
    m_nFontUnit = unit;
    update();
}

void CSkinButton::SetText(const std::string& text) {
    setText(ToQString(text));
    update();
}

std::string CSkinButton::GetText() const { return FromQString(text()); }

void CSkinButton::SetState(int state) {
    // An unchanged state returns early, so repeated moves over a hovered button cause no repaint.
    if (state == m_nState) return;
    m_nState = state;
    update();
}

QFont CSkinButton::GetDrawFont() const {
    // The stored size is multiplied by the UI scale: 10 at scale 1.5 draws at 15.
    return MakeUiFont(m_strFontFace, static_cast<float>(m_nFontSize * GetUiScale()), m_nFontStyle, m_nFontUnit);
}

void CSkinButton::paintEvent(QPaintEvent* /*event*/) {
    // With no normal picture, nothing at all is drawn, not even the caption.
    if (m_pImageNormal == nullptr) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const int w = width(), h = height();
    // Only state 1 uses the normal picture; pressed and hover share the active one. A missing
    // active picture skips the background but still draws the caption.
    const QImage* picture = m_nState == 1 ? m_pImageNormal.get() : m_pImageActive.get();
    if (picture != nullptr) painter.drawImage(QRect(0, 0, w, h), *picture);

    const QString caption = text();
    if (caption.isEmpty()) return;
    const QFont font = GetDrawFont();
    // Width 0 measures the caption as one unwrapped block. A 60x20 caption on a 100x40 button
    // starts at (20, 10).
    const QSizeF measured = QFontMetricsF(font).size(0, caption);
    const qreal x = (w - measured.width()) * 0.5;
    const qreal y = (h - measured.height()) * 0.5;
    painter.setFont(font);
    painter.setPen(ArgbToColor(m_textColor));
    painter.drawText(QRectF(x, y, w, h), Qt::AlignLeft | Qt::AlignTop, caption);
}

void CSkinButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) SetState(2);
    QAbstractButton::mousePressEvent(event);
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) SetState(1);
    QAbstractButton::mouseReleaseEvent(event);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* event) {
    m_bTracking = true;  // leave and hover arrive as enter/leave events
    // Only a normal button turns to hover, so moving while pressed keeps state 2.
    if (m_nState == 1) SetState(3);
    QAbstractButton::mouseMoveEvent(event);
}

void CSkinButton::enterEvent(QEnterEvent* event) {
    m_bTracking = false;
    if (m_nState == 1) SetState(3);
    QAbstractButton::enterEvent(event);
}

void CSkinButton::leaveEvent(QEvent* event) {
    m_bTracking = false;
    // Leaving resets to normal even mid-press, so a press dragged off the button shows normal.
    SetState(1);
    QAbstractButton::leaveEvent(event);
}
