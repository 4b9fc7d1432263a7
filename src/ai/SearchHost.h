#pragma once
// What the tree search needs from whoever owns the board it plays on: the game controller in the
// game, a bare board in tests, the arena and the trainer.
#include <string_view>

#include "ai/Policy.h"
#include "board/ChessBoard.h"

namespace tetrad {

class RandomSource;

// Outcome codes of a placement, as the controller reports them.
namespace chess_result {
inline constexpr int black_win = 1;
inline constexpr int white_win = 2;
inline constexpr int stepOver = 3;
inline constexpr int contiue = 4;
inline constexpr int repeat = 5;
}  // namespace chess_result

struct SearchSwitches {
    int MCTS_TIMES = 0;     // playouts of one search
    float mcts_exp = 0.5f;  // exploration weight
    bool train = false;     // no immediate-win shortcut
    bool logInfo = false;   // the traces are written
};

class SearchHost {
  public:
    virtual ~SearchHost() = default;

    virtual ChessBoard& GetBoard() = 0;
    // Places one stone; with simulate on the board only. Returns a chess_result code.
    virtual int Chess(int index, int chessType, bool simulate) = 0;
    // True when a simulated Chess does no more than place the stone on GetBoard() and test it
    // for a win (SetData, CheckWin): the search may then copy a position it replayed once back
    // onto the board instead of placing its stones again, with the same board and the same logs.
    virtual bool PlacesOnBoardOnly() const { return false; }
    // The square-extension move for chess_type, placed with simulate on; stepOver without
    // placing on a full board. Records the cell for LastMathineChess.
    virtual int MathineChessIndex(int chess_type) = 0;
    virtual int LastMathineChess() const = 0;
    // An information-level trace, written only while the logInfo switch is on.
    virtual void Log(std::string_view s) = 0;
    virtual SearchSwitches Switches() const = 0;
    // The prior's policy; may throw PolicyError when it cannot be made.
    virtual Policy& GetPolicy() = 0;
    virtual RandomSource& Random() = 0;
};

}  // namespace tetrad
