#pragma once
#include <cstdint>

#include "board/BoardResult.h"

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

// The board reports its outcomes in the same numbers.
static_assert(static_cast<int>(gameResult::none) == boardResult::none);
static_assert(static_cast<int>(gameResult::stepOver) == boardResult::stepOver);
static_assert(static_cast<int>(gameResult::repeat) == boardResult::repeat);

// The outcome of a board placement as the game names it.
constexpr gameResult ToGameResult(boardResult::Code code) {
    return static_cast<gameResult>(code);
}

}  // namespace tetrad
