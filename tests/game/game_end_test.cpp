// The end of a game: the blinking square, the local result screen with its texts, buttons,
// grade step, advertisement and first-result tip.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/game_world.h"
#include "platform/engine/base/Settings.h"
#include "shell/Tool.h"

namespace tetrad {
namespace {

using testing::At;
using testing::First;
using testing::GameWorld;
using testing::kBlack;
using testing::SeedGiving;

// The square (2, 2) (2, 7) (7, 2) (7, 7); three corners are set up, the fourth is played.
constexpr int kCorners[4] = {At(2, 2), At(2, 7), At(7, 2), At(7, 7)};

class GameEnd : public GameWorld {
  protected:
    // Black holds three corners (and white three stones elsewhere), black to move.
    void BlackThreatens() {
        PlaceStones({{kCorners[0], -1},
                     {At(10, 10), 1},
                     {kCorners[1], -1},
                     {At(10, 0), 1},
                     {kCorners[2], -1},
                     {At(0, 10), 1}},
                    -1);
    }

    // The player's tap on the fourth corner, and the four seconds to the result.
    void PlayerWins() {
        ASSERT_TRUE(TapCell(kCorners[3]));
        ASSERT_TRUE(RunUntil([this] { return !gm().isPlaying; }));
        ASSERT_TRUE(RunUntil([this] { return OverShown(); }, 4.1));
    }

    Object* Over() { return scenes().FindIncludingInactive("overMenu"); }
    bool OverShown() { return Over() && Over()->ActiveInHierarchy(); }
    bool AdShown() {
        return log().ContainsExact("Showing Ad: Interstitial_Android", LogLevel::Info);
    }
};

TEST_F(GameEnd, WonSingleGameBlinksTheSquareShowsTheResultAndTightensTheGrade) {
    Start("single", First::Player);
    BlackThreatens();
    ASSERT_EQ(gm().single_grade, 3);
    // The winning tap lands so that the result opens 2 min 5.5 s after the start.
    RunFor(118.4);
    ASSERT_TRUE(TapCell(kCorners[3]));
    RunFor(2.9);
    EXPECT_TRUE(gm().isPlaying);
    ASSERT_TRUE(RunUntil([this] { return !gm().isPlaying; }, 0.2));
    EXPECT_EQ(CellColour(kCorners[3]), kBlack);

    // Input is over: a tap now starts nothing.
    TapCell(At(0, 0));
    EXPECT_FALSE(Marker()->IsShown());

    RunFor(0.85);
    EXPECT_FALSE(gm().winRecs->IsShown());
    audio().Clear();
    RunFor(0.2);
    ASSERT_TRUE(gm().winRecs->IsShown());
    for (std::size_t k = 0; k < 4; ++k) {
        Object* mark = gm().winRecs->Child(k);
        EXPECT_EQ(mark->WorldPosition(), Cell(gm().board->winIndexs[k])->WorldPosition());
    }
    EXPECT_EQ(audio().Played(), std::vector<std::string>{"win"});
    RunFor(0.1);
    EXPECT_LT(gm().winRecs->Child(0)->Get<Image>()->color.a, 0.9f) << "blinking";

    RunFor(2.6);
    EXPECT_FALSE(OverShown()) << "the result waits four seconds";
    RunFor(0.3);
    ASSERT_TRUE(OverShown());
    EXPECT_EQ(Text("overMenu/bc1/info/result"), "赢(^o^)");
    EXPECT_EQ(Text("overMenu/bc1/info/step"), "步数：3");
    EXPECT_EQ(Text("overMenu/bc1/info/time"), "用时：2分5秒");
    EXPECT_TRUE(log().ContainsExact("s===125", LogLevel::Info));
    EXPECT_EQ(gm().single_grade, 2);
    EXPECT_TRUE(log().ContainsExact("grade=2", LogLevel::Info));
    EXPECT_FALSE(AdShown()) << "a game under three minutes";
    EXPECT_EQ(gm().winRecs->Child(0)->Get<Image>()->color, kBlack) << "blinks end as they began";
}

TEST_F(GameEnd, LostGameLoosensTheGradeAndContinueStartsAFreshGameOnTheSameScreen) {
    Start("single", First::Player);
    BlackThreatens();
    PlayerWins();
    ASSERT_EQ(gm().single_grade, 2);
    GameMenu* before = &gm();

    Random::Seed(SeedGiving(0));  // the player opens the next game too
    ASSERT_TRUE(Tap("overMenu/bc1/continue"));
    EXPECT_EQ(&gm(), before);
    EXPECT_FALSE(OverShown());
    EXPECT_EQ(Text("GameMenu/title"), "0");
    EXPECT_EQ(Text("GameMenu/firstChess/text"), "先手");
    EXPECT_FALSE(gm().winRecs->IsShown());
    EXPECT_TRUE(gm().isPlaying);
    EXPECT_TRUE(gm().board->chessedIndexs_list.empty());

    // White holds three corners; the player's stone elsewhere lets the computer finish.
    PlaceStones({{At(0, 0), -1},
                 {kCorners[0], 1},
                 {At(0, 1), -1},
                 {kCorners[1], 1},
                 {At(1, 0), -1},
                 {kCorners[2], 1}},
                -1);
    ASSERT_TRUE(TapCell(At(10, 10)));
    RunFor(3.1 + 2.1);
    EXPECT_EQ(Stone(kCorners[3]), 1);
    EXPECT_FALSE(gm().isPlaying);
    RunFor(4.1);
    ASSERT_TRUE(OverShown());
    EXPECT_EQ(Text("overMenu/bc1/info/result"), "输(._.)");
    EXPECT_EQ(Text("overMenu/bc1/info/step"), "步数：4");
    EXPECT_EQ(gm().single_grade, 3);
    // One panel, reused.
    int panels = 0;
    for (const auto& child : Find("Canvas")->Children()) {
        panels += child->Name() == "overMenu" ? 1 : 0;
    }
    EXPECT_EQ(panels, 1);
}

TEST_F(GameEnd, TwoPlayerResultNamesTheWinningColour) {
    Start("self");
    // White holds three corners and is to move.
    PlaceStones({{At(0, 0), -1},
                 {kCorners[0], 1},
                 {At(0, 2), -1},
                 {kCorners[1], 1},
                 {At(10, 5), -1},
                 {kCorners[2], 1},
                 {At(10, 7), -1}},
                1);
    gm().selfChessType = 1;
    ASSERT_TRUE(TapCell(kCorners[3]));
    RunFor(3.1 + 4.1);
    ASSERT_TRUE(OverShown());
    EXPECT_EQ(Text("overMenu/bc1/info/result"), "白赢(^o^)");

    // The next two-player game starts black on the same screen.
    ASSERT_TRUE(Tap("overMenu/bc1/continue"));
    EXPECT_EQ(gm().selfChessType, -1);
    EXPECT_TRUE(gm().canChess);
    EXPECT_FALSE(Find("GameMenu/firstChess")->IsShown());
}

TEST_F(GameEnd, AnAdvertisementFollowsGamesOfThreeMinutes) {
    struct Case {
        int seconds;
        bool ad;
    };
    for (const Case c : {Case{179, false}, Case{180, true}}) {
        Start("single", First::Player);
        BlackThreatens();
        // Tap, three seconds of countdown, four to the result: the result opens half a second
        // into the wanted second.
        RunFor(c.seconds + 0.5 - 7.2);
        PlayerWins();
        ASSERT_TRUE(OverShown());
        EXPECT_TRUE(log().ContainsExact("s===" + std::to_string(c.seconds), LogLevel::Info));
        EXPECT_EQ(AdShown(), c.ad) << c.seconds;
        Frames(2);
        EXPECT_EQ(adsdk::Advertisement::IsShowing(), c.ad) << c.seconds;
        log().Clear();
    }
}

TEST_F(GameEnd, TheTipBlinksOnTheFirstResultOnly) {
    Start("single", First::Player);
    ASSERT_EQ(Settings::GetInt("order", 0), 0);
    BlackThreatens();
    PlayerWins();
    ASSERT_TRUE(OverShown());
    EXPECT_EQ(Settings::GetInt("order", 0), 1);
    tetrad::Text* tip = Find("overMenu/bc1/tip")->Get<tetrad::Text>();
    const float start = tip->color.a;
    ASSERT_LT(start, 0.9f);
    float peak = start;
    for (int i = 0; i < 30; ++i) {
        Frames(1);
        peak = std::max(peak, tip->color.a);
    }
    EXPECT_GT(peak, 0.95f);
    RunFor(4.0);  // eight legs of half a second
    EXPECT_NEAR(tip->color.a, start, 1e-4);

    Random::Seed(SeedGiving(0));
    ASSERT_TRUE(Tap("overMenu/bc1/continue"));
    BlackThreatens();
    PlayerWins();
    ASSERT_TRUE(OverShown());
    peak = tip->color.a;
    for (int i = 0; i < 60; ++i) {
        Frames(1);
        peak = std::max(peak, tip->color.a);
    }
    EXPECT_EQ(peak, start) << "no blink on a later result";
}

TEST_F(GameEnd, BackgroundTogglesALookAtTheBoardWithMoveNumbers) {
    Start("single", First::Player);
    BlackThreatens();
    PlayerWins();
    ASSERT_TRUE(OverShown());
    Image* dim = Find("overMenu/bc0")->Get<Image>();
    const Vec2 belowTheCard{0.0f, -500.0f};
    TapAt(belowTheCard);
    EXPECT_FALSE(Find("overMenu/bc1")->IsShown());
    EXPECT_EQ(dim->color, (Color{0.0f, 0.0f, 0.0f, 0.0f}));
    Object* orders = Find("GameMenu/orders");
    ASSERT_EQ(orders->ChildCount(), 7u);
    EXPECT_EQ(orders->Child(6)->Get<tetrad::Text>()->text, "6");
    EXPECT_EQ(orders->Child(6)->WorldPosition(), Cell(kCorners[3])->WorldPosition());

    // The board stays out of reach: a tap on it is the background's, which brings the card back.
    EXPECT_FALSE(TapCell(At(5, 5)));
    EXPECT_EQ(Stone(At(5, 5)), 0);
    EXPECT_TRUE(Find("overMenu/bc1")->IsShown());
    EXPECT_EQ(dim->color, (Color{0.0f, 0.0f, 0.0f, 0.6f}));
    EXPECT_EQ(orders->ChildCount(), 7u);
    // A tap on the card itself is not a tap on the background.
    ASSERT_FALSE(Tap("overMenu/bc1/info"));
    EXPECT_TRUE(Find("overMenu/bc1")->IsShown());
}

TEST_F(GameEnd, ReviewOpensTheStorePageAndHomeGoesToTheMenu) {
    Start("single", First::Player);
    BlackThreatens();
    PlayerWins();
    audio().Clear();
    ASSERT_TRUE(Tap("overMenu/bc1/review"));
    EXPECT_EQ(audio().Played(), std::vector<std::string>{"click"});
    EXPECT_EQ(OpenedUrls(), std::vector<std::string>{std::string(Tool::StoreUrl())});
    ASSERT_TRUE(Tap("overMenu/bc1/home"));
    EXPECT_EQ(scenes().CurrentScene(), "MainMenu");
}

}  // namespace
}  // namespace tetrad
