// The one thread pool: every task runs once, results and failures come back, nothing is left
// running when the pool ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/engine/base/ThreadPool.h"

namespace tetrad {
namespace {

// The counts cover no work, fewer indices than the 4 threads, and far more than them. The
// per-index counters are atomic, but the set of thread ids is not, so the mutex guards it.
TEST(ThreadPool, ForEachCallsEveryIndexOnceOverSeveralThreads) {
    ThreadPool pool(4);
    EXPECT_EQ(pool.Size(), 4);
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
        std::vector<std::atomic<int>> calls(count);
        std::mutex m;
        std::set<std::thread::id> threads;
        pool.ForEach(count, [&](std::size_t i) {
            ++calls[i];
            std::lock_guard lock(m);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(calls[i], 1) << "index " << i << " of " << count;
        }
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u) << "ran on the caller's thread";
        EXPECT_LE(threads.size(), 4u);
    }
}

TEST(ThreadPool, ForEachRethrowsAndStopsStartingIndices) {
    ThreadPool pool(2);
    // Counts an index before the throw, so index 10 is included. A total below 100000 shows that
    // the failure kept later indices from starting.
    std::atomic<int> started{0};
    EXPECT_THROW(pool.ForEach(100000,
                              [&](std::size_t i) {
                                  ++started;
                                  if (i == 10) {
                                      throw std::runtime_error("cell 10");
                                  }
                              }),
                 std::runtime_error);
    EXPECT_LT(started.load(), 100000);
    // The pool still works after a failure.
    std::atomic<int> after{0};
    pool.ForEach(50, [&](std::size_t) { ++after; });
    EXPECT_EQ(after, 50);
}

TEST(ThreadPool, SubmitHandsBackResultsAndExceptions) {
    ThreadPool pool(3);
    std::vector<std::future<int>> squares;
    for (int i = 0; i < 20; ++i) {
        // i is captured by value, because the loop has moved on by the time a queued task runs.
        squares.push_back(pool.Submit([i] { return i * i; }));
    }
    // The return type is spelled out because a body that only throws would be deduced as void.
    auto failing = pool.Submit([]() -> int { throw std::invalid_argument("bad"); });
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(squares[static_cast<std::size_t>(i)].get(), i * i);
    }
    EXPECT_THROW(failing.get(), std::invalid_argument);
}

TEST(ThreadPool, LongTasksRunAtOnceOneThreadEach) {
    // The trainer's workers wait for each other at every generation: with one thread each they
    // must all be running together, or the run would never end.
    constexpr int kThreads = 4;
    ThreadPool pool(kThreads);
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::vector<std::future<void>> tasks;
    for (int t = 0; t < kThreads; ++t) {
        tasks.push_back(pool.Submit([&] {
            std::unique_lock lock(m);
            ++arrived;
            cv.notify_all();
            // Waiting releases the mutex, so the other tasks can arrive. With only three threads,
            // arrived would stay at 3 and the fourth task would never start. The predicate also
            // covers a task that arrives last and finds the count already complete.
            cv.wait(lock, [&] { return arrived == kThreads; });
        }));
    }
    for (auto& t : tasks) {
        // A bounded wait turns a task that never finishes into a failed check here.
        EXPECT_EQ(t.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }
}

TEST(ThreadPool, EndingThePoolFinishesWhatWasQueued) {
    // Declared outside the block so that it outlives the pool, whose destructor may still be
    // running tasks that count here.
    std::atomic<int> ran{0};
    {
        ThreadPool pool(1);
        for (int i = 0; i < 100; ++i) {
            // Nothing waits on the futures, so the full count of 100 after the block rests on the
            // pool's destructor working through its queue.
            pool.Submit([&] { ++ran; });
        }
    }
    EXPECT_EQ(ran, 100);
}

}  // namespace
}  // namespace tetrad
