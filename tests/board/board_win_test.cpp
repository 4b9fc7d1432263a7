/*
 * Checks the board's win and threat test, first on small hand-set positions with known answers,
 * then over whole random games. The hand-set cases pin the return values, the order in which
 * squares are visited and what is left in the result fields. In the random games every move goes
 * through a check of the cell lists, a replay through CheckRecIndex on copies and a brute-force
 * scan written independently of the board. Cells are numbered row * 11 + column, so (6, 2) is 68.
 * CheckWin leaves its findings in public fields of the board, so they must be read before the next
 * call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "board/BoardSquares.h"
#include "board/ChessBoard.h"
#include "board_test_util.h"
#include "platform/engine/base/Random.h"

namespace tetrad {
namespace {

using board_test::Idx;
using board_test::Put;
using board_test::RC;

// The corners come in a fixed order: the new stone, the one diagonally opposite, the one in its
// row, the one in its column. For 72 at (6, 6) these are 24 at (2, 2), 68 at (6, 2) and 28 at (2,
// 6).
TEST(WinTest, CompletedSquareWinsAndRecordsItsCornersFromTheNewStone) {
    ChessBoard board;
    Put(board, {{2, 2}, {2, 6}, {6, 2}}, 1);
    board.SetData(72, 1);
    EXPECT_TRUE(board.CheckWin(72, false));
    EXPECT_EQ(board.winIndexs, (std::array<int, 4>{72, 24, 68, 28}));
    EXPECT_EQ(board.rec_list, (std::vector<int>{72, 24, 68, 28}));
    EXPECT_TRUE(board.null_list.empty());
}

TEST(WinTest, ThreatCellsAreListedOncePerSquare) {
    ChessBoard board;
    Put(board, {{3, 3}, {3, 5}}, -1);
    board.SetData(58, -1);
    EXPECT_FALSE(board.CheckWin(58, false));
    EXPECT_EQ(board.warnIndexList, std::vector<int>{60});

    ChessBoard two;
    Put(two, {{3, 5}, {3, 7}, {7, 5}, {7, 7}}, -1);
    two.SetData(60, -1);
    EXPECT_FALSE(two.CheckWin(60, false));
    // Cell 62 at (5, 7) is the missing corner of two squares, one above row 5 and one below, so
    // the list counts threats and not distinct cells.
    EXPECT_EQ(two.warnIndexList, (std::vector<int>{62, 62}));

    // Stopping at the first threat leaves that square in the scratch lists.
    EXPECT_TRUE(two.CheckWin(60, true));
    EXPECT_EQ(two.warnIndexList, std::vector<int>{62});
    // The square below row 5 is visited first: 84 is opposite the new stone, 62 is the gap in its
    // row and 82 is in its column.
    EXPECT_EQ(two.rec_list, (std::vector<int>{60, 84, 82}));
    EXPECT_EQ(two.null_list, std::vector<int>{62});
}

// Four touching stones have side 1, and squares count only from side 2 upwards.
TEST(WinTest, NoWinNorThreatFromBlocksOrMixedSquares) {
    ChessBoard block;
    Put(block, {{5, 5}, {5, 6}, {6, 5}, {6, 6}}, 1);
    for (const RC p : std::vector<RC>{{5, 5}, {5, 6}, {6, 5}, {6, 6}}) {
        EXPECT_FALSE(block.CheckWin(Idx(p), false));
        EXPECT_TRUE(block.warnIndexList.empty());
        EXPECT_FALSE(block.CheckWin(Idx(p), true));
    }

    ChessBoard mixed;
    Put(mixed, {{2, 2}, {2, 6}}, 1);
    Put(mixed, {{6, 6}}, -1);
    Put(mixed, {{6, 2}}, 1);
    // Three white corners of a side-4 square, but black holds the fourth, so the square is neither
    // a win nor a threat.
    EXPECT_FALSE(mixed.CheckWin(68, false));
    EXPECT_TRUE(mixed.warnIndexList.empty());
    // Black's view: the last square visited (down-left, side 4) meets white at (6, 2).
    EXPECT_FALSE(mixed.CheckWin(72, false));
    EXPECT_TRUE(mixed.rec_list.empty());
    EXPECT_TRUE(mixed.null_list.empty());
}

// The field is written only when a square is complete. A caller has to look at CheckWin's result
// first, since the corners may belong to an earlier win.
TEST(WinTest, WinIndexsIsKeptWhenALaterTestFindsNoWin) {
    ChessBoard board;
    Put(board, {{2, 2}, {2, 6}, {6, 2}, {6, 6}}, 1);
    ASSERT_TRUE(board.CheckWin(72, false));
    Put(board, {{0, 10}}, -1);
    EXPECT_FALSE(board.CheckWin(10, false));
    EXPECT_EQ(board.winIndexs, (std::array<int, 4>{72, 24, 68, 28}));
}

// Each case completes two squares with one stone. Direction counts before size: up-left,
// down-right, up-right, down-left, and within a direction the smaller side first. So in the last
// case the up-right square of side 4 beats the down-left one of side 2.
TEST(WinTest, FirstSquareInVisitingOrderWins) {
    struct Case {
        std::string name;
        std::vector<RC> others;  // black, besides the new stone at (5, 5)
        std::array<int, 4> expected;
    };
    const std::vector<Case> cases = {
        {"up-left before down-right",
         {{3, 3}, {5, 3}, {3, 5}, {7, 7}, {5, 7}, {7, 5}},
         {60, 36, 58, 38}},
        {"down-right before up-right",
         {{8, 8}, {5, 8}, {8, 5}, {3, 7}, {5, 7}, {3, 5}},
         {60, 96, 63, 93}},
        {"smaller side first", {{2, 2}, {5, 2}, {2, 5}, {1, 1}, {5, 1}, {1, 5}}, {60, 24, 57, 27}},
        {"up-right before down-left",
         {{7, 3}, {5, 3}, {7, 5}, {1, 9}, {5, 9}, {1, 5}},
         {60, 20, 64, 16}},
    };
    for (const Case& tc : cases) {
        ChessBoard board;
        for (const RC p : tc.others) {
            board.SetData_(Idx(p), -1);
        }
        // CheckWin is given no colour and reads it from the cell, so the stone must be down before
        // the call.
        board.SetData_(60, -1);
        EXPECT_TRUE(board.CheckWin(60, false)) << tc.name;
        EXPECT_EQ(board.winIndexs, tc.expected) << tc.name;
    }
}

// From (0, 0) only down-right squares fit, with sides 2 to 10. The missing corner for side d is
// (d, d), cell 12 * d, which gives 24 up to 120 in order of size.
TEST(WinTest, CornerCellHasNineSquaresAllDownRight) {
    ChessBoard board;
    for (int d = 2; d <= 10; ++d) {
        Put(board, {{0, d}, {d, 0}}, 1);
    }
    board.SetData_(0, 1);
    EXPECT_FALSE(board.CheckWin(0, false));
    EXPECT_EQ(board.warnIndexList, (std::vector<int>{24, 36, 48, 60, 72, 84, 96, 108, 120}));
}

// CheckRecIndex answers with the empty cell when three corners are the given colour and one is
// empty, with -100 when all four are, and with -1 otherwise.
TEST(WinTest, CheckRecIndexResults) {
    ChessBoard board;
    Put(board, {{0, 0}, {0, 2}, {2, 0}}, -1);
    EXPECT_EQ(board.CheckRecIndex({0, 2, 22, 24}, -1), 24);
    EXPECT_EQ(board.CheckRecIndex({0, 2, 22, 24}, 1), -1);
    EXPECT_TRUE(board.rec_list.empty());
    board.SetData_(24, -1);
    EXPECT_EQ(board.CheckRecIndex({24, 0, 2, 22}, -1), -100);
    EXPECT_EQ(board.winIndexs, (std::array<int, 4>{24, 0, 2, 22}));
    // These four cells form no square: the method judges whatever four cells it is given and
    // leaves the geometry to its caller.
    EXPECT_EQ(board.CheckRecIndex({0, 2, 50, 52}, -1), -1);
    EXPECT_EQ(board.null_list, (std::vector<int>{50, 52}));
}

TEST(WinTest, CellsOffTheBoardAreRefused) {
    ChessBoard board;
    EXPECT_THROW(board.CheckWin(121, false), std::out_of_range);
    EXPECT_THROW(board.CheckWin(-1, false), std::out_of_range);
    EXPECT_THROW(board.CheckRecIndex({0, 2, 22, 121}, 1), std::out_of_range);
}

// Brute force over every square of the board.
struct Naive {
    bool complete = false;
    std::vector<int> threats;
};

// The cell must hold a stone. With 0 there, empty corners would be counted as own ones.
Naive NaiveTest(const ChessBoard& board, int index) {
    const int type = board.data[static_cast<std::size_t>(index)];
    Naive out;
    // Enumerates squares by side and top-left corner: 81 of side 2, 64 of side 3, down to 1 of
    // side 10, 285 in all.
    for (int d = 2; d <= 10; ++d) {
        for (int r = 0; r + d <= 10; ++r) {
            for (int c = 0; c + d <= 10; ++c) {
                const std::array<int, 4> sq{r * 11 + c, r * 11 + c + d, (r + d) * 11 + c,
                                            (r + d) * 11 + c + d};
                if (std::find(sq.begin(), sq.end(), index) == sq.end()) {
                    continue;
                }
                int own = 0;
                int empty = -1;
                int emptyCount = 0;
                for (const int cell : sq) {
                    const int v = board.data[static_cast<std::size_t>(cell)];
                    if (v == type) {
                        ++own;
                    } else if (v == 0) {
                        empty = cell;
                        ++emptyCount;
                    }
                }
                if (own == 4) {
                    // No early exit here, so the threats are collected in full even when a square
                    // is complete.
                    out.complete = true;
                } else if (own == 3 && emptyCount == 1) {
                    // An opposing stone raises neither count, so a blocked square fails this test.
                    // With exactly one empty corner, the cell remembered last is the only one.
                    out.threats.push_back(empty);
                }
            }
        }
    }
    // Sorting removes the scan order from the comparison but keeps duplicates, which the board's
    // list has too.
    std::sort(out.threats.begin(), out.threats.end());
    return out;
}

bool AnyCompleteSquare(const ChessBoard& board) {
    for (int d = 2; d <= 10; ++d) {
        for (int r = 0; r + d <= 10; ++r) {
            for (int c = 0; c + d <= 10; ++c) {
                const auto at = [&](int row, int col) {
                    return board
                        .data[static_cast<std::size_t>(row) * 11 + static_cast<std::size_t>(col)];
                };
                const int a = at(r, c);
                // Four empty corners are equal as well, hence the test for 0.
                if (a != 0 && a == at(r, c + d) && a == at(r + d, c) && a == at(r + d, c + d)) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Returns nothing because the fatal assertions leave by a plain return; callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void ExpectListsConsistent(const ChessBoard& board, const std::vector<int>& moves) {
    ASSERT_EQ(board.chessedIndexs_list, moves);
    ASSERT_EQ(board.chessedIndexs_list.size() + board.nullIndexs_list.size(), 121u);
    ASSERT_TRUE(std::is_sorted(board.nullIndexs_list.begin(), board.nullIndexs_list.end()));
    // Counts how often each cell is listed. One each means the two lists split the board with no
    // overlap and no gap.
    std::array<int, 121> listed{};
    for (const int cell : board.nullIndexs_list) {
        ASSERT_EQ(board.data[static_cast<std::size_t>(cell)], 0) << cell;
        ++listed[static_cast<std::size_t>(cell)];
    }
    for (const int cell : board.chessedIndexs_list) {
        ASSERT_NE(board.data[static_cast<std::size_t>(cell)], 0) << cell;
        ++listed[static_cast<std::size_t>(cell)];
    }
    ASSERT_TRUE(std::all_of(listed.begin(), listed.end(), [](int n) { return n == 1; }));
}

// The win test the plain way, on a copy: CheckRecIndex on every square through the cell in
// visiting order. The board's own test must leave every result field as this does.
void ExpectSameAsSquareBySquare(const ChessBoard& board, int index, bool warnStop) {
    // Both copies start with the same winIndexs, which matters when no win is found and the old
    // value stays.
    ChessBoard plain = board;
    ChessBoard fast = board;
    bool expected = false;
    plain.warnIndexList.clear();
    const int type = plain.data[static_cast<std::size_t>(index)];
    for (const BoardSquare& sq : BoardSquares::Through(index)) {
        const int result =
            plain.CheckRecIndex({index, sq.opposite, sq.rowCorner, sq.colCorner}, type);
        if (result == -100) {
            expected = true;
            break;
        }
        if (result >= 0) {
            plain.warnIndexList.push_back(result);
            if (warnStop) {
                expected = true;
                break;
            }
        }
    }
    ASSERT_EQ(fast.CheckWin(index, warnStop), expected);
    ASSERT_EQ(fast.warnIndexList, plain.warnIndexList);
    ASSERT_EQ(fast.rec_list, plain.rec_list);
    ASSERT_EQ(fast.null_list, plain.null_list);
    ASSERT_EQ(fast.winIndexs, plain.winIndexs);
}

// Random and scorer-driven games: the lists stay consistent, the win test agrees with a search
// over every square, and the scorer never disturbs the position.
TEST(WinTest, RandomGamesAgreeWithBruteForce) {
    // Fixes the random draws, so a failing game can be replayed.
    Random::Seed(2024);
    ChessBoard board;
    int wins = 0;
    int threatsSeen = 0;
    for (int game = 0; game < 160; ++game) {
        board.Reset();
        std::vector<int> moves;
        int type = -1;
        // Every fourth game is played by the scorer. Games 0, 4 and 8 pass 1, 2 and 3 as its
        // second argument, so all three values get used.
        const bool scored = game % 4 == 0;
        while (true) {
            int index = board.GetRandomNullIndex();
            if (scored && index >= 0) {
                const auto data = board.data;
                index = board.GetBestIndex(type, 1 + game % 3);
                ASSERT_EQ(board.data, data);
                ASSERT_EQ(board.chessedIndexs_list, moves);
            }
            if (index < 0) {
                break;
            }
            ASSERT_EQ(board.data[static_cast<std::size_t>(index)], 0);
            const int result = board.SetData(index, type);
            moves.push_back(index);
            ASSERT_NO_FATAL_FAILURE(ExpectListsConsistent(board, moves));
            ASSERT_EQ(result, board.nullIndexs_list.empty() ? 3 : 0);

            for (const bool warnStop : {false, true}) {
                ASSERT_NO_FATAL_FAILURE(ExpectSameAsSquareBySquare(board, index, warnStop));
            }
            const Naive naive = NaiveTest(board, index);
            const bool win = board.CheckWin(index, false);
            ASSERT_EQ(win, naive.complete) << "game " << game << " move " << moves.size();
            // Play stops at the first win, so a complete square anywhere must contain the stone
            // just placed.
            ASSERT_EQ(win, AnyCompleteSquare(board));
            if (win) {
                for (const int cell : board.winIndexs) {
                    ASSERT_EQ(board.data[static_cast<std::size_t>(cell)], type);
                }
                ASSERT_EQ(board.winIndexs[0], index);
                ++wins;
                break;
            }
            // Copied because the CheckWin call with warnStop below rewrites the list. The
            // comparison holds only without a win, as a win ends CheckWin's scan early.
            std::vector<int> warn = board.warnIndexList;
            std::sort(warn.begin(), warn.end());
            ASSERT_EQ(warn, naive.threats);
            threatsSeen += static_cast<int>(warn.size());
            ASSERT_EQ(board.CheckWin(index, true), !naive.threats.empty());
            if (result == 3) {
                break;
            }
            type = -type;
        }
    }
    // The games must actually reach wins and threats for the comparison to mean anything.
    EXPECT_GT(wins, 100);
    EXPECT_GT(threatsSeen, 100);
}

}  // namespace
}  // namespace tetrad
