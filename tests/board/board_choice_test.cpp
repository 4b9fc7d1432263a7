/*
 * Checks how ChessBoard turns its score table into a move. The graded choice groups free cells
 * into bands by score, draws a cell from each band and then draws which band to play, with the
 * grade setting how many bands compete; the opening choice takes the best opening cell without a
 * draw. Black is -1 and white is 1. The draws come from the shared Random generator, so tests that
 * depend on them seed it first. Choosing also changes `scores`, so a test that needs the full
 * table copies it beforehand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

#include "board/ChessBoard.h"
#include "board_test_util.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"

namespace tetrad {
namespace {

using board_test::Idx;
using board_test::Put;

// Rings around the centre of the empty board, in cell order: their scores are 16, 14 and 12.
std::vector<int> Ring(int k) {
    // Ring k holds the cells whose larger row or column distance from (5, 5) is k. Ascending index
    // order matters to the tests that use a drawn number as a position in the ring.
    std::vector<int> cells;
    for (int index = 0; index < 121; ++index) {
        if (std::max(std::abs(index / 11 - 5), std::abs(index % 11 - 5)) == k) {
            cells.push_back(index);
        }
    }
    return cells;
}

TEST(GradedChoice, MaxScoreReadsOrRefreshesTheTable) {
    ChessBoard board;
    EXPECT_EQ(board.GetMaxScore(1, true), 16);
    // With false the table is read as it stands, so the planted values come back: 3 from cell 7,
    // then -1 once no cell holds more.
    board.scores.fill(-1);
    board.scores[7] = 3;
    EXPECT_EQ(board.GetMaxScore(1, false), 3);
    board.scores[7] = -1;
    EXPECT_EQ(board.GetMaxScore(1, false), -1);
}

TEST(GradedChoice, EmptyBoardBandsAndWhatTheyLeaveInTheTable) {
    Random::Seed(1);
    ChessBoard board;
    ScopedLogCapture log;
    EXPECT_EQ(board.GetBestIndex(1, 1), 60);
    EXPECT_TRUE(log->ContainsExact("range nob=0", LogLevel::Info));
    EXPECT_EQ(log->Entries().size(), 1u);
    // Grade 1 plays the centre, yet ring 1 is zeroed as well while ring 2 keeps its 12. After a
    // choice the table therefore no longer holds the scores the choice was made from.
    EXPECT_EQ(board.scores[60], 0);
    for (const int cell : Ring(1)) {
        EXPECT_EQ(board.scores[static_cast<std::size_t>(cell)], 0) << cell;
    }
    for (const int cell : Ring(2)) {
        EXPECT_EQ(board.scores[static_cast<std::size_t>(cell)], 12) << cell;
    }
    EXPECT_EQ(board.scores[Idx({5, 2})], 10);
}

TEST(GradedChoice, DrawsEachBandThenTheBand) {
    const std::vector<int> band2 = Ring(1);
    const std::vector<int> band3 = Ring(2);
    ASSERT_EQ(band2.size(), 8u);
    ASSERT_EQ(band3.size(), 16u);
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        Random::Seed(seed);
        ChessBoard board;
        const int chosen = board.GetBestIndex(-1, 3);

        // Reseeding replays the choice by hand, so these calls must match its draws in number,
        // order and bounds. The upper bound is exclusive: d1 can only be 0, but it is drawn all
        // the same to keep the sequence in step.
        Random::Seed(seed);
        const int d1 = Random::Range(0, 1);
        const int d2 = Random::Range(0, 8);
        const int d3 = Random::Range(0, 16);
        const int r = Random::Range(0, 3);
        const std::array<int, 3> drawn{60 + d1, band2[static_cast<std::size_t>(d2)],
                                       band3[static_cast<std::size_t>(d3)]};
        EXPECT_EQ(chosen, drawn[static_cast<std::size_t>(r)]) << seed;
    }
}

TEST(GradedChoice, GradeOneDrawsAmongCellsWithinOneOfTheBest) {
    Random::Seed(31);
    ChessBoard board;
    int positions = 0;
    int nearMissesPlayed = 0;
    for (int game = 0; game < 400 && positions < 25; ++game) {
        board.Reset();
        const int moves = 4 + game % 20;
        for (int i = 0; i < moves; ++i) {
            board.SetData_(board.GetRandomNullIndex(), i % 2 == 0 ? -1 : 1);
        }
        const int type = game % 2 == 0 ? 1 : -1;
        board.FlushScore(type);
        // A copy, because each GetBestIndex call below zeroes entries in the board's own table.
        const auto before = board.scores;
        const int m = *std::max_element(before.begin(), before.end());
        std::set<int> band;
        bool nearMiss = false;
        for (int cell = 0; cell < 121; ++cell) {
            const int score = before[static_cast<std::size_t>(cell)];
            // The test for score >= 0 matters when the best is 0: m - 1 is then -1, and cells
            // marked -1 would otherwise join the band.
            if (score >= 0 && score >= m - 1) {
                band.insert(cell);
                nearMiss = nearMiss || score == m - 1;
            }
        }
        // Small bands with a cell one below the best are the ones that show the threshold.
        if (!nearMiss || band.size() > 4) {
            continue;
        }
        ++positions;
        std::set<int> chosen;
        // With at most four cells in the band, 80 even draws miss one of them with a chance of
        // about 4 * 0.75^80, or 4 in 10 billion, so the sets can be compared exactly.
        for (int i = 0; i < 80; ++i) {
            chosen.insert(board.GetBestIndex(type, 1));
        }
        EXPECT_EQ(chosen, band) << "game " << game;
        for (const int cell : chosen) {
            nearMissesPlayed += before[static_cast<std::size_t>(cell)] == m - 1 ? 1 : 0;
        }
    }
    EXPECT_GE(positions, 10);
    EXPECT_GE(nearMissesPlayed, 10);
}

TEST(GradedChoice, LoosestGradeSpreadsOverThreeBandsEvenly) {
    Random::Seed(77);
    ChessBoard board;
    const std::vector<int> cells1 = Ring(1);
    const std::vector<int> cells2 = Ring(2);
    const std::set<int> ring1(cells1.begin(), cells1.end());
    const std::set<int> ring2(cells2.begin(), cells2.end());
    std::array<int, 3> bandCount{};
    std::map<int, int> cellCount;
    const int draws = 2400;
    for (int i = 0; i < draws; ++i) {
        const int cell = board.GetBestIndex(1, 3);
        const int band = cell == 60 ? 0 : (ring1.count(cell) ? 1 : (ring2.count(cell) ? 2 : -1));
        ASSERT_GE(band, 0) << cell;
        ++bandCount[static_cast<std::size_t>(band)];
        ++cellCount[cell];
    }
    // Each band is due 800 of the 2400 draws whatever its size, so the centre alone gets about 800
    // and each of the 8 cells in ring 1 about 100. An even draw over all 25 cells would give the
    // centre only 96.
    for (const int n : bandCount) {
        EXPECT_NEAR(n, draws / 3.0, 120);
    }
    EXPECT_EQ(cellCount.size(), 1u + 8u + 16u);
    for (const int cell : ring1) {
        EXPECT_NEAR(cellCount[cell], draws / 24.0, 45) << cell;
    }
}

TEST(GradedChoice, ScoreAbove200PlaysTheBestBandAtAnyGrade) {
    Random::Seed(4);
    ChessBoard board;
    // The three stones are corners of a square whose fourth corner is (6, 6), cell 72. Grades 2
    // and 3 would normally let lower bands compete, hence the repeated draws.
    Put(board, {{2, 2}, {2, 6}, {6, 2}}, 1);
    for (const int grade : {1, 2, 3}) {
        for (int i = 0; i < 20; ++i) {
            ScopedLogCapture log;
            EXPECT_EQ(board.GetBestIndex(1, grade), 72);
            EXPECT_TRUE(log->ContainsExact("range nob=0", LogLevel::Info));
            // Black must block the same cell.
            EXPECT_EQ(board.GetBestIndex(-1, grade), 72);
        }
    }
}

TEST(GradedChoice, NeverPlaysAnOccupiedCellEvenWithABadGrade) {
    Random::Seed(8);
    // Only multiples of 3 stay empty, which leaves 41 free cells. Grades 0 and 7 lie outside the 1
    // to 3 used elsewhere here.
    ChessBoard board;
    for (int index = 0; index < 121; ++index) {
        if (index % 3 != 0) {
            board.SetData_(index, index % 2 == 0 ? -1 : 1);
        }
    }
    for (const int grade : {0, 1, 3, 7}) {
        for (int i = 0; i < 30; ++i) {
            const int cell = board.GetBestIndex(1, grade);
            ASSERT_GE(cell, 0);
            EXPECT_EQ(board.data[static_cast<std::size_t>(cell)], 0) << cell;
        }
    }
    ChessBoard full;
    for (int index = 0; index < 121; ++index) {
        full.SetData_(index, 1);
    }
    EXPECT_EQ(full.GetBestIndex(1, 1), -1);
}

TEST(OpeningChoice, BestOpeningCellForWhiteLowestIndexOnTies) {
    ChessBoard empty;
    EXPECT_EQ(empty.GetBestIndex_forbit(), 0);  // the four board corners score 9

    // One black stone in the centre: (1, 5), (5, 1), (5, 9) and (9, 5) score 34, the most of
    // any opening cell.
    ChessBoard board;
    // The four tied cells are 16, 56, 64 and 104, so the lowest index, 16, must win.
    Put(board, {{5, 5}}, -1);
    EXPECT_EQ(board.GetBestIndex_forbit(), Idx({1, 5}));
    for (const int cell : {Idx({1, 5}), Idx({5, 1}), Idx({5, 9}), Idx({9, 5})}) {
        EXPECT_EQ(board.scores[static_cast<std::size_t>(cell)], 34) << cell;
    }

    // Occupying the cells listed in freeIndex_forbit is enough to leave no opening move, reported
    // as -1.
    ChessBoard closed;
    for (const int cell : closed.freeIndex_forbit) {
        closed.SetData_(cell, cell % 2 == 0 ? -1 : 1);
    }
    EXPECT_EQ(closed.GetBestIndex_forbit(), -1);
}

}  // namespace
}  // namespace tetrad
