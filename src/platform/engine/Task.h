#pragma once
// Asynchronous work as coroutines that start at once and continue on the main thread. A worker
// thread finishes a Task through its TaskSource; the awaiting coroutine then resumes during the
// next MainThread::Drain() of the engine the source was made for, so game code never runs off
// its engine's thread.
//
// A task a behaviour starts belongs to it (Behaviour::StartTask; methods that layouts call get
// theirs handed over by the registry): when the behaviour is destroyed, the task's coroutine frame
// is destroyed where it waits and is never resumed into the freed behaviour.
#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/engine/MainThread.h"

namespace tetrad {

template <class T = void>
class Task;
template <class T = void>
class TaskSource;

namespace detail {

// "what()" of an exception, or a fixed text for one that is not a std::exception.
std::string DescribeException(const std::exception_ptr& error);
void LogEscapedTaskError(const std::exception_ptr& error);
class TaskStateBase;
// A cancelled task's frame was destroyed at its wait: its awaiter hears of it.
void CancelledFrameEnded(const std::shared_ptr<TaskStateBase>& self);

// Shared by the producer (coroutine or source) and the consumer (Task handle, awaiter). Touched
// only on the main thread, except the value a source stores before it posts the completion.
class TaskStateBase {
  public:
    bool done = false;
    std::exception_ptr error;
    std::function<void()> continuation;
    bool unowned = false;  // nobody holds the Task any more: an error has no one to go to

    // The coroutine that produces the task, while it has not finished (none for a TaskSource's).
    std::coroutine_handle<> frame;
    bool running = false;    // its body is executing now
    bool cancelled = false;  // its owner is gone: the frame goes instead of resuming

    // Ends the producing coroutine where it waits, without running any more of it. One that is
    // running now ends at its next wait. Whoever awaits the task hears of it in a later Drain.
    void Cancel(const std::shared_ptr<TaskStateBase>& self);

    // Main thread. The caller must hold a reference: the continuation may drop the last other one.
    void Finish() {
        done = true;
        if (continuation) {
            auto next = std::move(continuation);
            continuation = nullptr;
            next();
        } else if (error && unowned && !cancelled) {
            LogEscapedTaskError(error);
        }
    }
};

// Marks promise types whose frames can be cancelled (the Task coroutines).
struct CancellablePromise {};

template <class T>
class TaskState : public TaskStateBase {
  public:
    std::optional<T> value;
};

template <>
class TaskState<void> : public TaskStateBase {};

// Awaits a task's state. If the awaiting frame is destroyed first (a stopped routine), the
// continuation is withdrawn so the task never resumes a dead frame.
template <class T>
class TaskAwaiter {
  public:
    explicit TaskAwaiter(std::shared_ptr<TaskState<T>> state) : state_(std::move(state)) {
        if (!state_) {
            throw std::logic_error("awaiting an empty Task");
        }
    }
    TaskAwaiter(const TaskAwaiter&) = delete;
    TaskAwaiter& operator=(const TaskAwaiter&) = delete;
    ~TaskAwaiter() {
        if (registered_ && !state_->done) {
            state_->continuation = nullptr;
        }
    }

    bool await_ready() const noexcept { return state_->done; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        if constexpr (std::is_base_of_v<CancellablePromise, P>) {
            // A task awaiting a task: it is not running while it waits, and a cancelled one is
            // destroyed here instead of resumed.
            std::shared_ptr<TaskStateBase> outer = h.promise().state;
            outer->running = false;
            Register([h, outer] {
                if (outer->cancelled) {
                    if (auto f = std::exchange(outer->frame, {})) {
                        f.destroy();
                        CancelledFrameEnded(outer);
                    }
                    return;
                }
                outer->running = true;
                h.resume();
            });
        } else {
            Register([h] { h.resume(); });
        }
    }
    T await_resume() {
        if (state_->error) {
            std::rethrow_exception(state_->error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*state_->value);
        }
    }

    void Register(std::function<void()> fn) {
        if (state_->continuation) {
            throw std::logic_error("a Task can be awaited by one coroutine at a time");
        }
        state_->continuation = std::move(fn);
        registered_ = true;
    }

  private:
    std::shared_ptr<TaskState<T>> state_;
    bool registered_ = false;
};

// The frame frees itself at the end; the state outlives it for whoever holds the Task.
template <class Promise>
struct TaskFinalAwaiter {
    bool await_ready() noexcept { return false; }
    void await_suspend(std::coroutine_handle<Promise> h) noexcept {
        auto s = std::move(h.promise().state);
        s->frame = {};
        s->running = false;
        h.destroy();
        s->Finish();
    }
    void await_resume() noexcept {}
};

template <class T>
class TaskPromiseBase : public CancellablePromise {
  public:
    std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

    std::suspend_never initial_suspend() noexcept { return {}; }

    void unhandled_exception() noexcept { state->error = std::current_exception(); }
};

template <class T>
class TaskPromise : public TaskPromiseBase<T> {
  public:
    Task<T> get_return_object();
    TaskFinalAwaiter<TaskPromise> final_suspend() noexcept { return {}; }
    template <class U = T>
    void return_value(U&& v) {
        this->state->value.emplace(std::forward<U>(v));
    }
};

template <>
class TaskPromise<void> : public TaskPromiseBase<void> {
  public:
    Task<void> get_return_object();
    TaskFinalAwaiter<TaskPromise> final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
  public:
    using promise_type = detail::TaskPromise<T>;

    Task() = default;
    explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
    Task(Task&& other) noexcept : state_(std::move(other.state_)) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            Release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Release(); }

    bool Valid() const { return state_ != nullptr; }
    bool Done() const { return state_ && state_->done; }

    // The value, or the exception the task ended with.
    std::add_lvalue_reference_t<T> Result() const {
        if (!Done()) {
            throw std::logic_error("Task::Result before the task finished");
        }
        if (state_->error) {
            std::rethrow_exception(state_->error);
        }
        if constexpr (!std::is_void_v<T>) {
            return *state_->value;
        }
    }

    // Fire and forget: an exception escaping the task is logged instead.
    void Detach() {
        if (!state_) {
            return;
        }
        if (state_->done) {
            if (state_->error) {
                detail::LogEscapedTaskError(state_->error);
            }
        } else {
            state_->unowned = true;
        }
        state_.reset();
    }

    detail::TaskAwaiter<T> operator co_await() const { return detail::TaskAwaiter<T>(state_); }

    // The shared state, for an owner that cancels the task (Behaviour::StartTask).
    std::shared_ptr<detail::TaskStateBase> State() const { return state_; }

  private:
    void Release() {
        if (state_ && !state_->done) {
            state_->unowned = true;
        }
        state_.reset();
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {
// The body runs at once, right after this.
template <class T>
Task<T> TaskPromise<T>::get_return_object() {
    this->state->frame = std::coroutine_handle<TaskPromise<T>>::from_promise(*this);
    this->state->running = true;
    return Task<T>(this->state);
}
inline Task<void> TaskPromise<void>::get_return_object() {
    this->state->frame = std::coroutine_handle<TaskPromise<void>>::from_promise(*this);
    this->state->running = true;
    return Task<void>(this->state);
}
}  // namespace detail

// Completes a Task from any thread. Copies share one completion; the first result wins. When the
// last copy goes away without a result the task fails, so its awaiter is never left hanging. The
// completion runs on the engine that was current where the source was made (or on the one whose
// poster is given); once that engine is gone, a completion is dropped.
template <class T>
class TaskSource {
  public:
    TaskSource() : block_(std::make_shared<Block>(MainThread::CurrentPoster())) {}
    explicit TaskSource(MainThread::Poster poster)
        : block_(std::make_shared<Block>(std::move(poster))) {}

    Task<T> GetTask() const { return Task<T>(block_->state); }

    template <class U = T>
    requires(!std::is_void_v<T>) bool SetResult(U&& value) const {
        if (block_->claimed.exchange(true)) {
            return false;
        }
        // Written here, read on the main thread after the posted completion: the queue's lock
        // orders the two.
        block_->state->value.emplace(std::forward<U>(value));
        Complete(block_->poster, block_->state);
        return true;
    }

    bool SetResult() const requires(std::is_void_v<T>) {
        if (block_->claimed.exchange(true)) {
            return false;
        }
        Complete(block_->poster, block_->state);
        return true;
    }

    bool SetException(std::exception_ptr error) const {
        if (block_->claimed.exchange(true)) {
            return false;
        }
        block_->state->error = std::move(error);
        Complete(block_->poster, block_->state);
        return true;
    }

  private:
    static void Complete(const MainThread::Poster& poster,
                         std::shared_ptr<detail::TaskState<T>> state) {
        poster.Post([s = std::move(state)] { s->Finish(); });
    }

    struct Block {
        explicit Block(MainThread::Poster p) : poster(std::move(p)) {}
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        MainThread::Poster poster;
        std::shared_ptr<detail::TaskState<T>> state = std::make_shared<detail::TaskState<T>>();
        std::atomic<bool> claimed{false};
        ~Block() {
            if (!claimed.exchange(true)) {
                state->error = std::make_exception_ptr(
                    std::runtime_error("task source dropped without a result"));
                Complete(poster, std::move(state));
            }
        }
    };

    std::shared_ptr<Block> block_;
};

}  // namespace tetrad
