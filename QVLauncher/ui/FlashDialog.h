// CFlashDialog: the outermost window of the launcher's window group, run
// modally for the whole life of the user interface. It is the group's one
// top-level window: the background, the main window and the group's
// questions are layers drawn in it (DialogBase.h), and it takes the size of
// what they draw. It shows nothing of its own: it counts as transparent until
// it has painted once, creates the group's background when it is created, has
// the background create the main window at its first background erase
// (once), and a drag on it moves the group (GroupDrag.h).
//
// The product supplies the background (SetBackgroundFactory; the factory
// may keep the outer dialog it is given) and the step that makes the main
// window (SetMainWindowCreator).
//
// UI thread only. The background is not owned (it lives until the process
// ends).
#pragma once

#include <QPoint>

#include <functional>

#include "QVLauncher/ui/DialogBase.h"
#include "QVLauncher/ui/GroupDrag.h"

class CFlashDialog : public CDialogBase {
public:
    explicit CFlashDialog(QWidget* parent = nullptr);

    using BackgroundFactory = std::function<CDialogBase*(CFlashDialog*)>;
    using MainWindowCreator = std::function<void(CDialogBase*)>;
    void SetBackgroundFactory(BackgroundFactory factory) { m_backgroundFactory = std::move(factory); }
    void SetMainWindowCreator(MainWindowCreator creator) { m_mainWindowCreator = std::move(creator); }

    CDialogBase* GetCreatedBackground() const { return m_pCreatedBackground; }
    bool IsGroupCreated() const { return m_bGroupCreated; }
    // 0 until the first paint, 255 afterwards.
    int GetLayeredAlpha() const { return m_nLayeredAlpha; }

    bool OnInitDialog() override;
    // Every dialog of its group is drawn in it.
    bool AcceptsLayer(const CDialogBase* dialog) const override;
    void MoveGroupBy(int dx, int dy) override;
    virtual void OnSizeEvent(unsigned nType, int cx, int cy);
    virtual void OnPaintEvent();
    // The background erase before every paint; creates the group's main
    // window the first time. Answers true (nothing is erased).
    virtual bool OnEraseBkgnd();

protected:
    // It paints nothing: the window is as large as its layers.
    QRegion OpaqueRegion() const override { return QRegion(); }
    QRect ContentRect() const override { return QRect(); }

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    CDialogBase* m_pCreatedBackground = nullptr;
    CGroupDrag m_drag;
    bool m_bGroupCreated = false;
    bool m_bFirstPaint = false;

private:
    void SetLayeredAlpha(int alpha);

    int m_nLayeredAlpha = 255;
    BackgroundFactory m_backgroundFactory;
    MainWindowCreator m_mainWindowCreator;
};
