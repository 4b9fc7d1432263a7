#pragma once
// The queue through which other threads hand work back to the frame loop.
#include <functional>

namespace tetrad {

class MainThread {
  public:
    // Any thread.
    static void Post(std::function<void()> fn);
    // Main thread, once a frame. Runs what was posted before the call, in order; work posted while
    // draining waits for the next call. Returns how many functions ran.
    static int Drain();
    static void MarkCurrentThreadAsMain();
    static bool IsMainThread();
};

}  // namespace tetrad
