#include <gtest/gtest.h>

#include "board/ChessBoard.h"
#include "board_test_util.h"
#include "platform/engine/base/Log.h"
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

// The cell read off the squares directly is FlushChess's record and its getNullIndex, with the
// same draws in the same order, on positions from empty to nearly full and for both colours.
TEST(SquareExtension, AgreesWithTheRecordsOnRandomPositions) {
    RandomSource fill(17);
    int fromSquare = 0;
    int fallback = 0;
    for (int position = 0; position < 400; ++position) {
        ChessBoard board;
        const int stones = position % 110;
        for (int i = 0; i < stones; ++i) {
            board.SetData_(board.GetRandomNullIndex(fill), fill.Range(0, 2) == 0 ? -1 : 1);
        }
        for (const int type : {-1, 1}) {
            RandomSource mine(static_cast<std::uint64_t>(position));
            RandomSource theirs(static_cast<std::uint64_t>(position));
            int expected = -1;
            {
                ScopedLogCapture log;
                if (auto rec = board.FlushChess(type, theirs)) {
                    expected = rec->getNullIndex(theirs);
                }
            }
            fromSquare += expected >= 0 ? 1 : 0;
            if (expected < 0) {
                expected = board.GetRandomNullIndex(theirs);
                ++fallback;
            }
            ScopedLogCapture log;
            ASSERT_EQ(board.SquareExtensionCell(type, mine), expected) << position << " " << type;
            ASSERT_TRUE(mine.Engine() == theirs.Engine()) << position << " " << type;
            EXPECT_EQ(log->Entries().size(), stones == 0 ? 1u : 0u);
        }
    }
    EXPECT_GT(fromSquare, 500);
    EXPECT_GT(fallback, 10);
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
