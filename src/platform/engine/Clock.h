#pragma once
// Frame time. The app feeds it wall time through RealClockSource; tests advance it by exact
// amounts, so everything that waits on it replays identically.
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace tetrad {

class Clock {
  public:
    // Starts a frame that lasts `unscaledSeconds` (times gameSpeed on the scaled clock).
    void Advance(double unscaledSeconds);

    double Time() const { return scaled_.Value(); }
    double UnscaledTime() const { return unscaled_.Value(); }
    float DeltaTime() const { return static_cast<float>(delta_); }
    float UnscaledDeltaTime() const { return static_cast<float>(unscaledDelta_); }
    long long FrameCount() const { return frames_; }

    float gameSpeed = 1.0f;

  private:
    // Compensated sum: hours of 1/60 s frames still add up to whole seconds.
    class Sum {
      public:
        void Add(double x);
        double Value() const { return sum_ + carry_; }

      private:
        double sum_ = 0.0;
        double carry_ = 0.0;
    };

    Sum scaled_;
    Sum unscaled_;
    double delta_ = 0.0;
    double unscaledDelta_ = 0.0;
    long long frames_ = 0;
};

// Measures wall time between frames. A stall (debugger, suspended window) is clamped so the game
// does not leap ahead by minutes.
class RealClockSource {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr double kMaxFrame = 0.25;

    RealClockSource() = default;
    // Tests hand in their own time source.
    explicit RealClockSource(std::function<TimePoint()> now) : now_(std::move(now)) {}

    // Seconds since the previous Tick (0 on the first), at most kMaxFrame.
    double Tick();

  private:
    std::function<TimePoint()> now_ = [] { return std::chrono::steady_clock::now(); };
    std::optional<TimePoint> last_;
};

}  // namespace tetrad
