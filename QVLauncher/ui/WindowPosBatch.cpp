/*
 * Stores the last requested screen position per widget and applies them in two passes: top-level
 * windows first, then child widgets converted into parent coordinates.
 */
#include "QVLauncher/ui/WindowPosBatch.h"

void WindowPosBatch::DeferMove(QWidget* window, QPoint pos) {
    if (window == nullptr) return;
    for (Move& move : m_moves) {
        if (move.window == window) {
            move.pos = pos;
            return;
        }
    }
    m_moves.push_back({window, pos});
}

void WindowPosBatch::Apply() {
    std::vector<Move> moves;
    moves.swap(m_moves);
    for (const Move& move : moves)
        if (move.window->isWindow()) move.window->move(move.pos);
    for (const Move& move : moves) {
        if (move.window->isWindow()) continue;
        const QWidget* top = move.window->window();
        const QWidget* parent = move.window->parentWidget();
        // Runs after the windows have moved; e.g. target (500,300), window at (400,200), parent at
        // (10,20) inside it gives (90,80).
        move.window->move(move.pos - top->pos() - parent->mapTo(top, QPoint(0, 0)));
    }
}
