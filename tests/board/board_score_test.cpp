#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/ChessBoard.h"
#include "board_test_util.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"

namespace tetrad {
namespace {

using board_test::Idx;
using board_test::Put;
using board_test::RC;

std::vector<int> Sides(const ChessBoard::RecList& list) {
    std::vector<int> sides;
    for (const auto& rec : list) {
        sides.push_back(rec->inv_dis);
    }
    return sides;
}

TEST(SquareScan, SortsSquaresIntoFreeAndBlockLists) {
    ChessBoard board;
    Put(board, {{5, 5}, {3, 3}, {7, 5}}, -1);
    Put(board, {{5, 7}}, 1);
    board.FlushChessPt(60);

    const auto& free = board.freeRecInfo_AtIndex;
    const auto& block = board.blockRecInfo_AtIndex;
    // Sides 3..5 of each direction touch no stone.
    EXPECT_EQ(Sides(free[0]), (std::vector<int>{3, 4, 5, 3, 4, 5, 3, 4, 5, 3, 4, 5}));
    ASSERT_EQ(free[1].size(), 2u);
    EXPECT_EQ(free[1][0]->chessList, std::vector<int>{36});  // up-left, side 2
    EXPECT_EQ(free[1][0]->nullList, (std::vector<int>{58, 38}));
    EXPECT_EQ(free[1][1]->chessList, std::vector<int>{82});  // down-left, side 2
    EXPECT_EQ(free[1][1]->nullList, (std::vector<int>{80, 58}));
    ASSERT_EQ(block[1].size(), 1u);
    EXPECT_EQ(block[1][0]->vsChessList, std::vector<int>{62});  // up-right, side 2
    EXPECT_EQ(block[1][0]->nullList, (std::vector<int>{40, 38}));
    EXPECT_EQ(block[1][0]->inv_dis, 2);
    for (const std::size_t k : {2u, 3u}) {
        EXPECT_TRUE(free[k].empty()) << k;
        EXPECT_TRUE(block[k].empty()) << k;
    }
    EXPECT_TRUE(block[0].empty());
    for (const auto* lists : {&free, &block}) {
        for (const auto& list : *lists) {
            for (const auto& rec : list) {
                EXPECT_EQ(rec->ori_index, 60);
                EXPECT_EQ(rec->chessType, -1);
            }
        }
    }
    // The down-right square holds both colours and is in no list: 15 of the 16 squares are.
    std::size_t listed = 0;
    for (const auto* lists : {&free, &block}) {
        for (const auto& list : *lists) {
            listed += list.size();
        }
    }
    EXPECT_EQ(listed, 15u);
}

TEST(SquareScan, EmptyCellLogsAndCountsEveryStoneAsOpposing) {
    ChessBoard board;
    Put(board, {{3, 3}, {7, 5}}, -1);
    Put(board, {{5, 7}}, 1);
    ScopedLogCapture log;
    board.FlushChessPt(60);
    EXPECT_TRUE(log->ContainsExact("err", LogLevel::Error));
    EXPECT_EQ(board.freeRecInfo_AtIndex[0].size(), 12u);
    EXPECT_EQ(board.blockRecInfo_AtIndex[1].size(), 3u);
    ASSERT_EQ(board.blockRecInfo_AtIndex[2].size(), 1u);
    EXPECT_EQ(board.blockRecInfo_AtIndex[2][0]->vsChessList, (std::vector<int>{62, 82}));
    EXPECT_THROW(board.FlushChessPt(121), std::out_of_range);
}

TEST(SquareScan, HandedOutRecordSurvivesLaterScans) {
    Random::Seed(5);
    ChessBoard board;
    Put(board, {{5, 5}, {3, 3}, {7, 5}}, -1);
    board.FlushChessPt(60);
    const auto rec = board.GetBestChess(-1);
    ASSERT_NE(rec, nullptr);
    const RecInfo before = *rec;
    ASSERT_EQ(before.chessList.size(), 1u);

    for (int round = 0; round < 3; ++round) {
        board.FlushScore(round % 2 == 0 ? 1 : -1);
        board.FlushChessPt(82);
    }
    EXPECT_EQ(rec->ori_index, before.ori_index);
    EXPECT_EQ(rec->inv_dis, before.inv_dis);
    EXPECT_EQ(rec->chessList, before.chessList);
    EXPECT_EQ(rec->nullList, before.nullList);
    for (const auto& list : board.freeRecInfo_AtIndex) {
        EXPECT_EQ(std::count(list.begin(), list.end(), rec), 0);
    }
}

TEST(SquareScan, BestChessPrefersTwoOwnCornersAndIgnoresCompleteSquares) {
    Random::Seed(9);
    ChessBoard board;
    Put(board, {{5, 5}, {5, 7}, {7, 5}, {3, 3}}, -1);
    board.FlushChessPt(60);
    ASSERT_EQ(board.freeRecInfo_AtIndex[2].size(), 1u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(board.GetBestChess(-1), board.freeRecInfo_AtIndex[2][0]);
    }

    // (0, 0): side 2 complete, every larger square holds both colours.
    ChessBoard corner;
    Put(corner, {{0, 0}, {2, 2}, {0, 2}, {2, 0}}, -1);
    for (int d = 3; d <= 10; ++d) {
        Put(corner, {{0, d}}, -1);
        Put(corner, {{d, 0}}, 1);
    }
    corner.FlushChessPt(0);
    EXPECT_EQ(corner.freeRecInfo_AtIndex[3].size(), 1u);
    EXPECT_EQ(corner.GetBestChess(-1), nullptr);
}

struct ScoreCase {
    std::string name;
    std::vector<RC> white;
    std::vector<RC> black;
    int type;
    RC cell;
    int expected;
};

TEST(Scorer, CellScores) {
    const std::vector<RC> threeWhite = {{2, 2}, {2, 6}, {6, 2}};
    const std::vector<ScoreCase> cases = {
        {"completes own square", threeWhite, {}, 1, {6, 6}, 500},
        {"takes the last corner of the other side", threeWhite, {}, -1, {6, 6}, 400},
        {"completes own and blocks the other",
         threeWhite,
         {{6, 8}, {8, 6}, {8, 8}},
         1,
         {6, 6},
         500},
        {"blocks and completes, other side", threeWhite, {{6, 8}, {8, 6}, {8, 8}}, -1, {6, 6}, 500},
        {"far corner of a lone stone's square", {}, {{5, 5}}, 1, {0, 0}, 30},
        {"even side adds two", {}, {{5, 5}}, 1, {1, 1}, 31},
        {"two blocked side-2 squares", {}, {{5, 5}}, 1, {3, 5}, 38},
        {"opposing double threat replaces own",
         {{3, 3}, {5, 3}, {7, 7}, {5, 7}},
         {{2, 8}, {5, 8}, {8, 2}, {5, 2}},
         1,
         {5, 5},
         326},
        {"own straight line across the cell", {{3, 5}, {7, 5}}, {}, 1, {5, 5}, 130},
        {"other side's straight line across the cell", {{3, 5}, {7, 5}}, {}, -1, {5, 5}, 88},
        {"a line but only one open own square",
         {{3, 5}, {7, 5}},
         {{3, 3}, {3, 7}, {7, 7}},
         1,
         {5, 5},
         19},
        {"own corner in line and in open field", {{3, 3}, {5, 3}}, {}, 1, {5, 5}, 351},
        {"own corner in line but hemmed in", {{3, 3}, {5, 3}}, {{7, 1}}, 1, {5, 5}, 81},
    };
    for (const ScoreCase& tc : cases) {
        ChessBoard board;
        for (const RC p : tc.white) {
            board.SetData_(Idx(p), 1);
        }
        for (const RC p : tc.black) {
            board.SetData_(Idx(p), -1);
        }
        const auto data = board.data;
        const auto chessed = board.chessedIndexs_list;
        const auto empty = board.nullIndexs_list;
        board.FlushScore(tc.type);
        EXPECT_EQ(board.scores[static_cast<std::size_t>(Idx(tc.cell))], tc.expected) << tc.name;
        EXPECT_EQ(board.data, data) << tc.name;
        EXPECT_EQ(board.chessedIndexs_list, chessed) << tc.name;
        EXPECT_EQ(board.nullIndexs_list, empty) << tc.name;
        for (int i = 0; i < 121; ++i) {
            if (data[static_cast<std::size_t>(i)] != 0) {
                EXPECT_EQ(board.scores[static_cast<std::size_t>(i)], -1) << tc.name << " " << i;
            } else {
                EXPECT_GE(board.scores[static_cast<std::size_t>(i)], 0) << tc.name << " " << i;
            }
        }
    }
}

TEST(Scorer, EmptyBoardScoresCountTheSquaresThroughEachCell) {
    for (const int type : {-1, 1}) {
        ChessBoard board;
        board.FlushScore(type);
        for (int index = 0; index < 121; ++index) {
            const int r = index / 11;
            const int c = index % 11;
            const int ring = std::max(std::abs(r - 5), std::abs(c - 5));
            const bool corner = (r == 0 || r == 10) && (c == 0 || c == 10);
            const int expected = corner ? 9 : (ring >= 4 ? 8 : 16 - 2 * ring);
            EXPECT_EQ(board.scores[static_cast<std::size_t>(index)], expected) << index;
        }
    }
}

TEST(Scorer, MostAdvancedOpenSquare) {
    ChessBoard empty;
    {
        ScopedLogCapture log;
        EXPECT_EQ(empty.FlushChess(-1), nullptr);
        EXPECT_TRUE(log->ContainsExact("err", LogLevel::Error));
    }
    {
        ScopedLogCapture log;
        EXPECT_EQ(empty.FlushBlackChess(), nullptr);
        EXPECT_EQ(empty.FlushWhiteChess(), nullptr);
        EXPECT_TRUE(log->Entries().empty());
    }

    ChessBoard touched;
    Put(touched, {{0, 0}}, -1);
    for (int d = 2; d <= 10; ++d) {
        Put(touched, {{d, d}}, 1);
    }
    EXPECT_EQ(touched.FlushChess(-1), nullptr);
    EXPECT_NE(touched.FlushChess(1), nullptr);

    ChessBoard lone;
    Put(lone, {{4, 4}}, -1);
    EXPECT_EQ(lone.FlushChess(1), nullptr);

    // The three-stone square found from (5, 5) stays the answer: the later stones of that square
    // find it too, but an equal count keeps the earlier record.
    ChessBoard board;
    Put(board, {{0, 10}, {5, 5}, {5, 7}, {7, 5}}, -1);
    Put(board, {{9, 1}}, 1);
    const auto best = board.FlushChess(-1);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->ori_index, 60);
    EXPECT_EQ(best->inv_dis, 2);
    EXPECT_EQ(best->chessList, (std::vector<int>{62, 82}));
    EXPECT_EQ(best->nullList, std::vector<int>{84});
    EXPECT_EQ(best->getNullIndex(), 84);
    EXPECT_EQ(board.FlushBlackChess()->ori_index, 60);
    const auto white = board.FlushWhiteChess();
    ASSERT_NE(white, nullptr);
    EXPECT_EQ(white->ori_index, Idx({9, 1}));
    EXPECT_EQ(white->chessList.size(), 0u);
}

}  // namespace
}  // namespace tetrad
