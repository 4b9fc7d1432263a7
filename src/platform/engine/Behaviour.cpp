/*
 * Runs the life of a behaviour from attachment through creation and start to teardown, and copies
 * its bound fields when it is cloned. Attaching runs OnCreate at once, unless a CreationBatch is
 * open on the thread; then the behaviour waits in a shared pending list until that batch finishes.
 * The flags awoken_ and destroyed_ make creation and teardown happen at most once, and teardown
 * also ends the routines and tasks the behaviour holds. Cloning makes a blank of the same type and
 * carries the values over by running Bind twice, first to read the source and then to write the
 * copy.
 */
#include "platform/engine/Behaviour.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/engine/Registry.h"
#include "platform/engine/Routine.h"
#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

struct PendingCreation {
    // Tested before behaviour is touched, since the raw pointer beside it cannot tell whether its
    // object still exists.
    ObjectRef owner;
    Behaviour* behaviour;
};

struct CreationState {
    // Number of open batches on this thread; above zero, OnAttached queues instead of running
    // creation.
    int depth = 0;
    std::vector<PendingCreation> pending;
};

CreationState& Creations() {
    thread_local CreationState state;  // a batch is one call stack: per thread
    return state;
}

std::string Describe(const Behaviour& b) {
    std::string type(b.TypeName());
    if (type.empty()) {
        type = "behaviour";
    }
    return type + " on \"" + (b.owner() ? b.owner()->Name() : std::string("?")) + "\"";
}

// Runs a user callback and logs whatever it throws, so one failing behaviour neither stops the
// rest of a batch nor cuts its own teardown short.
template <class Fn>
void Guarded(const Behaviour& b, const char* what, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Log::Error(std::string(what) + " of " + Describe(b) + " failed: " + e.what());
    } catch (...) {
        Log::Error(std::string(what) + " of " + Describe(b) + " failed: unknown exception");
    }
}

// Field values of one behaviour, in Bind order.
using FieldValue =
    std::variant<bool, int, float, double, std::string, Vec2, Vec3, Color, std::vector<int>,
                 std::vector<float>, std::vector<std::string>, Object*, std::vector<Object*>>;

class Collector : public FieldBinder {
  public:
    std::vector<FieldValue> values;
    void Visit(std::string_view, FieldRef field) override {
        std::visit(
            [this](auto& f) {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, ObjectSlot> || std::is_same_v<F, ObjectListSlot>) {
                    values.emplace_back(f.get());
                } else {
                    values.emplace_back(*f);
                }
            },
            field);
    }
};

class Applier : public FieldBinder {
  public:
    Applier(const std::vector<FieldValue>& values, const std::function<Object*(Object*)>& remap)
        : values_(values), remap_(remap) {}

    void Visit(std::string_view, FieldRef field) override {
        // Reached when the target's Bind lists more fields than the source's did; the extra ones
        // keep their values.
        if (next_ >= values_.size()) {
            return;
        }
        // The index moves on even if the types below do not match, so one skipped field does not
        // shift those after it.
        const FieldValue& value = values_[next_++];
        std::visit(
            [this, &value](auto& f) {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, ObjectSlot>) {
                    if (auto* o = std::get_if<Object*>(&value)) {
                        // Object references go through remap, so a copy can point at copied
                        // objects rather than the source's.
                        f.set(remap_(*o));
                    }
                } else if constexpr (std::is_same_v<F, ObjectListSlot>) {
                    if (auto* list = std::get_if<std::vector<Object*>>(&value)) {
                        std::vector<Object*> mapped;
                        for (Object* o : *list) {
                            mapped.push_back(remap_(o));
                        }
                        f.set(mapped);
                    }
                } else {
                    using V = std::remove_pointer_t<F>;
                    if (auto* v = std::get_if<V>(&value)) {
                        *f = *v;
                    }
                }
            },
            field);
    }

  private:
    const std::vector<FieldValue>& values_;
    const std::function<Object*(Object*)>& remap_;
    std::size_t next_ = 0;
};

}  // namespace

Behaviour::Behaviour() : routines_(std::make_unique<RoutineRunner>()) {}

Behaviour::~Behaviour() = default;

void Behaviour::StartRoutine(std::string name, Routine routine) {
    if (destroyed_) {
        return;  // its object is gone; the routine would never run
    }
    routines_->Start(std::move(name), std::move(routine));
}

void Behaviour::StopRoutine(std::string_view name) {
    routines_->Stop(name);
}

void Behaviour::StopAllRoutines() {
    routines_->StopAll();
}

bool Behaviour::IsRoutineRunning(std::string_view name) const {
    return routines_->IsRunning(name);
}

RoutineRunner& Behaviour::Routines() {
    return *routines_;
}

void Behaviour::AdoptTask(std::shared_ptr<detail::TaskStateBase> state) {
    if (!state || state->done) {
        return;
    }
    if (destroyed_) {
        state->Cancel(state);
        return;
    }
    // Finished tasks are dropped only here, which is why TaskCount has to skip those still in the
    // list.
    std::erase_if(tasks_, [](const auto& t) { return t->done; });
    tasks_.push_back(std::move(state));
}

std::size_t Behaviour::TaskCount() const {
    return static_cast<std::size_t>(
        std::count_if(tasks_.begin(), tasks_.end(), [](const auto& t) { return !t->done; }));
}

std::string_view Behaviour::TypeName() const {
    return BehaviourRegistry::NameOf(*this);
}

void Behaviour::OnAttached() {
    CreationState& state = Creations();
    if (state.depth > 0) {
        state.pending.push_back({ObjectRef(owner()), this});
    } else {
        RunCreation();
    }
}

void Behaviour::RunCreation() {
    if (awoken_ || destroyed_) {
        return;
    }
    // Set before the callback, so an OnCreate that throws is not retried and its behaviour still
    // gets OnTeardown.
    awoken_ = true;
    Guarded(*this, "OnCreate", [this] { OnCreate(); });
}

void Behaviour::RunStart() {
    started_ = true;
    Guarded(*this, "Start", [this] { Start(); });
}

void Behaviour::RunOnTeardown() {
    if (destroyed_) {
        return;
    }
    // Set before OnTeardown, so a routine started from there is dropped and a task adopted from
    // there is cancelled at once.
    destroyed_ = true;
    if (awoken_) {
        Guarded(*this, "OnTeardown", [this] { OnTeardown(); });
    }
    routines_->StopAll();
    // The tasks go after OnTeardown, which may still look at them.
    std::vector<std::shared_ptr<detail::TaskStateBase>> tasks = std::move(tasks_);
    // The loop walks a local list, so tasks_ is not being iterated if a cancellation reaches back
    // into this behaviour.
    for (const auto& t : tasks) {
        t->Cancel(t);
    }
}

std::unique_ptr<Component> Behaviour::Clone(const std::function<Object*(Object*)>& remap) const {
    std::unique_ptr<Component> blank = MakeBlank();
    if (!blank) {
        blank = BehaviourRegistry::Create(TypeName());
    }
    auto* copy = dynamic_cast<Behaviour*>(blank.get());
    if (!copy) {
        throw std::logic_error("cannot clone " + Describe(*this) + ": its type is not registered");
    }
    copy->CopyFieldsFrom(*this, remap);
    copy->enabled = enabled;
    return blank;
}

void Behaviour::CopyFieldsFrom(const Behaviour& source,
                               const std::function<Object*(Object*)>& remap) {
    // Bind only lists fields; it does not change the source.
    Collector collector;
    // All values are gathered before the first is written; pairing is by position, so Bind must
    // list fields in the same order on both objects.
    const_cast<Behaviour&>(source).Bind(collector);
    Applier applier(collector.values, remap);
    Bind(applier);
}

Behaviour::CreationBatch::CreationBatch() {
    CreationState& state = Creations();
    // Marks where this batch's entries begin: with two already pending from an outer batch, start_
    // is 2, and finishing takes entries from index 2 on and leaves the first two waiting.
    start_ = state.pending.size();
    ++state.depth;
}

Behaviour::CreationBatch::~CreationBatch() {
    if (!finished_) {
        // Abandoned (a build failed): what it made is discarded unawoken.
        CreationState& state = Creations();
        --state.depth;
        if (state.pending.size() > start_) {
            state.pending.resize(start_);
        }
    }
}

void Behaviour::CreationBatch::Finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    CreationState& state = Creations();
    --state.depth;
    // Taken out of the shared list before any OnCreate runs, because an OnCreate may attach more
    // behaviours. Those run at once if no batch is left open, or else join the enclosing batch's
    // entries.
    std::vector<PendingCreation> mine(state.pending.begin() + static_cast<std::ptrdiff_t>(start_),
                                      state.pending.end());
    state.pending.resize(start_);
    for (const PendingCreation& p : mine) {
        // A behaviour whose object an earlier OnCreate destroyed is skipped.
        if (p.owner) {
            p.behaviour->RunCreation();
        }
    }
}

}  // namespace tetrad
