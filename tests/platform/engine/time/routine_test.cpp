/*
 * Checks a runner of named coroutines frame by frame. Start runs a routine up to its first
 * co_await, and later Tick calls resume it once its wait is over. The small routines here report
 * through raw pointers to counters and logs owned by the test, so those must outlive the runner's
 * use of them. Ending, stopping, throwing and destroying the runner are all observed through the
 * same signs: the live Guard count, Count and IsRunning.
 */
#include "platform/engine/Routine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/Clock.h"
#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

constexpr float kFrame = 1.0f / 60.0f;

// Counts how many of its kind are alive, so a test can see a frame's locals being destroyed.
struct Guard {
    // Copying is deleted because a copy would skip this increment yet still run the decrement,
    // leaving the count too low.
    explicit Guard(int* alive) : alive_(alive) { ++*alive_; }
    ~Guard() { --*alive_; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    int* alive_;
};

// Drives a runner from a clock, as the frame loop does.
struct Frames {
    RoutineRunner runner;
    Clock clock;
    // The clock advances before the runner ticks, so a routine resumed by the first Tick already
    // reads FrameCount 1.
    void Run(int n, double dt = kFrame) {
        for (int i = 0; i < n; ++i) {
            clock.Advance(dt);
            runner.Tick(clock.DeltaTime(), clock.UnscaledDeltaTime());
        }
    }
};

enum class Kind { Scaled, Unscaled, Frame };

// The pointers are kept in the coroutine frame across the wait, so the clock and the result must
// outlive it. endedAt is written only after the wait, which makes it the record of the resuming
// frame.
Routine WaitOnce(Kind kind, float seconds, const Clock* clock, long long* endedAt) {
    if (kind == Kind::Scaled) {
        co_await Wait(seconds);
    } else if (kind == Kind::Unscaled) {
        co_await WaitUnscaled(seconds);
    } else {
        co_await NextFrame{};
    }
    *endedAt = clock->FrameCount();
}

TEST(Routine, WaitsEndOnTheExactFrame) {
    struct Case {
        float gameSpeed;
        Kind kind;
        float seconds;
        long long frame;
        double dt = kFrame;
    };
    // Scaled waits count game time: at speed 0.5 a frame adds 1/120 s, so one second takes 120
    // frames; at speed 2 it adds 1/30 s, so four seconds also take 120. An unscaled wait ignores
    // the speed and takes 60.
    const Case cases[] = {
        {1.0f, Kind::Scaled, 1.0f, 60},
        {0.5f, Kind::Scaled, 1.0f, 120},
        {0.5f, Kind::Unscaled, 1.0f, 60},
        {2.0f, Kind::Scaled, 4.0f, 120},
        {1.0f, Kind::Scaled, 30.0f, 1800},
        {1.0f, Kind::Scaled, 0.0f, 1},
        {1.0f, Kind::Frame, 0.0f, 1},
        // 0.7f is just below 0.7: ten frames fall short of 7 s by rounding alone.
        {1.0f, Kind::Scaled, 7.0f, 10, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.gameSpeed << " kind "
                                        << static_cast<int>(c.kind) << " seconds " << c.seconds);
        Frames f;
        f.clock.gameSpeed = c.gameSpeed;
        // No frame count is negative, so -1 means the wait has not ended.
        long long endedAt = -1;
        f.runner.Start("w", WaitOnce(c.kind, c.seconds, &f.clock, &endedAt));
        // Stops one frame short to catch a wait that ends early. When the expected frame is 1 this
        // runs nothing, which shows that even a zero-second wait stays pending after Start.
        f.Run(static_cast<int>(c.frame) - 1, c.dt);
        EXPECT_EQ(endedAt, -1);
        EXPECT_TRUE(f.runner.IsRunning("w"));
        f.Run(1, c.dt);
        EXPECT_EQ(endedAt, c.frame);
        EXPECT_FALSE(f.runner.IsRunning("w"));
        EXPECT_EQ(f.runner.Count(), 0u);
    }
}

// Each wait starts on the frame where the one before it ended, so any overshoot would add up. The
// 0 is recorded after the third wait, on frame 180.
Routine Countdown(const Clock* clock, std::vector<std::pair<int, long long>>* shown) {
    for (int n = 3; n > 0; --n) {
        shown->emplace_back(n, clock->FrameCount());
        co_await Wait(1.0f);
    }
    shown->emplace_back(0, clock->FrameCount());
}

TEST(Routine, CountdownOfOneSecondSteps) {
    Frames f;
    std::vector<std::pair<int, long long>> shown;
    f.runner.Start("BtChess", Countdown(&f.clock, &shown));
    // The first segment ran inside Start.
    ASSERT_EQ(shown.size(), 1u);
    // Runs 120 frames past the end, so a step repeated after the routine finished would show up in
    // the list.
    f.Run(300);
    const std::vector<std::pair<int, long long>> expected = {{3, 0}, {2, 60}, {1, 120}, {0, 180}};
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(f.runner.Count(), 0u);
}

// The tag is taken by value because the coroutine frame outlives the call: a reference to the
// caller's temporary string would dangle after the first wait.
Routine Steps(std::vector<std::string>* log, std::string tag) {
    log->push_back(tag + " begin");
    co_await NextFrame{};
    log->push_back(tag + " end");
}

Routine NoSuspension(int* runs) {
    ++*runs;
    // The co_return is what makes this function a coroutine, as it has no co_await.
    co_return;
}

TEST(Routine, FirstSegmentRunsInsideStart) {
    RoutineRunner runner;
    std::vector<std::string> log;
    runner.Start("a", Steps(&log, "a"));
    EXPECT_EQ(log, std::vector<std::string>{"a begin"});
    EXPECT_TRUE(runner.IsRunning("a"));

    int runs = 0;
    // A routine that finishes inside Start is not kept, so the count below covers only "a".
    runner.Start("done", NoSuspension(&runs));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(runner.IsRunning("done"));
    EXPECT_EQ(runner.Count(), 1u);

    runner.Tick(kFrame, kFrame);
    EXPECT_EQ(log, (std::vector<std::string>{"a begin", "a end"}));
    EXPECT_EQ(runner.Count(), 0u);
}

// The guard lives in the coroutine frame across the wait, so alive falls either when the body ends
// or when the frame is destroyed half way. Only the first also raises resumed.
Routine Guarded(int* alive, int* resumed) {
    Guard guard(alive);
    co_await Wait(1.0f);
    ++*resumed;
}

TEST(Routine, StopDestroysFramesOfThatNameOnly) {
    Frames f;
    int alive = 0;
    int resumedA = 0;
    int resumedB = 0;
    f.runner.Start("a", Guarded(&alive, &resumedA));
    // A name may be used by several routines at once, and Stop ends them all.
    f.runner.Start("a", Guarded(&alive, &resumedA));
    f.runner.Start("b", Guarded(&alive, &resumedB));
    EXPECT_EQ(alive, 3);
    // Half a second, so all three are stopped or kept in the middle of their wait.
    f.Run(30);

    f.runner.Stop("a");
    EXPECT_EQ(alive, 1);  // cleanup ran at once, not at some later frame
    EXPECT_FALSE(f.runner.IsRunning("a"));
    EXPECT_TRUE(f.runner.IsRunning("b"));
    EXPECT_EQ(f.runner.Count(), 1u);
    f.runner.Stop("nobody");  // harmless

    f.Run(120);
    EXPECT_EQ(resumedA, 0);
    EXPECT_EQ(resumedB, 1);
    EXPECT_EQ(alive, 0);
}

TEST(Routine, StopAllAndDestructionDestroyFrames) {
    int alive = 0;
    int resumed = 0;
    {
        RoutineRunner runner;
        runner.Start("a", Guarded(&alive, &resumed));
        runner.Start("b", Guarded(&alive, &resumed));
        runner.StopAll();
        EXPECT_EQ(alive, 0);
        EXPECT_EQ(runner.Count(), 0u);
        // Two seconds exceed the one-second waits, so a routine that survived StopAll would resume
        // here.
        runner.Tick(2.0f, 2.0f);
        EXPECT_EQ(resumed, 0);

        // Left waiting on purpose, so the runner's destructor has a frame to destroy.
        runner.Start("c", Guarded(&alive, &resumed));
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(resumed, 0);

    // A routine handed to no runner never starts and still frees its frame.
    { Routine unused = Guarded(&alive, &resumed); }
    EXPECT_EQ(alive, 0);
}

Routine StopsItself(RoutineRunner* runner, int* alive, std::vector<std::string>* log) {
    Guard guard(alive);
    co_await Wait(0.5f);
    runner->Stop("self");
    log->push_back("after Stop");  // runs: the frame cannot go while it is executing
    co_await NextFrame{};
    log->push_back("resumed");
}

Routine StartsAnother(RoutineRunner* runner, std::vector<std::string>* log) {
    co_await NextFrame{};
    runner->Start("child", Steps(log, "child"));
    log->push_back("parent after Start");
}

Routine StopsOther(RoutineRunner* runner, std::string victim) {
    co_await NextFrame{};
    runner->Stop(victim);
}

TEST(Routine, ChangesToTheRunnerFromInsideATick) {
    {
        Frames f;
        int alive = 0;
        std::vector<std::string> log;
        f.runner.Start("self", StopsItself(&f.runner, &alive, &log));
        // The wait ends on frame 30, so Stop is called from within that Tick. The frame is gone by
        // the time Tick returns.
        f.Run(30);
        EXPECT_EQ(alive, 0);
        EXPECT_EQ(log, std::vector<std::string>{"after Stop"});
        f.Run(10);
        EXPECT_EQ(log, std::vector<std::string>{"after Stop"});
        EXPECT_EQ(f.runner.Count(), 0u);
    }
    {
        Frames f;
        std::vector<std::string> log;
        f.runner.Start("parent", StartsAnother(&f.runner, &log));
        f.Run(1);
        // The child's first segment ran inside the parent; its next one waits for the next Tick.
        EXPECT_EQ(log, (std::vector<std::string>{"child begin", "parent after Start"}));
        EXPECT_TRUE(f.runner.IsRunning("child"));
        f.Run(1);
        EXPECT_EQ(log,
                  (std::vector<std::string>{"child begin", "parent after Start", "child end"}));
    }
    {
        // The victim is later in the list and due in the same Tick: it must not run.
        Frames f;
        int alive = 0;
        int resumed = 0;
        // Start order matters here: the killer must be reached first in the Tick.
        f.runner.Start("killer", StopsOther(&f.runner, "victim"));
        f.runner.Start("victim", Guarded(&alive, &resumed));
        f.Run(1, 1.0);
        EXPECT_EQ(resumed, 0);
        EXPECT_EQ(alive, 0);
        EXPECT_EQ(f.runner.Count(), 0u);
    }
}

Routine Throws(bool beforeFirstWait, int* alive) {
    Guard guard(alive);
    if (beforeFirstWait) {
        throw std::runtime_error("bad cell");
    }
    co_await Wait(1.0f);
    throw std::runtime_error("late failure");
}

TEST(Routine, ExceptionIsLoggedAndEndsOnlyThatRoutine) {
    ScopedLogCapture capture;
    Frames f;
    int alive = 0;
    int resumed = 0;
    // This throw happens inside Start, the later one inside Tick; neither may reach the caller.
    EXPECT_NO_THROW(f.runner.Start("early", Throws(true, &alive)));
    EXPECT_TRUE(capture->Contains("early", LogLevel::Error));
    EXPECT_TRUE(capture->Contains("bad cell", LogLevel::Error));

    f.runner.Start("late", Throws(false, &alive));
    // Due on the same frame as the late throw and started after it, so its resumption shows that
    // the Tick carried on.
    f.runner.Start("other", Guarded(&alive, &resumed));
    EXPECT_NO_THROW(f.Run(60));
    EXPECT_TRUE(capture->Contains("late", LogLevel::Error));
    EXPECT_TRUE(capture->Contains("late failure", LogLevel::Error));
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(f.runner.Count(), 0u);
}

}  // namespace
}  // namespace tetrad
