/*
 * Draws the label's text with QPainter. Each setter here stores its value and calls update() so
 * the next paint uses it. paintEvent turns the two stored alignments into Qt flags and draws
 * word-wrapped text across the whole widget.
 */
#include "QVLauncher/ui/CustomLabel.h"

#include <QPainter>

// Mouse events pass through to the widget underneath, and the label never takes focus.
CCustomLabel::CCustomLabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void CCustomLabel::SetText(const std::string& text) {
    m_strText = text;
    update();
}

void CCustomLabel::SetTextColor(ARGB color) {
    m_textColor = color;
    update();
}

void CCustomLabel::SetFont(const std::string& face, int size, int style, int unit) {
    m_strFontFace = face;
    m_nFontSize = size;
    m_nFontStyle = style;
    m_nFontUnit = unit;
    update();
}

QFont CCustomLabel::GetDrawFont() const {
    // The size is multiplied by the UI scale; size 10 at scale 1.5 becomes 15.
    return MakeUiFont(m_strFontFace, static_cast<float>(m_nFontSize * GetUiScale()), m_nFontStyle, m_nFontUnit);
}

void CCustomLabel::paintEvent(QPaintEvent* /*event*/) {
    // With no text, nothing is painted at all, so the background shows through untouched.
    if (m_strText.empty()) return;
    int flags = Qt::TextWordWrap;
    // Any value other than centre or far falls back to near (left here, top below).
    flags |= m_nAlignment == StringAlignmentCenter ? Qt::AlignHCenter
             : m_nAlignment == StringAlignmentFar  ? Qt::AlignRight
                                                   : Qt::AlignLeft;
    flags |= m_nLineAlignment == StringAlignmentCenter ? Qt::AlignVCenter
             : m_nLineAlignment == StringAlignmentFar  ? Qt::AlignBottom
                                                       : Qt::AlignTop;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(GetDrawFont());
    painter.setPen(ArgbToColor(m_textColor));
    painter.drawText(rect(), flags, ToQString(m_strText));
}
