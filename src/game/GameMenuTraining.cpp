// The controller's side of the training harness: the match episode driver between the board's
// two agents, its random move and the scripted black player.
#include <string>

#include "game/GameMenu.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"

namespace tetrad {

TrainingSwitches GameMenu::Training() const {
    return {MCTS_TIMES, playrDo, randamRate, self_play, chessInv, usedResNet};
}

void GameMenu::selfPlayBegin() {
    Reset();
    // Each training game gets its own randamRate, either -1 or a number from 2 up, drawn after
    // Reset and before agent0 starts the round.
    randamRate = Random::Range(0, 2) == 0 ? -1 : Random::Range(2, 7);
    if (agent0) {
        agent0->ActionDo();
    } else {
        tetrad::Log::Error("training game without agent0");
    }
}

// Returns 1 when a stone went down and 0 when the board was already full and a new game was begun
// instead. The size check comes first because the random pick needs an empty cell. On a full board
// both agents' rounds are interrupted before selfPlayBegin resets the board and sets agent0 going
// again.
int GameMenu::RandomChess(int chessType) {
    ChessBoard& b = GetBoard();
    if (static_cast<int>(b.chessedIndexs_list.size()) < ChessBoard::dataLenght) {
        randomChess = true;
        Chess(b.GetRandomNullIndex(), chessType, false);
        return 1;
    }
    if (agent0) {
        agent0->InterruptRound();
    }
    if (agent1) {
        agent1->InterruptRound();
    }
    selfPlayBegin();
    tetrad::Log::Info("random chess over step");
    return 0;
}

void GameMenu::BlackChess() {
    ChessBoard& b = GetBoard();
    int index = -1;
    // -1 marks that black has not opened yet, and any cell may be drawn. Afterwards the board's
    // own record proposes the cell, with a random empty one as fallback when there is no record or
    // it gives -1.
    if (lastBlackChessIndex == -1) {
        index = Random::Range(0, ChessBoard::dataLenght);
        lastBlackChessIndex = index;
    } else {
        if (const auto rec = b.FlushBlackChess()) {
            index = rec->getNullIndex();
        }
        if (index == -1) {
            index = b.GetRandomNullIndex();
        }
    }
    BlackChessWin(index);
}

void GameMenu::BlackChessWin(int index) {
    const gameResult r = Chess(index, ChessBoard::blackChess, false);
    if (r == gameResult::repeat) {
        tetrad::Log::Error("repeat index=" + std::to_string(index));
        return;
    }
    if (r == gameResult::contiue) {
        if (agent1) {
            agent1->ActionDo();
        }
        return;
    }
    if (r == gameResult::black_win) {
        if (agent1) {
            // With a cumulative reward of 0.5 the payoff handed over is -1.5. It must be set
            // before FinishRound closes the round.
            agent1->SetPayoff(-(agent1->GetCumulativeReward() + 1.0f));
            agent1->FinishRound();
        }
        Later(0.1f, [](GameMenu& gm) { gm.selfPlayBegin(); });
    }
}

}  // namespace tetrad
