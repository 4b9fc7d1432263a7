// The simulated online match on the virtual clock: reached on the 21st poll, charged before any
// move, paced replies, both records settled, and continue against the same opponent.
#include <gtest/gtest.h>

#include <string>

#include "game/game_world.h"
#include "net/MyNet.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Tween.h"
#include "profile/NetFalseUser.h"
#include "profile/Rms.h"

namespace tetrad {
namespace {

using testing::GameWorld;
using NetGame = GameMenu::NetGame;

class SimulatedMatch : public GameWorld {
  protected:
    SimulatedMatch() {
        Platform::SetReachableOverride(true);
        MyNet::SetServicesUrl("http://127.0.0.1:1");
        Rms::Score(100);
    }

    // The matching panel's button, then 21 polls without an opponent.
    void Reach() {
        Start("net");
        ASSERT_TRUE(Tap("matchMenu/match_bt"));
        RunFor(20.5);
        ASSERT_NE(MainMenu::gameMode.Get(), "net_false");
        ASSERT_TRUE(RunUntil([&] { return MainMenu::gameMode.Get() == "net_false"; }, 1.0));
    }

    // Seconds from now until white has `stones` stones on the board (the search included).
    double UntilWhiteStones(int stones, double most = 12.0) {
        double t = 0.0;
        while (gm().step < stones && t < most) {
            Frames(1);
            t += Engine::kFrame;
        }
        return t;
    }

    int LoggedMctsTimes() {
        for (const LogEntry& e : log().Entries()) {
            if (e.msg.rfind("mcts times=", 0) == 0) {
                return std::stoi(e.msg.substr(11));
            }
        }
        return -1;
    }
};

TEST_F(SimulatedMatch, TheTwentyFirstPollStartsItChargedAndNamed) {
    Reach();
    EXPECT_TRUE(log().ContainsExact("tap toMatch", LogLevel::Info));
    EXPECT_TRUE(log().ContainsExact("close net", LogLevel::Info));
    EXPECT_TRUE(log().ContainsExact("into flase net game--------------", LogLevel::Info));
    const int times = LoggedMctsTimes();
    EXPECT_EQ(times % 10, 0);
    EXPECT_GE(times, 40);
    EXPECT_LE(times, 690);
    EXPECT_EQ(gm().MCTS_TIMES, times);
    // Charged before any move.
    EXPECT_EQ(Rms::Score(), 90);
    EXPECT_EQ(Rms::TotalRounds(), 1);
    EXPECT_EQ(gm().board->chessedIndexs_list.size(), 0u);
    // The roster's name and title beside the player's.
    EXPECT_EQ(Text("GameMenu/players/player1/name"), NetFalseUser::name.Get());
    EXPECT_EQ(Text("GameMenu/players/player1/title"), "幼稚园");
    EXPECT_EQ(Text("GameMenu/players/player0/name"), "新用户");
    EXPECT_TRUE(gm().PlayersOnline());
    // The same match-found sound as for a real opponent.
    EXPECT_EQ(Played("match"), 1);
}

TEST_F(SimulatedMatch, RepliesComeTwoSecondsAfterTheFirstMoveAndThreeToSevenLater) {
    Reach();
    if (gm().firstChessType == ChessBoard::whiteChess) {
        // The opponent opens a second after the timer: a ring cell, then the best ring cell.
        ASSERT_TRUE(RunUntil([&] { return gm().step == 1; }, 3.0));
        EXPECT_TRUE(testing::IsOpeningCell(gm().cur_chess.front()));
        ASSERT_TRUE(RunUntil([&] { return gm().canChess; }, 1.0));
    }
    ASSERT_TRUE(RunUntil([&] { return gm().canChess; }, 2.0));
    const int whiteBefore = gm().step;
    const int opening = Stone(testing::At(0, 0)) == 0 ? testing::At(0, 0) : testing::At(0, 1);
    gm().DoChess(opening);
    // Each device counts the side to move: the opponent's timer now.
    EXPECT_EQ(gm().NetTurn(), 1);
    const double first = UntilWhiteStones(whiteBefore + 1);
    EXPECT_GE(first, 2.0 - 1e-6);
    EXPECT_LT(first, 2.2);
    ASSERT_TRUE(RunUntil([&] { return gm().canChess; }, 1.0));
    const int cells[] = {testing::At(0, 10), testing::At(10, 0)};
    for (const int cell : cells) {
        if (gm().board->data[static_cast<std::size_t>(cell)] != 0 || !gm().isPlaying) {
            continue;
        }
        const int white = gm().step;
        gm().DoChess(cell);
        if (!gm().isPlaying) {
            break;
        }
        const double later = UntilWhiteStones(white + 1);
        EXPECT_GE(later, 3.0 - 1e-6);
        EXPECT_LT(later, 7.2);
        ASSERT_TRUE(RunUntil([&] { return gm().canChess || !gm().isPlaying; }, 1.0));
    }
}

TEST_F(SimulatedMatch, TheOpponentsTimeOutIsThePlayersWinAndBothRecordsSettle) {
    Reach();
    ASSERT_TRUE(RunUntil([&] { return gm().canChess; }, 4.0));
    // A cell the opponent's opening did not take.
    const int cell = Stone(testing::At(0, 0)) == 0 ? testing::At(0, 0) : testing::At(0, 1);
    gm().DoChess(cell);
    ASSERT_EQ(Stone(cell), -1);
    // The opponent never answers: its reply is dropped with the screen's own delays.
    Tweens::Kill(&gm().object());
    const int rosterScore = NetFalseUser::GetScore();
    ASSERT_TRUE(RunUntil([&] { return gm().NetGameState() == NetGame::Settled; }, 32.0));
    EXPECT_EQ(Text("overNetMenu/bc1/info/result"), "赢(+10)");
    EXPECT_EQ(Rms::Score(), 110);
    EXPECT_EQ(Rms::WinRounds(), 1);
    EXPECT_EQ(NetFalseUser::GetScore(), rosterScore - 10);
    EXPECT_EQ(NetFalseUser::GetRounds(), 1);
}

TEST_F(SimulatedMatch, ThePlayersTimeOutLosesAndContinueKeepsTheOpponent) {
    Reach();
    const std::string opponent = NetFalseUser::name.Get();
    // The player never moves (the opponent may open first and then wait for the player).
    ASSERT_TRUE(RunUntil([&] { return gm().NetGameState() == NetGame::Settled; }, 36.0));
    EXPECT_EQ(Text("overNetMenu/bc1/info/result"), "输(-10)");
    EXPECT_EQ(Rms::Score(), 90);
    EXPECT_EQ(NetFalseUser::GetScore(), 10);
    EXPECT_EQ(NetFalseUser::GetRounds(), 1);

    // Continue: the waiting indicator for 1 to 4 seconds, then the same opponent, charged again.
    if (!gm().PlayersOnline()) {
        // The opponent "left" with this result: continue is off, as against a departed player.
        RunFor(0.3);
        EXPECT_FALSE(Find("overNetMenu/bc1/bts/con")->Get<Button>()->clickable);
        return;
    }
    ASSERT_TRUE(Tap("overNetMenu/bc1/bts/con"));
    EXPECT_NE(scenes().Find("Waiting"), nullptr);
    ASSERT_TRUE(RunUntil([&] { return gm().NetGameState() == NetGame::Playing; }, 4.5));
    EXPECT_EQ(NetFalseUser::name.Get(), opponent);
    EXPECT_EQ(Rms::Score(), 80);
    EXPECT_EQ(Rms::TotalRounds(), 2);
}

}  // namespace
}  // namespace tetrad
