// The game controller on a loaded game screen with no game running: placing stones, drawing
// them, the overlays and the computer's light moves.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "game/NameFit.h"
#include "game/game_world.h"
#include "platform/engine/Tween.h"
#include "platform/render/TextRenderer.h"

namespace tetrad {
namespace {

using testing::At;
using testing::GameWorld;
using testing::kBlack;
using testing::kGrey;
using testing::kWhite;

// A full board without a square of side 2..10 (X black, O white). Flipping cell 1 to black
// would complete one.
constexpr const char* kNoSquare[11] = {
    "OOXOOOOOXXX", "OXXXOOOXOOX", "OOOXOXXOXXO", "OOOXXXXXXXO", "XXOOXOOXXXO", "XXOOXOOOXXX",
    "OXOOXXXOOOX", "XOOOOXXXOOX", "XXOOOXXOOXX", "XOXXOXXOOOO", "XOXXXXOXXOO",
};

// Maps a cell number to its character in the pattern, 11 to a row: cell 1 is row 0, column 1, an O
// and so white.
int PatternColour(int index) {
    return kNoSquare[index / 11][index % 11] == 'X' ? ChessBoard::blackChess
                                                    : ChessBoard::whiteChess;
}

// Loads the game screen in the mode "none" for every test, so each starts with an empty board and
// no game in progress. Tests that depend on a running game set isPlaying themselves.
class Controller : public GameWorld {
  protected:
    Controller() { Start("none"); }
};

// Other code finds a cell's object by its number, so child order and names must both match the
// board's numbering.
TEST_F(Controller, ScreenStartsIdleWithTheWholeBoardWired) {
    EXPECT_FALSE(gm().isPlaying);
    EXPECT_EQ(Text("GameMenu/title"), "0");
    Object* board = gm().board_tr.get();
    ASSERT_EQ(board->ChildCount(), 121u);
    // Eleven cells of 50 units each way. Centres lie at (column - 5) * 50 across, which puts
    // column 0 at -250 and cell 60 in the middle; y grows upwards, so row 10 is at -250.
    EXPECT_EQ(board->size, (Vec2{550.0f, 550.0f}));
    for (int k = 0; k < 121; ++k) {
        EXPECT_EQ(board->Child(static_cast<std::size_t>(k))->Name(), std::to_string(k));
        EXPECT_EQ(CellColour(k), kGrey);
    }
    // Copies sit on the grid: the corners of the board and the centre.
    EXPECT_EQ(Cell(0)->WorldPosition().x, board->WorldPosition().x - 250.0f);
    EXPECT_EQ(Cell(120)->WorldPosition().y, board->WorldPosition().y - 250.0f);
    EXPECT_EQ(Cell(60)->WorldPosition(), board->WorldPosition());
}

// The step counter and the title move only on white's stone, so a black and a white move together
// make one step. nextChessType is the opposite of the colour just placed, and rec_sign moves to
// the newest drawn stone.
TEST_F(Controller, ChessPlacesDrawsAndCountsWhiteStones) {
    EXPECT_EQ(gm().Chess(60, -1, false), gameResult::contiue);
    EXPECT_EQ(CellColour(60), kBlack);
    EXPECT_EQ(gm().step, 0);
    EXPECT_EQ(gm().nextChessType, 1);
    EXPECT_EQ(gm().rec_sign->WorldPosition(), Cell(60)->WorldPosition());

    EXPECT_EQ(gm().Chess(61, 1, false), gameResult::contiue);
    EXPECT_EQ(CellColour(61), kWhite);
    EXPECT_EQ(gm().step, 1);
    EXPECT_EQ(Text("GameMenu/title"), "1");
    EXPECT_EQ(gm().nextChessType, -1);
    ASSERT_EQ(gm().order_trs.size(), 2u);
    EXPECT_EQ(gm().order_trs[1], Cell(61));

    // An occupied cell: nothing placed, nothing drawn or counted.
    EXPECT_EQ(gm().Chess(60, 1, false), gameResult::repeat);
    EXPECT_EQ(CellColour(60), kBlack);
    EXPECT_EQ(gm().step, 1);
    EXPECT_EQ(gm().order_trs.size(), 2u);
    // The marker stays on 61, the last stone accepted, and does not jump to the refused cell.
    EXPECT_EQ(gm().rec_sign->WorldPosition(), Cell(61)->WorldPosition());

    // Off the board: the board's error reaches the caller and nothing changes.
    EXPECT_THROW(gm().Chess(121, -1, false), std::out_of_range);
    // The error is logged before the exception gets out, and the two lists checked below still
    // hold just the two earlier stones.
    EXPECT_TRUE(log().ContainsExact("err:121", LogLevel::Error));
    EXPECT_EQ(gm().order_trs.size(), 2u);
    EXPECT_EQ(gm().board->chessedIndexs_list.size(), 2u);
}

// The screen's own board plays the stone sound for each stone it takes; a copy of it (a scratch
// board) and another screen's board stay silent.
TEST_F(Controller, EachStoneTheScreensBoardTakesPlaysTheStoneSoundOnce) {
    // Drops whatever was played while the screen loaded, so the counts below start at zero.
    audio().Clear();
    gm().Chess(60, -1, false);
    // A simulated stone is heard as well: the sound follows the board taking a stone, not the
    // drawing of it.
    gm().Chess(61, 1, true);
    EXPECT_EQ(Played("stone"), 2);
    gm().Chess(60, 1, false);  // taken: nothing placed, nothing heard
    EXPECT_EQ(Played("stone"), 2);

    // Copying the board does not carry the sound along. Otherwise every trial move on a scratch
    // board would be heard.
    ChessBoard scratch = *gm().board;
    EXPECT_EQ(scratch.SetData(62, -1), boardResult::none);
    ChessBoard other;
    other.SetData(62, -1);
    EXPECT_EQ(Played("stone"), 2);
}

// The flag is used up by the next drawn stone. If it stayed set, the following ordinary stone
// would come out translucent too.
TEST_F(Controller, RandomMoveStonesAreDrawnTranslucentOnce) {
    gm().randomChess = true;
    gm().Chess(5, 1, false);
    EXPECT_EQ(CellColour(5).a, gm().randomChess_aph);
    EXPECT_FALSE(gm().randomChess);
    gm().Chess(6, -1, false);
    EXPECT_EQ(CellColour(6), kBlack);
}

// The stones are the corners of a side-5 square from (2, 2) to (7, 7). The first three leave the
// game open and the fourth decides it for the colour that placed it.
TEST_F(Controller, CompletingASquareWinsForItsColour) {
    struct Case {
        int colour;
        gameResult expected;
    };
    for (const Case c : {Case{-1, gameResult::black_win}, Case{1, gameResult::white_win}}) {
        gm().Reset();
        // Set by hand because the mode "none" starts no game; without it the check that the win
        // clears the flag would prove nothing.
        gm().isPlaying = true;
        EXPECT_EQ(gm().Chess(At(2, 2), c.colour, false), gameResult::contiue);
        EXPECT_EQ(gm().Chess(At(2, 7), c.colour, false), gameResult::contiue);
        EXPECT_EQ(gm().Chess(At(7, 2), c.colour, false), gameResult::contiue);
        EXPECT_EQ(gm().Chess(At(7, 7), c.colour, false), c.expected);
        EXPECT_FALSE(gm().isPlaying) << "a drawn win ends the game";
        RunFor(4.5);  // the result screen of that win
    }
}

// Cell 1 is left for last. Black there completes the side-8 square of cells 1, 9, 89 and 97, which
// are black in the pattern, while white completes nothing. The win must take precedence over the
// full board.
TEST_F(Controller, FullBoardWithoutASquareStopsAndAWinOnTheLastCellStillWins) {
    struct Case {
        int lastColour;
        gameResult expected;
    };
    // Cell 1 is white in the pattern; black there completes a square.
    for (const Case c : {Case{1, gameResult::stepOver}, Case{-1, gameResult::black_win}}) {
        gm().Reset();
        for (int k = 0; k < 121; ++k) {
            if (k != 1) {
                ASSERT_EQ(gm().Chess(k, PatternColour(k), false), gameResult::contiue) << k;
            }
        }
        EXPECT_EQ(gm().Chess(1, c.lastColour, false), c.expected);
        EXPECT_TRUE(gm().board->nullIndexs_list.empty());
        // With no empty cell left, both automatic moves report 3 and place nothing.
        EXPECT_EQ(gm().MathineChessIndex(1), 3);
        EXPECT_EQ(gm().MctsRandomChess(-1), 3);
    }
}

// With the third argument true, Chess still places the stone and works out wins and threats, but
// leaves the cell colours, the counter, the move list, the marker and the end of the game alone. A
// search can therefore try moves on this board unseen.
TEST_F(Controller, SimulatedPlacementChangesTheBoardOnly) {
    // Both switches are on so that the missing tint and the untouched isPlaying come from the
    // simulation and not from a feature that was off.
    gm().showWarn = true;
    gm().isPlaying = true;
    EXPECT_EQ(gm().Chess(At(3, 3), 1, true), gameResult::contiue);
    EXPECT_EQ(gm().Chess(At(3, 5), 1, true), gameResult::contiue);
    EXPECT_EQ(gm().Chess(At(5, 3), 1, true), gameResult::contiue);
    EXPECT_EQ(gm().GetWarnCount(), 1) << "the threat is still worked out";
    EXPECT_EQ(CellColour(At(5, 5)), kGrey) << "but not tinted";
    EXPECT_EQ(gm().Chess(At(5, 5), 1, true), gameResult::white_win);

    EXPECT_EQ(Stone(At(5, 5)), 1);
    for (int k : {At(3, 3), At(3, 5), At(5, 3), At(5, 5)}) {
        EXPECT_EQ(CellColour(k), kGrey);
    }
    EXPECT_EQ(gm().step, 0);
    EXPECT_EQ(Text("GameMenu/title"), "0");
    EXPECT_TRUE(gm().order_trs.empty());
    EXPECT_FALSE(gm().rec_sign->IsShown());
    EXPECT_TRUE(gm().isPlaying) << "no end of game for a simulated win";
    // Waits as long as the result screen of a drawn win takes, to show that nothing was scheduled
    // for later.
    RunFor(4.5);
    EXPECT_FALSE(gm().winRecs->IsShown());
    EXPECT_EQ(scenes().FindIncludingInactive("overMenu"), nullptr);
}

// Three corners of the side-2 square from (3, 3) to (5, 5) make (5, 5) the threat. Two stones tint
// nothing; the third does, in a colour that depends on who moved.
TEST_F(Controller, ThreatCellsAreTintedByTheMoversColour) {
    gm().showWarn = true;
    struct Case {
        int colour;
        Color tint;
    };
    for (const Case c : {Case{-1, {0.0f, 0.0f, 1.0f, 0.7f}}, Case{1, {0.0f, 1.0f, 1.0f, 0.7f}}}) {
        gm().Reset();
        gm().Chess(At(3, 3), c.colour, false);
        gm().Chess(At(3, 5), c.colour, false);
        EXPECT_EQ(CellColour(At(5, 5)), kGrey);
        gm().Chess(At(5, 3), c.colour, false);
        EXPECT_EQ(CellColour(At(5, 5)), c.tint);
        // A stone on the tinted cell takes its own colour.
        gm().Chess(At(5, 5), -c.colour, false);
        // The stone comes from the opponent, so a black threat is covered by white and a white one
        // by black.
        EXPECT_EQ(CellColour(At(5, 5)), c.colour == -1 ? kWhite : kBlack);
    }
    gm().Reset();
    EXPECT_EQ(CellColour(At(5, 5)), kGrey);
}

// White holds (1, 1), (1, 4) and (4, 1), so the extension has to pick (4, 4), cell 48. The chosen
// cell is left in MathineChess_no. The stone goes on the board undrawn, so whoever calls this must
// do the drawing.
TEST_F(Controller, SquareExtensionCompletesTheOpenSquareWithoutDrawing) {
    gm().Chess(At(1, 1), 1, false);
    gm().Chess(At(1, 4), 1, false);
    gm().Chess(At(4, 1), 1, false);
    EXPECT_EQ(gm().MathineChessIndex(1), 2);
    EXPECT_EQ(gm().MathineChess_no, At(4, 4));
    EXPECT_EQ(Stone(At(4, 4)), 1);
    EXPECT_EQ(CellColour(At(4, 4)), kGrey);
}

// Black has no stone at the first call, so that move falls back to a random empty cell; later
// calls can build on black's own stones. Each call must use up exactly one empty cell.
TEST_F(Controller, SquareExtensionWithoutOwnStonesAndRandomMovesTakeEmptyCells) {
    gm().Chess(At(0, 0), 1, false);
    for (int i = 0; i < 20; ++i) {
        const int before = static_cast<int>(gm().board->nullIndexs_list.size());
        EXPECT_NE(gm().MathineChessIndex(-1), 3);
        EXPECT_EQ(gm().board->data[static_cast<std::size_t>(gm().MathineChess_no)], -1);
        EXPECT_EQ(static_cast<int>(gm().board->nullIndexs_list.size()), before - 1);
    }
    const int stones = static_cast<int>(gm().board->chessedIndexs_list.size());
    const int r = gm().MctsRandomChess(1);
    EXPECT_TRUE(r == 4 || r == 2) << r;
    ASSERT_EQ(static_cast<int>(gm().board->chessedIndexs_list.size()), stones + 1);
    // The list is in order of play, so its last entry is the cell the random move chose.
    const int placed = gm().board->chessedIndexs_list.back();
    EXPECT_EQ(CellColour(placed), kWhite) << "a random move is drawn";
}

// Numbers start at 0 and follow the order of play: cell 12, placed third, is labelled 2. A second
// call adds nothing while the labels are there.
TEST_F(Controller, MoveNumbersLabelEveryStoneOnce) {
    const std::vector<int> cells = {0, 60, 12, 99, 45, 7, 120, 33, 88};
    int colour = -1;
    for (int c : cells) {
        gm().Chess(c, colour, false);
        colour = -colour;
    }
    gm().ShowOrderText();
    Object* orders = Find("GameMenu/orders");
    ASSERT_EQ(orders->ChildCount(), cells.size());
    for (std::size_t k = 0; k < cells.size(); ++k) {
        Object* label = orders->Child(k);
        EXPECT_EQ(label->Get<tetrad::Text>()->text, std::to_string(k));
        EXPECT_EQ(label->WorldPosition(), Cell(cells[k])->WorldPosition());
    }
    gm().ShowOrderText();
    EXPECT_EQ(orders->ChildCount(), cells.size());

    gm().ClearOrderText();
    EXPECT_TRUE(gm().order_trs.empty());
    // The move list is emptied at once, but the label objects are gone only after a frame has run.
    Frames(1);
    EXPECT_EQ(orders->ChildCount(), 0u);
}

// The overlay puts one label on each of the 121 cells, in cell order, and an occupied cell reads
// -1. After black's stone the logged choice is for white, hence type=1.
TEST_F(Controller, ScoreOverlayWritesEveryCellAndLogsTheGradeOneChoice) {
    gm().showScore = true;
    log().Clear();
    gm().Chess(At(5, 5), -1, false);
    Object* orders = Find("GameMenu/orders");
    ASSERT_EQ(orders->ChildCount(), 121u);
    EXPECT_EQ(orders->Child(At(5, 5))->Get<tetrad::Text>()->text, "-1");
    EXPECT_EQ(orders->Child(At(0, 0))->WorldPosition(), Cell(0)->WorldPosition());
    bool logged = false;
    for (const LogEntry& e : log().Entries()) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        if (e.msg.rfind("next type=1,max score=", 0) == 0) {
            logged = true;
            EXPECT_NE(e.msg.find(",best index="), std::string::npos);
            EXPECT_EQ(e.msg.substr(e.msg.size() - 8), ",score=0") << e.msg;
        }
    }
    EXPECT_TRUE(logged);

    // The next move rewrites the same labels, and move numbers find the holder taken.
    gm().Chess(At(0, 0), 1, false);
    EXPECT_EQ(orders->ChildCount(), 121u);
    EXPECT_EQ(orders->Child(0)->Get<tetrad::Text>()->text, "-1");
    // Scores and move numbers share one holder, and numbering is skipped while it has children.
    // The count would otherwise rise above 121.
    gm().ShowOrderText();
    EXPECT_EQ(orders->ChildCount(), 121u);
}

// The change is added and the result held between 1 and 3, so 1 - 1 stays 1 and 3 + 1 stays 3.
TEST_F(Controller, GradeMovesOneStepWithinOneToThree) {
    struct Case {
        int from;
        int a;
        int to;
    };
    for (const Case c : {Case{1, -1, 1}, Case{2, -1, 1}, Case{2, 1, 3}, Case{3, 1, 3},
                         Case{3, -1, 2}, Case{1, 1, 2}}) {
        gm().single_grade = c.from;
        gm().SetSingleGrade(c.a);
        EXPECT_EQ(gm().single_grade, c.to) << c.from << " + " << c.a;
    }
}

TEST_F(Controller, OwnDelayRunsOnceAndDiesWithTheObjectsTweens) {
    int ran = 0;
    gm().Delay_do([&ran] { ++ran; }, 1.0f);
    RunFor(0.9);
    EXPECT_EQ(ran, 0);
    RunFor(0.2);
    EXPECT_EQ(ran, 1);
    RunFor(2.0);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(gm().object().position, (Vec2{0.0f, 0.0f})) << "the delay moves nothing";

    gm().Delay_do([&ran] { ++ran; }, 1.0f);
    Tweens::Kill(&gm().object());
    RunFor(2.0);
    EXPECT_EQ(ran, 1);
}

TEST_F(Controller, LogWritesOnlyWithTheSwitchOn) {
    log().Clear();
    gm().Log("search trace a");
    gm().logInfo = true;
    gm().Log("search trace b");
    EXPECT_FALSE(log().ContainsExact("search trace a", LogLevel::Info));
    EXPECT_TRUE(log().ContainsExact("search trace b", LogLevel::Info));
}

}  // namespace
}  // namespace tetrad

namespace tetrad {
namespace {

// Does not load a screen itself, because each test starts in a mode of its own.
class OnlineScreen : public testing::GameWorld {};

TEST_F(OnlineScreen, MatchesUnderTheWaitingIndicatorAndBackClosesNetworking) {
    Start("net");
    Frames(1);
    // The matching panel first, with the player's name; its button starts matching.
    EXPECT_EQ(scenes().Find("Waiting"), nullptr);
    EXPECT_EQ(Text("matchMenu/info/player/name"), "新用户");
    ASSERT_TRUE(Tap("matchMenu/match_bt"));
    EXPECT_FALSE(Find("matchMenu")->IsShown());
    EXPECT_TRUE(log().ContainsExact("tap toMatch", LogLevel::Info));
    EXPECT_NE(scenes().Find("Waiting"), nullptr);
    EXPECT_TRUE(gm().IsRoutineRunning("WaitCount"));
    // Never signed in here: the attempt fails at once, in the log only.
    EXPECT_TRUE(RunUntil([&] { return log().Contains("err:", LogLevel::Info); }));
    EXPECT_EQ(scenes().Find("ErrInfo"), nullptr);
    // Confirms the line is absent before the back button is pressed, so finding it afterwards can
    // be put down to that tap.
    EXPECT_FALSE(log().ContainsExact("close net", LogLevel::Info));

    ASSERT_TRUE(Tap("back"));
    EXPECT_TRUE(log().ContainsExact("close net", LogLevel::Info));
    Frames(1);
    EXPECT_EQ(scenes().CurrentScene(), "MainMenu");
}

// The same button leads to the main menu from both modes, but only the online one may close
// networking.
TEST_F(OnlineScreen, BackInALocalModeLeavesNetworkingAlone) {
    Start("self");
    ASSERT_TRUE(Tap("back"));
    Frames(1);
    EXPECT_EQ(scenes().CurrentScene(), "MainMenu");
    EXPECT_FALSE(log().ContainsExact("close net", LogLevel::Info));
}

}  // namespace
}  // namespace tetrad

namespace tetrad {
namespace {

// At size 30 nine full-width characters take 270 of the 280 units and stay as they are. Two more
// letters shrink the name but keep it whole. The 29 letters are still too wide at the smallest
// size, so 22 remain with an ellipsis. The size never drops below 21, which is 0.7 of 30.
TEST(NameFit, ANameFitsItsLineShrunkThenCutWithAnEllipsis) {
    struct Case {
        const char* name;
        const char* shown;
        bool smaller;
    };
    const Case cases[] = {
        {"风月", "风月", false},
        {"一二三四五六七八九", "一二三四五六七八九", false},  // 270 of 280
        {"ab一二三四五六七八九", "ab一二三四五六七八九", true},
        {"abcdefghijklmnopqrstuvwxyzABC", "abcdefghijklmnopqrstuv…", true},
    };
    for (const Case& c : cases) {
        const FittedName f = FitName(c.name, 280.0f, 30.0f);
        EXPECT_EQ(f.text, c.shown) << c.name;
        EXPECT_EQ(f.fontSize < 30.0f, c.smaller) << c.name;
        EXPECT_GE(f.fontSize, 21.0f) << c.name;
    }
}

// Set in the game's own font, every fitted name stays on one line inside its box: the player
// panel's (280 wide, 30 px) and the matching panel's (380, 36 px bold), in the reference window
// and in one half its size. Names of up to 29 bytes, as they come from the network.
TEST(NameFit, AFittedNameSetInTheGameFontStaysInsideItsBox) {
    // A small off-screen surface is enough, since the text is only measured and no window is
    // needed.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(surface);
    {
        // The inner block ends the text renderer's life before the SDL renderer it was built on is
        // destroyed.
        TextRenderer text(sdl);
        ASSERT_TRUE(text.Ready()) << "no font";
        const std::string names[] = {std::string(29, 'W'),
                                     std::string(29, 'M'),
                                     std::string(29, 'm'),
                                     std::string(29, '@'),
                                     std::string(29, 'i'),
                                     "WWWWWWWWWW",
                                     "MmWwMmWwMm",
                                     "一二三四五六七八九",
                                     "ab一二三四五六七八九",
                                     "Wa一二三四五六七八",
                                     "ÀÉÎÕÜÇÑØÅÆŒШЖЮ",
                                     "ΩΨΦΣΠΛΘΔΓΞ",
                                     "新用户",
                                     "风月"};
        struct Box {
            float width;
            float fontSize;
            bool bold;
        };
        const Box boxes[] = {{280.0f, 30.0f, false}, {380.0f, 36.0f, true}};
        for (const std::string& name : names) {
            // The limit is in bytes, not characters: nine Chinese characters take 27 bytes, and
            // two letters more make 29.
            ASSERT_LE(name.size(), 29u) << name;
            for (const Box& box : boxes) {
                // FitName is not told about bold type, so the size it picks must leave room for
                // the wider bold glyphs too.
                const FittedName f = FitName(name, box.width, box.fontSize);
                for (const float scale : {1.0f, 0.5f}) {
                    // Rounding can make the text slightly larger than the scaled box allows for:
                    // 21 at half scale is 10.5 and becomes 11 pixels. The fit has to leave room
                    // for that.
                    const int px = static_cast<int>(std::lround(f.fontSize * scale));
                    const SDL_Point set = text.Measure(f.text, px, box.bold);
                    EXPECT_LE(static_cast<float>(set.x), box.width * scale)
                        << name << " shown as " << f.text << " at " << px << " px";
                }
            }
        }
    }
    SDL_DestroyRenderer(sdl);
    SDL_FreeSurface(surface);
}

}  // namespace
}  // namespace tetrad
