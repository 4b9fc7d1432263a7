/*
 * Checks a limiter that gives each client a full bucket, refills it at a fixed rate and keeps it
 * no larger than the burst. The first two tests pass in their own times, so refills are checked
 * without waiting.
 */
#include "api/RateLimiter.h"

#include <gtest/gtest.h>

namespace tetrad::api {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, AllowsABurstThenTheRateAndKeepsClientsApart) {
    RateLimiter limiter(2, 3);  // 2 a second, bursts of 3
    const auto t0 = RateLimiter::Clock::time_point{} + 1h;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(limiter.Allow("a", t0)) << i;
    }
    EXPECT_FALSE(limiter.Allow("a", t0));
    EXPECT_TRUE(limiter.Allow("b", t0)) << "another client has its own bucket";
    // At 2 a second, 400 ms earn only 0.8 of a call, and 500 ms earn exactly one, which the next
    // line uses up.
    EXPECT_FALSE(limiter.Allow("a", t0 + 400ms));
    EXPECT_TRUE(limiter.Allow("a", t0 + 500ms));
    EXPECT_FALSE(limiter.Allow("a", t0 + 500ms));
    // A long pause refills only up to the burst.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(limiter.Allow("a", t0 + 1h)) << i;
    }
    EXPECT_FALSE(limiter.Allow("a", t0 + 1h));
    EXPECT_EQ(limiter.RetryAfterSeconds(), 1);
}

TEST(RateLimiter, AFloodOfAddressesNeitherGrowsWithoutBoundNorLocksOutTheQuiet) {
    RateLimiter limiter(1, 2, 100);
    const auto t0 = RateLimiter::Clock::time_point{} + 1h;
    for (int i = 0; i < 10000; ++i) {
        limiter.Allow("flood" + std::to_string(i), t0);
        ASSERT_LE(limiter.TrackedClients(), 100u);
    }
    // Although the flood has filled the table of 100 clients, a newcomer still gets its whole
    // burst of 2.
    EXPECT_TRUE(limiter.Allow("quiet", t0));
    EXPECT_TRUE(limiter.Allow("quiet", t0));
    EXPECT_FALSE(limiter.Allow("quiet", t0));
}

TEST(RateLimiter, ZeroRateTurnsLimitingOff) {
    RateLimiter limiter(0, 1);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(limiter.Allow("a"));
    }
}

}  // namespace
}  // namespace tetrad::api
