#pragma once
// The one seeded generator of the process. Every draw of the game goes through it, so a seed
// replays a whole game.
#include <cstdint>
#include <random>

namespace tetrad {

class Random {
  public:
    // Uniform integer over [min, max); returns min when the range is empty.
    static int Range(int min, int max);
    // Uniform float over [min, max).
    static float Range(float min, float max);
    static void Seed(std::uint64_t seed);
    static std::mt19937_64& Engine();
};

}  // namespace tetrad
