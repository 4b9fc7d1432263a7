#pragma once
// Resumable routines: coroutines that wait on the frame clock.
//
//   Routine BtChess(Object* tr) { ...; co_await Wait(1.0f); ... }
//   runner.Start("BtChess", BtChess(tr));
//
// A stopped routine never resumes; its frame is destroyed, so cleanup belongs in destructors.
#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine/Task.h"

namespace tetrad {

// Constructors rather than aggregates, so `Wait(1.0f)` also compiles where parenthesised
// aggregate initialisation is missing (clang 14).
struct Wait {  // scaled seconds
    explicit Wait(float s) : seconds(s) {}
    float seconds;
};
struct WaitUnscaled {
    explicit WaitUnscaled(float s) : seconds(s) {}
    float seconds;
};
struct NextFrame {};

class Routine {
  public:
    class promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    enum class WaitKind { None, Scaled, Unscaled, Frame, Task };

    class promise_type {
      public:
        Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
        // The runner decides when the body starts, so it can be registered first.
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }

        struct TimeAwaiter {
            promise_type& p;
            WaitKind kind;
            double seconds;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<>) noexcept {
                p.kind = kind;
                p.target = seconds;
                p.elapsed = 0.0;
            }
            void await_resume() noexcept { p.kind = WaitKind::None; }
        };

        // A task is resumed from the runner's Tick once it has finished, never from inside the
        // task's completion, so the routine always runs where the runner can account for it.
        template <class T>
        struct TaskWait {
            promise_type& p;
            detail::TaskAwaiter<T> inner;
            bool await_ready() const noexcept { return inner.await_ready(); }
            void await_suspend(std::coroutine_handle<>) {
                p.kind = WaitKind::Task;
                p.taskReady = false;
                inner.Register([pp = &p] { pp->taskReady = true; });
            }
            T await_resume() {
                p.kind = WaitKind::None;
                return inner.await_resume();
            }
        };

        TimeAwaiter await_transform(Wait w) { return {*this, WaitKind::Scaled, w.seconds}; }
        TimeAwaiter await_transform(WaitUnscaled w) {
            return {*this, WaitKind::Unscaled, w.seconds};
        }
        TimeAwaiter await_transform(NextFrame) { return {*this, WaitKind::Frame, 0.0}; }
        template <class T>
        TaskWait<T> await_transform(const Task<T>& task) {
            return {*this, task.operator co_await()};
        }

        WaitKind kind = WaitKind::None;
        double target = 0.0;
        double elapsed = 0.0;
        bool taskReady = false;
        std::exception_ptr error;
    };

    Routine() = default;
    Routine(Routine&& other) noexcept : h_(std::exchange(other.h_, {})) {}
    Routine& operator=(Routine&& other) noexcept {
        if (this != &other) {
            Reset();
            h_ = std::exchange(other.h_, {});
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() { Reset(); }

    bool Valid() const { return static_cast<bool>(h_); }

  private:
    friend class RoutineRunner;
    explicit Routine(Handle h) : h_(h) {}
    void Reset() {
        if (h_) {
            std::exchange(h_, {}).destroy();
        }
    }

    Handle h_;
};

class RoutineRunner {
  public:
    RoutineRunner() = default;
    RoutineRunner(const RoutineRunner&) = delete;
    RoutineRunner& operator=(const RoutineRunner&) = delete;
    ~RoutineRunner();

    // Runs the body up to its first suspension (like a call), then keeps it under `name`. Several
    // routines may share a name.
    void Start(std::string name, Routine routine);
    // Destroys the frames of every routine of that name. A routine that stops itself runs on to
    // its next co_await and is destroyed there.
    void Stop(std::string_view name);
    void StopAll();
    bool IsRunning(std::string_view name) const;
    size_t Count() const;

    // Resumes every routine whose wait has ended. A wait ends once the frame durations it has
    // seen add up to its length (within 1e-6 s). Routines started or resumed during a Tick wait
    // for the next one.
    void Tick(float scaledDt, float unscaledDt);

  private:
    struct Entry {
        std::string name;
        Routine::Handle h;
        bool stopped = false;
        bool running = false;
        unsigned long long tick = 0;  // the Tick it last ran in
    };

    void Resume(Entry& e);
    void Discard(Entry& e);
    void Sweep();
    static bool Live(const Entry& e) { return e.h && !e.stopped; }

    std::vector<std::unique_ptr<Entry>> entries_;
    unsigned long long tickSerial_ = 0;
    int busy_ = 0;  // resumes and frame destructions on the stack; entries stay put meanwhile
    bool ticking_ = false;
    bool dying_ = false;
};

}  // namespace tetrad
