// Several engines in one process: each its own tweens, queue, generator and current-engine scope;
// lifetimes across frames (weak handles, owned handlers, delays and tasks).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/Behaviour.h"
#include "platform/engine/Components.h"
#include "platform/engine/Engine.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Object.h"
#include "platform/engine/Task.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"

namespace tetrad {
namespace {

// A 1 s delay on the current engine; the frame it fired in (its own engine's count), or -1.
std::shared_ptr<long long> OneSecond(Engine& engine) {
    auto fired = std::make_shared<long long>(-1);
    EngineScope scope(engine);
    Tweens::Delay(1.0f, [fired, &engine] { *fired = engine.clock().FrameCount(); });
    return fired;
}

enum class Order { CreationOrder, Reverse };

class TwoEngines : public ::testing::TestWithParam<Order> {};

TEST_P(TwoEngines, EachTweenCountsItsOwnFramesAndEitherMayGoFirst) {
    ScopedLogCapture log;
    auto a = std::make_unique<Engine>();
    auto b = std::make_unique<Engine>();
    EXPECT_EQ(Engine::Current(), b.get()) << "the engine made last is current on its thread";

    const auto firedA = OneSecond(*a);
    // b starts 10 frames later, so the two fire in different frames of the process.
    a->RunFrames(10);
    const auto firedB = OneSecond(*b);
    for (int i = 0; i < 70; ++i) {
        a->Frame(Engine::kFrame);
        b->Frame(Engine::kFrame);
    }
    EXPECT_EQ(*firedA, 60);
    EXPECT_EQ(*firedB, 60);
    EXPECT_EQ(a->tweens().Count(), 0);

    // A tween still running on the survivor is not killed by the other engine's end.
    const auto lateB = OneSecond(*b);
    const auto lateA = OneSecond(*a);
    const long long startB = b->clock().FrameCount();
    const long long startA = a->clock().FrameCount();
    std::unique_ptr<Engine>& first = GetParam() == Order::CreationOrder ? a : b;
    std::unique_ptr<Engine>& second = GetParam() == Order::CreationOrder ? b : a;
    const auto& lateSecond = GetParam() == Order::CreationOrder ? lateB : lateA;
    const long long startSecond = GetParam() == Order::CreationOrder ? startB : startA;
    first.reset();
    EXPECT_EQ(Engine::Current(), second.get());
    EXPECT_EQ(second->tweens().Count(), 1);
    second->RunFor(1.0);
    EXPECT_EQ(*lateSecond, startSecond + 60);
    second.reset();
    EXPECT_EQ(Engine::Current(), nullptr);
    Log::Info("after both");  // stamped without touching a freed engine
    EXPECT_EQ(log->Entries().back().t, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Engines, TwoEngines,
                         ::testing::Values(Order::CreationOrder, Order::Reverse));

TEST(EngineScopes, EachRestoresWhatItReplacedInAnyOrder) {
    Engine a;
    Engine b;
    Engine c;
    EXPECT_EQ(Engine::Current(), &c);
    {
        auto sa = std::make_optional<EngineScope>(a);
        auto sb = std::make_optional<EngineScope>(b);
        EXPECT_EQ(Engine::Current(), &b);
        sa.reset();  // out of order: b stays current
        EXPECT_EQ(Engine::Current(), &b);
        sb.reset();  // and what a replaced comes back
        EXPECT_EQ(Engine::Current(), &c);
    }
    // A frame runs with its own engine current and hands the thread back afterwards.
    Engine* during = nullptr;
    {
        EngineScope sa(a);
        Tweens::Delay(0.0f, [&] { during = Engine::Current(); });
    }
    a.Frame(Engine::kFrame);
    EXPECT_EQ(during, &a);
    EXPECT_EQ(Engine::Current(), &c);
}

TEST(EngineRandom, EachEngineDrawsFromItsOwnSeededGenerator) {
    auto draws = [](Engine& e, int n) {
        EngineScope scope(e);
        std::vector<int> out;
        for (int i = 0; i < n; ++i) {
            out.push_back(Random::Range(0, 1000));
        }
        return out;
    };
    EngineOptions seeded;
    seeded.seed = 42;
    Engine alone(seeded);
    const std::vector<int> expected = draws(alone, 20);

    Engine a(seeded);
    Engine b(seeded);
    std::vector<int> fromA;
    for (int i = 0; i < 10; ++i) {
        const std::vector<int> one = draws(a, 2);
        fromA.insert(fromA.end(), one.begin(), one.end());
        draws(b, 3);  // b's draws do not disturb a's sequence
    }
    EXPECT_EQ(fromA, expected);
    // b went on with its own sequence: its 31st draw is the generator's 31st.
    RandomSource reference(42);
    std::vector<int> referenceDraws;
    for (int i = 0; i < 31; ++i) {
        referenceDraws.push_back(reference.Range(0, 1000));
    }
    EXPECT_EQ(std::vector<int>(referenceDraws.begin(), referenceDraws.begin() + 20), expected);
    EXPECT_EQ(draws(b, 1).front(), referenceDraws[30]);
}

TEST(EngineQueue, PostsAndLogsFromAnyThreadWhileTheFramesRun) {
    ScopedLogCapture log;  // with a sink, every entry reads a clock
    Engine a;
    Engine b;
    // Each list is touched only by its own engine's frames, on this thread.
    std::vector<std::string> ranA;
    std::vector<std::string> ranB;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            MainThread::Post(a, [&ranA] { ranA.push_back("a"); });
            MainThread::Post(b, [&ranB] { ranB.push_back("b"); });
            Log::Info("from the worker");
        }
        done = true;
    });
    while (!done) {
        a.Frame(Engine::kFrame);
        b.Frame(Engine::kFrame);
        Log::Info("from the frame loop");
    }
    worker.join();
    a.Frame(Engine::kFrame);
    b.Frame(Engine::kFrame);
    EXPECT_EQ(ranA, std::vector<std::string>(200, "a"));
    EXPECT_EQ(ranB, std::vector<std::string>(200, "b"));
    // The worker has no engine: its entries carry no engine's time.
    for (const LogEntry& e : log->Entries()) {
        if (e.msg == "from the worker") {
            EXPECT_EQ(e.t, 0.0);
        }
    }

    // A poster kept by an I/O thread outlives its engine: late work is dropped, not run.
    MainThread::Poster poster;
    {
        Engine gone;
        poster = MainThread::CurrentPoster();
        EXPECT_TRUE(poster.Post([] {}));
    }
    bool late = false;
    EXPECT_FALSE(poster.Post([&] { late = true; }));
    EXPECT_FALSE(late);
}

class Holder : public Behaviour {
  public:
    int resumed = 0;
    // Waits for the answer, then writes into the behaviour.
    Task<void> Work(Task<int> answer, std::shared_ptr<int> resumes) {
        const int v = co_await answer;
        ++*resumes;
        resumed += v;
    }
};

TEST(Lifetimes, ATaskCompletedAfterItsBehaviourIsDestroyedResumesNothing) {
    ScopedLogCapture log;
    Engine engine;
    auto resumes = std::make_shared<int>(0);

    // Alive: the task resumes into the behaviour on the next frame.
    Object* keep = engine.scenes().CreateRoot("keep");
    Holder& alive = keep->Add<Holder>();
    TaskSource<int> first;
    alive.StartTask(alive.Work(first.GetTask(), resumes));
    EXPECT_EQ(alive.TaskCount(), 1u);
    first.SetResult(5);
    engine.Frame(Engine::kFrame);
    EXPECT_EQ(alive.resumed, 5);
    EXPECT_EQ(*resumes, 1);
    EXPECT_EQ(alive.TaskCount(), 0u);

    // Destroyed before the answer comes: the frame is gone, nothing writes into freed memory
    // (AddressSanitizer would say so), and nobody is told of an error.
    Object* doomed = engine.scenes().CreateRoot("doomed");
    Holder& holder = doomed->Add<Holder>();
    TaskSource<int> second;
    holder.StartTask(holder.Work(second.GetTask(), resumes));
    Discard(doomed);
    engine.Frame(Engine::kFrame);
    std::thread answer([second] { second.SetResult(7); });
    answer.join();
    engine.RunFrames(2);
    EXPECT_EQ(*resumes, 1);
    EXPECT_FALSE(log->Contains("task", LogLevel::Error));
}

TEST(Lifetimes, HandlersAndDelaysOfADestroyedOwnerNeverRun) {
    Engine engine;
    Object* button = engine.scenes().CreateRoot("button");
    Button& b = button->Add<Button>();
    Object* screen = engine.scenes().CreateRoot("screen");
    Holder& owner = screen->Add<Holder>();
    int clicks = 0;
    int ownerless = 0;
    int delayed = 0;
    b.AddHandler([&] { ++clicks; }, &owner);
    b.AddHandler([&] { ++ownerless; });
    Tweens::Delay(
        0.5f, [&] { ++delayed; }, screen);
    b.Click();
    EXPECT_EQ(clicks, 1);

    ComponentRef<Holder> ref(&owner);
    EXPECT_EQ(ref.get(), &owner);
    Discard(screen);
    b.Click();  // asked for, not yet carried out: already gone for its handlers
    EXPECT_EQ(clicks, 1);
    engine.RunFor(1.0);
    b.Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(ownerless, 3);
    EXPECT_EQ(delayed, 0);
    EXPECT_FALSE(ref);
    EXPECT_FALSE(ref.Empty());
}

}  // namespace
}  // namespace tetrad
