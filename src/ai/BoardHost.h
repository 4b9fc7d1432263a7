#pragma once
// A search host over a bare board: no screen, its own seeded generator, its own policy. Tests,
// the arena and the trainer run the search through it, one host per thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/MCTSNode.h"
#include "ai/SearchHost.h"
#include "board/ChessBoard.h"
#include "platform/engine/base/Random.h"

namespace tetrad {

class BoardHost : public SearchHost {
  public:
    // Without a policy every prior is 0.5.
    explicit BoardHost(std::uint64_t seed, std::shared_ptr<Policy> policy = nullptr);

    ChessBoard board;
    SearchSwitches switches;
    int MathineChess_no = 0;
    int firstChessType = ChessBoard::blackChess;
    std::vector<int> cur_chess;  // moves of the current game, first mover first
    // Where the traces go while logInfo is on; the process log when empty.
    std::function<void(std::string_view)> traceSink;

    ChessBoard& GetBoard() override { return board; }
    // Final: the search relies on it placing on the board and nothing else.
    int Chess(int index, int chessType, bool simulate) final;
    // A board that plays a sound on every stone is replayed stone by stone.
    bool PlacesOnBoardOnly() const override { return !board.stoneSound; }
    int MathineChessIndex(int chess_type) override;
    int LastMathineChess() const override { return MathineChess_no; }
    void Log(std::string_view s) override;
    SearchSwitches Switches() const override { return switches; }
    Policy& GetPolicy() override { return *policy_; }
    RandomSource& Random() override { return random_; }

    // Rebuilds the game of cur_chess from firstChessType; 1 when a move of it ended the game.
    int Cur_ChessBoard();

    struct Searched {
        int cell = -1;
        std::shared_ptr<MCTSNode> root;
    };
    // One search from the real position on `board` with `lastMover` the colour that moved last;
    // appends the cell to cur_chess. The board holds a playout afterwards: call Cur_ChessBoard.
    Searched SearchMove(int lastMover);

  private:
    std::shared_ptr<Policy> policy_;
    RandomSource random_;
};

}  // namespace tetrad
