/*
 * Sends each log entry to the sinks of the calling thread's context and to the process-wide ones.
 * Info, Warning and Error all go through Log::Write, which gathers both lists, stamps the entry
 * and then calls the sinks. The process-wide sinks and the fallback clock share one mutex, while a
 * CaptureSink guards its entries with its own.
 */
#include "platform/engine/base/Log.h"

#include <algorithm>
#include <cstdio>

#include "platform/engine/base/Context.h"
#include "platform/engine/base/Utf8.h"

namespace tetrad {
namespace {

struct LogState {
    std::mutex mutex;
    std::vector<std::shared_ptr<LogSink>> sinks;
    std::function<double()> clock;
};

LogState& State() {
    // Built on first use, so logging works even from the initializers of other static objects.
    static LogState state;
    return state;
}

}  // namespace

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "info";
}

void CaptureSink::Write(const LogEntry& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
}

// Returns a copy, so the caller can walk it while other threads keep logging.
std::vector<LogEntry> CaptureSink::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

bool CaptureSink::Contains(std::string_view text, LogLevel level) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const LogEntry& e) {
        return e.level == level && e.msg.find(text) != std::string::npos;
    });
}

bool CaptureSink::ContainsExact(std::string_view msg, LogLevel level) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const LogEntry& e) { return e.level == level && e.msg == msg; });
}

void CaptureSink::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

// Entries carry names and texts from the network (lobbies, players, peers): a terminal must not
// take their bytes as line breaks or escape sequences.
void StderrSink::Write(const LogEntry& entry) {
    std::fprintf(stderr, "[%s] %s\n", LogLevelName(entry.level), EscapeForLog(entry.msg).c_str());
}

void Log::Info(std::string_view msg) {
    Write(LogLevel::Info, msg);
}
void Log::Warning(std::string_view msg) {
    Write(LogLevel::Warning, msg);
}
void Log::Error(std::string_view msg) {
    Write(LogLevel::Error, msg);
}

void Log::Write(LogLevel level, std::string_view msg) {
    LogState& state = State();
    std::vector<std::shared_ptr<LogSink>> sinks;
    LogEntry entry;
    Context::Current().AppendLogSinks(sinks);
    {
        std::lock_guard lock(state.mutex);
        // With nobody listening, the clock is not called and the message is not copied.
        if (state.sinks.empty() && sinks.empty()) {
            return;
        }
        sinks.insert(sinks.end(), state.sinks.begin(), state.sinks.end());
        // The calling thread's engine stamps the entry; its clock is published for any thread.
        const Context* context = Context::Installed();
        if (context && context->HasClock()) {
            entry.t = context->ClockValue();
        } else {
            // The clock function runs under the log's mutex, which is not recursive: it must not
            // log or change sinks itself.
            entry.t = state.clock ? state.clock() : 0.0;
        }
    }
    entry.level = level;
    entry.msg = std::string(msg);
    // The mutex is released by now, so a sink may itself call into Log. The shared pointers keep
    // each sink alive, which also means one removed meanwhile can still receive this entry.
    for (const auto& sink : sinks) {
        sink->Write(entry);
    }
}

void Log::AddSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(State().mutex);
    State().sinks.push_back(std::move(sink));
}

void Log::RemoveSink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard lock(State().mutex);
    auto& sinks = State().sinks;
    // Drops every registration of this sink, even if it was added twice.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

void Log::AddEngineSink(std::shared_ptr<LogSink> sink) {
    Context::Current().AddLogSink(std::move(sink));
}

// Acts on the context current at the call, so it must run under the same one as AddEngineSink did.
void Log::RemoveEngineSink(const std::shared_ptr<LogSink>& sink) {
    Context::Current().RemoveLogSink(sink);
}

// Sinks added through AddEngineSink stay in place.
void Log::ClearSinks() {
    std::lock_guard lock(State().mutex);
    State().sinks.clear();
}

void Log::SetClock(std::function<double()> clock) {
    std::lock_guard lock(State().mutex);
    State().clock = std::move(clock);
}

ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CaptureSink>()) {
    // Registered process-wide, so it captures entries from other threads too.
    Log::AddSink(sink_);
}

ScopedLogCapture::~ScopedLogCapture() {
    Log::RemoveSink(sink_);
}

}  // namespace tetrad
