/*
 * Tracks, for each thread, the newest open scope and the context it installed. A scope links
 * itself in front of the previous one when it opens and unlinks when it ends, so a scope has to
 * end on the thread that opened it. Lookups read the installed pointer and fall back to a context
 * the thread owns.
 */
#include "platform/engine/base/Context.h"

#include <algorithm>

#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

thread_local ContextScope* t_top = nullptr;
thread_local Context* t_installed = nullptr;

// Shared by all contexts, so one id means the same slot index in each of them; relaxed order is
// enough because only uniqueness matters.
std::atomic<std::size_t> g_nextSlot{0};

Context& ThreadOwn() {
    thread_local Context own;
    return own;
}

}  // namespace

Context::Context() = default;

Context::~Context() {
    // Later slots may refer to earlier ones: undo in reverse order of the ids.
    while (!slots_.empty()) {
        slots_.pop_back();
    }
}

void Context::AddLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(logMutex_);
    logSinks_.push_back(std::move(sink));
}

void Context::RemoveLogSink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lock(logMutex_);
    logSinks_.erase(std::remove(logSinks_.begin(), logSinks_.end(), sink), logSinks_.end());
}

void Context::AppendLogSinks(std::vector<std::shared_ptr<LogSink>>& out) const {
    std::lock_guard lock(logMutex_);
    // Appends copies of the pointers, so the caller can use the sinks after the lock is released.
    out.insert(out.end(), logSinks_.begin(), logSinks_.end());
}

Context& Context::Current() {
    return t_installed ? *t_installed : ThreadOwn();
}

Context* Context::Installed() {
    return t_installed;
}

std::size_t Context::NewSlotId() {
    return g_nextSlot.fetch_add(1, std::memory_order_relaxed);
}

ContextScope::ContextScope(Context& context) : context_(&context), previous_(t_top) {
    t_top = this;
    t_installed = context_;
}

ContextScope::~ContextScope() {
    if (t_top == this) {
        t_top = previous_;
        t_installed = previous_ ? previous_->context_ : nullptr;
        return;
    }
    // Ended out of order: the scope opened after this one now restores what this one replaced.
    for (ContextScope* s = t_top; s; s = s->previous_) {
        // With A opened, then B, and A ending first: B takes over A's null predecessor and stays
        // installed, and ending B then leaves nothing installed.
        if (s->previous_ == this) {
            s->previous_ = previous_;
            return;
        }
    }
}

}  // namespace tetrad
