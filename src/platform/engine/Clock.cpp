#include "platform/engine/Clock.h"

#include <algorithm>
#include <cmath>

namespace tetrad {

void Clock::Sum::Add(double x) {
    // Neumaier's variant: also exact when the addend is larger than the running sum.
    const double t = sum_ + x;
    // The smaller number loses digits, so its lost part is saved: adding 1 to 1e16 leaves the sum
    // unchanged and puts 1 in the carry.
    if (std::fabs(sum_) >= std::fabs(x)) {
        carry_ += (sum_ - t) + x;
    } else {
        carry_ += (x - t) + sum_;
    }
    sum_ = t;
}

void Clock::Advance(double unscaledSeconds) {
    const double dt = std::max(0.0, unscaledSeconds);
    unscaledDelta_ = dt;
    delta_ = dt * static_cast<double>(std::max(0.0f, gameSpeed));
    unscaled_.Add(unscaledDelta_);
    scaled_.Add(delta_);
    ++frames_;
}

double RealClockSource::Tick() {
    const TimePoint now = now_();
    double dt = 0.0;
    if (last_) {
        dt = std::chrono::duration<double>(now - *last_).count();
    }
    last_ = now;
    return std::clamp(dt, 0.0, kMaxFrame);
}

}  // namespace tetrad
