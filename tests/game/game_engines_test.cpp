// The game on engines of its own: many games at once on worker threads, each replaying exactly
// as when played alone, and a move that keeps its turn when a decoration fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "ads/AdRegistration.h"
#include "game/GameRegistration.h"
#include "game/game_world.h"
#include "platform/engine/Registry.h"
#include "platform/engine/base/Settings.h"
#include "shell/ShellRegistration.h"
#include "support/TempDir.h"
#include "support/self_game.h"

namespace tetrad {
namespace {

using testing::At;
using testing::GameWorld;
using testing::SelfGameRecord;

// One game on an engine and a settings store of its own, on the calling thread.
SelfGameRecord PlayOnOwnEngine(std::uint64_t seed) {
    testing::TempDir dir;
    Settings::Open(dir.path());
    SelfGameRecord record;
    {
        EngineOptions options;
        options.assetDir = TETRAD_TEST_ASSET_DIR;
        // A fixed start, so the result screen's wall-clock texts replay too.
        options.startTime = DateTime(std::chrono::seconds(1767225600));
        Engine engine(options);
        record = testing::PlaySelfGame(engine, seed);
    }
    Settings::Close();
    return record;
}

TEST(ManyEngines, EightGamesOnEightThreadsEachPlayAsWhenAlone) {
    BehaviourRegistry::Clear();
    RegisterShellBehaviours();
    RegisterAdBehaviours();
    RegisterGameBehaviours();
    constexpr int kGames = 8;

    std::vector<SelfGameRecord> alone(kGames);
    for (int i = 0; i < kGames; ++i) {
        std::thread([&alone, i] {
            alone[static_cast<std::size_t>(i)] = PlayOnOwnEngine(100 + i);
        }).join();
    }

    std::vector<SelfGameRecord> together(kGames);
    std::vector<std::thread> threads;
    for (int i = 0; i < kGames; ++i) {
        threads.emplace_back(
            [&together, i] { together[static_cast<std::size_t>(i)] = PlayOnOwnEngine(100 + i); });
    }
    for (std::thread& t : threads) {
        t.join();
    }

    for (int i = 0; i < kGames; ++i) {
        const SelfGameRecord& a = alone[static_cast<std::size_t>(i)];
        SCOPED_TRACE("seed " + std::to_string(100 + i));
        // Real games: a square ends each, with the colours taking turns.
        ASSERT_GE(a.cells.size(), 7u);
        EXPECT_NE(a.winner, 0);
        for (std::size_t k = 0; k < a.colours.size(); ++k) {
            EXPECT_EQ(a.colours[k], k % 2 == 0 ? -1 : 1);
        }
        EXPECT_FALSE(a.log.empty());
        EXPECT_EQ(together[static_cast<std::size_t>(i)].log, a.log);
        EXPECT_EQ(together[static_cast<std::size_t>(i)], a);
    }
    // Different seeds, different games: the engines did not all replay one sequence.
    EXPECT_NE(alone[0].cells, alone[1].cells);
}

using BrokenOverlay = GameWorld;

TEST_F(BrokenOverlay, AMissingLabelTemplateIsLoggedAndTheTurnsStillAlternate) {
    Start("self");
    gm().showScore = true;
    gm().order_obj = "noSuchLabel";
    const std::vector<int> cells{At(0, 0), At(0, 4), At(10, 1), At(10, 8), At(1, 9)};
    for (const int cell : cells) {
        ASSERT_TRUE(TapCell(cell)) << cell;
        ASSERT_TRUE(RunUntil([&] { return gm().canChess && !gm().IsRoutineRunning("BtChess"); }));
    }
    EXPECT_EQ(Stone(cells[0]), -1);
    EXPECT_EQ(Stone(cells[1]), 1);
    EXPECT_EQ(Stone(cells[2]), -1);
    EXPECT_EQ(Stone(cells[3]), 1);
    EXPECT_EQ(Stone(cells[4]), -1);
    EXPECT_EQ(gm().step, 2);
    EXPECT_EQ(Text("GameMenu/title"), "2");
    EXPECT_EQ(gm().chessTime_limit, 3);
    EXPECT_TRUE(log().Contains("the score overlay failed", LogLevel::Error));
    EXPECT_FALSE(log().Contains("routine", LogLevel::Error));
}

}  // namespace
}  // namespace tetrad
