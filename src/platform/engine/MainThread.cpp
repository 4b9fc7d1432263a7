#include "platform/engine/MainThread.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/engine/base/Log.h"

namespace tetrad {

namespace {

struct Queue {
    std::mutex mutex;
    std::vector<std::function<void()>> pending;
};

// Never destroyed: a worker may still post while the process exits.
Queue& TheQueue() {
    static Queue* queue = new Queue();
    return *queue;
}

// Static initialisation runs on the thread that starts the process.
std::atomic<std::thread::id> g_mainThread{std::this_thread::get_id()};

}  // namespace

void MainThread::Post(std::function<void()> fn) {
    if (!fn) {
        return;
    }
    Queue& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.pending.push_back(std::move(fn));
}

int MainThread::Drain() {
    if (!IsMainThread()) {
        Log::Error("MainThread::Drain called off the main thread");
        return 0;
    }
    std::vector<std::function<void()>> batch;
    {
        Queue& q = TheQueue();
        std::lock_guard lock(q.mutex);
        batch.swap(q.pending);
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

void MainThread::MarkCurrentThreadAsMain() {
    g_mainThread.store(std::this_thread::get_id());
}

bool MainThread::IsMainThread() {
    return g_mainThread.load() == std::this_thread::get_id();
}

}  // namespace tetrad
