#pragma once
// The queues through which other threads hand work back to an engine's frame loop. Every engine
// has its own queue, drained on the engine's thread once a frame; posting is safe from any thread.
//
//   MainThread::Post(engine, [] { ... });        // any thread, while the engine lives
//   auto poster = MainThread::CurrentPoster();   // on the engine's thread, for an I/O thread
//   poster.Post([] { ... });                     // any thread; dropped once the engine is gone
#include <functional>
#include <memory>

namespace tetrad {

class Engine;

namespace detail {
struct PostQueue;
}

class MainThread {
  public:
    // Posts to one engine's queue. Copyable; safe to use from any thread and after the engine is
    // gone (the work is then dropped unrun).
    class Poster {
      public:
        Poster() = default;
        explicit Poster(std::shared_ptr<detail::PostQueue> queue) : queue_(std::move(queue)) {}
        // False when the engine is gone (or the poster is empty); fn is then dropped.
        bool Post(std::function<void()> fn) const;
        bool Valid() const { return queue_ != nullptr; }

      private:
        std::shared_ptr<detail::PostQueue> queue_;
    };

    // To the current engine of the calling thread; without one, to the process's queue that
    // Drain serves on the thread marked as main (tests without an engine).
    static void Post(std::function<void()> fn);
    // To `engine`, from any thread, as long as the engine lives.
    static void Post(Engine& engine, std::function<void()> fn);
    // A poster for the current engine (the process's queue without one).
    static Poster CurrentPoster();

    // The current engine's thread, once a frame. Runs what was posted before the call, in order;
    // work posted while draining waits for the next call. Returns how many functions ran.
    static int Drain();
    // Makes the calling thread the main thread of the current engine (and of the process queue).
    static void MarkCurrentThreadAsMain();
    // Whether the calling thread is the current engine's (without one: the process's main) thread.
    static bool IsMainThread();
};

namespace detail {
// The queue of one engine; the engine holds it, posters share it.
std::shared_ptr<PostQueue> MakePostQueue();
// Drops what is pending; later posts are dropped too.
void ClosePostQueue(PostQueue& queue);
int DrainPostQueue(PostQueue& queue);
}  // namespace detail

}  // namespace tetrad
