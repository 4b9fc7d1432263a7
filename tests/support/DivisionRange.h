#pragma once
// The mapping from the generator's draws to a range that the game's seeds were recorded with:
// reject the top partial block, then divide. The faster mapping is held to it, and timed beside
// it; out of line so the benchmark times a call like the one it replaced.
#include <cstdint>
#include <random>

namespace tetrad::testing {

[[gnu::noinline]] inline int DivisionRange(std::mt19937_64& engine, int min, int max) {
    if (max <= min) {
        return min;
    }
    const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(max) - min);
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % span);
    std::uint64_t draw = 0;
    do {
        draw = engine();
    } while (draw >= limit);
    return static_cast<int>(min + static_cast<std::int64_t>(draw % span));
}

}  // namespace tetrad::testing
