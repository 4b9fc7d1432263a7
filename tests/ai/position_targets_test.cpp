// Targets read off a position: the finishing cells of the side to move, and the scorer's scores.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "board/ChessBoard.h"
#include "training/TrainingRun.h"

namespace tetrad::training {
namespace {

constexpr int B = ChessBoard::blackChess;
constexpr int W = ChessBoard::whiteChess;

// The two members must agree: data holds the colour per cell, 0 for empty, and chessed the cells
// in placing order. Put doesn't check for repeats, so a cell put twice would be listed twice.
struct Position {
    std::array<int, ChessBoard::dataLenght> data{};
    std::vector<int> chessed;
    void Put(int cell, int colour) {
        data[static_cast<std::size_t>(cell)] = colour;
        chessed.push_back(cell);
    }
};

Position FromStones(const std::vector<std::pair<int, int>>& stones) {
    Position p;
    for (const auto& [cell, colour] : stones) {
        p.Put(cell, colour);
    }
    return p;
}

// Compares floats exactly, so it suits only targets set to fixed values such as 1, 0.9 or 0.5.
// Cells come out in ascending order, which lets callers compare the result with a plain list.
std::vector<int> CellsAt(const std::array<float, ChessBoard::dataLenght>& t, float v) {
    std::vector<int> out;
    for (int c = 0; c < ChessBoard::dataLenght; ++c) {
        if (t[static_cast<std::size_t>(c)] == v) {
            out.push_back(c);
        }
    }
    return out;
}

TEST(WinsTarget, OneExactlyAtTheCellsThatFinishASquareForTheSideToMove) {
    // Three corners of the side-2 square 12, 14, 34, 36, and three of the side-4 square 60, 64,
    // 104, 108.
    struct Case {
        std::string name;
        std::vector<std::pair<int, int>> stones;
        int toMove;
        std::vector<int> ones;
    };
    // Cells are row * 11 + column, so a square of side d from cell a has corners a, a + d, a + 11d
    // and a + 12d: from 12 with side 2 that is 12, 14, 34, 36.
    const std::vector<Case> cases = {
        {"own three corners", {{12, W}, {14, W}, {36, W}, {60, B}}, W, {34}},
        {"the other side's three corners are no win", {{12, W}, {14, W}, {36, W}, {60, B}}, B, {}},
        {"a square holding the other colour", {{12, W}, {14, W}, {36, W}, {34, B}}, W, {}},
        {"two squares at once",
         {{12, W}, {14, W}, {36, W}, {60, W}, {64, W}, {104, W}},
         W,
         {34, 108}},
        {"empty board", {}, B, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Position p = FromStones(c.stones);
        const auto t = PositionTargets(Target::wins, p.data, p.chessed, c.toMove);
        EXPECT_EQ(CellsAt(t, 1.0f), c.ones);
        // Every cell that is not a win holds 0.5, occupied ones included: one winning cell leaves
        // 120 at 0.5, the empty board all 121.
        EXPECT_EQ(CellsAt(t, 0.5f).size(), ChessBoard::dataLenght - c.ones.size());
    }
}

TEST(ScoredTarget, BestEmptyCellOneOccupiedZeroAndTheScorersOrderKept) {
    const Position p = FromStones({{12, W}, {14, W}, {36, W}, {60, B}, {70, B}});
    const auto t = PositionTargets(Target::scored, p.data, p.chessed, W);

    // A second board replays the stones in the same order and scores them for the same side,
    // giving the ranking that the target has to keep.
    ChessBoard board;
    for (const int x : p.chessed) {
        board.SetData_(x, p.data[static_cast<std::size_t>(x)]);
    }
    board.FlushScore(W);
    for (const int x : p.chessed) {
        EXPECT_EQ(t[static_cast<std::size_t>(x)], 0.0f) << "occupied cell " << x;
    }
    EXPECT_EQ(*std::max_element(t.begin(), t.end()), 1.0f);
    for (int a = 0; a < ChessBoard::dataLenght; ++a) {
        for (int b = 0; b < ChessBoard::dataLenght; ++b) {
            const auto i = static_cast<std::size_t>(a);
            const auto j = static_cast<std::size_t>(b);
            // Only strictly higher scores are compared, so ties between empty cells are left open.
            // Occupied cells are skipped, as they were already checked to be 0.
            if (board.data[i] == 0 && board.data[j] == 0 && board.scores[i] > board.scores[j]) {
                ASSERT_GT(t[i], t[j]) << a << " over " << b;
            }
        }
    }
}

TEST(ThreatsTarget, WinsThenBlocksThenThreesByScoreThenTheRest) {
    // White holds three corners of 12, 14, 34, 36 (its win at 34) and two of 60, 64, 104, 108;
    // black three of 2, 4, 24, 26 (its win at 26) and two of 77, 80, 110, 113.
    const Position p = FromStones(
        {{12, W}, {14, W}, {36, W}, {60, W}, {64, W}, {2, B}, {4, B}, {24, B}, {77, B}, {80, B}});
    const auto t = PositionTargets(Target::threats, p.data, p.chessed, W);
    EXPECT_EQ(CellsAt(t, 1.0f), std::vector<int>{34});
    EXPECT_EQ(CellsAt(t, 0.9f), std::vector<int>{26});
    for (const int x : p.chessed) {
        EXPECT_EQ(t[static_cast<std::size_t>(x)], 0.0f) << "occupied cell " << x;
    }
    // Every other cell is 0.5 or a three made or stopped, in 0.6..0.8 with the best at 0.8.
    ChessBoard board;
    for (const int x : p.chessed) {
        board.SetData_(x, p.data[static_cast<std::size_t>(x)]);
    }
    board.FlushScore(W);
    std::vector<int> threes;
    for (int c = 0; c < ChessBoard::dataLenght; ++c) {
        const float v = t[static_cast<std::size_t>(c)];
        // Threes are recognised by value alone: the win at 1, the block at 0.9, the rest at 0.5
        // and occupied cells at 0 all fall outside this range.
        if (v >= 0.6f && v <= 0.8f) {
            threes.push_back(c);
        } else if (p.data[static_cast<std::size_t>(c)] == 0 && c != 34 && c != 26) {
            EXPECT_EQ(v, 0.5f) << "cell " << c;
        }
    }
    // The corners that make white's three (104, 108) and stop black's (110, 113) are among them.
    for (const int c : {104, 108, 110, 113}) {
        EXPECT_NE(std::find(threes.begin(), threes.end(), c), threes.end()) << "cell " << c;
    }
    // Starts at 0, so an empty list of threes fails the check for 0.8 below.
    float best = 0.0f;
    for (const int a : threes) {
        best = std::max(best, t[static_cast<std::size_t>(a)]);
    }
    EXPECT_EQ(best, 0.8f);
    for (const int a : threes) {
        for (const int b : threes) {
            // As in the scored target, equal scores put no demand on the order, and a cell
            // compared with itself is skipped.
            if (board.scores[static_cast<std::size_t>(a)] >
                board.scores[static_cast<std::size_t>(b)]) {
                EXPECT_GT(t[static_cast<std::size_t>(a)], t[static_cast<std::size_t>(b)]);
            }
        }
    }
}

TEST(PositionTargets, TargetsOfTheSearchAreRefused) {
    // An empty position is accepted for the wins target above, so the exception here comes from
    // the kind of target and not from the missing stones.
    const Position p;
    EXPECT_THROW(PositionTargets(Target::relative, p.data, p.chessed, B), std::invalid_argument);
}

}  // namespace
}  // namespace tetrad::training
