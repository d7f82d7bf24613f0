// CGroupDrag: drag-to-move of a window group, shared by the windows a player
// can grab. A left-button press starts a drag, each move while it lasts moves
// the group by the cursor's travel (MoveGroupBy of the window that leads the
// group), a left-button release ends it. UI thread only; the window owns it.
#pragma once

#include <QMouseEvent>
#include <QPoint>

#include "QVLauncher/ui/DialogBase.h"

class CGroupDrag {
public:
    // True when a drag started.
    bool Press(const QMouseEvent* event) {
        if (event->button() != Qt::LeftButton) return false;
        m_lastCursor = event->globalPosition().toPoint();
        m_dragging = true;
        return true;
    }
    // Moves `group` (may be null) by the cursor's travel while a drag lasts.
    void Move(const QMouseEvent* event, CDialogBase* group) {
        if (!m_dragging) return;
        const QPoint cursor = event->globalPosition().toPoint();
        const QPoint delta = cursor - m_lastCursor;
        m_lastCursor = cursor;
        if (group != nullptr) group->MoveGroupBy(delta.x(), delta.y());
    }
    void Release(const QMouseEvent* event) {
        if (event->button() == Qt::LeftButton) m_dragging = false;
    }
    bool IsDragging() const { return m_dragging; }

private:
    bool m_dragging = false;
    QPoint m_lastCursor;
};
