#pragma once
#include <initializer_list>

#include "board/ChessBoard.h"

namespace tetrad::board_test {

struct RC {
    int r;
    int c;
};

inline int Idx(RC p) {
    return ChessBoard::GetIndex(p.r, p.c);
}

// Puts stones straight onto the board, as a game would have left them.
inline void Put(ChessBoard& board, std::initializer_list<RC> cells, int type) {
    for (const RC p : cells) {
        board.SetData_(Idx(p), type);
    }
}

}  // namespace tetrad::board_test
