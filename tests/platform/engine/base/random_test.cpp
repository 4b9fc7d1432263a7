/*
 * Checks the seeded generator's limits, rough evenness and repeatability.
 */
#include "platform/engine/base/Random.h"

#include <gtest/gtest.h>

#include <map>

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

}  // namespace tetrad
