#pragma once
// The frame loop, and the engine as a context: everything mutable that game code reaches through
// static calls (tweens, the main-thread queue, the random generator, the log clock, the settings
// store, and every EngineLocal of the game) belongs to one Engine, so several engines can run side
// by side, on one thread or on several.
//
// The current engine is per thread. An engine makes itself current on the thread that constructs
// it (until it is destroyed); EngineScope makes another one current for a while; Frame() runs
// with its own engine current. Scopes restore exactly what they replaced, in whatever order they
// end. An engine is made, run and destroyed on one thread, its main thread; other threads reach
// it only through MainThread::Post(engine, fn) or a MainThread::Poster.
//
// One frame: advance the clock; run what other threads posted; update tweens and
// resume routines with the frame's duration; apply queued input; Start new behaviours, then Update
// active ones; carry out deferred destroys and the scene change. Time is spent before anything
// new can be made, so a tween or wait begun in a click handler or Update counts from the next
// frame: a 1 s wait started by a tap ends exactly 60 frames later. (A routine that a tween's
// completion starts is the one exception: it already takes part in this frame's resume pass.)
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/engine/Audio.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Input.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Context.h"

#ifndef TETRAD_DEFAULT_ASSET_DIR
#define TETRAD_DEFAULT_ASSET_DIR "assets"
#endif

namespace tetrad {

using DateTime = std::chrono::system_clock::time_point;

struct EngineOptions {
    std::filesystem::path assetDir = TETRAD_DEFAULT_ASSET_DIR;
    int screenWidth = 720;
    int screenHeight = 1280;
    // Wall time at the start; Now() is this plus the elapsed engine time. Default: the real now.
    std::optional<DateTime> startTime;
    // Seed of the engine's random generator (Random::Range and friends). Default: a random one.
    std::optional<std::uint64_t> seed;
};

namespace detail {
struct PostQueue;
}

class Engine {
  public:
    static constexpr double kFrame = 1.0 / 60.0;

    explicit Engine(EngineOptions options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine game code on this thread talks to, or nullptr.
    static Engine* Current();

    TweenManager& tweens() { return tweens_; }
    Context& context() { return context_; }
    RandomSource& random() { return context_.random; }
    // This engine's main-thread queue (MainThread::Post(engine, fn) posts to it).
    const std::shared_ptr<detail::PostQueue>& PostQueue() const { return queue_; }

    Clock& clock() { return clock_; }
    SceneHost& scenes() { return *scenes_; }
    const SceneHost& scenes() const { return *scenes_; }
    Input& input() { return input_; }
    AudioBackend& audio() { return *audio_; }
    void SetAudioBackend(std::unique_ptr<AudioBackend> backend);

    // One frame lasting dt unscaled seconds.
    void Frame(double dt);
    void RunFrames(int frames, double dt = kFrame);
    // Frames of 1/60 s covering `seconds` (rounded to whole frames).
    void RunFor(double seconds);
    bool InFrame() const { return inFrame_; }

    int ScreenWidth() const { return screenWidth_; }
    int ScreenHeight() const { return screenHeight_; }
    void SetScreenSize(int width, int height);
    // Through the first camera and canvas scaler of the loaded scenes.
    CanvasMapping Mapping() const;

    // Wall time at start plus elapsed unscaled engine time: durations follow the virtual clock.
    DateTime Now() const;

    // Canvas coordinates.
    Object* HitTest(Vec2 canvas) const;
    void Tap(Vec2 canvas);
    // Taps the centre of obj (hit-tested when applied, so whatever is drawn over it takes the
    // tap). Returns whether obj is what takes it now.
    bool TapObject(Object* obj);

  private:
    void RunBehaviours();

    // First: the context's slots (the game's per-engine state) go last.
    Context context_;
    std::shared_ptr<detail::PostQueue> queue_;
    TweenManager tweens_;
    Clock clock_;
    std::unique_ptr<SceneHost> scenes_;
    Input input_;
    std::unique_ptr<AudioBackend> audio_;
    int screenWidth_;
    int screenHeight_;
    DateTime startTime_;
    bool inFrame_ = false;
    std::optional<ContextScope> own_;  // current on its thread from construction on
};

// Makes `engine` current on this thread for the scope's lifetime.
class EngineScope {
  public:
    explicit EngineScope(Engine& engine) : scope_(engine.context()) {}
    EngineScope(const EngineScope&) = delete;
    EngineScope& operator=(const EngineScope&) = delete;

  private:
    ContextScope scope_;
};

// Engine time for game code (the current engine; zeros and the real clock without one).
class Time {
  public:
    static float DeltaTime();
    static float UnscaledDeltaTime();
    static double Elapsed();
    static float TimeScale();
    static void SetTimeScale(float scale);
    static DateTime Now();
};

}  // namespace tetrad
