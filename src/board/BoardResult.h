#pragma once
#include <cstdint>

namespace tetrad::boardResult {

// What placing a stone on the board came to, under the game's names and numbers for the same
// outcomes (the game checks at compile time that they agree). Unscoped, so a caller may still
// read it as the integer it compares.
enum Code : std::int32_t {
    none = 0,      // placed; the board still has empty cells
    stepOver = 3,  // placed on the last empty cell
    repeat = 5,    // the cell was taken; nothing placed
};

}  // namespace tetrad::boardResult
