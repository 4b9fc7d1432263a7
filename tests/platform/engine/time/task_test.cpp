/*
 * Checks how Task coroutines, the TaskSource that completes them and the MainThread queue work
 * together. A task runs at once up to its first unfinished await. A result may be set from another
 * thread, but the waiting code resumes only when the main thread calls Drain, so the tests set a
 * result, drain and then look. A routine that awaits a task needs one step more, a runner Tick
 * after the Drain. Exceptions travel along the chain of awaits and are logged when nobody holds
 * the task.
 */
#include "platform/engine/Task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/MainThread.h"
#include "platform/engine/Routine.h"
#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

// The queue is process-wide: start and end every test with it empty.
class TaskTest : public testing::Test {
  protected:
    void SetUp() override {
        // Marking comes before draining because Drain runs nothing on a thread that is not the
        // main one.
        MainThread::MarkCurrentThreadAsMain();
        MainThread::Drain();
    }
    void TearDown() override { MainThread::Drain(); }
};

// Records the thread only after the await, so an empty list means that the code behind it never
// ran.
Task<int> Doubled(Task<int> input, std::vector<std::thread::id>* resumedOn) {
    const int v = co_await input;
    resumedOn->push_back(std::this_thread::get_id());
    co_return v * 2;
}

TEST_F(TaskTest, WorkerResultResumesTheAwaiterOnlyInDrain) {
    TaskSource<int> source;
    std::vector<std::thread::id> resumedOn;
    Task<int> task = Doubled(source.GetTask(), &resumedOn);
    EXPECT_FALSE(task.Done());

    bool accepted = false;
    // The lambda holds a copy of the source, and copies share one result: the worker's 21 is what
    // makes the later calls on the original return false. Joining before accepted is read avoids a
    // data race.
    std::thread worker([source, &accepted] { accepted = source.SetResult(21); });
    worker.join();
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(task.Done());
    EXPECT_TRUE(resumedOn.empty());

    EXPECT_FALSE(source.SetResult(99));  // the first result wins
    EXPECT_FALSE(source.SetException(std::make_exception_ptr(std::runtime_error("late"))));

    // The one queued callback is the resumption of Doubled, which turns 21 into 42.
    EXPECT_EQ(MainThread::Drain(), 1);
    ASSERT_TRUE(task.Done());
    EXPECT_EQ(task.Result(), 42);
    EXPECT_EQ(resumedOn, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(MainThread::Drain(), 0);
}

Task<int> FailsAfter(Task<int> input) {
    const int v = co_await input;
    if (v < 0) {
        throw std::invalid_argument("negative");
    }
    co_return v;
}

Task<int> Plus(Task<int> input, int n) {
    const int v = co_await input;
    co_return v + n;
}

// A failed input rethrows at the co_await, inside the try, so this task itself finishes normally.
Task<> Catches(Task<int> input, std::string* caught) {
    try {
        co_await input;
    } catch (const std::exception& e) {
        *caught = e.what();
    }
}

Task<int> ThrowsAtOnce() {
    throw std::runtime_error("no network");
    // Never reached, but it makes the function a coroutine. Without it the exception would leave
    // the call directly instead of being stored in the task.
    co_return 0;
}

TEST_F(TaskTest, ResultsAndExceptionsPropagateThroughAwaits) {
    {
        TaskSource<int> source;
        Task<int> chain = Plus(Plus(source.GetTask(), 1), 10);
        EXPECT_THROW(chain.Result(), std::logic_error);  // not finished yet
        source.SetResult(5);
        // One Drain finishes the whole chain, 5 + 1 + 10 = 16, so the outer await does not need a
        // second one.
        MainThread::Drain();
        EXPECT_EQ(chain.Result(), 16);
    }
    {
        TaskSource<int> source;
        Task<int> chain = Plus(FailsAfter(source.GetTask()), 1);
        source.SetResult(-1);
        MainThread::Drain();
        ASSERT_TRUE(chain.Done());
        // Plus does not catch anything, so the exception passes through it with its type intact.
        EXPECT_THROW(chain.Result(), std::invalid_argument);
    }
    {
        TaskSource<int> source;
        std::string caught;
        Task<> handler = Catches(Plus(source.GetTask(), 1), &caught);
        source.SetException(std::make_exception_ptr(std::runtime_error("lobby gone")));
        MainThread::Drain();
        EXPECT_EQ(caught, "lobby gone");
        EXPECT_TRUE(handler.Done());
        EXPECT_NO_THROW(handler.Result());
    }
    {
        // A task that fails before its first suspension is already done when it returns.
        Task<int> failed = ThrowsAtOnce();
        ASSERT_TRUE(failed.Done());
        EXPECT_THROW(failed.Result(), std::runtime_error);
        std::string caught;
        Task<> handler = Catches(ThrowsAtOnce(), &caught);
        EXPECT_EQ(caught, "no network");
        EXPECT_TRUE(handler.Done());
    }
}

TEST_F(TaskTest, DroppedSourceFailsItsTask) {
    std::vector<std::thread::id> resumedOn;
    // The source dies when the lambda returns, without ever getting a result. The failure is
    // delivered through the queue like a result, so the task is not done until Drain.
    Task<int> task = [&] {
        TaskSource<int> source;
        return Doubled(source.GetTask(), &resumedOn);
    }();
    EXPECT_FALSE(task.Done());
    MainThread::Drain();
    ASSERT_TRUE(task.Done());
    EXPECT_THROW(task.Result(), std::runtime_error);
    // The await threw, so the line that records the thread was never reached.
    EXPECT_TRUE(resumedOn.empty());
}

// Stores the value before it may throw, so seen shows that the body resumed even when it then
// fails on 0.
Task<> OnClick(Task<int> input, int* seen) {
    const int v = co_await input;
    *seen = v;
    if (v == 0) {
        throw std::runtime_error("empty answer");
    }
}

TEST_F(TaskTest, EscapedExceptionsOfUnheldTasksAreLogged) {
    ScopedLogCapture capture;
    int seen = -1;

    TaskSource<int> ok;
    OnClick(ok.GetTask(), &seen).Detach();
    ok.SetResult(3);
    MainThread::Drain();
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(capture->Entries().empty());

    TaskSource<int> later;
    OnClick(later.GetTask(), &seen).Detach();
    later.SetResult(0);
    // SetResult only queues the resumption, so the body has not yet thrown.
    EXPECT_FALSE(capture->Contains("empty answer", LogLevel::Error));
    MainThread::Drain();
    EXPECT_TRUE(capture->Contains("empty answer", LogLevel::Error));

    capture->Clear();
    ThrowsAtOnce().Detach();  // failed before Detach: logged by Detach itself
    EXPECT_TRUE(capture->Contains("no network", LogLevel::Error));

    capture->Clear();
    TaskSource<int> dropped;
    { Task<> task = OnClick(dropped.GetTask(), &seen); }  // handle gone while still waiting
    dropped.SetResult(0);
    MainThread::Drain();
    EXPECT_TRUE(capture->Contains("empty answer", LogLevel::Error));
}

struct Guard {
    explicit Guard(int* alive) : alive_(alive) { ++*alive_; }
    ~Guard() { --*alive_; }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    int* alive_;
};

// Moves on in two separate steps: got becomes the task's value when the await ends and grows by
// one in the following Tick.
Routine AwaitInRoutine(Task<int> input, int* alive, int* got) {
    Guard guard(alive);
    const int v = co_await input;
    *got = v;
    co_await NextFrame{};
    *got += 1;
}

TEST_F(TaskTest, RoutineAwaitsATask) {
    ScopedLogCapture capture;
    RoutineRunner runner;
    int alive = 0;
    int got = 0;

    TaskSource<int> source;
    runner.Start("SignIn", AwaitInRoutine(source.GetTask(), &alive, &got));
    std::thread worker([source] { source.SetResult(7); });
    worker.join();
    // The result is set but not yet drained, so this Tick must leave the routine waiting.
    runner.Tick(0.1f, 0.1f);
    EXPECT_EQ(got, 0);
    MainThread::Drain();
    EXPECT_EQ(got, 0);  // routines move on in the runner's Tick, not inside Drain
    runner.Tick(0.1f, 0.1f);
    EXPECT_EQ(got, 7);
    runner.Tick(0.1f, 0.1f);
    EXPECT_EQ(got, 8);
    EXPECT_EQ(alive, 0);

    // An already finished task does not suspend the routine.
    TaskSource<int> early;
    early.SetResult(20);
    // Draining before the routine starts makes the task finished by the time it is awaited, so 20
    // arrives inside Start.
    MainThread::Drain();
    runner.Start("ready", AwaitInRoutine(early.GetTask(), &alive, &got));
    EXPECT_EQ(got, 20);

    // The task's exception ends the routine through the usual logged path.
    TaskSource<int> failing;
    runner.Start("Lobby", AwaitInRoutine(failing.GetTask(), &alive, &got));
    failing.SetException(std::make_exception_ptr(std::runtime_error("relay refused")));
    MainThread::Drain();
    EXPECT_NO_THROW(runner.Tick(0.1f, 0.1f));
    EXPECT_TRUE(capture->Contains("Lobby", LogLevel::Error));
    EXPECT_TRUE(capture->Contains("relay refused", LogLevel::Error));

    // Stopped while waiting: the task's completion later must not touch the dead frame.
    got = 0;
    TaskSource<int> slow;
    runner.Start("slow", AwaitInRoutine(slow.GetTask(), &alive, &got));
    runner.Stop("slow");
    runner.Stop("ready");
    EXPECT_EQ(alive, 0);
    slow.SetResult(5);
    MainThread::Drain();
    runner.Tick(0.1f, 0.1f);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(runner.Count(), 0u);
}

TEST_F(TaskTest, DrainRunsWhatWasPostedBeforeIt) {
    ScopedLogCapture capture;
    std::vector<int> order;
    // The nested Post happens while Drain is running, so its callback waits for the next Drain.
    // That keeps a callback that posts again from holding one Drain forever.
    MainThread::Post([&] {
        order.push_back(1);
        MainThread::Post([&] { order.push_back(3); });
    });
    MainThread::Post([] { throw std::runtime_error("broken handler"); });
    MainThread::Post([&] { order.push_back(2); });
    MainThread::Post(nullptr);

    // Counts the two pushes and the throwing callback. The null callback is not counted, and the
    // exception does not keep the later push from running.
    EXPECT_EQ(MainThread::Drain(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_TRUE(capture->Contains("broken handler", LogLevel::Error));
    EXPECT_EQ(MainThread::Drain(), 1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // Both start with values the checks reject, so a worker that failed to write them would be
    // noticed.
    bool workerIsMain = true;
    int drainedByWorker = -1;
    MainThread::Post([&] { order.push_back(4); });
    std::thread worker([&] {
        workerIsMain = MainThread::IsMainThread();
        drainedByWorker = MainThread::Drain();
    });
    worker.join();
    EXPECT_TRUE(MainThread::IsMainThread());
    EXPECT_FALSE(workerIsMain);
    // Off the main thread Drain runs nothing and leaves the queue alone, so the posted 4 is still
    // there for the main thread's Drain below.
    EXPECT_EQ(drainedByWorker, 0);
    EXPECT_EQ(order.size(), 3u);
    EXPECT_EQ(MainThread::Drain(), 1);
}

}  // namespace
}  // namespace tetrad
