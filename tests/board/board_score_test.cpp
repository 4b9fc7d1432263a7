/*
 * Checks how a board sorts the squares through one cell into record lists, and how it turns them
 * into a score for each empty cell. Stones go in first; then FlushChessPt fills the free and block
 * lists for one cell, or FlushScore fills scores for the whole board, and the tests read those
 * members directly. A slower scorer built from FlushChessPt and the shape tests is the yardstick
 * on random positions, and the vector and plain classifiers are held against each other. White is
 * 1, black is -1 and an empty cell is 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/ChessBoard.h"
#include "board/ScoreLanes.h"
#include "board_test_util.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"

namespace tetrad {
namespace {

using board_test::Idx;
using board_test::Put;
using board_test::RC;

// Copies out the side lengths in list order, so that one comparison checks both the squares found
// and the order in which they were found.
std::vector<int> Sides(const ChessBoard::RecList& list) {
    std::vector<int> sides;
    for (const auto& rec : list) {
        sides.push_back(rec->inv_dis);
    }
    return sides;
}

// The scanned cell (5, 5) has index 5 * 11 + 5 = 60 and is a corner of 16 squares: sides 2 to 5 in
// four directions. A list's subscript is the number of stones on the other three corners, all of
// the scanned cell's colour in the free lists and all opposing in the block lists.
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
    // Corners are listed diagonal first, then the one in the scanned cell's row, then the one in
    // its column. Up-left these are 36, 58 and 38; 36 is black, which leaves 58 and 38 as the
    // empty ones.
    EXPECT_EQ(free[1][0]->chessList, std::vector<int>{36});  // up-left, side 2
    EXPECT_EQ(free[1][0]->nullList, (std::vector<int>{58, 38}));
    EXPECT_EQ(free[1][1]->chessList, std::vector<int>{82});  // down-left, side 2
    EXPECT_EQ(free[1][1]->nullList, (std::vector<int>{80, 58}));
    ASSERT_EQ(block[1].size(), 1u);
    // Opposing stones are kept in vsChessList rather than chessList.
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
    // Twelve squares come from free[0], two from free[1] and one from block[1].
    EXPECT_EQ(listed, 15u);
}

// Scanning a cell without a stone is reported but still carried out. No stone matches the cell's
// own 0, so both colours land in the block lists. The down-right square, with white on 62 and
// black on 82, would be dropped in a scan from a stone but is listed here with two.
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
    // Cells run from 0 to 120, so 121 is the first index past the end.
    EXPECT_THROW(board.FlushChessPt(121), std::out_of_range);
}

// A caller may hold on to the record from GetBestChess while the board goes on scoring and
// scanning.
TEST(SquareScan, HandedOutRecordSurvivesLaterScans) {
    Random::Seed(5);
    ChessBoard board;
    Put(board, {{5, 5}, {3, 3}, {7, 5}}, -1);
    board.FlushChessPt(60);
    const auto rec = board.GetBestChess(-1);
    ASSERT_NE(rec, nullptr);
    // Copied by value, because comparing the held record with itself later would show nothing.
    const RecInfo before = *rec;
    ASSERT_EQ(before.chessList.size(), 1u);

    // Alternates the colour scored and scans another cell each time, so the lists are refilled
    // several times while rec is still held.
    for (int round = 0; round < 3; ++round) {
        board.FlushScore(round % 2 == 0 ? 1 : -1);
        board.FlushChessPt(82);
    }
    EXPECT_EQ(rec->ori_index, before.ori_index);
    EXPECT_EQ(rec->inv_dis, before.inv_dis);
    EXPECT_EQ(rec->chessList, before.chessList);
    EXPECT_EQ(rec->nullList, before.nullList);
    for (const auto& list : board.freeRecInfo_AtIndex) {
        // Compares pointers: a held record that went back into the lists would change under its
        // holder.
        EXPECT_EQ(std::count(list.begin(), list.end(), rec), 0);
    }
}

// Down-right holds 62 and 82, so it alone has two own corners; the other three side-2 squares hold
// one each.
TEST(SquareScan, BestChessPrefersTwoOwnCornersAndIgnoresCompleteSquares) {
    Random::Seed(9);
    ChessBoard board;
    Put(board, {{5, 5}, {5, 7}, {7, 5}, {3, 3}}, -1);
    board.FlushChessPt(60);
    ASSERT_EQ(board.freeRecInfo_AtIndex[2].size(), 1u);
    // Called ten times, so that one random pick among the open squares cannot pass for a
    // preference.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(board.GetBestChess(-1), board.freeRecInfo_AtIndex[2][0]);
    }

    // (0, 0): side 2 complete, every larger square holds both colours.
    ChessBoard corner;
    Put(corner, {{0, 0}, {2, 2}, {0, 2}, {2, 0}}, -1);
    // Black on (0, d) and white on (d, 0) spoil the sides 3 to 10, which leaves the complete
    // side-2 square as the only record.
    for (int d = 3; d <= 10; ++d) {
        Put(corner, {{0, d}}, -1);
        Put(corner, {{d, 0}}, 1);
    }
    corner.FlushChessPt(0);
    EXPECT_EQ(corner.freeRecInfo_AtIndex[3].size(), 1u);
    // Null although free[3] has an entry: a complete square has no empty corner left to play.
    EXPECT_EQ(corner.GetBestChess(-1), nullptr);
}

// A position, the colour to score for, and the score expected at one empty cell.
struct ScoreCase {
    std::string name;
    std::vector<RC> white;
    std::vector<RC> black;
    int type;
    RC cell;
    int expected;
};

// A total is a base for threats plus small amounts per square: 1 for an untouched square, 5 for
// one with a single own stone, 2 for one with a single opposing stone, and 2 more for the last two
// kinds when the side is even. For the far corner of a lone stone's square, the open field round
// (5, 5) gives 20, eight untouched squares give 8 and the side-5 square gives 2, which makes 30.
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
        // Taken before scoring, so that the checks below can show that FlushScore leaves the
        // stones and both index lists as they were.
        const auto data = board.data;
        const auto chessed = board.chessedIndexs_list;
        const auto empty = board.nullIndexs_list;
        board.FlushScore(tc.type);
        EXPECT_EQ(board.scores[static_cast<std::size_t>(Idx(tc.cell))], tc.expected) << tc.name;
        EXPECT_EQ(board.data, data) << tc.name;
        EXPECT_EQ(board.chessedIndexs_list, chessed) << tc.name;
        EXPECT_EQ(board.nullIndexs_list, empty) << tc.name;
        // Occupied cells carry -1, which keeps them below the empty ones, whose scores do not go
        // under 0.
        for (int i = 0; i < 121; ++i) {
            if (data[static_cast<std::size_t>(i)] != 0) {
                EXPECT_EQ(board.scores[static_cast<std::size_t>(i)], -1) << tc.name << " " << i;
            } else {
                EXPECT_GE(board.scores[static_cast<std::size_t>(i)], 0) << tc.name << " " << i;
            }
        }
    }
}

// Without stones a score is just the number of squares with a corner in the cell, whichever colour
// is asked for. A board corner has sides 2 to 10, so 9. Elsewhere the count drops by two per ring
// from 16 at the centre until it reaches 8: (2, 5) is on ring 3 and has 16 - 6 = 10, eight squares
// downwards and two upwards.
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

// The scoring rules once more, the slow way: a candidate stone, a scan into the board's record
// lists, and the pattern tests on those records.
int ReferenceScore(ChessBoard& board, int cell, int type) {
    const int op = type == -1 ? 1 : -1;
    // Written straight into data, past SetData_, so that the stone lists stay untouched.
    // FlushChessPt needs the colour in the cell to tell own stones from opposing ones.
    board.data[static_cast<std::size_t>(cell)] = type;
    board.FlushChessPt(cell);
    // Taken back before the shape tests run. The cell is a straight point of the stones that
    // lineThreat passes to IsTen and IsTen_1, so a stone left there could change their answers.
    board.data[static_cast<std::size_t>(cell)] = 0;
    const auto& f = board.freeRecInfo_AtIndex;
    const auto& b = board.blockRecInfo_AtIndex;
    // Completing a square outranks blocking one, and both return without the additions further
    // down.
    if (!f[3].empty()) {
        return 500;
    }
    if (!b[3].empty()) {
        return 400;
    }
    int s = 0;
    // The 30 is given once, however many squares qualify. The open field may lie round the
    // candidate or round the stone it joins, at the distance of that square's side.
    for (const auto& rec : f[1]) {
        if (board.IsTen_(cell, type, rec->inv_dis) ||
            board.IsTen_(rec->chessList[0], type, rec->inv_dis)) {
            s = 30;
            break;
        }
    }
    for (const auto& rec : b[1]) {
        if (board.IsTen_(cell, op, rec->inv_dis) ||
            board.IsTen_(rec->vsChessList[0], op, rec->inv_dis)) {
            s += 20;
            break;
        }
    }
    // A line counts only alongside two squares with one own stone. With white on (3, 5) and (7, 5)
    // and a white candidate on (5, 5), IsThress gives 2, so s goes from 30 to 90; twelve untouched
    // squares and 4 * 7 then make 130. If a two-stone square exists too, 300 replaces the sum so
    // far.
    if (f[1].size() >= 2 && board.IsThress(cell, type) > 0) {
        s = f[2].empty() ? s + 30 * board.IsThress(cell, type) : 300;
    }
    // May overwrite a 300 set just above with 200, so the order of the two tests is part of the
    // rule.
    if (b[1].size() >= 2 && board.IsThress(cell, op) > 0) {
        s = b[2].empty() ? s + 20 * board.IsThress(cell, op) : 200;
    }
    // Looks for a stone of a two-stone square that shares the candidate's row or column and passes
    // IsTen or IsTen_1 at that square's side. The -1 tells the caller to keep s as it is.
    const auto lineThreat = [&](const ChessBoard::RecList& list, bool own, int value) {
        for (const auto& rec : list) {
            for (const int x : own ? rec->chessList : rec->vsChessList) {
                const bool inLine = x / 11 == cell / 11 || x % 11 == cell % 11;
                if (inLine && (board.IsTen(x, rec->inv_dis) || board.IsTen_1(x, rec->inv_dis))) {
                    return value;
                }
            }
        }
        return -1;
    };
    // With white on (3, 3) and (5, 3) and a white candidate on (5, 5), the stone on (5, 3) is in
    // line and open, so s becomes 300 and the additions 14 + 30 + 7 make 351. Black on (7, 1)
    // closes that field; s stays 30 and the total is 81.
    if (!f[2].empty()) {
        const int v = ChessBoard::isTowWin(f[2]) ? 300 : lineThreat(f[2], true, 300);
        s = v >= 0 ? v : s;
    }
    // Runs last, so an opposing threat replaces an own one. In the double-threat case 300 turns
    // into 200, and 8 + 2 * 30 + 2 * 20 + 2 * 7 + 2 * 2 brings the total to 326.
    if (!b[2].empty()) {
        const int v = ChessBoard::isTowWin(b[2]) ? 200 : lineThreat(b[2], false, 200);
        s = v >= 0 ? v : s;
    }
    s += static_cast<int>(f[0].size()) + 30 * static_cast<int>(f[2].size()) +
         20 * static_cast<int>(b[2].size());
    for (const auto& rec : f[1]) {
        s += 5 + (rec->inv_dis % 2 == 0 ? 2 : 0);
    }
    for (const auto& rec : b[1]) {
        s += 2 + (rec->inv_dis % 2 == 0 ? 2 : 0);
    }
    return s;
}

TEST(Scorer, AgreesWithTheRecordListsOnRandomPositions) {
    Random::Seed(99);
    std::map<int, int> seen;  // how often each deciding value came up
    for (int position = 0; position < 150; ++position) {
        ChessBoard board;
        // Between 0 and 60 stones, so at least 61 cells stay empty and last is set for each
        // position.
        const int stones = position % 61;
        for (int i = 0; i < stones; ++i) {
            board.SetData_(board.GetRandomNullIndex(), i % 2 == 0 ? -1 : 1);
        }
        const int type = position % 2 == 0 ? 1 : -1;
        board.FlushScore(type);
        // ReferenceScore refills the record lists of the board it is given. Working on a copy
        // keeps the lists that FlushScore left in board for the comparison below.
        ChessBoard reference = board;
        int last = -1;
        for (int cell = 0; cell < 121; ++cell) {
            if (board.data[static_cast<std::size_t>(cell)] != 0) {
                continue;
            }
            const int expected = ReferenceScore(reference, cell, type);
            ASSERT_EQ(board.scores[static_cast<std::size_t>(cell)], expected)
                << "position " << position << " cell " << cell;
            // Grouped by hundreds, because the additions sit on top of the base: 351 counts under
            // 300, and 81 under 0.
            ++seen[expected >= 200 ? expected / 100 * 100 : 0];
            last = cell;
        }
        // The lists are left as the scan of the last candidate left them.
        ASSERT_GE(last, 0);
        // A failed ASSERT leaves only the lambda, so unequal sizes end that comparison before the
        // inner loop can index past the shorter list.
        const auto sameLists = [&](const std::array<ChessBoard::RecList, 4>& mine,
                                   const std::array<ChessBoard::RecList, 4>& theirs) {
            for (std::size_t k = 0; k < 4; ++k) {
                ASSERT_EQ(mine[k].size(), theirs[k].size()) << position;
                for (std::size_t i = 0; i < mine[k].size(); ++i) {
                    EXPECT_EQ(mine[k][i]->ori_index, last);
                    EXPECT_EQ(mine[k][i]->chessType, type);
                    EXPECT_EQ(mine[k][i]->inv_dis, theirs[k][i]->inv_dis);
                    EXPECT_EQ(mine[k][i]->nullList, theirs[k][i]->nullList);
                    EXPECT_EQ(mine[k][i]->chessList, theirs[k][i]->chessList);
                }
            }
        };
        sameLists(board.freeRecInfo_AtIndex, reference.freeRecInfo_AtIndex);
        sameLists(board.blockRecInfo_AtIndex, reference.blockRecInfo_AtIndex);
    }
    // Every branch that sets the score outright must have been exercised.
    for (const int value : {200, 300, 400, 500}) {
        EXPECT_GT(seen[value], 5) << value;
    }
}

// The portable build must really take the plain path, whatever the processor offers.
TEST(Scorer, PortableBuildTakesThePlainPath) {
#if defined(TETRAD_PORTABLE_SCORER)
    EXPECT_FALSE(board_detail::SimdClassifier());
#else
    GTEST_SKIP() << "built with the vector path";
#endif
}

// The byte-shuffle sorting is what runs where the processor has it; the plain one is what runs
// without it (and in the portable build). Both read pattern tables built for the whole board at
// once, which must answer as the shape tests do on either path.
TEST(Scorer, ShuffledSortingAndPatternTablesAgreeWithThePlainTests) {
    const bool shuffles = board_detail::SimdClassifier();
    Random::Seed(7);
    int withLists = 0;
    for (int position = 0; position < 60; ++position) {
        ChessBoard board;
        // Goes up to 118 stones, so even the fullest position leaves three cells to classify.
        const int stones = position * 2;
        for (int i = 0; i < stones; ++i) {
            board.SetData_(board.GetRandomNullIndex(), i % 2 == 0 ? -1 : 1);
        }
        for (const int type : {-1, 1}) {
            board_detail::ScanBoard scan;
            // Built once per colour and then read for all cells; own and opposing in its tables
            // are relative to type.
            scan.Build(board.data, type);
            const int op = -type;
            for (int cell = 0; cell < 121; ++cell) {
                const auto at = static_cast<std::size_t>(cell);
                // The per-call pattern tables against the shape tests themselves.
                ASSERT_EQ(scan.threeOwn[at], board.IsThress(cell, type)) << cell;
                ASSERT_EQ(scan.threeOpp[at], board.IsThress(cell, op)) << cell;
                // A field needs d cells on both sides, and eleven rows allow that up to 5.
                for (int d = 2; d <= 5; ++d) {
                    const bool own = (scan.openOwn[at] & board_detail::SideBit(d)) != 0;
                    const bool opp = (scan.openOpp[at] & board_detail::SideBit(d)) != 0;
                    // On the empty board the tables must hold no bits, although IsTen_ is true at
                    // a cell such as 60. The score does not suffer, since the open-field bonus
                    // needs a square with a stone in it.
                    ASSERT_EQ(own, board.IsTen_(cell, type, d) && stones > 0) << cell << " " << d;
                    ASSERT_EQ(opp, board.IsTen_(cell, op, d) && stones > 0) << cell << " " << d;
                }
                // The tables answer for occupied cells too, but only an empty cell can be a
                // candidate.
                if (board.data[at] != 0) {
                    continue;
                }
                const auto plain = board_detail::ClassifyPortable(scan, cell);
                if (shuffles) {
                    const auto shuffled = board_detail::ClassifySimd(scan, cell);
                    ASSERT_TRUE(plain == shuffled) << "position " << position << " cell " << cell;
                }
                withLists += plain.ownOpen && plain.oppOpen && plain.f2 != 0 && plain.b2 != 0;
            }
        }
    }
    EXPECT_GT(withLists, 10);  // the open-field and two-corner lanes were exercised
}

// FlushChess picks the square with the most stones of one colour and none of the other, and gives
// null when there is none. On an empty board the direct call logs an error, while FlushBlackChess
// and FlushWhiteChess stay silent.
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
    // A square with a corner on (0, 0) has its far corner on some (d, d), so white on those nine
    // cells leaves black no open square.
    Put(touched, {{0, 0}}, -1);
    for (int d = 2; d <= 10; ++d) {
        Put(touched, {{d, d}}, 1);
    }
    EXPECT_EQ(touched.FlushChess(-1), nullptr);
    EXPECT_NE(touched.FlushChess(1), nullptr);

    ChessBoard lone;
    // The board is not empty here, but it has no stone of the colour asked for.
    Put(lone, {{4, 4}}, -1);
    EXPECT_EQ(lone.FlushChess(1), nullptr);

    // The three-stone square found from (5, 5) stays the answer: the later stones of that square
    // find it too, but an equal count keeps the earlier record.
    ChessBoard board;
    // From (0, 10) the best square has one more black stone, (5, 5) at side 5. The square from (5,
    // 5) with 62 and 82 has two more and replaces it.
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
    // A lone stone still yields a record; its chessList is empty because the scanned cell itself
    // is not listed.
    EXPECT_EQ(white->ori_index, Idx({9, 1}));
    EXPECT_EQ(white->chessList.size(), 0u);
}

}  // namespace
}  // namespace tetrad
