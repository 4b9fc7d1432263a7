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
    MainMenu::gameMode = "net_false";
    MCTS_TIMES = 10 * Random::Range(4, 70);
    tetrad::Log::Info("mcts times=" + std::to_string(MCTS_TIMES));
    ChessTimeColor(0.0f, 0.0f, 0.0f, 1.0f);
    isPlaying = true;
    netFalseWhiteChessTime = 2;
    netGame_ = NetGame::Playing;
    ++netGameNo_;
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
    Rms::reduceScore();
    Rms::TotalRounds(Rms::TotalRounds() + 1);
    tetrad::Log::Info("total rounds=" + std::to_string(Rms::TotalRounds()));
    SetFirstChessType();
    // The simulated match needs no banner from anyone: the turn is this device's to keep.
    netBanner_ = true;
    const unsigned game = netGameNo_;
    if (firstChessType == ChessBoard::blackChess) {
        netTurn_ = 0;
        ShowFirstChess_text(0);
        Later(1.0f, [game](GameMenu& gm) {
            // Unless the player has moved meanwhile: the opponent's clock runs then.
            if (gm.netGameNo_ == game && gm.netTurn_ == 0) {
                gm.ChangeChessTimer(0);
            }
        });
    } else {
        netTurn_ = 1;
        ShowFirstChess_text(1);
        Later(1.0f, [game](GameMenu& gm) {
            if (gm.netGameNo_ == game && gm.isPlaying) {
                gm.ChangeChessTimer(1);
                gm.ButtonChess(0);
            }
        });
    }
}

void GameMenu::NetFalseChess(int index) {
    if (!isPlaying || MainMenu::gameMode != "net_false") {
        return;
    }
    ChessBoard& b = GetBoard();
    if (step == 1 && firstChessType == ChessBoard::whiteChess) {
        const int cell = b.GetBestIndex_forbit();
        cur_chess.push_back(cell);
        Cur_ChessBoard();
        tetrad::Log::Info("net false forbit chess:" + std::to_string(cell));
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
    cur_chess.push_back(cell);
    if (Cur_ChessBoard() == 1) {
        Later(0.5f, [](GameMenu& gm) { gm.cur_chess.clear(); });
    }
}

}  // namespace tetrad
