#pragma once
// Process-wide log at three levels, safe from any thread. Entries go to every registered sink; the
// time stamp is the clock of the calling thread's current engine (seconds since its frame loop
// started), else the clock given to SetClock, else 0.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tetrad {

enum class LogLevel { Info, Warning, Error };

const char* LogLevelName(LogLevel level);

struct LogEntry {
    double t = 0.0;
    LogLevel level = LogLevel::Info;
    std::string msg;
};

class LogSink {
  public:
    virtual ~LogSink() = default;
    virtual void Write(const LogEntry& entry) = 0;
};

// Keeps every entry; tests read them back.
class CaptureSink : public LogSink {
  public:
    void Write(const LogEntry& entry) override;
    std::vector<LogEntry> Entries() const;
    bool Contains(std::string_view text, LogLevel level) const;
    bool ContainsExact(std::string_view msg, LogLevel level) const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

// "[level] msg" lines on stderr.
class StderrSink : public LogSink {
  public:
    void Write(const LogEntry& entry) override;
};

class Log {
  public:
    static void Info(std::string_view msg);
    static void Warning(std::string_view msg);
    static void Error(std::string_view msg);
    static void Write(LogLevel level, std::string_view msg);

    static void AddSink(std::shared_ptr<LogSink> sink);
    static void RemoveSink(const std::shared_ptr<LogSink>& sink);
    // A sink for the current engine only: it gets the entries logged while that engine is
    // current (a game on a worker thread keeps its own log).
    static void AddEngineSink(std::shared_ptr<LogSink> sink);
    static void RemoveEngineSink(const std::shared_ptr<LogSink>& sink);
    static void ClearSinks();
    static void SetClock(std::function<double()> clock);
};

// Installs a capture sink for the lifetime of the guard (tests).
class ScopedLogCapture {
  public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
    CaptureSink& operator*() const { return *sink_; }
    CaptureSink* operator->() const { return sink_.get(); }

  private:
    std::shared_ptr<CaptureSink> sink_;
};

}  // namespace tetrad
