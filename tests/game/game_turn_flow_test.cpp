// Taps, the tap-and-confirm countdown, the computer's replies, the two-player game, the
// forbidden-area sign and leaving the screen, played through taps on the virtual clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/game_world.h"

namespace tetrad {
namespace {

using testing::At;
using testing::First;
using testing::GameWorld;
using testing::IsOpeningCell;
using testing::kBlack;
using testing::kGrey;
using testing::kWhite;

using TurnFlow = GameWorld;

// Plays the game screen through simulated taps and checks the board, marker, sign, log and sounds
// as virtual time passes. A tap on a free cell puts the marker there; when the countdown runs out
// the stone is written to the board (-1 black, 1 white) and the turn passes on, in a single game
// to a computer reply about two seconds later. Timed checks often come in pairs, one just before a
// deadline and one just after, so an event that comes too early or too late fails. Waits add up
// within a test, so changing one RunFor shifts the checks after it.
TEST_F(TurnFlow, PlayerOpensWithTheBannerAndTheCountdownPlacesTheStoneAfterThreeSeconds) {
    Start("single", First::Player);
    EXPECT_EQ(Text("GameMenu/title"), "0");
    EXPECT_TRUE(Find("GameMenu/firstChess")->IsShown());
    EXPECT_EQ(Text("GameMenu/firstChess/text"), "先手");
    EXPECT_TRUE(gm().canChess);
    RunFor(1.1);
    EXPECT_FALSE(Find("GameMenu/firstChess")->IsShown());

    const int cell = At(0, 3);
    ASSERT_TRUE(TapCell(cell));
    EXPECT_TRUE(Marker()->IsShown());
    EXPECT_EQ(Marker()->WorldPosition(), Cell(cell)->WorldPosition());
    EXPECT_EQ(MarkerText(), "3");
    RunFor(1.0);
    EXPECT_EQ(MarkerText(), "2");
    RunFor(1.0);
    EXPECT_EQ(MarkerText(), "1");
    // 2.8 seconds after the tap the cell must still be empty; the next 0.3 passes the three-second
    // mark.
    RunFor(0.8);
    EXPECT_EQ(Stone(cell), 0);
    RunFor(0.3);
    EXPECT_EQ(Stone(cell), -1);
    EXPECT_EQ(CellColour(cell), kBlack);
    EXPECT_FALSE(Marker()->IsShown());
    EXPECT_EQ(gm().chessTime_limit, 3);
    EXPECT_FALSE(gm().canChess);

    // The computer answers two seconds after the black stone.
    RunFor(1.8);
    // About 4.9 seconds after the tap, just short of the reply due at 5.0 (three of countdown, two
    // of thinking).
    EXPECT_EQ(gm().step, 0);
    RunFor(0.3);
    EXPECT_EQ(gm().step, 1);
    EXPECT_EQ(Text("GameMenu/title"), "1");
    EXPECT_TRUE(gm().canChess);
    // The reply's cell is read from the placing order instead of being fixed here, so the test
    // doesn't depend on which cell the computer picks.
    const auto& placed = gm().board->chessedIndexs_list;
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(Stone(placed[1]), 1);
    EXPECT_EQ(CellColour(placed[1]), kWhite);
    // Only the player's moves and a computer opening are kept in a single game.
    EXPECT_EQ(gm().cur_chess, std::vector<int>{cell});
    EXPECT_TRUE(log().Contains(":single chess:", LogLevel::Info));
}

TEST_F(TurnFlow, TapsOnNoButtonChangeNothing) {
    Start("self");
    const std::string before = Text("GameMenu/title");
    // Paper margins and the plain texts of the screen: no button there.
    for (const Vec2 point : {Vec2{330.0f, -620.0f}, Vec2{-330.0f, 400.0f}, Vec2{0.0f, -380.0f}}) {
        EXPECT_EQ(engine().HitTest(point), nullptr) << point.x << "," << point.y;
        TapAt(point);
    }
    // Longer than the three-second countdown, so one started by mistake would have placed its
    // stone by now.
    RunFor(3.5);
    EXPECT_FALSE(Marker()->IsShown());
    EXPECT_TRUE(gm().board->chessedIndexs_list.empty());
    EXPECT_EQ(Text("GameMenu/title"), before);
    EXPECT_EQ(scenes().CurrentScene(), "GameMenu");
    EXPECT_FALSE(log().Contains("", LogLevel::Error));
}

TEST_F(TurnFlow, TapsAreRefusedOutOfTurnAndOccupiedCellsAreIgnored) {
    Start("single", First::Player);
    ASSERT_TRUE(TapCell(At(0, 0)));
    RunFor(3.1);
    ASSERT_EQ(Stone(At(0, 0)), -1);

    // Emptied so that the warning found below can only come from the next tap.
    log().Clear();
    TapCell(At(0, 5));  // the computer is thinking
    EXPECT_TRUE(log().ContainsExact("not canChess", LogLevel::Warning));
    EXPECT_FALSE(Marker()->IsShown());

    RunFor(2.1);
    ASSERT_TRUE(gm().canChess);
    log().Clear();
    TapCell(At(0, 0));  // taken
    EXPECT_FALSE(Marker()->IsShown());
    // A taken cell is ignored silently, unlike a tap out of turn, which logs the warning.
    EXPECT_FALSE(log().Contains("canChess", LogLevel::Warning));
    RunFor(4.0);
    EXPECT_EQ(gm().board->chessedIndexs_list.size(), 2u);
}

TEST_F(TurnFlow, ASecondTapMovesThePendingStoneAndKeepsTheCountdown) {
    Start("single", First::Player);
    const int a = At(0, 2);
    const int b = At(10, 8);
    ASSERT_TRUE(TapCell(a));
    RunFor(1.5);
    ASSERT_TRUE(TapCell(b));
    EXPECT_EQ(Marker()->WorldPosition(), Cell(b)->WorldPosition());
    // At 1.5 seconds the marker would still read 2. The second tap moves it on to 1 at once and a
    // full second follows, so the stone lands about 2.5 seconds after the first tap, not 3.
    EXPECT_EQ(MarkerText(), "1");
    RunFor(0.8);
    EXPECT_EQ(Stone(b), 0);
    RunFor(0.3);
    EXPECT_EQ(Stone(b), -1);
    EXPECT_EQ(Stone(a), 0);
    EXPECT_EQ(CellColour(a), kGrey);
}

TEST_F(TurnFlow, PreviewBlinksTheStonesOfTheThreatOnce) {
    Start("single", First::Player);
    RunFor(1.1);
    // Black at (3, 3) and (3, 5); a third stone keeps the opening sign away.
    PlaceStones({{At(3, 3), -1}, {At(3, 5), -1}, {At(10, 10), 1}}, -1);
    // With (3, 3) and (3, 5) this makes three corners of a square whose fourth is (5, 5).
    ASSERT_TRUE(TapCell(At(5, 3)));
    RunFor(0.15);
    for (int k : {At(5, 3), At(3, 5), At(3, 3)}) {
        EXPECT_LT(CellColour(k).a, 0.5f) << k;
    }
    EXPECT_EQ(CellColour(At(10, 10)), kWhite);
    // The blink is over after about 0.55 seconds, well inside the countdown, so the tapped cell
    // goes back to the grey of an empty point.
    RunFor(0.4);
    EXPECT_EQ(CellColour(At(3, 3)), kBlack);
    EXPECT_EQ(CellColour(At(5, 3)), kGrey);
    EXPECT_EQ(Stone(At(5, 3)), 0) << "the preview writes nothing for good";
    EXPECT_EQ(gm().board->chessedIndexs_list.size(), 3u);
}

TEST_F(TurnFlow, ComputerOpeningStonesKeepToTheOuterRings) {
    Start("single", First::Computer);
    EXPECT_EQ(Text("GameMenu/firstChess/text"), "后手");
    EXPECT_FALSE(gm().canChess);
    EXPECT_FALSE(SignShown());
    log().Clear();
    TapCell(At(5, 5));
    EXPECT_TRUE(log().ContainsExact("not canChess", LogLevel::Warning));

    RunFor(1.7);
    EXPECT_EQ(gm().step, 0);
    RunFor(0.4);  // two seconds after the start
    ASSERT_EQ(gm().step, 1);
    ASSERT_EQ(gm().cur_chess.size(), 1u);
    const int first = gm().cur_chess[0];
    EXPECT_TRUE(IsOpeningCell(first)) << first;
    EXPECT_EQ(CellColour(first), kWhite);
    EXPECT_TRUE(gm().canChess);
    EXPECT_FALSE(SignShown()) << "the second player is free";

    ASSERT_TRUE(TapCell(At(5, 5)));
    // Three seconds of countdown plus two of thinking, with a small margin.
    RunFor(5.2);
    ASSERT_EQ(gm().step, 2);
    // Three stones are on the board but two are kept: the computer's later reply is left out.
    EXPECT_EQ(gm().cur_chess, (std::vector<int>{first, At(5, 5)}));
    const auto& placed = gm().board->chessedIndexs_list;
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(Stone(placed[2]), 1);
    EXPECT_TRUE(IsOpeningCell(placed[2])) << placed[2];
    EXPECT_TRUE(log().Contains("forbit chess:", LogLevel::Info));
    EXPECT_FALSE(SignShown());
}

TEST_F(TurnFlow, OpeningSignTakesCentralTapsAroundTheFirstMoversFirstTwoStones) {
    Start("single", First::Player);
    EXPECT_TRUE(SignShown());
    EXPECT_FALSE(TapCell(At(5, 5))) << "the sign takes the tap";
    EXPECT_FALSE(Marker()->IsShown());
    EXPECT_EQ(Played("no"), 1);
    // Row 1 is in the outer two rows, so the sign does not cover it although column 5 is central.
    EXPECT_TRUE(TapCell(At(1, 5))) << "outer cells stay open";

    RunFor(3.1);
    EXPECT_FALSE(SignShown()) << "hidden by the first stone";
    RunFor(2.1);
    ASSERT_EQ(gm().step, 1);
    EXPECT_TRUE(SignShown()) << "back once the second player has answered";
    EXPECT_FALSE(TapCell(At(6, 6)));

    ASSERT_TRUE(TapCell(At(9, 5)));
    RunFor(3.1);
    EXPECT_FALSE(SignShown());
    RunFor(2.1);
    EXPECT_FALSE(SignShown());
    EXPECT_TRUE(TapCell(At(6, 6))) << "the centre is open from the third stone on";
}

TEST_F(TurnFlow, TwoPlayersAlternateColoursWithAPauseAndTheMarkerShowsWhoIsNext) {
    Start("self");
    EXPECT_FALSE(Find("GameMenu/firstChess")->IsShown()) << "no banner";
    EXPECT_TRUE(gm().canChess);
    EXPECT_TRUE(SignShown());
    Image* marker = Marker()->Get<Image>();
    EXPECT_EQ(marker->color, kBlack);

    struct Move {
        int cell;
        int colour;
        Color markerAfter;
    };
    const Move moves[] = {
        {At(0, 4), -1, kWhite},
        {At(5, 5), 1, kBlack},  // the second player may take the centre
        {At(10, 4), -1, kWhite},
    };
    for (const Move& m : moves) {
        ASSERT_TRUE(TapCell(m.cell)) << m.cell;
        RunFor(3.1);
        ASSERT_EQ(Stone(m.cell), m.colour);
        EXPECT_EQ(CellColour(m.cell), m.colour == -1 ? kBlack : kWhite);
        EXPECT_EQ(marker->color, m.markerAfter);
        EXPECT_EQ(gm().chessTime_text->color, m.markerAfter);

        log().Clear();
        // (10, 0) is an outer cell that stays empty throughout, so the refusal comes from the
        // pause and not from the sign or a stone.
        TapCell(At(10, 0));
        EXPECT_TRUE(log().ContainsExact("not canChess", LogLevel::Warning));
        RunFor(0.5);
        EXPECT_TRUE(gm().canChess);
    }
    // The step goes up with white's stones: black, white, black leaves it at 1.
    EXPECT_EQ(gm().step, 1);
}

TEST_F(TurnFlow, BackCancelsThePendingReply) {
    Start("single", First::Player);
    ASSERT_TRUE(TapCell(At(0, 6)));
    RunFor(3.1);
    ASSERT_EQ(Stone(At(0, 6)), -1);
    // Log and sounds are emptied after the player's own stone, so anything found later would come
    // from the cancelled reply.
    log().Clear();
    audio().Clear();
    ASSERT_TRUE(Tap("back"));
    EXPECT_EQ(scenes().CurrentScene(), "MainMenu");
    // From here on gm() must not be used, since it dereferences this pointer.
    EXPECT_EQ(GameMenu::instance, nullptr);
    RunFor(4.0);
    EXPECT_FALSE(log().Contains(":single chess:", LogLevel::Info));
    EXPECT_EQ(Played("stone"), 0);
}

TEST_F(TurnFlow, PausesThatEndAfterLeavingTheScreenDoNothing) {
    // The computer's opening is one second behind a general pause.
    Start("single", First::Computer);
    RunFor(0.5);
    log().Clear();
    ASSERT_TRUE(Tap("back"));
    // Runs to 3.5 seconds after the start, past the computer's opening due at two.
    RunFor(3.0);
    EXPECT_EQ(scenes().CurrentScene(), "MainMenu");
    EXPECT_EQ(Played("stone"), 0);
    for (const LogEntry& e : log().Entries()) {
        EXPECT_NE(e.level, LogLevel::Error) << e.msg;
    }
}

}  // namespace
}  // namespace tetrad
