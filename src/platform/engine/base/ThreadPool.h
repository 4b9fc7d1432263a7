#pragma once
// A fixed set of worker threads that run queued tasks: the one way the arena, the trainer and the
// match search spread work over cores. Tasks must not wait for other tasks of the same pool (all
// workers could be waiting); the threads that queue work and wait for it are the callers'.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace tetrad {

class ThreadPool {
  public:
    // At least one thread.
    explicit ThreadPool(int threads);
    // Runs what is still queued, then joins every thread.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int Size() const { return static_cast<int>(threads_.size()); }

    // Queues `task`; its result or exception arrives through the future.
    template <class F>
    auto Submit(F&& task) -> std::future<std::invoke_result_t<std::decay_t<F>&>> {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        // std::function needs a copyable target; the packaged task is shared to be one.
        auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(task));
        std::future<R> result = packaged->get_future();
        Enqueue([packaged] { (*packaged)(); });
        return result;
    }

    // Calls body(i) for every i in [0, count), spread over the threads, and returns once all
    // calls are over. After a call throws no further index starts; the first exception is
    // rethrown here.
    void ForEach(std::size_t count, const std::function<void(std::size_t)>& body);

  private:
    void Enqueue(std::function<void()> task);
    void Work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tetrad
