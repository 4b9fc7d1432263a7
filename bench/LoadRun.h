#pragma once
// The load loop of the backend's benchmarks: a number of calls spread over worker threads, each
// worker taking the next call as soon as its last one is answered, every answered call timed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace tetrad::bench {

// q of 0.99 for the p99; 1 for the largest; 0 when there are none.
inline double Quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

struct LoadRun {
    std::vector<double> ms;  // the calls that succeeded, in no particular order
    int failures = 0;
    double seconds = 0;

    double Rate() const { return seconds > 0 ? static_cast<double>(ms.size()) / seconds : 0; }
    double Quantile(double q) const { return bench::Quantile(ms, q); }
};

// `call(worker, i)` for i in 0..count-1 over `workers` threads (worker 0..workers-1 passing its
// own number, so each can keep a connection of its own); true when the call succeeded.
template <class Call>
LoadRun RunLoad(int workers, int count, Call call) {
    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<double>> ms(static_cast<std::size_t>(std::max(workers, 0)));
    std::atomic<int> next{0};
    std::atomic<int> failures{0};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < ms.size(); ++w) {
        threads.emplace_back([&, w] {
            for (int i = next++; i < count; i = next++) {
                const auto t0 = Clock::now();
                if (call(w, i)) {
                    ms[w].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                } else {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    LoadRun run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& m : ms) {
        run.ms.insert(run.ms.end(), m.begin(), m.end());
    }
    run.failures = failures;
    return run;
}

}  // namespace tetrad::bench
