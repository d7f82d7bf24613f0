// CSkinUIDialog: the dialog that sits inside the frame of a skinned host
// (CSkinDialog). It paints the piece of the host's picture that lies under
// it, so host and dialog look like one window, drags the host group when
// movable, and keeps the host aligned when it is shown or resized.
//
// UIDataBase is the base of the records a skinned dialog shows.
//
// UI thread only. The background picture and the data record are owned.
#pragma once

#include <QImage>
#include <QPoint>

#include <memory>

#include "QVLauncher/ui/DialogBase.h"
#include "QVLauncher/ui/GroupDrag.h"

struct UIDataBase {
    virtual ~UIDataBase() = default;
};

class CSkinUIDialog : public CDialogBase {
public:
    explicit CSkinUIDialog(unsigned templateId = 0, QWidget* parent = nullptr);
    ~CSkinUIDialog() override;

    // Takes the picture; its drawn size is its pixel size times the UI scale.
    void SetBackgroundImage(std::unique_ptr<QImage> image) override;
    // Takes the record (the old one is deleted).
    void SetUIData(std::unique_ptr<UIDataBase> data);
    UIDataBase* GetUIData() const { return m_pUIData.get(); }
    const QImage* GetBackgroundImage() const { return m_pBackgroundImage.get(); }

    bool OnInitDialog() override;
    void OnShowWindowEvent(bool bShow, unsigned nStatus) override;
    virtual void OnPaintEvent(const QRect& paintRect);
    virtual void OnSizeEvent(unsigned nType, int cx, int cy);
    // Whether the picture is drawn for this paint (base: always).
    virtual bool ShouldDrawBackground(const QRect& paintRect);

protected:
    // The background piece's (nearly) opaque pixels.
    QRegion OpaqueRegion() const override;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    std::unique_ptr<QImage> m_pBackgroundImage;
    int m_nImageWidth = 0;
    int m_nImageHeight = 0;
    std::unique_ptr<UIDataBase> m_pUIData;
    CGroupDrag m_drag;
};
