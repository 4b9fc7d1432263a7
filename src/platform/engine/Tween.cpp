/*
 * Changes values over time and runs callbacks when the time is up. TweenManager owns the tweens;
 * each Update passes a frame's duration to Tween::Step, which waits out the delay, runs the start
 * callback, and then goes through the legs, handing eased progress to the apply callback. Tweens
 * is a static front for the current manager: To is built on Drive, and Delay on To. Killing only
 * marks a tween, and Update removes inactive ones after its loop, so callbacks may add and kill
 * tweens.
 */
#include "platform/engine/Tween.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/Engine.h"
#include "platform/engine/Object.h"
#include "platform/engine/base/Log.h"

namespace tetrad {

namespace {

// Frame durations are floats summed in double; a leg that is this close to its end has ended.
constexpr double kSlack = 1e-6;

}  // namespace

// Maps progress to eased progress, with 0 and 1 kept fixed. InOutQuad joins two parabolas at 0.5:
// 0.25 gives 0.125 and 0.75 gives 0.875.
float Evaluate(Ease ease, float p) {
    p = std::clamp(p, 0.0f, 1.0f);
    switch (ease) {
        case Ease::Linear:
            return p;
        case Ease::InQuad:
            return p * p;
        case Ease::OutQuad:
            return p * (2.0f - p);
        case Ease::InOutQuad:
            return p < 0.5f ? 2.0f * p * p : 1.0f - 2.0f * (1.0f - p) * (1.0f - p);
    }
    return p;
}

Tween& Tween::Loops(int legs, LoopType type) {
    // A negative count means endless and is stored as -1; 0 is raised to 1, so at least one leg
    // runs.
    legs_ = legs < 0 ? -1 : std::max(1, legs);
    loop_ = type;
    return *this;
}

Tween& Tween::OnComplete(std::function<void()> fn) {
    onComplete_ = std::move(fn);
    return *this;
}

Tween& Tween::SetDelay(float seconds) {
    delay_ = std::max(0.0f, seconds);
    return *this;
}

Tween& Tween::SetEase(Ease ease) {
    ease_ = ease;
    return *this;
}

Tween& Tween::SetUnscaled(bool unscaled) {
    unscaled_ = unscaled;
    return *this;
}

// t: 0..1 through the current leg.
void Tween::ApplyLeg(double t) {
    if (!apply_) {
        return;
    }
    // Odd Yoyo legs run backwards by mirroring t before easing: on leg 1, t = 0.25 becomes 0.75.
    // The end of such a leg is therefore the start value.
    const bool back = loop_ == LoopType::Yoyo && leg_ % 2 == 1;
    const float u = static_cast<float>(std::clamp(back ? 1.0 - t : t, 0.0, 1.0));
    apply_(Evaluate(ease_, u));
}

// Advances by dt seconds, possibly through several legs. With a duration of 1 and 2.5 seconds
// elapsed, an endless tween passes two legs and applies 0.5 on the third; the ends of the passed
// legs are not shown.
void Tween::Step(double dt) {
    elapsed_ += dt;
    if (!started_) {
        if (elapsed_ < static_cast<double>(delay_) - kSlack) {
            return;
        }
        started_ = true;
        // With a delay of 0.5 and a first step of 0.6, 0.1 goes to the leg. The slack can leave a
        // tiny negative rest, which ApplyLeg clamps to 0.
        elapsed_ -= static_cast<double>(delay_);  // what is left of this frame runs the first leg
        if (onStart_) {
            onStart_();
        }
    }
    const double d = static_cast<double>(duration_);
    // Checked on each pass because the start callback may have killed the tween.
    while (Active()) {
        if (d > 0.0 && elapsed_ < d - kSlack) {
            ApplyLeg(elapsed_ / d);
            return;
        }
        // The leg has ended.
        const bool last = legs_ >= 0 && leg_ + 1 >= legs_;
        // The surplus is carried over, so looping tweens do not drift with the frame rate.
        elapsed_ = d > 0.0 ? elapsed_ - d : 0.0;
        if (last) {
            ApplyLeg(1.0);
            // The apply callback may have killed the tween, in which case completion is not
            // reported. finished_ is set before onComplete_ runs, so the callback sees a tween
            // that has already ended.
            if (Active()) {
                finished_ = true;
                if (onComplete_) {
                    onComplete_();
                }
            }
            return;
        }
        // Also keeps an endless tween of zero duration from spinning here forever: it advances one
        // leg per update.
        if (d <= 0.0 || elapsed_ < kSlack) {
            // Ended on this frame: show the leg's exact end; the next leg starts next frame.
            ApplyLeg(1.0);
            ++leg_;
            return;
        }
        ++leg_;
    }
}

TweenManager& TweenManager::Current() {
    if (Engine* engine = Engine::Current()) {
        return engine->tweens();
    }
    // Without a running engine each thread has its own manager, which moves only when Update is
    // called on that thread.
    thread_local TweenManager own;
    return own;
}

Tween& TweenManager::Add(const void* target, float duration, std::function<void()> onStart,
                         std::function<void(float)> apply) {
    // Each tween has its own allocation, so the returned reference survives growth of the vector.
    // It is valid until an Update removes the ended tween.
    auto tween = std::unique_ptr<Tween>(new Tween());
    tween->target_ = target;
    tween->duration_ = std::max(0.0f, duration);
    tween->onStart_ = std::move(onStart);
    tween->apply_ = std::move(apply);
    Tween& ref = *tween;
    tweens_.push_back(std::move(tween));
    return ref;
}

void TweenManager::Update(float scaledDt, float unscaledDt) {
    if (updating_) {
        Log::Warning("Tweens::Update called from a tween callback; ignored");
        return;
    }
    updating_ = true;
    // The count is fixed up front, so tweens added by callbacks wait for the next update. Indexing
    // is needed because such an addition can reallocate the vector.
    const size_t n = tweens_.size();
    for (size_t i = 0; i < n; ++i) {
        Tween& t = *tweens_[i];
        if (!t.Active()) {
            continue;
        }
        // A throwing callback ends only its own tween; the others still get their step, and
        // updating_ is reset below.
        try {
            t.Step(static_cast<double>(t.unscaled_ ? unscaledDt : scaledDt));
        } catch (const std::exception& e) {
            Log::Error(std::string("tween callback failed: ") + e.what());
            t.Kill();
        } catch (...) {
            Log::Error("tween callback failed: unknown exception");
            t.Kill();
        }
    }
    updating_ = false;
    std::erase_if(tweens_, [](const auto& t) { return !t->Active(); });
}

int TweenManager::Kill(const void* target) {
    int killed = 0;
    for (auto& t : tweens_) {
        if (t->Active() && t->Target() == target) {
            t->Kill();
            ++killed;
        }
    }
    return killed;
}

void TweenManager::KillAll() {
    for (auto& t : tweens_) {
        t->Kill();
    }
}

int TweenManager::Count() const {
    return static_cast<int>(
        std::count_if(tweens_.begin(), tweens_.end(), [](const auto& t) { return t->Active(); }));
}

Tween& Tweens::Drive(const void* target, float duration, std::function<void()> onStart,
                     std::function<void(float)> apply) {
    return TweenManager::Current().Add(target, duration, std::move(onStart), std::move(apply));
}

Tween& Tweens::To(const void* target, std::function<float()> get, std::function<void(float)> set,
                  float end, float duration) {
    // Shared by both closures: the start value is read when the tween starts, after its delay, not
    // when it is created. Without a getter it stays 0.
    auto from = std::make_shared<float>(0.0f);
    return Drive(
        target, duration,
        [from, get = std::move(get)] {
            if (get) {
                *from = get();
            }
        },
        [from, set = std::move(set), end](float p) {
            if (set) {
                // lerp is exact at both ends, so a finished leg lands on its value.
                set(std::lerp(*from, end, p));
            }
        });
}

// Runs fn once after the given seconds; even zero seconds waits for an update. The tween has a
// null target, so killing by owner does not cancel it; the check at the end decides instead.
void Tweens::Delay(float seconds, std::function<void()> fn, const Object* owner) {
    TweenManager* manager = &TweenManager::Current();
    std::function<void()> done = std::move(fn);
    if (owner) {
        // The ref does not rely on the raw pointer staying valid: an owner that is gone or marked
        // for destruction by then means fn is skipped.
        done = [ref = ObjectRef(const_cast<Object*>(owner)), fn = std::move(done)] {
            Object* o = ref.get();
            if (o && !o->DestroyPending() && fn) {
                fn();
            }
        };
    }
    // The callback goes on after the tween exists; the manager only steps it in a later update.
    // The manager outlives its tweens, so the counter's accessors may hold it.
    To(
        nullptr, [manager] { return manager->timeCount; },
        [manager](float v) { manager->timeCount = v; }, 1.0f, seconds)
        .OnComplete(std::move(done));
}

void Tweens::Update(float scaledDt, float unscaledDt) {
    TweenManager::Current().Update(scaledDt, unscaledDt);
}

int Tweens::Kill(const void* target) {
    return TweenManager::Current().Kill(target);
}

void Tweens::KillAll() {
    TweenManager::Current().KillAll();
}

int Tweens::Count() {
    return TweenManager::Current().Count();
}

}  // namespace tetrad
