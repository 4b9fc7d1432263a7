#pragma once
// Positions and hosts shared by the search tests.
#include <array>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "ai/BoardHost.h"
#include "board/ChessBoard.h"
#include "board/board_test_util.h"

namespace tetrad::search_test {

using board_test::Idx;
using board_test::RC;

inline void Put(BoardHost& host, std::initializer_list<RC> cells, int type) {
    board_test::Put(host.board, cells, type);
}

// A full board without a square of one colour: 'x' black, 'o' white.
inline const std::array<std::string, 11> kSquareFree = {
    "xxxxxxooooo", "oxxoxxooooo", "ooxoooxxxxx", "ooxoooxxoxx", "oooxxoxxoox", "oooxxoooxxx",
    "xxxxxooxxxo", "xxooxxoooxx", "xooxxxoooxo", "xxxooxooxoo", "oxoooxxxxxx"};

inline int SquareFreeStone(int cell) {
    return kSquareFree[static_cast<std::size_t>(cell / 11)][static_cast<std::size_t>(cell % 11)] ==
                   'x'
               ? ChessBoard::blackChess
               : ChessBoard::whiteChess;
}

// Every playout ends at once with the given result, placing nothing.
class ScriptedPlayoutHost : public BoardHost {
  public:
    ScriptedPlayoutHost(int result) : BoardHost(1), result_(result) {}
    int MathineChessIndex(int /*chess_type*/) override { return result_; }

  private:
    int result_;
};

// The playouts' first moves come from a script, the rest from the square-extension move.
class ScriptedMovesHost : public BoardHost {
  public:
    ScriptedMovesHost(std::vector<int> cells) : BoardHost(1), cells_(std::move(cells)) {}
    int MathineChessIndex(int chess_type) override {
        if (next_ >= cells_.size()) {
            return BoardHost::MathineChessIndex(chess_type);
        }
        MathineChess_no = cells_[next_++];
        return Chess(MathineChess_no, chess_type, true);
    }

  private:
    std::vector<int> cells_;
    std::size_t next_ = 0;
};

}  // namespace tetrad::search_test
