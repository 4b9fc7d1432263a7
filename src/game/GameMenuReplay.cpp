// A finished game laid out on the board for looking at: its stones and their move numbers.
#include <string>

#include "game/GameMenu.h"
#include "platform/engine/base/Log.h"

namespace tetrad {

int GameMenu::ShowReplay(const std::vector<int>& moves, int firstMover) {
    Reset();
    isPlaying = false;
    canChess = false;
    ChessBoard& b = GetBoard();
    int colour = firstMover;
    int placed = 0;
    for (const int cell : moves) {
        // Placed on the board alone, so that a winning last move draws no result screen.
        if (Chess(cell, colour, true) == gameResult::repeat) {
            tetrad::Log::Error("replay: cell " + std::to_string(cell) + " is taken");
            break;
        }
        const float shade = colour == ChessBoard::blackChess ? 0.0f : 1.0f;
        SetChessUiColor(cell, shade, shade, shade, 1.0f);
        if (colour == ChessBoard::whiteChess) {
            ++step;
        }
        // The move numbers say which stone came last; no marker hides the last one's.
        if (Object* tr = CellAt(cell)) {
            order_trs.push_back(tr);
        }
        ++placed;
        colour = ChessBoard::InverType(colour);
    }
    if (title) {
        title->text = std::to_string(step);
    }
    ShowOrderText();
    tetrad::Log::Info("replay moves=" + std::to_string(placed) +
                      ",stones=" + std::to_string(b.chessedIndexs_list.size()));
    return placed;
}

}  // namespace tetrad
