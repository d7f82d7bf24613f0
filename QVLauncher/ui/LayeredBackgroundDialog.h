// CLayeredBackgroundDialog: a frameless window that shows one PNG picture
// with its per-pixel alpha (drop shadow, rounded frame) and a constant alpha
// for the whole window, at the picture's size times the UI scale. It is the
// bottom window of a group: a left-button drag on it calls MoveGroupBy (the
// base does not move; the group backgrounds do).
//
// UI thread only. The picture is owned.
#pragma once

#include <QImage>
#include <QPoint>

#include <memory>

#include "QVLauncher/ui/DialogBase.h"
#include "QVLauncher/ui/GroupDrag.h"

class CLayeredBackgroundDialog : public CDialogBase {
public:
    // Loads picture `imageId` (type "PNG"); a missing picture gives a window
    // of size 0 that draws nothing.
    CLayeredBackgroundDialog(unsigned templateId, unsigned imageId, QWidget* parent = nullptr);
    ~CLayeredBackgroundDialog() override;

    // Sizes the window to the scaled picture and repaints it; does nothing
    // while the window does not exist or while it runs already.
    void UpdateLayered();
    // Constant alpha of the whole window, 0 (invisible) to 255 (opaque).
    void SetAlpha(int alpha);
    int GetAlpha() const { return m_nAlpha; }

    const QImage* GetImage() const { return m_pImage.get(); }
    unsigned GetImageId() const { return m_nImageId; }
    int GetLayeredWidth() const { return m_nWidth; }
    int GetLayeredHeight() const { return m_nHeight; }
    bool IsDragging() const { return m_drag.IsDragging(); }

    bool OnInitDialog() override;
    virtual void OnMoveEvent(int x, int y);
    virtual void OnSizeEvent(unsigned nType, int cx, int cy);

protected:
    // The picture's (nearly) opaque pixels; nothing while fully faded out.
    QRegion OpaqueRegion() const override;
    // The picture, at the window's size.
    QRect ContentRect() const override { return QRect(0, 0, m_nWidth, m_nHeight); }

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    std::unique_ptr<QImage> m_pImage;
    unsigned m_nImageId;
    int m_nWidth = 0;
    int m_nHeight = 0;
    bool m_bUpdating = false;
    int m_nAlpha = 255;
    CGroupDrag m_drag;
};
