#pragma once
// Seeded uniform draws. `RandomSource` is one generator that can be owned by whoever needs its
// own sequence (a search on a worker thread, an arena game); `Random` is the game's generator,
// through which every draw of a game goes, so a seed replays a whole game. `Random` draws from
// the current engine's generator (see Context.h); a thread without an engine has its own.
#include <cstdint>
#include <random>

namespace tetrad {

class RandomSource {
  public:
    RandomSource() : engine_(std::random_device{}()) {}
    explicit RandomSource(std::uint64_t seed) : engine_(seed) {}

    // Uniform integer over [min, max); returns min when the range is empty.
    int Range(int min, int max);
    // Uniform float over [min, max).
    float Range(float min, float max);
    void Seed(std::uint64_t seed) { engine_.seed(seed); }
    std::mt19937_64& Engine() { return engine_; }

  private:
    std::mt19937_64 engine_;
};

class Random {
  public:
    static int Range(int min, int max) { return Source().Range(min, max); }
    static float Range(float min, float max) { return Source().Range(min, max); }
    static void Seed(std::uint64_t seed) { Source().Seed(seed); }
    static std::mt19937_64& Engine() { return Source().Engine(); }
    static RandomSource& Source();
};

}  // namespace tetrad
