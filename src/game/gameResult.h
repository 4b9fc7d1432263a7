#pragma once
#include <cstdint>

namespace tetrad {

// What placing one stone came to.
enum class gameResult : std::int32_t {
    none = 0,       // placed; the board still has empty cells (the board's own answer)
    black_win = 1,  // black completed a square
    white_win = 2,  // white completed a square
    stepOver = 3,   // the last empty cell was filled without a square
    contiue = 4,    // placed; the game goes on
    repeat = 5,     // the cell was taken; nothing placed
};

}  // namespace tetrad
