#include "platform/engine/Engine.h"

#include <cmath>

#include "platform/engine/Behaviour.h"
#include "platform/engine/Components.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Routine.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"

namespace tetrad {
namespace {

struct Live {
    std::shared_ptr<Object> keep;  // nothing is freed mid-frame, but a detached tree could be
    Behaviour* behaviour;
};

void Collect(Object& obj, std::vector<Live>& out) {
    if (!obj.IsShown() || obj.DestroyPending()) {
        return;
    }
    for (Behaviour* b : obj.GetAll<Behaviour>()) {
        out.push_back({obj.shared_from_this(), b});
    }
    for (std::size_t i = 0; i < obj.ChildCount(); ++i) {
        Collect(*obj.Child(i), out);
    }
}

// Asked right before each use: a behaviour that ran earlier in the pass may have disabled this
// one, switched off a parent or asked for its destruction.
bool Runnable(const Live& l) {
    return l.behaviour->enabled && !l.keep->DestroyPending() && l.keep->ActiveInHierarchy();
}

}  // namespace

Engine::Engine(EngineOptions options)
    : queue_(detail::MakePostQueue()),
      scenes_(std::make_unique<SceneHost>(std::move(options.assetDir))),
      audio_(std::make_unique<RecordingAudioBackend>()),
      screenWidth_(options.screenWidth),
      screenHeight_(options.screenHeight),
      startTime_(options.startTime.value_or(std::chrono::system_clock::now())) {
    context_.owner = this;
    context_.EnableClock();
    if (options.seed) {
        context_.random.Seed(*options.seed);
    }
    // The store in use where the engine is made (opened before it, as the app and tests do).
    context_.settings = Settings::Share();
    own_.emplace(context_);
}

Engine::~Engine() {
    // Teardown code (OnTeardown, kills of tweens) talks to this engine, whichever is current.
    {
        EngineScope scope(*this);
        // Scenes go first, while tweens and the queue are still there for OnDestroy code to use.
        scenes_->Clear();
        tweens_.KillAll();
        detail::ClosePostQueue(*queue_);
    }
    own_.reset();
}

Engine* Engine::Current() {
    Context* c = Context::Installed();
    return c ? c->owner : nullptr;
}

// Null brings back the recording backend, so audio() has something to refer to.
void Engine::SetAudioBackend(std::unique_ptr<AudioBackend> backend) {
    audio_ = backend ? std::move(backend) : std::make_unique<RecordingAudioBackend>();
}

void Engine::Frame(double dt) {
    EngineScope scope(*this);
    inFrame_ = true;
    clock_.Advance(dt);
    // Published before posted work runs, so that work already sees this frame's time.
    context_.PublishClock(clock_.UnscaledTime());
    const float scaled = clock_.DeltaTime();
    const float unscaled = clock_.UnscaledDeltaTime();
    detail::DrainPostQueue(*queue_);

    // Time first: a tween or routine that input or Update creates in this frame starts counting
    // with the next frame, so a 1 s wait begun by a tap ends exactly 1 s after it.
    tweens_.Update(scaled, unscaled);
    {
        // Collected after the tweens, so it reflects what they switched on or off. The block ends
        // before input is applied, which releases the held objects.
        std::vector<Live> live;
        for (Object* root : scenes_->Roots()) {
            Collect(*root, live);
        }
        for (const Live& l : live) {
            if (Runnable(l)) {
                l.behaviour->Routines().Tick(scaled, unscaled);
            }
        }
    }

    input_.Apply(*scenes_);
    RunBehaviours();

    scenes_->FlushDestroys();
    scenes_->ApplyPendingSceneChange();
    // A second flush, for destroys asked for during the scene change; otherwise they would wait
    // for the next frame.
    scenes_->FlushDestroys();
    inFrame_ = false;
}

// Both passes share one list, so the Starts come before the first Update, and a behaviour started
// here is updated in the same frame. One created during either pass isn't in the list and waits
// for the next frame.
void Engine::RunBehaviours() {
    std::vector<Live> live;
    for (Object* root : scenes_->Roots()) {
        Collect(*root, live);
    }
    for (const Live& l : live) {
        if (Runnable(l) && l.behaviour->Awoken() && !l.behaviour->Started()) {
            l.behaviour->RunStart();
        }
    }
    for (const Live& l : live) {
        if (Runnable(l) && l.behaviour->Started()) {
            Behaviour* b = l.behaviour;
            try {
                b->Update();
            } catch (const std::exception& e) {
                Log::Error(std::string(b->TypeName()) + ".Update failed: " + e.what());
            } catch (...) {
                Log::Error(std::string(b->TypeName()) + ".Update failed: unknown exception");
            }
        }
    }
}

void Engine::RunFrames(int frames, double dt) {
    for (int i = 0; i < frames; ++i) {
        Frame(dt);
    }
}

void Engine::RunFor(double seconds) {
    // Written as a negation so that NaN is turned away too.
    if (!(seconds > 0.0)) {
        return;
    }
    // 0.02 s is 1.2 frames and runs one; 0.005 s is 0.3 and runs none.
    RunFrames(static_cast<int>(std::llround(seconds / kFrame)));
}

void Engine::SetScreenSize(int width, int height) {
    screenWidth_ = width;
    screenHeight_ = height;
}

CanvasMapping Engine::Mapping() const {
    return ComputeCanvasMapping(screenWidth_, screenHeight_, scenes_->FindComponent<Camera>(),
                                scenes_->FindComponent<ScreenFit>());
}

DateTime Engine::Now() const {
    return startTime_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                            std::chrono::duration<double>(clock_.UnscaledTime()));
}

Object* Engine::HitTest(Vec2 canvas) const {
    // Qualified because the member of the same name hides the free function.
    return tetrad::HitTest(*scenes_, canvas);
}

void Engine::Tap(Vec2 canvas) {
    input_.QueueTap(canvas);
}

// The tap is queued even when the result is false, and then goes to whatever is on top once input
// is applied. A null object queues nothing.
bool Engine::TapObject(Object* obj) {
    if (!obj) {
        return false;
    }
    const Vec2 centre = obj->WorldRect().Centre();
    Tap(centre);
    return Pick(*scenes_, centre) == obj;
}

float Time::DeltaTime() {
    Engine* e = Engine::Current();
    return e ? e->clock().DeltaTime() : 0.0f;
}

float Time::UnscaledDeltaTime() {
    Engine* e = Engine::Current();
    return e ? e->clock().UnscaledDeltaTime() : 0.0f;
}

double Time::Elapsed() {
    Engine* e = Engine::Current();
    return e ? e->clock().Time() : 0.0;
}

float Time::TimeScale() {
    Engine* e = Engine::Current();
    return e ? e->clock().gameSpeed : 1.0f;
}

void Time::SetTimeScale(float scale) {
    if (Engine* e = Engine::Current()) {
        e->clock().gameSpeed = scale;
    }
}

DateTime Time::Now() {
    Engine* e = Engine::Current();
    return e ? e->Now() : std::chrono::system_clock::now();
}

}  // namespace tetrad
