#pragma once
// Per-engine state of the base layer, and the per-thread "current context".
//
// A Context holds what one engine owns below the engine layer: the game's random generator, the
// settings store it reads and writes, the clock its log entries are stamped with, and slots for
// the per-engine state of the layers above (EngineLocal). Every engine owns one. Which context
// game code talks to is decided per thread: ContextScope installs one for its lifetime; without
// any, a thread talks to its own thread-local context (so board code, tests and worker threads
// that have no engine still get a generator and a store of their own).
//
// Scopes nest and may end in any order: each restores exactly what it replaced, and one that ends
// while a later scope is still open hands its predecessor on to that later scope.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/engine/base/Random.h"

namespace tetrad {

class Engine;
class LogSink;
struct SettingsStore;  // Settings.cpp's own

class Context {
  public:
    Context();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // The context installed on this thread, or the thread's own.
    static Context& Current();
    // The context installed on this thread by a ContextScope, or nullptr.
    static Context* Installed();

    RandomSource random;
    // The settings store in use. Shared: an engine starts on the store that was in use where it
    // was made.
    std::shared_ptr<SettingsStore> settings;

    // Log time stamps: published by the owner's frame loop, read from any thread.
    void PublishClock(double seconds) { clock_.store(seconds, std::memory_order_relaxed); }
    bool HasClock() const { return hasClock_; }
    double ClockValue() const { return clock_.load(std::memory_order_relaxed); }
    void EnableClock() { hasClock_ = true; }

    // Sinks that get only the entries logged while this context is current (one game's log).
    // Any thread.
    void AddLogSink(std::shared_ptr<LogSink> sink);
    void RemoveLogSink(const std::shared_ptr<LogSink>& sink);
    void AppendLogSinks(std::vector<std::shared_ptr<LogSink>>& out) const;

    // The engine that owns this context; set once, before it is shared. Null for a thread's own.
    Engine* owner = nullptr;

    // The value of slot `id` (from NewSlotId), made by make() on first use. Only the thread that
    // runs this context may call it.
    template <class T, class Make>
    T& Slot(std::size_t id, Make&& make) {
        if (id >= slots_.size()) {
            slots_.resize(id + 1);
        }
        std::shared_ptr<void>& slot = slots_[id];
        if (!slot) {
            slot = std::shared_ptr<void>(new T(make()), [](void* p) { delete static_cast<T*>(p); });
        }
        return *static_cast<T*>(slot.get());
    }
    static std::size_t NewSlotId();

  private:
    std::vector<std::shared_ptr<void>> slots_;
    mutable std::mutex logMutex_;
    std::vector<std::shared_ptr<LogSink>> logSinks_;
    std::atomic<double> clock_{0.0};
    bool hasClock_ = false;
};

// Makes `context` current on this thread until the scope ends.
class ContextScope {
  public:
    explicit ContextScope(Context& context);
    ~ContextScope();
    ContextScope(const ContextScope&) = delete;
    ContextScope& operator=(const ContextScope&) = delete;

  private:
    Context* context_;
    ContextScope* previous_;
};

// A value of which every engine (every context) has its own copy, starting from `initial`:
// the game's process-wide fields ("the game mode", "the controller instance") made per engine
// while their call sites keep reading like plain statics:
//
//   inline static EngineLocal<GameMenu*> instance{nullptr};
//   instance = this;  if (instance) instance->Chess(...);
//
// Reads and writes go to the calling thread's current context.
template <class T>
class EngineLocal {
  public:
    EngineLocal() : EngineLocal(T{}) {}
    EngineLocal(T initial)  // NOLINT(google-explicit-constructor): reads like the plain static
        : id_(Context::NewSlotId()), initial_(std::move(initial)) {}
    EngineLocal(const EngineLocal&) = delete;
    EngineLocal& operator=(const EngineLocal&) = delete;

    T& Get() const {
        return Context::Current().Slot<T>(id_, [this] { return initial_; });
    }
    operator T&() const { return Get(); }  // NOLINT(google-explicit-constructor)
    // A text reads as a string_view too.
    operator std::string_view() const  // NOLINT(google-explicit-constructor)
        requires std::is_convertible_v<const T&, std::string_view> {
        return Get();
    }

    template <class U>
    EngineLocal& operator=(U&& value) {
        Get() = std::forward<U>(value);
        return *this;
    }

    explicit operator bool() const requires std::is_constructible_v<bool, const T&> {
        return static_cast<bool>(Get());
    }

    auto operator->() const {
        if constexpr (std::is_pointer_v<T>) {
            return Get();
        } else {
            return &Get();
        }
    }

    template <class... A>
    decltype(auto) operator()(A&&... args) const {
        return Get()(std::forward<A>(args)...);
    }

    template <class U>
    friend bool operator==(const EngineLocal& a, const U& b) {
        return a.Get() == b;
    }
    // Joining texts.
    friend T operator+(const EngineLocal& a, const T& b) requires requires(const T& x) { x + x; }
    { return a.Get() + b; }
    friend T operator+(const T& a, const EngineLocal& b) requires requires(const T& x) { x + x; }
    { return a + b.Get(); }

  private:
    std::size_t id_;
    T initial_;
};

}  // namespace tetrad
