/*
 * Keeps one game's position: places stones, draws random cells, tests a cell for a win or threat,
 * and recycles the records of the square scan. Placement changes the cell array, the list of
 * played cells and the list of empty cells together. The win test reads only squares through one
 * cell, so the stone must be placed first; it leaves its findings in winIndexs and warnIndexList.
 * Scan records circulate from the pool into the scan lists and back, and those still held outside
 * wait aside.
 */
#include "board/ChessBoard.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "board/BoardSquares.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"

namespace tetrad {
namespace {

// Enough for one full scan (16 squares) plus a few records held by callers between scans.
constexpr std::size_t kPoolRecords = 32;

}  // namespace

ChessBoard::ChessBoard() {
    chessedIndexs_list.reserve(dataLenght);
    nullIndexs_list.reserve(dataLenght);
    freeIndex_forbit.reserve(80);
    rec_list.reserve(4);
    warnIndexList.reserve(4);
    null_list.reserve(3);
    sensorData.reserve(8);
    resnetSensorData.reserve(8);
    for (auto& list : freeRecInfo_AtIndex) {
        list.reserve(20);
    }
    for (auto& list : blockRecInfo_AtIndex) {
        list.reserve(20);
    }

    sensorLayerNo = SensorLayerCount;
    for (int layer = 0; layer < sensorLayerNo; ++layer) {
        sensorData.emplace_back();
        resnetSensorData.emplace_back();
    }

    for (int index = 0; index < dataLenght; ++index) {
        const auto [r, c] = GetRC(index);
        // Only cells outside rows and columns 2 to 8 are listed: 121 - 49 = 72 of them, within the
        // 80 reserved. Cell 23 (row 2, column 1) is in, cell 24 (row 2, column 2) is not.
        const bool inner = r >= 2 && r <= 8 && c >= 2 && c <= 8;
        if (!inner) {
            freeIndex_forbit.push_back(index);
        }
    }

    recPool_.reserve(kPoolRecords * 2);
    recHeld_.reserve(kPoolRecords * 2);
    for (std::size_t i = 0; i < kPoolRecords; ++i) {
        recPool_.push_back(std::make_shared<RecInfo>(0, noChess));
    }

    clearData();
}

// Delegating first gives the copy its own filled pool, from which the assignment then draws its
// records.
ChessBoard::ChessBoard(const ChessBoard& other) : ChessBoard() {
    *this = other;
}

// stoneSound is not assigned, so the target keeps the one it had.
ChessBoard& ChessBoard::operator=(const ChessBoard& other) {
    // Without this test, self-assignment would empty the scan lists before copying from them.
    if (this == &other) {
        return *this;
    }
    data = other.data;
    sensorLayerNo = other.sensorLayerNo;
    sensorData = other.sensorData;
    chessedIndexs_list = other.chessedIndexs_list;
    nullIndexs_list = other.nullIndexs_list;
    resnetSensorData = other.resnetSensorData;
    usedResNet = other.usedResNet;
    freeIndex_forbit = other.freeIndex_forbit;
    scores = other.scores;
    rec_list = other.rec_list;
    null_list = other.null_list;
    winIndexs = other.winIndexs;
    warnIndexList = other.warnIndexList;

    // The scan lists are copied record by record into this board's own records.
    ReleaseScanLists();
    // The target lists are empty by now, so appending reproduces the source's order within each
    // list.
    const auto copyLists = [this](const std::array<RecList, 4>& from, std::array<RecList, 4>& to) {
        for (std::size_t k = 0; k < from.size(); ++k) {
            for (const auto& rec : from[k]) {
                auto mine = AcquireRec(rec->ori_index, rec->chessType, rec->inv_dis);
                mine->nullList = rec->nullList;
                mine->chessList = rec->chessList;
                mine->vsChessList = rec->vsChessList;
                to[k].push_back(std::move(mine));
            }
        }
    };
    copyLists(other.freeRecInfo_AtIndex, freeRecInfo_AtIndex);
    copyLists(other.blockRecInfo_AtIndex, blockRecInfo_AtIndex);
    return *this;
}

void ChessBoard::Reset() {
    clearData();
}

// Empty cells are listed in ascending order, which makes seeded draws repeatable. The scores,
// winIndexs, the scan lists and the sensor planes keep their contents.
void ChessBoard::clearData() {
    chessedIndexs_list.clear();
    nullIndexs_list.clear();
    warnIndexList.clear();
    for (int index = 0; index < dataLenght; ++index) {
        data[static_cast<std::size_t>(index)] = noChess;
        nullIndexs_list.push_back(index);
    }
}

boardResult::Code ChessBoard::SetData(int index, int chessType) {
    if (!InBoard(index)) {
        Log::Error("err:" + std::to_string(index));
        throw std::out_of_range("ChessBoard::SetData: cell " + std::to_string(index) +
                                " is off the board");
    }
    const int current = Cell(index);
    // A taken cell returns before anything changes, and no sound plays.
    if (current != noChess) {
        Log::Error("repeat index=" + std::to_string(index) + ",data=" + std::to_string(current) +
                   ",chessType=" + std::to_string(chessType));
        return boardResult::repeat;
    }
    SetData_(index, chessType);
    // A sound is decoration: a failing one never undoes or blocks the stone.
    if (stoneSound) {
        try {
            stoneSound();
        } catch (const std::exception& e) {
            Log::Error(std::string("stone sound failed: ") + e.what());
        }
    }
    // The placed cell has already left the list, so the stone on the last empty cell gives
    // stepOver. Wins are not tested here; that is CheckWin's work.
    return nullIndexs_list.empty() ? boardResult::stepOver : boardResult::none;
}

// The index is checked before any write, so a throw leaves the board unchanged. On an occupied
// cell the stone is overwritten and the cell is appended to chessedIndexs_list again.
void ChessBoard::SetData_(int index, int chessType) {
    if (!InBoard(index)) {
        throw std::out_of_range("ChessBoard::SetData_: cell " + std::to_string(index) +
                                " is off the board");
    }
    data[static_cast<std::size_t>(index)] = chessType;
    chessedIndexs_list.push_back(index);
    // Erasing in place keeps the rest in order, which seeded draws depend on: taking 1 from 0, 1,
    // 2, 3 leaves 0, 2, 3, so a pick of 1 now means cell 2.
    const auto it = std::find(nullIndexs_list.begin(), nullIndexs_list.end(), index);
    if (it != nullIndexs_list.end()) {
        nullIndexs_list.erase(it);
    }
}

int ChessBoard::GetRandomNullIndex() const {
    return GetRandomNullIndex(Random::Source());
}

// Returns -1 on a full board without using up a draw. The pick indexes the list directly, so Range
// must leave out its upper bound.
int ChessBoard::GetRandomNullIndex(RandomSource& random) const {
    if (nullIndexs_list.empty()) {
        return -1;
    }
    const int pick = random.Range(0, static_cast<int>(nullIndexs_list.size()));
    return nullIndexs_list[static_cast<std::size_t>(pick)];
}

int ChessBoard::GetRandomIndex_forbit() const {
    return GetRandomIndex_forbit(Random::Source());
}

// Draws from the list fixed at construction and does not look at the stones, so the cell may be
// taken.
int ChessBoard::GetRandomIndex_forbit(RandomSource& random) const {
    const int pick = random.Range(0, static_cast<int>(freeIndex_forbit.size()));
    return freeIndex_forbit[static_cast<std::size_t>(pick)];
}

// True when the stone at `index` completes a square, or, with warnStop, when a square has three of
// its colour and an empty corner. Without warnStop the threat cells pile up in warnIndexList, and
// one can appear twice: around cell 60, empty cell 62 is a corner of both the square to 84 and the
// square to 40.
bool ChessBoard::CheckWin(int index, bool warnStop) {
    if (!InBoard(index)) {
        throw std::out_of_range("ChessBoard::CheckWin: cell " + std::to_string(index) +
                                " is off the board");
    }
    warnIndexList.clear();
    const int type = Cell(index);
    // CheckRecIndex on every square, but its lists are only filled for the square the test
    // ends on: nobody can see them for the squares before. The cell itself holds `type`.
    const auto squares = BoardSquares::Through(index);
    const auto own = [type](int v) { return v == type ? 1 : 0; };
    const auto other = [type](int v) { return v != type && v != noChess; };
    for (std::size_t i = 0; i < squares.size(); ++i) {
        const BoardSquare& sq = squares[i];
        const int a = Cell(sq.opposite);
        const int b = Cell(sq.rowCorner);
        const int c = Cell(sq.colCorner);
        const int mine = own(a) + own(b) + own(c);
        const bool blocked = other(a) || other(b) || other(c);
        const bool last = i + 1 == squares.size();
        // The last square is never skipped, so CheckRecIndex leaves rec_list and null_list as that
        // square fills them.
        if (!last && (blocked || mine < 2)) {
            continue;  // neither a win nor a threat
        }
        const std::array<int, 4> corners{index, sq.opposite, sq.rowCorner, sq.colCorner};
        // No corner is blocked here, so `mine` is 2 or 3. With 2, exactly one of a, b and c is
        // empty; if a and b are taken, it must be c.
        if (!last && !(mine == 3 || warnStop)) {
            // Three of the four: the empty corner is a threat cell.
            warnIndexList.push_back(a == noChess ? sq.opposite
                                                 : (b == noChess ? sq.rowCorner : sq.colCorner));
            continue;
        }
        const int result = CheckRecIndex(corners, type);
        if (result >= 0) {
            warnIndexList.push_back(result);
        }
        if (result == -100 || (result >= 0 && warnStop) || last) {
            return result == -100 || (result >= 0 && warnStop);
        }
    }
    // Reached only with no squares at all, since the last square returns inside the loop.
    return false;
}

// Returns -100 for four stones of `type`, the empty corner's index for three and a gap, and -1
// otherwise. With `type` on 60, 84 and 62 and nothing on 82, the result is 82. A stone of another
// colour empties both lists.
int ChessBoard::CheckRecIndex(const std::array<int, 4>& indexs, int type) {
    rec_list.clear();
    null_list.clear();
    for (const int corner : indexs) {
        if (!InBoard(corner)) {
            throw std::out_of_range("ChessBoard::CheckRecIndex: cell " + std::to_string(corner) +
                                    " is off the board");
        }
    }
    for (const int corner : indexs) {
        const int stone = Cell(corner);
        if (stone == type) {
            rec_list.push_back(corner);
        } else if (stone != noChess) {
            rec_list.clear();
            null_list.clear();
            return -1;
        } else {
            null_list.push_back(corner);
        }
    }
    if (rec_list.size() == 4) {
        winIndexs = indexs;
        return -100;
    }
    // Each corner went into one of the two lists, so three stones leave exactly one empty corner
    // for front().
    if (rec_list.size() == 3) {
        if (null_list.size() != 1) {
            Log::Error("err=" + std::to_string(null_list.size()));
        }
        return null_list.front();
    }
    return -1;
}

std::shared_ptr<RecInfo> ChessBoard::AcquireRec(int index, int type, int dis) {
    std::shared_ptr<RecInfo> rec;
    while (!recPool_.empty()) {
        rec = std::move(recPool_.back());
        recPool_.pop_back();
        // The pointer was moved out of the pool, so a count of 1 means that nobody else holds the
        // record.
        if (rec.use_count() == 1) {
            break;
        }
        // Someone still holds it: it must not change under them.
        recHeld_.push_back(std::move(rec));
        rec.reset();
    }
    // The pool ran out; the new record joins it when the scan lists are next released.
    if (!rec) {
        rec = std::make_shared<RecInfo>(index, type);
    }
    // init() comes before the assignments so that it cannot undo them.
    rec->init();
    rec->inv_dis = dis;
    rec->ori_index = index;
    rec->chessType = type;
    return rec;
}

// Records go back even if a caller still holds them; AcquireRec sorts those out when it takes
// them.
void ChessBoard::ReleaseScanLists() {
    // Moving the pointers back keeps the reference counts untouched on the hot path.
    for (auto* lists : {&freeRecInfo_AtIndex, &blockRecInfo_AtIndex}) {
        for (auto& list : *lists) {
            for (auto& rec : list) {
                recPool_.push_back(std::move(rec));
            }
            list.clear();
        }
    }
    if (!recHeld_.empty()) {
        // Held records move to the front and the released tail returns to the pool. The erase then
        // drops the emptied pointers.
        const auto released = std::partition(recHeld_.begin(), recHeld_.end(),
                                             [](const auto& rec) { return rec.use_count() > 1; });
        for (auto it = released; it != recHeld_.end(); ++it) {
            recPool_.push_back(std::move(*it));
        }
        recHeld_.erase(released, recHeld_.end());
    }
}

}  // namespace tetrad
