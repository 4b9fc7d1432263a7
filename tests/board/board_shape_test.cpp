/*
 * Checks the shape tests, which ask what lies round a cell at a given distance, and the random
 * choice of an opening cell. Positions are built from lists of white and black stones, with no
 * scan or scoring beforehand. IsThress_ counts the open points beside a straight line at one
 * distance and IsThress tries the distances in turn, while IsTen_ and IsTen_1 look at eight points
 * round the cell. isTowWin works on records and needs no board.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "board/ChessBoard.h"
#include "board_test_util.h"
#include "platform/engine/base/Random.h"

namespace tetrad {
namespace {

using board_test::Idx;
using board_test::RC;

struct Stones {
    std::vector<RC> white;
    std::vector<RC> black;
};

ChessBoard With(const Stones& s) {
    ChessBoard board;
    for (const RC p : s.white) {
        board.SetData_(Idx(p), 1);
    }
    for (const RC p : s.black) {
        board.SetData_(Idx(p), -1);
    }
    return board;
}

// Outside rows and columns 2 to 8 there are 121 - 49 = 72 cells, which form the two outer rings.
// The draws come to 60 per cell, enough for each one to turn up, and the fixed seed makes the run
// repeatable.
TEST(OpeningCells, RandomOpeningCellCoversTheRingsOnly) {
    Random::Seed(3);
    const ChessBoard board;
    std::set<int> seen;
    for (int i = 0; i < 72 * 60; ++i) {
        const int cell = board.GetRandomIndex_forbit();
        const int r = cell / 11;
        const int c = cell % 11;
        ASSERT_FALSE(r >= 2 && r <= 8 && c >= 2 && c <= 8) << cell;
        seen.insert(cell);
    }
    EXPECT_EQ(seen.size(), 72u);
    EXPECT_EQ(seen.count(Idx({1, 5})), 1u);
    EXPECT_EQ(seen.count(Idx({5, 9})), 1u);
}

// The result is the number of empty points beside the line. For (3, 5) and (7, 5) round (5, 5)
// these are (5, 3) and (5, 7), and a stone of either colour takes one off. With half a line, or a
// line point off the board, the answer is 0.
TEST(ShapeTests, StraightThree) {
    struct Case {
        std::string name;
        Stones stones;
        int index;
        int type;
        int dis;
        int expected;
    };
    const std::vector<Case> cases = {
        {"vertical line, both sides open", {{{3, 5}, {7, 5}}, {}}, 60, 1, 2, 2},
        {"vertical line, left taken", {{{3, 5}, {7, 5}}, {{5, 3}}}, 60, 1, 2, 1},
        {"vertical line, right taken", {{{3, 5}, {7, 5}}, {{5, 7}}}, 60, 1, 2, 1},
        {"vertical line, both sides black", {{{3, 5}, {7, 5}}, {{5, 3}, {5, 7}}}, 60, 1, 2, 0},
        {"both lines white, nothing open", {{{3, 5}, {7, 5}, {5, 3}, {5, 7}}, {}}, 60, 1, 2, 0},
        {"horizontal line, both open", {{{5, 3}, {5, 7}}, {}}, 60, 1, 2, 2},
        {"horizontal line, above taken", {{{5, 3}, {5, 7}}, {{3, 5}}}, 60, 1, 2, 1},
        {"horizontal line, below taken", {{{5, 3}, {5, 7}}, {{7, 5}}}, 60, 1, 2, 1},
        {"other colour's line", {{{3, 5}, {7, 5}}, {}}, 60, -1, 2, 0},
        {"half a line", {{{3, 5}}, {}}, 60, 1, 2, 0},
        {"point above off the board", {{{3, 5}}, {}}, Idx({1, 5}), 1, 2, 0},
        {"cell itself is not read", {{{3, 5}, {7, 5}, {5, 5}}, {}}, 60, 1, 2, 2},
    };
    for (const Case& tc : cases) {
        const ChessBoard board = With(tc.stones);
        EXPECT_EQ(board.IsThress_(tc.index, tc.type, tc.dis), tc.expected) << tc.name;
    }
}

TEST(ShapeTests, StraightThreeTakesTheFirstDistanceThatCounts) {
    // Distance 2 gives one open point, distance 3 two: the nearer line wins.
    const ChessBoard near = With({{{3, 5}, {7, 5}, {2, 5}, {8, 5}}, {{5, 3}}});
    // Black on (5, 3) leaves only (5, 7) open at this distance.
    EXPECT_EQ(near.IsThress_(60, 1, 2), 1);
    EXPECT_EQ(near.IsThress_(60, 1, 3), 2);
    EXPECT_EQ(near.IsThress(60, 1), 1);

    const ChessBoard far = With({{{5, 0}, {5, 10}}, {}});
    EXPECT_EQ(far.IsThress(60, 1), 2);  // found at distance 5
    // Neighbours at distance 1 make a line too, but no square of side 1 counts.
    const ChessBoard adjacent = With({{{4, 5}, {6, 5}}, {}});
    EXPECT_EQ(adjacent.IsThress_(60, 1, 1), 2);
    EXPECT_EQ(adjacent.IsThress(60, 1), 0);
}

// The eight points lie dis away along the row, the column and both diagonals. They must be on the
// board and free of the other colour, while own stones are allowed. From the centre, distance 5
// just reaches the edge; from (1, 5), distance 2 already leaves the board.
TEST(ShapeTests, OpenField) {
    ChessBoard board;
    EXPECT_TRUE(board.IsTen_(60, 1, 5));
    EXPECT_FALSE(board.IsTen_(60, 1, 6));
    EXPECT_FALSE(board.IsTen_(Idx({1, 5}), 1, 2));
    const std::vector<RC> points = {{0, 5}, {10, 5}, {5, 0},   {5, 10},
                                    {0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (const RC p : points) {
        ChessBoard b;
        b.SetData_(Idx(p), -1);
        EXPECT_FALSE(b.IsTen_(60, 1, 5)) << p.r << "," << p.c;
        EXPECT_TRUE(b.IsTen_(60, -1, 5)) << p.r << "," << p.c;
        // Written directly, because SetData_ has already entered the cell as occupied and only the
        // colour is to change.
        b.data[static_cast<std::size_t>(Idx(p))] = 1;
        EXPECT_TRUE(b.IsTen_(60, 1, 5)) << p.r << "," << p.c;
    }
    // A stone between the points, or on the cell itself, does not matter.
    const ChessBoard between = With({{}, {{5, 5}, {4, 5}, {2, 3}}});
    EXPECT_TRUE(between.IsTen_(60, 1, 5));

    // IsTen takes the colour from the cell.
    const ChessBoard own = With({{{5, 5}, {5, 7}}, {}});
    EXPECT_TRUE(own.IsTen(60, 2));
    const ChessBoard foe = With({{{5, 5}}, {{5, 7}}});
    // Fails from both ends, as each stone sees the other colour two columns away.
    EXPECT_FALSE(foe.IsTen(60, 2));
    EXPECT_FALSE(foe.IsTen(62, 2));
}

// IsTen_1 is given no colour, so each case puts a stone on (5, 5) to supply it. The answer is true
// with exactly two own straight points, no opposing stone on the other two, and a diagonal point
// taken by either colour.
TEST(ShapeTests, HalfField) {
    struct Case {
        std::string name;
        Stones stones;
        int dis;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"two own straight points, one diagonal taken",
         {{{5, 5}, {3, 5}, {5, 3}}, {{3, 3}}},
         2,
         true},
        {"other colour on a straight point", {{{5, 5}, {3, 5}, {5, 3}}, {{7, 5}}}, 2, false},
        {"all four diagonals empty", {{{5, 5}, {3, 5}, {5, 3}}, {}}, 2, false},
        {"one own straight point", {{{5, 5}, {3, 5}}, {{3, 3}}}, 2, false},
        {"three own straight points", {{{5, 5}, {3, 5}, {5, 3}, {7, 5}}, {{3, 3}}}, 2, false},
        {"own stone on the diagonal counts as taken",
         {{{5, 5}, {3, 5}, {5, 3}, {7, 7}}, {}},
         2,
         true},
        {"off the board", {{{5, 5}, {0, 5}, {5, 0}}, {{0, 0}}}, 6, false},
    };
    for (const Case& tc : cases) {
        const ChessBoard board = With(tc.stones);
        EXPECT_EQ(board.IsTen_1(60, tc.dis), tc.expected) << tc.name;
    }
}

// Two records count as two completions only if their empty corners differ, since one stone can
// block both squares when they share the corner.
TEST(ShapeTests, TwoCompletions) {
    // Adding a cell with the value 0 files it as an empty corner of the record.
    const auto rec = [](int empty) {
        auto r = std::make_shared<RecInfo>(60, 1);
        r->add(empty, 0);
        return r;
    };
    EXPECT_FALSE(ChessBoard::isTowWin({}));
    EXPECT_FALSE(ChessBoard::isTowWin({rec(3)}));
    EXPECT_FALSE(ChessBoard::isTowWin({rec(3), rec(3)}));
    EXPECT_TRUE(ChessBoard::isTowWin({rec(3), rec(4)}));
    EXPECT_TRUE(ChessBoard::isTowWin({rec(3), rec(3), rec(9)}));
    // Only the first empty corner of each record counts.
    auto wide = rec(3);
    wide->add(9, 0);
    EXPECT_FALSE(ChessBoard::isTowWin({rec(3), wide}));
}

}  // namespace
}  // namespace tetrad
