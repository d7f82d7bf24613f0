// CGroupDrag: drag-to-move of a window group, shared by the dialogs a player
// can grab. A group is drawn in one window, so a drag moves that window.
//
// A left-button press asks the window system to move the window
// (QWindow::startSystemMove: the compositor or window manager moves it, on
// Wayland and X11 alike) when the group may move. Where the platform cannot
// (no window manager, the offscreen platform), the drag is followed by hand:
// each move while it lasts moves the group by the cursor's travel through
// MoveGroupBy of the dialog whose window it is, and a left-button release
// ends it. UI thread only; the dialog owns it.
#pragma once

#include <QMouseEvent>
#include <QPoint>
#include <QWindow>

#include "QVLauncher/ui/DialogBase.h"

class CGroupDrag {
public:
    // A press on `pressed` (a dialog of the group). True when a drag started,
    // by the window system or by hand.
    bool Press(const QMouseEvent* event, CDialogBase* pressed) {
        if (event->button() != Qt::LeftButton || pressed == nullptr) return false;
        m_group = pressed->GetGroupWindow();
        m_lastCursor = event->globalPosition().toPoint();
        m_dragging = true;
        QWindow* window = pressed->window()->windowHandle();
        if (m_group != nullptr && m_group->IsGroupMovable() && window != nullptr && window->startSystemMove()) {
            // The window system has the pointer until the move ends.
            m_dragging = false;
        }
        return true;
    }
    // Moves the group by the cursor's travel while a drag by hand lasts.
    void Move(const QMouseEvent* event) {
        if (!m_dragging) return;
        const QPoint cursor = event->globalPosition().toPoint();
        const QPoint delta = cursor - m_lastCursor;
        m_lastCursor = cursor;
        if (m_group != nullptr) m_group->MoveGroupBy(delta.x(), delta.y());
    }
    void Release(const QMouseEvent* event) {
        if (event->button() == Qt::LeftButton) m_dragging = false;
    }
    bool IsDragging() const { return m_dragging; }

private:
    bool m_dragging = false;
    QPoint m_lastCursor;
    CDialogBase* m_group = nullptr;  // the dialog whose window moves; not owned
};
