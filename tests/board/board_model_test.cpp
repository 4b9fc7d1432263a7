/*
 * Covers the board's stored state, the walk over squares and the records made by scans. A
 * placement changes three things that must agree: the cell array, the list of stones in playing
 * order and the ascending list of empty cells. SetData adds checks, logging, a result code and a
 * sound to that change, while SetData_ makes it silently and serves here to set up positions.
 * Copies must be independent of their source, because they serve as scratch boards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "board/BoardSquares.h"
#include "board/ChessBoard.h"
#include "board_test_util.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"

namespace tetrad {
namespace {

using board_test::Idx;
using board_test::Put;

// The upper end is excluded, so Ascending(0, 121) lists every cell of the board.
std::vector<int> Ascending(int from, int to) {
    std::vector<int> v(static_cast<std::size_t>(to - from));
    std::iota(v.begin(), v.end(), from);
    return v;
}

// Counts the calls of the stone sound hooks it hands to boards.
class SoundCounter {
  public:
    // The returned function holds a pointer to this counter, so the counter must outlive the
    // boards that use it. The tests declare it before the boards for that reason.
    std::function<void()> Hook() {
        return [this] { ++calls; };
    }
    int calls = 0;
};

TEST(BoardModel, NewBoardIsEmptyWithOpeningCellsAndZeroPlanes) {
    const ChessBoard board;
    EXPECT_TRUE(std::all_of(board.data.begin(), board.data.end(), [](int v) { return v == 0; }));
    EXPECT_EQ(board.nullIndexs_list, Ascending(0, 121));
    EXPECT_TRUE(board.chessedIndexs_list.empty());

    // The two outermost rings, described by rows rather than by the inner block.
    std::vector<int> rings;
    for (int r = 0; r < 11; ++r) {
        for (int c = 0; c < 11; ++c) {
            if (r <= 1 || r >= 9 || c <= 1 || c >= 9) {
                rings.push_back(r * 11 + c);
            }
        }
    }
    // The whole board less the inner 7 by 7 block: 121 - 49 = 72.
    ASSERT_EQ(rings.size(), 72u);
    EXPECT_EQ(board.freeIndex_forbit, rings);
    const std::vector<int> head(board.freeIndex_forbit.begin(),
                                board.freeIndex_forbit.begin() + 28);
    std::vector<int> expectedHead = Ascending(0, 22);
    // Rows 0 and 1 are complete, giving cells 0 to 21. Row 2 adds only columns 0, 1, 9 and 10, and
    // row 3 starts with 33 and 34.
    expectedHead.insert(expectedHead.end(), {22, 23, 31, 32, 33, 34});
    EXPECT_EQ(head, expectedHead);

    EXPECT_EQ(board.sensorLayerNo, 2);
    ASSERT_EQ(board.sensorData.size(), 2u);
    ASSERT_EQ(board.resnetSensorData.size(), 2u);
    for (const auto& grid : board.sensorData) {
        for (const auto& row : grid) {
            EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](int v) { return v == 0; }));
        }
    }
    for (const auto& grid : board.resnetSensorData) {
        ASSERT_EQ(grid.size(), 15u);
        for (const auto& row : grid) {
            ASSERT_EQ(row.size(), 15u);
            EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](int v) { return v == 0; }));
        }
    }
}

TEST(BoardModel, IndexConversionsAndBounds) {
    // Cells 11, 10 and 110 have different rows and columns, so swapping the two in either
    // conversion would fail.
    const std::vector<std::tuple<int, int, int>> cases = {{0, 0, 0},  {11, 1, 0},  {120, 10, 10},
                                                          {60, 5, 5}, {10, 0, 10}, {110, 10, 0}};
    for (const auto& [index, r, c] : cases) {
        EXPECT_EQ(ChessBoard::GetRC(index), (std::array<int, 2>{r, c})) << index;
        EXPECT_EQ(ChessBoard::GetIndex(r, c), index);
    }
    EXPECT_FALSE(ChessBoard::OutBound(0, 0));
    EXPECT_FALSE(ChessBoard::OutBound(10, 10));
    for (const auto& [r, c] :
         std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {11, 0}, {0, 11}}) {
        EXPECT_TRUE(ChessBoard::OutBound(r, c)) << r << "," << c;
    }
    EXPECT_EQ(ChessBoard::InverType(-1), 1);
    EXPECT_EQ(ChessBoard::InverType(1), -1);
    // A colourless 0 turns into black, so applying InverType twice does not bring every input
    // back.
    EXPECT_EQ(ChessBoard::InverType(0), -1);
}

TEST(BoardModel, PlacementWritesCellHistoryAndEmptyListInOrder) {
    SoundCounter sound;
    ChessBoard board;
    board.stoneSound = sound.Hook();
    EXPECT_EQ(board.SetData(60, -1), boardResult::none);
    EXPECT_EQ(board.data[60], -1);
    EXPECT_EQ(board.chessedIndexs_list, std::vector<int>{60});
    std::vector<int> rest = Ascending(0, 121);
    // At this point position and cell number are the same, so erasing position 60 removes cell 60.
    // Position 3 is still cell 3 afterwards, because only the entries after 60 moved.
    rest.erase(rest.begin() + 60);
    EXPECT_EQ(board.nullIndexs_list, rest);

    // A plain 0 is the same result as boardResult::none.
    EXPECT_EQ(board.SetData(3, 1), 0);
    EXPECT_EQ(board.chessedIndexs_list, (std::vector<int>{60, 3}));
    rest.erase(rest.begin() + 3);
    EXPECT_EQ(board.nullIndexs_list, rest);
    EXPECT_EQ(sound.calls, 2);

    // The hook is the board's own: a copy is a scratch board and makes no sound.
    ChessBoard copy = board;
    EXPECT_EQ(copy.SetData(4, -1), boardResult::none);
    EXPECT_EQ(sound.calls, 2);
}

TEST(BoardModel, OccupiedCellIsRefusedWithoutChange) {
    SoundCounter sound;
    const std::vector<std::pair<int, int>> cases = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (const auto& [onBoard, played] : cases) {
        ChessBoard board;
        board.stoneSound = sound.Hook();
        board.SetData_(60, onBoard);
        const ChessBoard before = board;
        ScopedLogCapture log;
        EXPECT_EQ(board.SetData(60, played), boardResult::repeat);
        // The message gives the stone already on the board as data and the refused colour as
        // chessType; the pairs with unequal colours would expose a mix-up.
        EXPECT_TRUE(log->ContainsExact("repeat index=60,data=" + std::to_string(onBoard) +
                                           ",chessType=" + std::to_string(played),
                                       LogLevel::Error));
        EXPECT_EQ(board.data, before.data);
        EXPECT_EQ(board.chessedIndexs_list, before.chessedIndexs_list);
        EXPECT_EQ(board.nullIndexs_list, before.nullIndexs_list);
    }
    // The setup stones went in through SetData_, so this also shows that it does not trigger the
    // hook.
    EXPECT_EQ(sound.calls, 0);
}

TEST(BoardModel, IndexOffTheBoardThrowsAfterLoggingAndChangesNothing) {
    SoundCounter sound;
    for (const int index : {-1, 121, 1000}) {
        ChessBoard board;
        board.stoneSound = sound.Hook();
        ScopedLogCapture log;
        // The index has to be checked before any of the three structures is touched, or the lists
        // examined below would no longer match the cells.
        EXPECT_THROW(board.SetData(index, -1), std::out_of_range);
        EXPECT_TRUE(log->ContainsExact("err:" + std::to_string(index), LogLevel::Error));
        EXPECT_EQ(board.nullIndexs_list, Ascending(0, 121));
        EXPECT_TRUE(board.chessedIndexs_list.empty());
        EXPECT_THROW(board.SetData_(index, -1), std::out_of_range);
    }
    EXPECT_EQ(sound.calls, 0);
}

TEST(BoardModel, FillingTheLastCellReportsStepOver) {
    ChessBoard board;
    for (int i = 0; i < 120; ++i) {
        // An order other than ascending, so the list removal is exercised from the middle.
        const int index = (i * 7) % 121;
        // Since 7 and 121 share no factor, the 120 steps hit 120 different cells and leave 840 %
        // 121 = 114. The result does not report a win: at i = 110 black fills cell 44 and
        // completes the square 11, 14, 44, 47, yet 0 is still expected.
        ASSERT_EQ(board.SetData(index, i % 2 == 0 ? -1 : 1), 0) << i;
    }
    ASSERT_EQ(board.nullIndexs_list.size(), 1u);
    const int last = board.nullIndexs_list.front();
    EXPECT_EQ(last, (120 * 7) % 121);
    EXPECT_EQ(board.GetRandomNullIndex(), last);
    // The stone is placed even though the result is not none; the history below counts all 121.
    EXPECT_EQ(board.SetData(last, -1), boardResult::stepOver);
    EXPECT_EQ(board.GetRandomNullIndex(), -1);
    EXPECT_EQ(board.chessedIndexs_list.size(), 121u);
}

TEST(BoardModel, RandomEmptyCellComesFromTheEmptyList) {
    Random::Seed(11);
    ChessBoard board;
    for (int index = 0; index < 121; ++index) {
        if (index != 5 && index != 64 && index != 119) {
            board.SetData_(index, 1);
        }
    }
    std::set<int> seen;
    // With three cells left, 200 draws make missing one of them practically impossible, and any
    // occupied cell drawn would enlarge the set.
    for (int i = 0; i < 200; ++i) {
        seen.insert(board.GetRandomNullIndex());
    }
    EXPECT_EQ(seen, (std::set<int>{5, 64, 119}));
}

TEST(BoardModel, ResetRebuildsListsAndKeepsScores) {
    ChessBoard board;
    Put(board, {{5, 5}, {0, 0}, {10, 3}}, -1);
    board.FlushScore(1);
    const auto scores = board.scores;
    board.warnIndexList = {1, 2};
    board.Reset();
    EXPECT_TRUE(std::all_of(board.data.begin(), board.data.end(), [](int v) { return v == 0; }));
    EXPECT_EQ(board.nullIndexs_list, Ascending(0, 121));
    EXPECT_TRUE(board.chessedIndexs_list.empty());
    EXPECT_TRUE(board.warnIndexList.empty());
    EXPECT_EQ(board.scores, scores);
    // The table is stale after a reset: cell 60 is empty again but still carries the -1 of an
    // occupied cell. FlushScore has to run before the scores are used for the new game.
    EXPECT_EQ(board.scores[60], -1);
}

// Every square of the board, found without the direction walk.
std::vector<std::array<int, 4>> AllSquares() {
    std::vector<std::array<int, 4>> squares;
    // The side is the distance between corner cells and starts at 2, so four adjacent cells do not
    // count as a square. Side d fits in (11 - d) * (11 - d) places: 81 for side 2 down to 1 for
    // side 10, 285 in all.
    for (int d = 2; d <= 10; ++d) {
        for (int r = 0; r + d <= 10; ++r) {
            for (int c = 0; c + d <= 10; ++c) {
                squares.push_back(
                    {r * 11 + c, r * 11 + c + d, (r + d) * 11 + c, (r + d) * 11 + c + d});
            }
        }
    }
    return squares;
}

TEST(BoardSquares, SquaresThroughEachCellMatchTheBoardsSquaresInVisitingOrder) {
    const auto all = AllSquares();
    ASSERT_EQ(all.size(), 285u);
    for (int index = 0; index < 121; ++index) {
        const int r = index / 11;
        const int c = index % 11;
        // Squares are compared as sets of cells because the two sources list the corners in
        // different orders.
        std::set<std::set<int>> expected;
        for (const auto& sq : all) {
            if (std::find(sq.begin(), sq.end(), index) != sq.end()) {
                expected.insert(std::set<int>(sq.begin(), sq.end()));
            }
        }
        std::set<std::set<int>> found;
        int lastDir = -1;
        int lastSide = 0;
        for (const BoardSquare& sq : BoardSquares::Through(index)) {
            const int orow = sq.opposite / 11;
            const int ocol = sq.opposite % 11;
            ASSERT_EQ(std::abs(orow - r), sq.dis);
            ASSERT_EQ(std::abs(ocol - c), sq.dis);
            // rowCorner shares the row of the starting cell and colCorner shares its column. From
            // 60 with opposite 36 they are 58 and 38.
            EXPECT_EQ(sq.rowCorner, r * 11 + ocol);
            EXPECT_EQ(sq.colCorner, orow * 11 + c);
            // up-left 0, down-right 1, up-right 2, down-left 3
            const int dir = orow < r ? (ocol < c ? 0 : 2) : (ocol > c ? 1 : 3);
            ASSERT_GE(dir, lastDir) << index;
            // Within a direction the sides grow by one, and a new direction starts again at 2. A
            // direction without room is skipped, which is why the order is tested as not falling
            // rather than as 0, 1, 2, 3.
            if (dir == lastDir) {
                EXPECT_EQ(sq.dis, lastSide + 1) << index;
            } else {
                EXPECT_EQ(sq.dis, 2) << index;
            }
            lastDir = dir;
            lastSide = sq.dis;
            found.insert({index, sq.opposite, sq.rowCorner, sq.colCorner});
        }
        EXPECT_EQ(found, expected) << index;
    }
    const auto centre = BoardSquares::Through(60);
    // Each of the four directions has room for sides 2 to 5, which makes 4 * 4 = 16.
    ASSERT_EQ(centre.size(), 16u);
    EXPECT_EQ(centre[0].dis, 2);
    EXPECT_EQ(centre[0].opposite, Idx({3, 3}));
    EXPECT_EQ(centre[0].rowCorner, Idx({5, 3}));
    EXPECT_EQ(centre[0].colCorner, Idx({3, 5}));
    const auto corner = BoardSquares::Through(0);
    ASSERT_EQ(corner.size(), 9u);
    for (std::size_t i = 0; i < corner.size(); ++i) {
        // From cell 0 only down-right has room. Each diagonal step adds 12, so the opposite
        // corners run from 24 for side 2 to 120 for side 10.
        EXPECT_EQ(corner[i].opposite, static_cast<int>(i + 2) * 12);
    }
}

TEST(RecInfo, SortsCornersByWhatTheyHold) {
    RecInfo rec(60, 1);
    EXPECT_EQ(rec.inv_dis, 0);
    EXPECT_EQ(rec.ori_index, 60);
    EXPECT_EQ(rec.chessType, 1);
    EXPECT_EQ(rec.getNullIndex(), -1);
    rec.add(10, 0);
    rec.add(11, 1);
    rec.add(12, -1);
    // A value that is neither empty nor a stone colour is dropped: 13 appears in none of the three
    // lists.
    rec.add(13, 2);
    rec.add(14, 0);
    EXPECT_EQ(rec.nullList, (std::vector<int>{10, 14}));
    EXPECT_EQ(rec.chessList, std::vector<int>{11});
    EXPECT_EQ(rec.vsChessList, std::vector<int>{12});
    for (int i = 0; i < 20; ++i) {
        const int pick = rec.getNullIndex();
        EXPECT_TRUE(pick == 10 || pick == 14) << pick;
    }
    rec.init();
    EXPECT_TRUE(rec.nullList.empty() && rec.chessList.empty() && rec.vsChessList.empty());

    // A colourless record still sends empty corners to nullList and every stone to vsChessList.
    RecInfo none(5, 0);
    // The test for an empty corner must come before the comparison with the record's own colour.
    // With colour 0 the reverse order would put this corner into chessList.
    none.add(1, 0);
    none.add(2, 1);
    none.add(3, -1);
    EXPECT_EQ(none.nullList, std::vector<int>{1});
    EXPECT_TRUE(none.chessList.empty());
    EXPECT_EQ(none.vsChessList, (std::vector<int>{2, 3}));
}

TEST(BoardModel, CopyHasItsOwnScanRecords) {
    ChessBoard board;
    Put(board, {{5, 5}, {3, 3}}, -1);
    board.FlushChessPt(60);
    // The stone at 36 is the opposite corner of a side 2 square through 60. That square's record,
    // holding one further black stone, is the single entry at position 1.
    ASSERT_EQ(board.freeRecInfo_AtIndex[1].size(), 1u);
    ChessBoard copy = board;
    EXPECT_EQ(copy.data, board.data);
    EXPECT_EQ(copy.chessedIndexs_list, board.chessedIndexs_list);
    ASSERT_EQ(copy.freeRecInfo_AtIndex[1].size(), 1u);
    // Compares the pointers themselves: equal contents in one shared record would not be enough.
    EXPECT_NE(copy.freeRecInfo_AtIndex[1][0], board.freeRecInfo_AtIndex[1][0]);
    EXPECT_EQ(copy.freeRecInfo_AtIndex[1][0]->chessList, std::vector<int>{36});

    // Scanning the copy from another cell replaces its records. If the two boards shared them, the
    // checks below would find the original's record for cell 60 changed.
    copy.SetData_(0, 1);
    copy.FlushChessPt(0);
    EXPECT_EQ(board.data[0], 0);
    ASSERT_EQ(board.freeRecInfo_AtIndex[1].size(), 1u);
    EXPECT_EQ(board.freeRecInfo_AtIndex[1][0]->ori_index, 60);
    EXPECT_EQ(board.freeRecInfo_AtIndex[1][0]->chessList, std::vector<int>{36});
}

}  // namespace
}  // namespace tetrad
