// WindowPosBatch: window moves collected first and applied together, so that
// the members of a window group change place in one step (the deferred
// window positioning of the dialog family). Positions are screen positions
// also for layers (widgets drawn inside a group's window): the windows of the
// batch move first, then each layer goes to its place inside its window.
// UI thread only; the batch does not own the windows and must not outlive
// them.
#pragma once

#include <QPoint>
#include <QWidget>

#include <vector>

class WindowPosBatch {
public:
    // Records that `window` goes to the screen position `pos`; a later entry
    // for the same window replaces the earlier one.
    void DeferMove(QWidget* window, QPoint pos);
    // Moves every recorded window, in the order recorded, then every layer,
    // and empties the batch.
    void Apply();
    size_t Size() const { return m_moves.size(); }

private:
    struct Move {
        QWidget* window;
        QPoint pos;
    };
    std::vector<Move> m_moves;
};
