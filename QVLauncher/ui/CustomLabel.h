// CCustomLabel: static text drawn in a chosen font, colour and alignment.
// Nothing but the glyphs is painted, so the dialog's picture shows around
// them. The text wraps inside the control.
//
// UI thread only.
#pragma once

#include <QWidget>

#include <string>

#include "QVLauncher/ui/GdiplusH.h"

class CCustomLabel : public QWidget {
public:
    explicit CCustomLabel(QWidget* parent = nullptr);

    void SetText(const std::string& text);
    const std::string& GetText() const { return m_strText; }
    void SetTextColor(ARGB color);
    void SetFont(const std::string& face, int size, int style, int unit);
    void SetFontSize(int size) { m_nFontSize = size; }
    void SetFontStyle(int style) { m_nFontStyle = style; }
    // 0 near, 1 centre, 2 far.
    void SetAlignment(int alignment) { m_nAlignment = alignment; }
    void SetLineAlignment(int alignment) { m_nLineAlignment = alignment; }

    ARGB GetTextColor() const { return m_textColor; }
    int GetAlignment() const { return m_nAlignment; }
    int GetLineAlignment() const { return m_nLineAlignment; }
    // The text font at the current UI scale.
    QFont GetDrawFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string m_strText;
    std::string m_strFontFace = "宋体";
    int m_nFontSize = 10;
    int m_nFontStyle = FontStyleRegular;
    int m_nFontUnit = UnitPixel;
    ARGB m_textColor = MakeOpaque(255, 255, 255);
    int m_nAlignment = StringAlignmentNear;
    int m_nLineAlignment = StringAlignmentNear;
};
