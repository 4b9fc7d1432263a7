#pragma once
// The squares through every cell, worked out once at compile time. The win test and the scorer
// both walk these lists, so the visiting order here is the order of their results.
#include <array>
#include <cstdint>
#include <span>

namespace tetrad {

// One square through a cell, seen from that cell: its side and its three other corners.
struct BoardSquare {
    std::uint8_t dis;
    std::uint8_t opposite;
    std::uint8_t rowCorner;  // in the cell's row
    std::uint8_t colCorner;  // in the cell's column
};

namespace board_detail {

constexpr int kSize = 11;
constexpr int kCells = kSize * kSize;
constexpr int kMaxPerCell = 16;

struct CellSquares {
    std::array<BoardSquare, kMaxPerCell> squares{};
    std::size_t count = 0;
};

constexpr std::array<CellSquares, kCells> BuildSquareTable() {
    constexpr int dirs[4][2] = {{-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
    std::array<CellSquares, kCells> table{};
    for (int index = 0; index < kCells; ++index) {
        const int r = index / kSize;
        const int c = index % kSize;
        CellSquares& cell = table[static_cast<std::size_t>(index)];
        for (const auto& dir : dirs) {
            for (int d = 2; d < kSize; ++d) {
                const int orow = r + d * dir[0];
                const int ocol = c + d * dir[1];
                // Once the opposite corner leaves the board every larger side does too.
                if (orow < 0 || orow >= kSize || ocol < 0 || ocol >= kSize) {
                    break;
                }
                cell.squares[cell.count++] = {static_cast<std::uint8_t>(d),
                                              static_cast<std::uint8_t>(orow * kSize + ocol),
                                              static_cast<std::uint8_t>(r * kSize + ocol),
                                              static_cast<std::uint8_t>(orow * kSize + c)};
            }
        }
    }
    return table;
}

inline constexpr std::array<CellSquares, kCells> kSquareTable = BuildSquareTable();

}  // namespace board_detail

class BoardSquares {
  public:
    static constexpr int kMaxPerCell = board_detail::kMaxPerCell;

    // Up-left, down-right, up-right, down-left; sides from 2 upwards within each direction.
    static std::span<const BoardSquare> Through(int index) {
        const auto& cell = board_detail::kSquareTable[static_cast<std::size_t>(index)];
        return {cell.squares.data(), cell.count};
    }
};

}  // namespace tetrad
