#include <gtest/gtest.h>

#include "board/ChessBoard.h"
#include "board_test_util.h"
#include "platform/engine/base/Random.h"

namespace tetrad {
namespace {

using board_test::Idx;
using board_test::Put;

// The square-extension cell drawn from a generator of its own: the same draws as the game's
// generator would make, and the game's generator is left alone.
TEST(SquareExtension, DrawsFromTheGivenGeneratorOnly) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        ChessBoard board;
        Put(board, {{3, 3}, {3, 7}, {8, 2}}, -1);
        Put(board, {{5, 5}, {9, 9}}, 1);

        Random::Seed(seed);
        int expected = -1;
        if (auto rec = board.FlushChess(-1)) {
            expected = rec->getNullIndex();
        }
        ASSERT_GE(expected, 0);
        const auto gameState = Random::Engine();

        RandomSource own(seed);
        EXPECT_EQ(board.SquareExtensionCell(-1, own), expected);
        EXPECT_TRUE(own.Engine() == gameState);
        EXPECT_TRUE(Random::Engine() == gameState);
    }
}

TEST(SquareExtension, CompletesTheOnlyOpenCornerAndFallsBackToAnEmptyCell) {
    RandomSource random(3);
    ChessBoard board;
    Put(board, {{2, 2}, {2, 6}, {6, 2}}, 1);
    EXPECT_EQ(board.SquareExtensionCell(1, random), Idx({6, 6}));

    // Black has no stone: a random empty cell, never an occupied one.
    for (int i = 0; i < 50; ++i) {
        const int cell = board.SquareExtensionCell(-1, random);
        ASSERT_GE(cell, 0);
        EXPECT_EQ(board.data[static_cast<std::size_t>(cell)], 0);
    }

    ChessBoard full;
    for (int k = 0; k < 121; ++k) {
        full.SetData_(k, k % 2 == 0 ? -1 : 1);
    }
    EXPECT_EQ(full.SquareExtensionCell(1, random), -1);
}

}  // namespace
}  // namespace tetrad
