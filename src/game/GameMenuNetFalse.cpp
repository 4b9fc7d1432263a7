// The simulated online match: a named opponent from the roster, played by the tree search at a
// strength drawn for each match, paced like a person and settled like an online game.
#include <string>

#include "ai/MCTSNode.h"
#include "game/GameMenu.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"
#include "profile/NetFalseUser.h"
#include "profile/Rms.h"
#include "shell/MainMenu.h"

namespace tetrad {

void GameMenu::IntoNetGame_false(bool changName) {
    tetrad::Log::Info("into flase net game--------------");
    startTime = Time::Now();
    MainMenu::gameMode = std::string(match::mode::kSimulated);
    MCTS_TIMES = 10 * Random::Range(4, 70);
    tetrad::Log::Info("mcts times=" + std::to_string(MCTS_TIMES));
    ChessTimeColor(0.0f, 0.0f, 0.0f, 1.0f);
    isPlaying = true;
    netFalseWhiteChessTime = 2;
    HideWaiting();
    Reset();
    ownerId = 0;
    otherId = 1;
    if (changName) {
        NetFalseUser::GetNetFlaseUserName();
    }
    SetPlayerName(1, NetFalseUser::name.Get(), NetFalseUser::GetTitle());
    SetPlayerName(0, Rms::UserName(), Rms::GetTitle());
    ShowPlayers();
    SetFirstChessType();
    const int first = firstChessType == ChessBoard::blackChess ? 0 : 1;
    // No banner from anyone: this device decides everything, as a host would.
    BeginMatch(match::Kind::Simulated, 0, true, first);
    const unsigned game = netGameNo_;
    Later(1.0f, [game, first](GameMenu& gm) {
        // Unless the player has moved meanwhile: the opponent's clock runs then.
        if (gm.netGameNo_ != game || gm.match_.Turn() != first || gm.match_.ClockRunning()) {
            return;
        }
        gm.Apply(gm.match_.ClockStart(0, first));
        if (first == 1) {
            gm.ButtonChess(0);
        }
    });
}

void GameMenu::NetFalseChess(int index) {
    if (!isPlaying || match_.kind() != match::Kind::Simulated) {
        return;
    }
    ChessBoard& b = GetBoard();
    if (step == 1 && firstChessType == ChessBoard::whiteChess) {
        const int cell = b.GetBestIndex_forbit();
        tetrad::Log::Info("net false forbit chess:" + std::to_string(cell));
        OpponentMove(cell);
        return;
    }
    int cell = -1;
    try {
        auto root = MCTSNode::NewRoot(Searcher(), ChessBoard::blackChess);
        root->CopyData(b.data, b.chessedIndexs_list);
        root->action_index = static_cast<std::int8_t>(index);
        cell = MCTSRUN(root, Searcher()).GetAction();
    } catch (const PolicyError& e) {
        // Without its model the opponent still answers, with the scorer's best cell.
        tetrad::Log::Error(std::string("the simulated opponent's search failed: ") + e.what());
        cell = b.GetBestIndex(ChessBoard::whiteChess, 1);
    }
    if (cell < 0) {
        return;
    }
    OpponentMove(cell);
}

void GameMenu::OpponentMove(int cell) {
    // The search plays on the real board: the game's own moves are laid out again first.
    Cur_ChessBoard();
    if (PlayMove(1, cell) == gameResult::repeat) {
        return;
    }
    cur_chess.push_back(cell);
    if (!isPlaying) {
        Later(0.5f, [](GameMenu& gm) { gm.cur_chess.clear(); });
    }
}

}  // namespace tetrad
