#include "platform/engine/Clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tetrad {
namespace {

TEST(Clock, TimeScaleAppliesToScaledTimeOnly) {
    Clock clock;
    EXPECT_EQ(clock.FrameCount(), 0);
    EXPECT_EQ(clock.Time(), 0.0);

    clock.Advance(0.25);
    clock.gameSpeed = 0.5f;
    clock.Advance(0.25);
    EXPECT_FLOAT_EQ(clock.DeltaTime(), 0.125f);
    EXPECT_FLOAT_EQ(clock.UnscaledDeltaTime(), 0.25f);
    EXPECT_DOUBLE_EQ(clock.Time(), 0.375);
    EXPECT_DOUBLE_EQ(clock.UnscaledTime(), 0.5);

    clock.gameSpeed = 0.0f;  // paused: frames still pass, game time does not
    clock.Advance(0.25);
    EXPECT_EQ(clock.DeltaTime(), 0.0f);
    EXPECT_DOUBLE_EQ(clock.Time(), 0.375);
    EXPECT_DOUBLE_EQ(clock.UnscaledTime(), 0.75);
    EXPECT_EQ(clock.FrameCount(), 3);

    clock.gameSpeed = 1.0f;
    clock.Advance(-1.0);  // a clock going backwards is not a negative frame
    EXPECT_EQ(clock.UnscaledDeltaTime(), 0.0f);
    EXPECT_DOUBLE_EQ(clock.UnscaledTime(), 0.75);
}

TEST(Clock, AnHourOfSixtiethsIsAnHour) {
    Clock clock;
    const long long frames = 60LL * 60 * 60;
    for (long long i = 0; i < frames; ++i) {
        clock.Advance(1.0 / 60.0);
    }
    EXPECT_EQ(clock.FrameCount(), frames);
    // A plain running sum drifts by far more than a few ulps over this many frames.
    EXPECT_DOUBLE_EQ(clock.Time(), 3600.0);
    EXPECT_DOUBLE_EQ(clock.UnscaledTime(), 3600.0);
}

TEST(RealClockSource, MeasuresBetweenTicksAndClampsStalls) {
    using namespace std::chrono_literals;
    RealClockSource::TimePoint now{};
    RealClockSource source([&] { return now; });

    now += 5s;
    EXPECT_EQ(source.Tick(), 0.0);  // first frame has no predecessor
    now += 16ms;
    EXPECT_NEAR(source.Tick(), 0.016, 1e-12);
    now += 30s;  // e.g. the app was in the background
    EXPECT_EQ(source.Tick(), RealClockSource::kMaxFrame);
    EXPECT_EQ(source.Tick(), 0.0);
}

TEST(RealClockSource, WallClockIsMonotonic) {
    RealClockSource source;
    EXPECT_EQ(source.Tick(), 0.0);
    const double dt = source.Tick();
    EXPECT_GE(dt, 0.0);
    EXPECT_LE(dt, RealClockSource::kMaxFrame);
}

}  // namespace
}  // namespace tetrad
