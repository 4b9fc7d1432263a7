/*
 * Limits requests with one token bucket per client, refilled from the elapsed time when the client
 * asks rather than by a timer. Allow refills and spends under the mutex, and calls Forget when a
 * new client finds the table full.
 */
#include "api/RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace tetrad::api {

// A burst under 1 is raised to 1, since a request costs a whole token and a smaller bucket could
// not hold one.
RateLimiter::RateLimiter(double rate, double burst, std::size_t maxClients)
    : rate_(rate), burst_(std::max(1.0, burst)), maxClients_(maxClients) {}

bool RateLimiter::Allow(const std::string& client, Clock::time_point now) {
    if (rate_ <= 0) {
        return true;
    }
    std::lock_guard lock(mutex_);
    auto it = buckets_.find(client);
    if (it == buckets_.end()) {
        if (buckets_.size() >= maxClients_) {
            Forget(now);
        }
        it = buckets_.emplace(client, Bucket{burst_, now}).first;
    }
    Bucket& b = it->second;
    const double elapsed = std::chrono::duration<double>(now - b.last).count();
    // With rate 2 and burst 5, an empty bucket holds 3 tokens after 1.5 seconds; a negative
    // elapsed time adds nothing.
    b.tokens = std::min(burst_, b.tokens + std::max(0.0, elapsed) * rate_);
    b.last = now;
    if (b.tokens < 1.0) {
        return false;
    }
    b.tokens -= 1.0;
    return true;
}

int RateLimiter::RetryAfterSeconds() const {
    return rate_ <= 0 ? 1 : std::max(1, static_cast<int>(std::ceil(1.0 / rate_)));
}

std::size_t RateLimiter::TrackedClients() {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

// Drops the buckets that have filled up again (clients that went quiet); if that frees nothing,
// drops them all rather than grow without bound under a flood of addresses.
void RateLimiter::Forget(Clock::time_point now) {
    for (auto it = buckets_.begin(); it != buckets_.end();) {
        const double elapsed = std::chrono::duration<double>(now - it->second.last).count();
        // A bucket that would be full by now equals a new one, so dropping it gives the client
        // nothing extra. The caller holds mutex_.
        if (it->second.tokens + elapsed * rate_ >= burst_) {
            it = buckets_.erase(it);
        } else {
            ++it;
        }
    }
    if (buckets_.size() >= maxClients_) {
        buckets_.clear();
    }
}

}  // namespace tetrad::api
