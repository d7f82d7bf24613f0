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
    for (const Move& move : moves) move.window->move(move.pos);
}
