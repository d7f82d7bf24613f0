// CSkinButton: a push button drawn from two pictures (normal; pressed and
// hover) stretched to the control, with its caption centred on it.
//
// States: 1 normal, 2 pressed, 3 hover; 1 -> 3 when the mouse enters or
// moves over it, -> 2 on left-button down, -> 1 on button up or when the
// mouse leaves. A click (press and release inside) reaches the dialog as
// OnCommand of the control's id (CDialogBase::AddControl) and the optional
// click handler.
//
// UI thread only. The pictures are owned.
#pragma once

#include <QAbstractButton>
#include <QImage>

#include <functional>
#include <memory>
#include <string>

#include "QVLauncher/ui/GdiplusH.h"

class CSkinButton : public QAbstractButton {
public:
    explicit CSkinButton(QWidget* parent = nullptr);
    ~CSkinButton() override;

    // Replaces both pictures (type "PNG"); a missing one stays null.
    void LoadImages(unsigned normalId, unsigned activeId);
    void SetTextColor(ARGB color);
    void SetFontSize(int size) { m_nFontSize = size; }
    void SetFontStyle(int style) { m_nFontStyle = style; }
    void SetFont(const std::string& face, int size, int style, int unit);
    void SetText(const std::string& text);
    std::string GetText() const;
    void SetState(int state);
    int GetState() const { return m_nState; }
    void SetClickHandler(std::function<void()> handler) { m_clickHandler = std::move(handler); }

    const QImage* GetImageNormal() const { return m_pImageNormal.get(); }
    const QImage* GetImageActive() const { return m_pImageActive.get(); }
    ARGB GetTextColor() const { return m_textColor; }
    // The caption font at the current UI scale.
    QFont GetDrawFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::unique_ptr<QImage> m_pImageNormal;
    std::unique_ptr<QImage> m_pImageActive;
    std::string m_strFontFace = "微软雅黑";
    int m_nFontSize = 10;
    int m_nFontStyle = FontStyleRegular;
    int m_nFontUnit = UnitPixel;
    ARGB m_textColor = MakeOpaque(255, 255, 255);
    bool m_bTracking = false;
    int m_nState = 1;
    std::function<void()> m_clickHandler;
};
