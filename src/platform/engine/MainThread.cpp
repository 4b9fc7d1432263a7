/*
 * Gathers functions posted from other threads in a mutex-guarded vector and runs them later on the
 * thread recorded as the queue's owner. Draining swaps the vector out and runs it unlocked, so a
 * function may itself post without deadlocking. The current engine's queue is used when there is
 * one, otherwise a process-wide queue. Queues are held by shared_ptr, so a poster that outlives
 * its engine still reaches a valid, closed queue.
 */
#include "platform/engine/MainThread.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/base/Log.h"

namespace tetrad {

namespace detail {

struct PostQueue {
    std::mutex mutex;
    std::vector<std::function<void()>> pending;
    bool closed = false;
    // Atomic because it is read and stored without the mutex. It starts as the thread that creates
    // the queue.
    std::atomic<std::thread::id> owner{std::this_thread::get_id()};
};

std::shared_ptr<PostQueue> MakePostQueue() {
    return std::make_shared<PostQueue>();
}

void ClosePostQueue(PostQueue& queue) {
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(queue.mutex);
        // Closing and emptying share one lock, so a racing Push either lands in `dropped` or sees
        // `closed`; nothing can stay behind in `pending`.
        queue.closed = true;
        dropped.swap(queue.pending);
    }
    // Destroyed outside the lock: what they hold may post again.
    dropped.clear();
}

namespace {
// Takes `fn` by reference so that a refused function is destroyed by the caller, after the lock is
// released.
bool Push(PostQueue& queue, std::function<void()>& fn) {
    std::lock_guard lock(queue.mutex);
    if (queue.closed) {
        return false;
    }
    queue.pending.push_back(std::move(fn));
    return true;
}
}  // namespace

int DrainPostQueue(PostQueue& queue) {
    if (queue.owner.load() != std::this_thread::get_id()) {
        Log::Error("MainThread::Drain called off the main thread");
        return 0;
    }
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(queue.mutex);
        // With A and B queued and A posting C, this call returns 2 and C stays in `pending`.
        batch.swap(queue.pending);
    }
    int ran = 0;
    for (auto& fn : batch) {
        // One failing continuation must not take the rest of the frame's work with it.
        try {
            fn();
        } catch (const std::exception& e) {
            Log::Error(std::string("main-thread work failed: ") + e.what());
        } catch (...) {
            Log::Error("main-thread work failed: unknown exception");
        }
        ++ran;
    }
    return ran;
}

}  // namespace detail

namespace {

// Never destroyed: a worker may still post while the process exits. Static initialisation runs
// on the thread that starts the process, which is its main thread until marked otherwise.
const std::shared_ptr<detail::PostQueue>& ProcessQueue() {
    static auto* queue = new std::shared_ptr<detail::PostQueue>(detail::MakePostQueue());
    return *queue;
}
// Makes the queue during static initialisation; otherwise the first thread to use it, perhaps a
// worker, would be recorded as owner.
[[maybe_unused]] const bool g_processQueueMade = (ProcessQueue(), true);

detail::PostQueue& CurrentQueue() {
    Engine* engine = Engine::Current();
    return engine ? *engine->PostQueue() : *ProcessQueue();
}

}  // namespace

bool MainThread::Poster::Post(std::function<void()> fn) const {
    if (!queue_ || !fn) {
        return false;
    }
    return detail::Push(*queue_, fn);
}

void MainThread::Post(std::function<void()> fn) {
    if (fn) {
        detail::Push(CurrentQueue(), fn);
    }
}

void MainThread::Post(Engine& engine, std::function<void()> fn) {
    if (fn) {
        detail::Push(*engine.PostQueue(), fn);
    }
}

MainThread::Poster MainThread::CurrentPoster() {
    Engine* engine = Engine::Current();
    return Poster(engine ? engine->PostQueue() : ProcessQueue());
}

int MainThread::Drain() {
    return detail::DrainPostQueue(CurrentQueue());
}

void MainThread::MarkCurrentThreadAsMain() {
    ProcessQueue()->owner.store(std::this_thread::get_id());
    if (Engine* engine = Engine::Current()) {
        engine->PostQueue()->owner.store(std::this_thread::get_id());
    }
}

bool MainThread::IsMainThread() {
    return CurrentQueue().owner.load() == std::this_thread::get_id();
}

}  // namespace tetrad
