#include "platform/engine/base/Random.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "support/DivisionRange.h"

namespace tetrad {

TEST(Random, RangeStaysInHalfOpenIntervalAndCoversIt) {
    // With a fixed seed the counts repeat on each run, so the floor of 800 cannot fail now and
    // then.
    Random::Seed(7);
    std::map<int, int> seen;
    for (int i = 0; i < 6000; ++i) {
        const int v = Random::Range(-2, 4);
        ASSERT_GE(v, -2);
        ASSERT_LT(v, 4);
        ++seen[v];
    }
    ASSERT_EQ(seen.size(), 6u);
    for (const auto& [value, count] : seen) {
        EXPECT_GT(count, 800) << value;  // 1000 expected each
    }
    // An empty or reversed range gives back its first argument.
    EXPECT_EQ(Random::Range(5, 5), 5);
    EXPECT_EQ(Random::Range(5, 3), 5);
}

TEST(Random, SameSeedSameSequence) {
    Random::Seed(42);
    std::vector<int> first;
    for (int i = 0; i < 20; ++i) first.push_back(Random::Range(0, 121));
    Random::Seed(42);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Random::Range(0, 121), first[static_cast<size_t>(i)]);
}

using testing::DivisionRange;

#if defined(__SIZEOF_INT128__)
// The quotient estimate is one short for some draws and exact for others, and the rejection
// bound sits in the last block: every span is tried at the bottom, around its multiples near
// the top, at the bound, and on random draws.
TEST(QuickSpan, GivesTheDivisionsNumbersForEverySpan) {
    std::mt19937_64 engine(2027);
    for (std::uint64_t span = 1; span < QuickSpan::kEnd; ++span) {
        const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % span);
        ASSERT_EQ(QuickSpan::Limit(span), limit) << span;
        std::vector<std::uint64_t> draws;
        for (std::uint64_t d = 0; d < 3 * span + 2; ++d) {
            draws.push_back(d);
            draws.push_back(limit - 1 - d);
            draws.push_back(UINT64_MAX - d);
        }
        for (const std::uint64_t base :
             {std::uint64_t{1} << 32, std::uint64_t{1} << 63, limit / 2, limit - 7 * span}) {
            const std::uint64_t block = base - base % span;
            for (std::uint64_t d = 0; d < 2 * span; ++d) {
                draws.push_back(block - span + d);
            }
        }
        for (int i = 0; i < 20000; ++i) {
            const std::uint64_t draw = engine();
            draws.push_back(draw);
            draws.push_back(draw - draw % span + span - 1);  // each block's last draw
        }
        for (const std::uint64_t draw : draws) {
            ASSERT_EQ(QuickSpan::Remainder(draw, span), draw % span)
                << "span " << span << " draw " << draw;
        }
    }
}
#endif

TEST(RandomSource, IntegerDrawsMatchTheDivisionMapping) {
    struct Bounds {
        int min;
        int max;
    };
    // Spans across the quick table and past it, offsets below zero, and the widest span.
    const std::vector<Bounds> bounds = {
        {0, 1},   {0, 2},   {0, 3},        {-5, 2}, {0, 121},           {3, 258}, {0, 255},
        {0, 256}, {0, 257}, {-1000, 1000}, {0, 36}, {INT_MIN, INT_MAX}, {7, 7},   {0, 1 << 30}};
    for (const std::uint64_t seed : {1ull, 42ull, 6485274418266381604ull}) {
        RandomSource source(seed);
        std::mt19937_64 reference(seed);
        for (int i = 0; i < 50000; ++i) {
            const Bounds& b = bounds[static_cast<std::size_t>(i) % bounds.size()];
            ASSERT_EQ(source.Range(b.min, b.max), DivisionRange(reference, b.min, b.max))
                << "seed " << seed << " draw " << i << " [" << b.min << ", " << b.max << ")";
        }
        // Still in step: the same number of raw draws was taken.
        EXPECT_EQ(source.Engine()(), reference());
    }
}

}  // namespace tetrad
