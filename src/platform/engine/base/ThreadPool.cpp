/*
 * Runs queued closures on a fixed group of threads. Submit hands its wrapped task to Enqueue,
 * every thread loops in Work taking the oldest task, and ForEach builds on Submit by letting its
 * tasks draw indexes from one shared counter. The queue and the closing flag are touched only
 * under the mutex.
 */
#include "platform/engine/base/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace tetrad {

ThreadPool::ThreadPool(int threads) {
    const int n = std::max(1, threads);
    threads_.reserve(static_cast<std::size_t>(n));
    for (int t = 0; t < n; ++t) {
        threads_.emplace_back([this] { Work(); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) {
        t.join();
    }
}

void ThreadPool::Enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void ThreadPool::Work() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            // An empty queue gets past the wait only when closing_ is set, so tasks queued before
            // closing still run.
            if (queue_.empty()) {
                return;
            }
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        // Submit's packaged task keeps its own exception; nothing else is queued.
        task();
    }
}

void ThreadPool::ForEach(std::size_t count, const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto drain = [&] {
        // The atomic increment gives each index to one worker, so a slow call delays only the
        // worker running it.
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            try {
                body(i);
            } catch (...) {
                failed = true;
                throw;
            }
        }
    };
    const std::size_t workers = std::min(count, threads_.size());
    std::vector<std::future<void>> done;
    done.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
        done.push_back(Submit(drain));
    }
    std::exception_ptr first;
    // Waits for every future even after a failure, because the tasks refer to next, failed and
    // body, which must outlive them.
    for (auto& f : done) {
        try {
            f.get();
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

}  // namespace tetrad
