#pragma once
// What the training harness needs from the controller of a training board: its board, the queue
// of search roots and the switches of the match driver. The game controller implements it; an
// agent finds it on its parent object.
#include <memory>
#include <vector>

#include "ai/MCTSNode.h"
#include "board/ChessBoard.h"

namespace tetrad {

struct TrainingSwitches {
    int MCTS_TIMES = 0;
    bool playrDo = false;    // the black agent's moves come from the scripted black player
    int randamRate = 0;      // a move is random with chance 1/randamRate when it is 2 or more
    bool self_play = false;  // a random move hands the turn to the opponent agent
    float chessInv = 0.02f;  // pause before an agent acts
    bool usedResNet = false;
};

class TrainingHost {
  public:
    virtual ~TrainingHost() = default;

    virtual ChessBoard& GetBoard() = 0;
    virtual TrainingSwitches Training() const = 0;
    // Search roots waiting for the agent, newest last.
    virtual std::vector<std::shared_ptr<MCTSNode>>& OutPutData() = 0;
    // A random stone for chessType; 1 when placed, 0 when the board was full.
    virtual int RandomChess(int chessType) = 0;
    virtual void BlackChess() = 0;
};

}  // namespace tetrad
