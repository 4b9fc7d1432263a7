#pragma once
// Float tweens on the frame clock: moves, fades and delayed actions, with loops, yo-yo, delays and
// kill-by-target. Every engine has its own tweens (a TweenManager); the static Tweens calls go to
// the current engine's, and a thread without an engine has one of its own. Everything runs on the
// engine's thread from its frame loop.
#include <functional>
#include <memory>
#include <vector>

namespace tetrad {

enum class LoopType { Restart, Yoyo };
enum class Ease { Linear, InQuad, OutQuad, InOutQuad };

// p in 0..1 -> eased 0..1.
float Evaluate(Ease ease, float p);

class Tween {
  public:
    Tween(const Tween&) = delete;
    Tween& operator=(const Tween&) = delete;

    // legs: total number of runs; -1 (any negative) repeats for ever. Yoyo: odd legs run
    // start->end, even legs end->start.
    Tween& Loops(int legs, LoopType type = LoopType::Restart);
    // After the last leg; never for endless loops or a killed tween.
    Tween& OnComplete(std::function<void()> fn);
    Tween& SetDelay(float seconds);  // before the first leg
    Tween& SetEase(Ease ease);
    Tween& SetUnscaled(bool unscaled);

    void Kill() { killed_ = true; }  // no callback; skipped from now on
    bool Active() const { return !killed_ && !finished_; }
    const void* Target() const { return target_; }

  private:
    friend class Tweens;
    friend class TweenManager;
    Tween() = default;

    void Step(double dt);
    void ApplyLeg(double t);

    const void* target_ = nullptr;
    float duration_ = 0.0f;
    int legs_ = 1;
    LoopType loop_ = LoopType::Restart;
    Ease ease_ = Ease::Linear;
    bool unscaled_ = false;
    float delay_ = 0.0f;
    std::function<void()> onStart_;
    std::function<void(float)> apply_;
    std::function<void()> onComplete_;

    bool started_ = false;
    bool killed_ = false;
    bool finished_ = false;
    int leg_ = 0;           // 0-based leg in progress
    double elapsed_ = 0.0;  // in the delay, then in the current leg
};

class Object;

// The tweens of one engine.
class TweenManager {
  public:
    TweenManager() = default;
    TweenManager(const TweenManager&) = delete;
    TweenManager& operator=(const TweenManager&) = delete;

    // The current engine's (the calling thread's own without an engine).
    static TweenManager& Current();

    // The returned reference is for configuring the tween right away; it lives in the manager.
    Tween& Add(const void* target, float duration, std::function<void()> onStart,
               std::function<void(float)> apply);
    void Update(float scaledDt, float unscaledDt);
    int Kill(const void* target);
    void KillAll();
    int Count() const;

    // Driven towards 1 by every pending Delay; its value means nothing.
    float timeCount = 0.0f;

  private:
    // unique_ptr: references handed out stay valid while the list grows.
    std::vector<std::unique_ptr<Tween>> tweens_;
    bool updating_ = false;
};

class Tweens {
  public:
    // Drives a float from get() (read when the tween starts, after its delay) to `end`.
    // The returned reference is for configuring the tween right away; it lives in the manager.
    static Tween& To(const void* target, std::function<float()> get, std::function<void(float)> set,
                     float end, float duration);
    // Calls apply(p), p eased 0..1 (reversed on yo-yo return legs), every update; onStart once
    // when the tween starts.
    static Tween& Drive(const void* target, float duration, std::function<void()> onStart,
                        std::function<void(float)> apply);

    // A delayed action: a float tween of `seconds` on the engine's shared counter, bound to no
    // object, so killing an object's tweens never cancels it. fn runs at its completion in a
    // later update, never before this returns (not even for 0). With an owner, fn is skipped
    // when the owner has been destroyed (or its destruction asked for) by then.
    static void Delay(float seconds, std::function<void()> fn, const Object* owner = nullptr);

    // Once a frame. Tweens created meanwhile start from the next call.
    static void Update(float scaledDt, float unscaledDt);
    // Kills every active tween of target (nullptr: the unbound ones); returns how many.
    static int Kill(const void* target);
    static void KillAll();
    static int Count();  // active tweens
};

}  // namespace tetrad
