/*
 * Drives the computer's move search and self-play through a real game screen, with a constant
 * policy in place of a trained model or with a model path that has no file. A search rebuilds the
 * screen's own board from cur_chess, so its data can differ from the drawn game until
 * Cur_ChessBoard replays the list. The tests therefore look at the cells' colours, the board data
 * and the move list separately.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ai/Policy.h"
#include "game/GameMenu.h"
#include "game_world.h"
#include "platform/engine/Scene.h"

namespace tetrad::testing {
namespace {

class Search : public GameWorld {};

TEST_F(Search, RunsOnTheScreensBoardAndTheRebuildDrawsTheGame) {
    GameMenu& g = Start("self");
    g.onnx_reader = std::make_shared<ConstantPolicy>();
    g.MCTS_TIMES = 50;
    // White opened and holds three corners of (0,0)-(2,2); black moved last.
    g.cur_chess = {At(0, 2), At(10, 10), At(2, 0), At(9, 3), At(2, 2), At(4, 8)};
    // White opens, so even entries of cur_chess are white: (0,2), (2,0) and (2,2), and (0,0) would
    // complete the square.
    g.firstChessType = 1;
    ASSERT_EQ(g.Cur_ChessBoard(), 0);
    const auto real = g.board->data;

    ASSERT_EQ(g.SearchMove(-1), At(0, 0));
    EXPECT_EQ(g.cur_chess.back(), At(0, 0));
    EXPECT_NE(g.board->data, real) << "the board holds the search's last rebuild";
    EXPECT_EQ(CellColour(At(0, 0)), kGrey) << "simulated stones are not drawn";

    EXPECT_EQ(g.Cur_ChessBoard(), 1) << "the searched move ends the game";
    EXPECT_EQ(CellColour(At(0, 0)), kWhite);
    EXPECT_EQ(Stone(At(0, 0)), 1);
}

TEST_F(Search, MissingModelIsShownAndTheScreenGoesOn) {
    // Overrides have to be in place before Start, which loads the scene they apply to.
    scenes().AddFieldOverride({"GameMenu", "self_play", "true"});
    scenes().AddFieldOverride({"GameMenu", "onnx", "models/missing-policy.onnx"});
    scenes().AddFieldOverride({"GameMenu", "MCTS_TIMES", "20"});
    GameMenu& g = Start("none");
    EXPECT_THROW(g.SearchMove(1), PolicyError);
    g.cur_chess.clear();
    ASSERT_TRUE(
        RunUntil([&] { return scenes().FindIncludingInactive("ErrInfo") != nullptr; }, 3.0));
    EXPECT_NE(Text("ErrInfo/info_bc/info").find("missing-policy.onnx"), std::string::npos);
    Frames(300);
    EXPECT_EQ(scenes().CurrentScene(), "GameMenu");
    EXPECT_TRUE(g.cur_chess.empty());
}

TEST_F(Search, SelfPlayPlaysGamesOneAfterAnother) {
    scenes().AddFieldOverride({"GameMenu", "self_play", "true"});
    scenes().AddFieldOverride({"GameMenu", "MCTS_TIMES", "20"});
    GameMenu& g = Start("none");
    g.onnx_reader = std::make_shared<ConstantPolicy>();
    std::size_t longest = 0;
    int games = 0;
    std::size_t last = 0;
    for (int frame = 0; frame < 60 * 40 && games < 2; ++frame) {
        Frames(1);
        const std::size_t n = g.cur_chess.size();
        // The list only shrinks when a new game begins: 9 moves followed by 0 counts one game.
        if (n < last) {
            ++games;
        }
        longest = std::max(longest, n);
        last = n;
        // The real game is on the board between searches: black first, colours alternating.
        if (n > 0 && n == g.board->chessedIndexs_list.size()) {
            EXPECT_EQ(Stone(g.cur_chess.front()), -1);
        }
    }
    EXPECT_GE(games, 2);
    EXPECT_GT(longest, 4u);
}

}  // namespace
}  // namespace tetrad::testing
