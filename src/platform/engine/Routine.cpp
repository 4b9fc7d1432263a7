/*
 * Runs coroutines on the frame clock: Start runs a body to its first suspension, and Tick later
 * resumes it when its wait is over. Finished or stopped frames are destroyed through Discard,
 * which leaves an entry with an empty handle. Sweep removes those entries only when no resume,
 * frame destruction or tick is on the stack, so indexes and Entry references survive calls made
 * from inside a routine.
 */
#include "platform/engine/Routine.h"

#include <algorithm>

#include "platform/engine/base/Log.h"

namespace tetrad {

namespace {
// Float frame times can add up just short of the target: three ticks of 0.1f give about
// 0.3000000045, below 0.3f at about 0.3000000119. The slack ends that wait on the third tick, not
// the fourth.
constexpr double kWaitSlack = 1e-6;
}

RoutineRunner::~RoutineRunner() {
    // Cleanup code in a frame may try to start something new; nothing starts from here on.
    dying_ = true;
    StopAll();
}

void RoutineRunner::Start(std::string name, Routine routine) {
    if (!routine.h_ || dying_) {
        return;  // the Routine's destructor frees a body that never ran
    }
    auto owned = std::make_unique<Entry>();
    owned->name = std::move(name);
    // Empties the parameter's handle, so its destructor does not destroy the frame the entry now
    // owns.
    owned->h = std::exchange(routine.h_, {});
    owned->tick = tickSerial_;
    Entry& e = *owned;
    entries_.push_back(std::move(owned));
    Resume(e);
    Sweep();
}

void RoutineRunner::Stop(std::string_view name) {
    // By index: cleanup in a destroyed frame may start routines and grow the list.
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = *entries_[i];
        if (e.name == name && Live(e)) {
            e.stopped = true;
            // A running coroutine's frame must not be destroyed under it; Resume discards it once
            // it suspends.
            if (!e.running) {
                Discard(e);
            }
        }
    }
    Sweep();
}

void RoutineRunner::StopAll() {
    // The size is read again each time round, so routines started by cleanup are stopped too.
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = *entries_[i];
        if (Live(e)) {
            e.stopped = true;
            if (!e.running) {
                Discard(e);
            }
        }
    }
    Sweep();
}

bool RoutineRunner::IsRunning(std::string_view name) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const auto& e) { return e->name == name && Live(*e); });
}

size_t RoutineRunner::Count() const {
    return static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return Live(*e); }));
}

void RoutineRunner::Tick(float scaledDt, float unscaledDt) {
    if (ticking_) {
        Log::Warning("RoutineRunner::Tick called from inside a routine; ignored");
        return;
    }
    ticking_ = true;
    ++tickSerial_;
    // Routines appended during this pass are left for the next one.
    const size_t n = entries_.size();
    for (size_t i = 0; i < n; ++i) {
        Entry& e = *entries_[i];
        if (!Live(e) || e.running || e.tick == tickSerial_) {
            continue;
        }
        Routine::promise_type& p = e.h.promise();
        bool ready = false;
        switch (p.kind) {
            case Routine::WaitKind::Scaled:
                // Overshoot is not carried over: with 0.4 s frames a 1 s wait ends at 1.2 s, and
                // the next wait starts from zero.
                p.elapsed += static_cast<double>(scaledDt);
                ready = p.elapsed >= p.target - kWaitSlack;
                break;
            case Routine::WaitKind::Unscaled:
                p.elapsed += static_cast<double>(unscaledDt);
                ready = p.elapsed >= p.target - kWaitSlack;
                break;
            case Routine::WaitKind::Task:
                ready = p.taskReady;
                break;
            case Routine::WaitKind::Frame:
            case Routine::WaitKind::None:
                ready = true;
                break;
        }
        if (ready) {
            e.tick = tickSerial_;
            Resume(e);
        }
    }
    // Must be cleared first, or Sweep would return without erasing.
    ticking_ = false;
    Sweep();
}

void RoutineRunner::Resume(Entry& e) {
    e.running = true;
    // A count, not a flag, because a body may start another routine and nest resumes.
    ++busy_;
    e.h.resume();
    --busy_;
    e.running = false;
    if (e.h.done()) {
        // The error lives in the coroutine frame, so it is logged before Discard frees it.
        if (Routine::promise_type& p = e.h.promise(); p.error) {
            Log::Error("routine \"" + e.name + "\" failed: " + detail::DescribeException(p.error));
        }
        Discard(e);
    } else if (e.stopped) {
        Discard(e);
    }
}

void RoutineRunner::Discard(Entry& e) {
    if (!e.h) {
        return;
    }
    // Clear the handle first: destructors in the frame may call back into the runner.
    Routine::Handle h = std::exchange(e.h, {});
    ++busy_;
    h.destroy();
    --busy_;
}

void RoutineRunner::Sweep() {
    if (busy_ > 0 || ticking_) {
        return;
    }
    // Tests the handle, not Live: a stopped entry still holding its frame must stay.
    std::erase_if(entries_, [](const auto& e) { return !e->h; });
}

}  // namespace tetrad
