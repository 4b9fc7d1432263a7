#pragma once
// Seeded uniform draws. `RandomSource` is one generator that can be owned by whoever needs its
// own sequence (a search on a worker thread, an arena game); `Random` is the game's generator,
// through which every draw of a game goes, so a seed replays a whole game. `Random` draws from
// the current engine's generator (see Context.h); a thread without an engine has its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>

namespace tetrad {

#if defined(__SIZEOF_INT128__)
// The integer draw's mapping for small spans without a division, giving the same numbers as
// the plain one (`draw % span`, rejecting draws at or above 2^64 - 1 - (2^64 - 1) % span).
// With m = floor((2^64 - 1) / span), m * span >= 2^64 - span, so draw * m / 2^64 lies in
// (draw / span - 1, draw / span]: the estimated quotient is exact or one short, and one compare
// mends it. The rejection bound is m * span.
struct QuickSpan {
    __extension__ using Wide = unsigned __int128;

    // Spans below this map without dividing; the board's lists never reach it.
    static constexpr std::uint64_t kEnd = 256;

    static std::uint64_t Limit(std::uint64_t span) {
        return kReciprocals[static_cast<std::size_t>(span)] * span;
    }
    static std::uint64_t Remainder(std::uint64_t draw, std::uint64_t span) {
        const auto product = static_cast<Wide>(draw) * kReciprocals[static_cast<std::size_t>(span)];
        const std::uint64_t rest = draw - static_cast<std::uint64_t>(product >> 64) * span;
        // Short about half the time for some spans: a branch here would mispredict.
        return rest - (span & (0 - static_cast<std::uint64_t>(rest >= span)));
    }

    static constexpr std::array<std::uint64_t, kEnd> kReciprocals = [] {
        std::array<std::uint64_t, kEnd> r{};
        for (std::size_t d = 1; d < kEnd; ++d) {
            r[d] = UINT64_MAX / d;
        }
        return r;
    }();
};
#endif

class RandomSource {
  public:
    RandomSource() : engine_(std::random_device{}()) {}
    explicit RandomSource(std::uint64_t seed) : engine_(seed) {}

    // Uniform integer over [min, max); returns min when the range is empty.
    int Range(int min, int max) {
        if (max <= min) {
            return min;
        }
        const auto span = static_cast<std::uint64_t>(static_cast<std::int64_t>(max) - min);
#if defined(__SIZEOF_INT128__)
        if (span < QuickSpan::kEnd) {
            return min + static_cast<int>(QuickDraw(span));
        }
#endif
        return static_cast<int>(min + static_cast<std::int64_t>(PlainDraw(span)));
    }
    // Uniform float over [min, max).
    float Range(float min, float max);
    void Seed(std::uint64_t seed) {
        engine_.seed(seed);
    }
    std::mt19937_64& Engine() {
        return engine_;
    }

  private:
    std::uint64_t PlainDraw(std::uint64_t span);
#if defined(__SIZEOF_INT128__)
    std::uint64_t QuickDraw(std::uint64_t span) {
        const std::uint64_t limit = QuickSpan::Limit(span);
        std::uint64_t draw = 0;
        do {
            draw = engine_();
        } while (draw >= limit);
        return QuickSpan::Remainder(draw, span);
    }
#endif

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
