/*
 * Steps the process-wide tween manager by hand and compares values and callbacks with what the
 * elapsed time should give. Tweens::To moves a value from what its getter returns to an end value,
 * while Tweens::Drive hands plain progress to a callback. Both return the Tween so that loops,
 * delay, ease and completion can be chained before the first Update. Update takes the scaled and
 * the unscaled frame time and does all the work, including the callbacks, which may themselves
 * create or kill tweens.
 */
#include "platform/engine/Tween.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

constexpr float kFrame = 1.0f / 60.0f;

// The manager is process-wide: every test starts and ends with it empty.
class TweenTest : public testing::Test {
  protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear() {
        // Killing comes before the Update because even a zero-length Update completes a
        // zero-duration tween and would run its callback.
        Tweens::KillAll();
        Tweens::Update(0.0f, 0.0f);
    }
    static void Run(int frames, float dt = kFrame) {
        for (int i = 0; i < frames; ++i) {
            Tweens::Update(dt, dt);
        }
    }
    // Uses the address of the float as the tween's target, so Kill(value) would find it. The
    // lambdas keep the raw pointer, so the float must outlive the tween or the tween must be
    // killed first.
    static Tween& Drive01(float* value, float duration) {
        return Tweens::To(
            value, [value] { return *value; }, [value](float v) { *value = v; }, 1.0f, duration);
    }
};

// A 0 -> 1 linear tween with 1 s legs at time t > 0: a sawtooth (Restart) or triangle (Yoyo) wave;
// a leg that ends exactly at t shows its end value.
float Wave(int legs, LoopType type, double t) {
    const bool yoyo = type == LoopType::Yoyo;
    // A finished tween rests at its last leg's end: 0 after an even number of yoyo legs, otherwise
    // 1.
    if (legs > 0 && t >= legs) {
        return yoyo && legs % 2 == 0 ? 0.0f : 1.0f;
    }
    double leg = std::floor(t);
    double within = t - leg;
    // A whole t belongs to the leg that just ended, not to the one about to start. At t = 2, leg 2
    // with 0 becomes leg 1 with 1, which shows 1 for Restart and 0 for Yoyo.
    if (within == 0.0) {
        leg -= 1.0;
        within = 1.0;
    }
    // Legs are counted from 0, so the odd ones run back.
    const bool back = yoyo && static_cast<long>(leg) % 2 == 1;
    return static_cast<float>(back ? 1.0 - within : within);
}

TEST_F(TweenTest, LoopCountsWithAndWithoutYoyo) {
    for (int legs : {1, 2, 6, 8, -1}) {
        for (LoopType type : {LoopType::Restart, LoopType::Yoyo}) {
            SCOPED_TRACE(testing::Message()
                         << "legs " << legs << " yoyo " << (type == LoopType::Yoyo));
            const bool infinite = legs < 0;
            // An endless tween has no last leg, so eleven legs stand in for a long run.
            const int runLegs = infinite ? 11 : legs;

            // Quarter-second frames on 1 s legs: every sample is exact.
            float value = 0.0f;
            int completed = 0;
            Tween& tween = Drive01(&value, 1.0f).Loops(legs, type).OnComplete([&] { ++completed; });
            const int lastFrame = runLegs * 4;
            // Four frames make one leg. The four extra ones check that the end value stays and
            // that completion is reported only once.
            for (int frame = 1; frame <= lastFrame + 4; ++frame) {
                Tweens::Update(0.25f, 0.25f);
                const double t = 0.25 * frame;
                ASSERT_EQ(value, Wave(legs, type, t)) << "t = " << t;
                if (!infinite) {
                    ASSERT_EQ(completed, frame >= lastFrame ? 1 : 0) << "t = " << t;
                }
            }
            EXPECT_EQ(completed, 0 + (infinite ? 0 : 1));
            EXPECT_EQ(Tweens::Count(), infinite ? 1 : 0);
            // The reference is used again only in the endless case, where the tween is still
            // running.
            if (infinite) {
                EXPECT_TRUE(tween.Active());
            }
            Clear();

            // Sixtieths on 0.2 s legs: float frame times must not drift across the legs.
            value = 0.0f;
            completed = 0;
            Drive01(&value, 0.2f).Loops(legs, type).OnComplete([&] { ++completed; });
            for (int leg = 1; leg <= runLegs; ++leg) {
                // A 0.2 s leg takes 12 frames. Eleven must not complete the tween, and the twelfth
                // must land exactly on the leg's end value, on the last leg as on the first.
                Run(11);
                EXPECT_EQ(completed, 0) << "leg " << leg;
                Run(1);
                const bool endsBack = type == LoopType::Yoyo && leg % 2 == 0;
                EXPECT_EQ(value, endsBack ? 0.0f : 1.0f) << "leg " << leg;
            }
            EXPECT_EQ(completed, infinite ? 0 : 1);
            Run(30);
            EXPECT_EQ(completed, infinite ? 0 : 1);
            Clear();
        }
    }
}

TEST_F(TweenTest, DelayAndStartValue) {
    float value = 5.0f;
    int reads = 0;
    // The getter counts its calls, which shows that the start value is read once, when the delay
    // ends, and not when the tween is created.
    Tweens::To(
        &value,
        [&] {
            ++reads;
            return value;
        },
        [&](float v) { value = v; }, 20.0f, 1.0f)
        .SetDelay(0.5f);
    Tweens::Update(0.25f, 0.25f);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(value, 5.0f);
    value = 10.0f;  // moved by someone else during the delay: the tween starts from here
    // Ends the 0.5 s delay exactly, with no time left over, so the value stays at the start of 10.
    Tweens::Update(0.25f, 0.25f);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(value, 10.0f);
    Tweens::Update(0.25f, 0.25f);
    // A quarter of the way from 10 to 20: 10 + 10 * 0.25.
    EXPECT_EQ(value, 12.5f);
    Tweens::Update(0.75f, 0.75f);
    EXPECT_EQ(value, 20.0f);
    EXPECT_EQ(reads, 1);

    // The rest of the frame that ends a delay counts towards the first leg.
    float carried = 0.0f;
    Drive01(&carried, 1.0f).SetDelay(0.25f);
    // Of the 0.5 s, the delay takes 0.25 s and the leg gets the other 0.25 s.
    Tweens::Update(0.5f, 0.5f);
    EXPECT_EQ(carried, 0.25f);
}

TEST_F(TweenTest, UnscaledTweensIgnoreTimeScale) {
    float scaled = 0.0f;
    float unscaled = 0.0f;
    Drive01(&scaled, 1.0f);
    Drive01(&unscaled, 1.0f).SetUnscaled(true);
    Tweens::Update(0.0f, 0.5f);  // paused game
    EXPECT_EQ(scaled, 0.0f);
    EXPECT_EQ(unscaled, 0.5f);
}

TEST_F(TweenTest, KillDropsPendingCallbacks) {
    int objA = 0;
    int objB = 0;
    std::vector<std::string> done;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float b = 0.0f;
    float unbound = 0.0f;
    Tweens::To(
        &objA, [] { return 0.0f; }, [&](float v) { a1 = v; }, 1.0f, 1.0f)
        .OnComplete([&] { done.push_back("a1"); });
    // With a duration of 0 this one finishes in the first Update, so by the time its target is
    // killed there is nothing left to drop.
    Tweens::Drive(&objA, 0.0f, nullptr, [&](float p) { a2 = p; }).OnComplete([&] {
        done.push_back("a2");
    });
    Tweens::To(
        &objB, [] { return 0.0f; }, [&](float v) { b = v; }, 1.0f, 1.0f)
        .OnComplete([&] { done.push_back("b"); });
    Tweens::To(
        nullptr, [] { return 0.0f; }, [&](float v) { unbound = v; }, 1.0f, 1.0f)
        .OnComplete([&] { done.push_back("unbound"); });
    EXPECT_EQ(Tweens::Count(), 4);
    Tweens::Update(0.5f, 0.5f);
    EXPECT_EQ(done, std::vector<std::string>{"a2"});

    // Kill returns how many running tweens it ended, so a second call for the same target gives 0.
    EXPECT_EQ(Tweens::Kill(&objA), 1);  // a2 already finished
    EXPECT_EQ(Tweens::Kill(&objA), 0);
    EXPECT_EQ(Tweens::Count(), 2);
    // Takes the survivors past their 1 s, while a1 must neither move nor complete.
    Tweens::Update(1.0f, 1.0f);
    EXPECT_EQ(a1, 0.5f);  // frozen where it was killed
    EXPECT_EQ(done, (std::vector<std::string>{"a2", "b", "unbound"}));
    EXPECT_EQ(unbound, 1.0f);

    Tweens::To(
        nullptr, [] { return 0.0f; }, [&](float v) { unbound = v; }, 1.0f, 1.0f)
        .OnComplete([&] { done.push_back("late unbound"); });
    // The reference is kept so that this tween can be ended through its own Kill rather than
    // through its target.
    Tween& own = Tweens::To(
                     &objB, [] { return 0.0f; }, [&](float v) { b = v; }, 1.0f, 1.0f)
                     .OnComplete([&] { done.push_back("late b"); });
    EXPECT_EQ(Tweens::Kill(nullptr), 1);  // nullptr names the unbound tweens
    own.Kill();
    EXPECT_FALSE(own.Active());
    EXPECT_EQ(Tweens::Count(), 0);
    Drive01(&a1, 1.0f).OnComplete([&] { done.push_back("after KillAll"); });
    Tweens::KillAll();
    EXPECT_EQ(Tweens::Count(), 0);
    // Long enough to complete every tween created above, so any callback that survived its kill
    // would add an entry.
    Tweens::Update(2.0f, 2.0f);
    EXPECT_EQ(done, (std::vector<std::string>{"a2", "b", "unbound"}));
}

TEST_F(TweenTest, CallbacksMayCreateAndKillTweens) {
    int owner = 0;
    int other = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::vector<std::string> events;
    // First in the list: on completion it kills its own target, the next tween's target, and
    // starts a new tween; the killed one is due in the same Update and must not complete.
    Tweens::To(
        &owner, [] { return 0.0f; }, [&](float v) { x = v; }, 1.0f, 0.5f)
        .OnComplete([&] {
            events.push_back("x done");
            // Kills by the target of the tween whose callback is running; the rest of the callback
            // still runs. The new tween on the same target has to come after this line, or it
            // would be killed as well.
            Tweens::Kill(&owner);
            Tweens::Kill(&other);
            Tweens::To(
                &owner, [] { return 0.0f; }, [&](float v) { z = v; }, 1.0f, 1.0f)
                .OnComplete([&] { events.push_back("z done"); });
        });
    Tweens::To(
        &other, [] { return 0.0f; }, [&](float v) { y = v; }, 1.0f, 0.5f)
        .OnComplete([&] { events.push_back("y done"); });

    Tweens::Update(0.5f, 0.5f);
    EXPECT_EQ(events, std::vector<std::string>{"x done"});
    EXPECT_EQ(x, 1.0f);
    // The killed tween was due in this Update, but not even its setter was called.
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(z, 0.0f);  // created during this Update: not updated by it
    EXPECT_EQ(Tweens::Count(), 1);

    Tweens::Update(0.5f, 0.5f);
    EXPECT_EQ(z, 0.5f);
    Tweens::Update(0.5f, 0.5f);
    EXPECT_EQ(events, (std::vector<std::string>{"x done", "z done"}));

    // A chain of delayed actions, each made by the last one's callback, advances one per frame.
    int chain = 0;
    // Captures itself by reference, so it must outlive the tweens it creates. The first two calls
    // each add a tween and the third adds none, which ends the chain at 3.
    std::function<void()> next = [&] {
        if (++chain < 3) {
            Tweens::Drive(nullptr, 0.0f, nullptr, nullptr).OnComplete(next);
        }
    };
    Tweens::Drive(nullptr, 0.0f, nullptr, nullptr).OnComplete(next);
    for (int frame = 1; frame <= 3; ++frame) {
        // A tween made during an Update waits for the next one, so even zero-duration links cannot
        // all run in one frame.
        Tweens::Update(kFrame, kFrame);
        EXPECT_EQ(chain, frame);
    }
    EXPECT_EQ(Tweens::Count(), 0);
}

TEST_F(TweenTest, ZeroDurationCompletesOnTheNextUpdate) {
    float value = 3.0f;
    int completed = 0;
    Tweens::To(
        &value, [&] { return value; }, [&](float v) { value = v; }, 7.0f, 0.0f)
        .OnComplete([&] { ++completed; });
    // Creating the tween neither writes the value nor completes it; both wait for Update.
    EXPECT_EQ(completed, 0);
    EXPECT_EQ(value, 3.0f);
    Tweens::Update(0.0f, 0.0f);  // even a zero-length frame
    EXPECT_EQ(value, 7.0f);
    EXPECT_EQ(completed, 1);
    Tweens::Update(kFrame, kFrame);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(Tweens::Count(), 0);

    // Zero-length legs of an endless yoyo alternate, one leg a frame, and never hang Update.
    float blink = 0.0f;
    Drive01(&blink, 0.0f).Loops(-1, LoopType::Yoyo);
    std::vector<float> seen;
    for (int i = 0; i < 4; ++i) {
        Tweens::Update(kFrame, kFrame);
        seen.push_back(blink);
    }
    EXPECT_EQ(seen, (std::vector<float>{1.0f, 0.0f, 1.0f, 0.0f}));
}

TEST_F(TweenTest, EasesAndYoyoPlaysTheLegBackwards) {
    struct Case {
        Ease ease;
        float p;
        float expected;
    };
    // The quadratic cases work out as 0.5 * 0.5 = 0.25 for InQuad, 1 - 0.5 * 0.5 = 0.75 for
    // OutQuad and 2 * 0.25 * 0.25 = 0.125 for InOutQuad. The last two cases need clamping: without
    // it OutQuad at 1.5 would give 0.75 and InQuad at -1 would give 1.
    const Case cases[] = {
        {Ease::Linear, 0.3f, 0.3f},       {Ease::InQuad, 0.5f, 0.25f},
        {Ease::OutQuad, 0.5f, 0.75f},     {Ease::InOutQuad, 0.25f, 0.125f},
        {Ease::InOutQuad, 0.75f, 0.875f}, {Ease::InOutQuad, 0.5f, 0.5f},
        {Ease::OutQuad, 1.5f, 1.0f},      {Ease::InQuad, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(Evaluate(c.ease, c.p), c.expected)
            << static_cast<int>(c.ease) << " at " << c.p;
    }
    // Exact equality matters at both ends, because a finished tween has to land on its end value
    // without rounding.
    for (Ease e : {Ease::Linear, Ease::InQuad, Ease::OutQuad, Ease::InOutQuad}) {
        EXPECT_EQ(Evaluate(e, 0.0f), 0.0f);
        EXPECT_EQ(Evaluate(e, 1.0f), 1.0f);
    }

    std::vector<float> ps;
    Tweens::Drive(nullptr, 1.0f, nullptr, [&](float p) { ps.push_back(p); })
        .SetEase(Ease::InQuad)
        .Loops(2, LoopType::Yoyo);
    Tweens::Update(0.25f, 0.25f);
    // Total time is 1.25 s, so the way back stands at 0.75 of the leg and the ease gives 0.75 *
    // 0.75 = 0.5625. Easing the return as a leg of its own would give 1 - 0.0625 = 0.9375 instead.
    Tweens::Update(1.0f, 1.0f);  // a quarter into the way back
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_FLOAT_EQ(ps[0], 0.0625f);
    EXPECT_FLOAT_EQ(ps[1], 0.5625f);
}

TEST_F(TweenTest, ThrowingCallbackEndsOnlyItsTween) {
    ScopedLogCapture capture;
    float value = 0.0f;
    // Created first, so its exception comes before the other tween's turn in the same Update.
    Tweens::Drive(nullptr, 1.0f, nullptr, [](float) { throw std::runtime_error("bad setter"); });
    Drive01(&value, 1.0f);
    EXPECT_NO_THROW(Tweens::Update(0.5f, 0.5f));
    EXPECT_TRUE(capture->Contains("bad setter", LogLevel::Error));
    EXPECT_EQ(value, 0.5f);
    // The throwing tween was removed, and the other is halfway through and still running.
    EXPECT_EQ(Tweens::Count(), 1);
}

}  // namespace
}  // namespace tetrad
