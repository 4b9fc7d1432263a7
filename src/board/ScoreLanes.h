#pragma once
// The scorer's view of the squares through a cell: sixteen byte lanes, lane i the i-th square of
// BoardSquares::Through (later lanes are padding). Every corner of a square through (r, c) lies on
// one of four board lines through the cell: its row (the row corner), its column (the column
// corner) or one of its two diagonals (the opposite corner). With one byte per cell laid out along
// each line, a cell's lanes are four table shuffles of four lines, so no corner index is loaded.
#include <array>
#include <cstdint>

#include "board/BoardSquares.h"

namespace tetrad::board_detail {

// A shuffle index that yields zero.
constexpr std::uint8_t kNoLane = 0x80;
// The code of a padding lane: above every list code, so no list ever holds one.
constexpr std::uint8_t kPadCode = 0x0F;

// Lines of the board, one byte per cell. Rows and columns are indexed by the cross coordinate;
// both diagonal kinds by row.
constexpr int kRowLines = 0;
constexpr int kColLines = kSize;
constexpr int kFallLines = 2 * kSize;                   // r - c constant: up-left / down-right
constexpr int kRiseLines = kFallLines + 2 * kSize - 1;  // r + c constant: up-right / down-left
constexpr int kLineCount = kRiseLines + 2 * kSize - 1;

using Line = std::array<std::uint8_t, 16>;

struct alignas(16) CellLanes {
    Line row{};   // column of the row corner
    Line col{};   // row of the column corner
    Line fall{};  // row of the opposite corner when it is on the falling diagonal
    Line rise{};  // row of the opposite corner when it is on the rising diagonal
    Line pad{};   // kPadCode on padding lanes
    // Sides 2..5 as one bit each in the high nibble (bit 4 + side - 2); 0 for longer sides, whose
    // eight-point lattice never fits on the board.
    Line side{};
    Line even{};  // 0xFF on lanes whose side is even
    std::uint8_t rowLine = 0;
    std::uint8_t colLine = 0;
    std::uint8_t fallLine = 0;
    std::uint8_t riseLine = 0;
};

constexpr std::uint8_t SideBit(int d) {
    return d <= 5 ? static_cast<std::uint8_t>(1u << (4 + d - 2)) : std::uint8_t{0};
}

constexpr std::array<CellLanes, kCells> BuildLaneTable() {
    std::array<CellLanes, kCells> table{};
    for (int index = 0; index < kCells; ++index) {
        const int r = index / kSize;
        const int c = index % kSize;
        const CellSquares& squares = kSquareTable[static_cast<std::size_t>(index)];
        CellLanes& lanes = table[static_cast<std::size_t>(index)];
        lanes.rowLine = static_cast<std::uint8_t>(kRowLines + r);
        lanes.colLine = static_cast<std::uint8_t>(kColLines + c);
        lanes.fallLine = static_cast<std::uint8_t>(kFallLines + r - c + kSize - 1);
        lanes.riseLine = static_cast<std::uint8_t>(kRiseLines + r + c);
        for (std::size_t i = 0; i < 16; ++i) {
            if (i >= squares.count) {
                lanes.row[i] = lanes.col[i] = lanes.fall[i] = lanes.rise[i] = kNoLane;
                lanes.pad[i] = kPadCode;
                continue;
            }
            const BoardSquare& sq = squares.squares[i];
            const auto orow = static_cast<std::uint8_t>(sq.opposite / kSize);
            const auto ocol = static_cast<std::uint8_t>(sq.opposite % kSize);
            lanes.row[i] = ocol;
            lanes.col[i] = orow;
            const bool falling = orow - ocol == r - c;
            lanes.fall[i] = falling ? orow : kNoLane;
            lanes.rise[i] = falling ? kNoLane : orow;
            lanes.side[i] = SideBit(sq.dis);
            lanes.even[i] = sq.dis % 2 == 0 ? 0xFF : 0;
        }
    }
    return table;
}

inline constexpr std::array<CellLanes, kCells> kLaneTable = BuildLaneTable();

// The three other corners of each lane as cell indices, for telling which corner a square lacks.
// Apart from the lanes above: few cells need them.
struct alignas(16) CellCorners {
    Line opposite{};
    Line row{};
    Line col{};
};

constexpr std::array<CellCorners, kCells> BuildCornerTable() {
    std::array<CellCorners, kCells> table{};
    for (std::size_t index = 0; index < table.size(); ++index) {
        const CellSquares& squares = kSquareTable[index];
        for (std::size_t i = 0; i < squares.count; ++i) {
            table[index].opposite[i] = squares.squares[i].opposite;
            table[index].row[i] = squares.squares[i].rowCorner;
            table[index].col[i] = squares.squares[i].colCorner;
        }
    }
    return table;
}

inline constexpr std::array<CellCorners, kCells> kCornerTable = BuildCornerTable();

// Where a cell's byte goes in each of the four lines through it.
struct LineSlots {
    std::uint16_t row;
    std::uint16_t col;
    std::uint16_t fall;
    std::uint16_t rise;
};

constexpr std::array<LineSlots, kCells> BuildLineSlots() {
    std::array<LineSlots, kCells> slots{};
    for (int index = 0; index < kCells; ++index) {
        const int r = index / kSize;
        const int c = index % kSize;
        const CellLanes& lanes = kLaneTable[static_cast<std::size_t>(index)];
        slots[static_cast<std::size_t>(index)] = {
            static_cast<std::uint16_t>(lanes.rowLine * 16 + c),
            static_cast<std::uint16_t>(lanes.colLine * 16 + r),
            static_cast<std::uint16_t>(lanes.fallLine * 16 + r),
            static_cast<std::uint16_t>(lanes.riseLine * 16 + r)};
    }
    return slots;
}

inline constexpr std::array<LineSlots, kCells> kLineSlots = BuildLineSlots();

}  // namespace tetrad::board_detail

namespace tetrad::board_detail {

// What the lane scan reads, built once per scoring call. A cell's byte: low nibble its code (1 a
// stone of the scored side, 4 one of the other side, else 0), high nibble the sides 2..5 at which
// that stone stands in open field for its own colour. Summed over a square's three other corners
// the low nibble is the square's code (at most 12: no carry), and on a square with a single stone
// the high nibble is that stone's open sides.
struct alignas(16) ScanBoard {
    std::array<std::uint8_t, std::size_t{kLineCount} * 16> lines;
    // Open sides at every cell (high nibble, as above) for the scored side and for the other.
    std::array<std::uint8_t, 128> openOwn;
    std::array<std::uint8_t, 128> openOpp;
    // The straight-three value at every cell (the first positive one over sides 2..5).
    std::array<std::uint8_t, 128> threeOwn;
    std::array<std::uint8_t, 128> threeOpp;
    // Rows and columns once more, with the sides at which each stone passes the half-field test
    // for its own colour (high nibble); a two-corner square's corners in the cell's row and column
    // are read from here.
    std::array<std::uint8_t, std::size_t{kFallLines} * 16> halfLines;

    void Build(const std::array<int, kCells>& data, int type);
    std::uint8_t Byte(int cell) const {
        return lines[kLineSlots[static_cast<std::size_t>(cell)].row];
    }
    std::uint8_t Half(int cell) const {
        return halfLines[kLineSlots[static_cast<std::size_t>(cell)].row];
    }
};

// The squares through one empty cell sorted into lists, one lane mask per list.
struct CellClass {
    std::uint32_t f1 = 0, f2 = 0, b1 = 0, b2 = 0;  // one, two own corners; one, two opposing
    bool completes = false;                        // a square with three own corners
    bool blocks = false;                           // a square with three opposing corners
    // Some one-stone square whose side finds open field at the cell or at its stone.
    bool ownOpen = false;
    bool oppOpen = false;
    // Two-corner squares that lack different corners, or one whose corner in the cell's row or
    // column stands in open or half-open field.
    bool ownThreat = false;
    bool oppThreat = false;
    int counted = 0;  // the per-square weights summed over every list

    bool operator==(const CellClass&) const = default;
};

CellClass ClassifyPortable(const ScanBoard& scan, int cell);
// The same with byte shuffles; only where SimdClassifier() says the processor has them.
CellClass ClassifySimd(const ScanBoard& scan, int cell);
bool SimdClassifier();

}  // namespace tetrad::board_detail
