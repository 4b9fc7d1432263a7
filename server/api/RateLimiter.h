#pragma once
// Per-client token buckets: `rate` requests a second on average, bursts of up to `burst`.
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tetrad::api {

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;

    // rate <= 0 turns limiting off.
    RateLimiter(double rate, double burst, std::size_t maxClients = 100000);

    // True when the client may make a request now; false when it must wait.
    bool Allow(const std::string& client, Clock::time_point now = Clock::now());
    // Seconds until the client has a request again (for Retry-After), at least 1.
    int RetryAfterSeconds() const;
    // How many clients it keeps a bucket for.
    std::size_t TrackedClients();

  private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point last;
    };
    void Forget(Clock::time_point now);

    double rate_;
    double burst_;
    std::size_t maxClients_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace tetrad::api
