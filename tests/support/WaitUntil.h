#pragma once
// Waiting on another thread or process: the condition is asked again every few milliseconds, so a
// fast run goes on as soon as it holds and a sanitized one has time; no fixed sleep guesses.
#include <chrono>
#include <thread>

namespace tetrad::testing {

// True once `holds()` is; false when it still is not after `seconds`. Asked at least once.
template <class Holds>
bool WaitUntil(Holds holds, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) {
            return holds();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tetrad::testing
