#pragma once
// The scripted driver: runs scenes on the virtual clock and reads one command a line (tap, wait,
// type, key, dump, screenshot, scene, settings, until). Every log entry and every answer goes out
// as one JSON line, so tests, QA and other programs can drive the game and read what it did.
#include <cstdio>
#include <functional>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/engine/Engine.h"
#include "platform/engine/Object.h"
#include "platform/engine/base/Log.h"

namespace tetrad {

struct ScriptCommand {
    enum class Kind {
        Tap,
        Wait,
        Type,
        Key,
        Dump,
        Screenshot,
        Scene,
        Settings,
        Until,
        Network,
        Speed,
        Move,
        Autoplay
    };
    Kind kind = Kind::Scene;
    std::string path;      // tap, type, dump (empty: everything); the file for screenshot
    std::string text;      // type: the text; key: the key name; until: what a log entry must hold
    double seconds = 0.0;  // wait: virtual seconds; until: the most real seconds
    int number = 0;  // network: 1 on, 0 off; speed: frames per real frame; move: cell, -1 random
};

// One script line: nothing (blank or comment), a command, or what is wrong with it.
struct ScriptLine {
    std::optional<ScriptCommand> command;
    std::string error;
};

ScriptLine ParseScriptLine(std::string_view line);

// Longest wait one command may ask for: a typo like "wait 1e9" would otherwise run for days.
inline constexpr double kMaxWaitSeconds = 24.0 * 60.0 * 60.0;

// Writes whole JSON lines, non-ASCII as it is, and flushes each one so a program reading the other
// end of a pipe sees every answer at once. Safe to share between threads.
class JsonLineWriter {
  public:
    explicit JsonLineWriter(std::FILE* out) : out_(out) {}
    void Write(const nlohmann::ordered_json& line);
    // The system's error text of the first line that did not all arrive (a full disk, a closed
    // pipe); empty while every line did.
    std::string Failure() const;

  private:
    mutable std::mutex mutex_;
    std::FILE* out_;
    double lastTime_ = 0.0;
    std::string failure_;
};

// Log entries as {"t":..,"level":..,"msg":..} lines.
class JsonLogSink : public LogSink {
  public:
    explicit JsonLogSink(JsonLineWriter& out) : out_(out) {}
    void Write(const LogEntry& entry) override;

  private:
    JsonLineWriter& out_;
};

// Engine seconds as printed: rounded to microseconds so 75 frames read 1.25, not 1.2500000000001.
double PrintedSeconds(double t);

// One object and everything below it, inactive objects included.
nlohmann::ordered_json DumpObject(const Object& obj);

class ScriptDriver {
  public:
    enum class Capture { Ok, Failed, Unsupported };
    // Writes a screenshot to the file; nullptr when nothing can draw the screen.
    using CaptureFn = std::function<Capture(const std::string&)>;

    ScriptDriver(Engine& engine, JsonLineWriter& out, CaptureFn capture = nullptr);

    // Runs every command of `in`; returns the exit code (0 at the end of the script, 1 when the
    // output could not be written or the script not read, 2 at a bad line, 3 when the game itself
    // failed).
    int Run(std::istream& in);
    // Why the run stopped ("script line N: ..."), empty after the whole script. Reported by the
    // caller once the game is shut down, so that it is the last line printed.
    const std::string& Failure() const { return failure_; }

    // Carries out one command; returns what is wrong (empty when it went well).
    std::string Execute(const ScriptCommand& command);

    // One line of a script, as Run takes them: the exit code when the run stops there, nothing
    // when it goes on.
    std::optional<int> RunLine(std::string_view raw);
    // The text of the next line as RunLine reads it (a byte order mark off the first).
    std::string_view NextLineText(std::string_view raw) const;
    // For a host that carries out a line's command itself (the page's real-time waits): counts
    // the line, then as RunLine ends one that went well.
    std::optional<int> SkipLine() {
        ++lineNumber_;
        return CheckOutput();
    }

    // An answer line of `kind`, at the engine's time.
    nlohmann::ordered_json Answer(std::string_view kind) const;
    int Speed() const { return speed_; }  // frames `until` runs per real frame

  private:
    std::optional<int> CheckOutput();
    double Now() const;
    std::string Tap(const std::string& path);
    std::string Type(const std::string& path, const std::string& text);
    std::string Dump(const std::string& path);
    std::string Screenshot(const std::string& file);
    // Frames in step with the wall clock until a log entry holds `text` or `seconds` have passed:
    // how a script waits for the network, which answers in real time.
    std::string Until(double seconds, const std::string& text);
    // Like until, but playing a random move whenever the local player may, until the online game
    // in progress (or the next to start) is settled or abandoned.
    std::string Autoplay(double seconds);
    // The object a tap or type acts on; an error text when it is missing or hidden.
    std::string FindActive(const std::string& path, Object*& out) const;

    Engine& engine_;
    JsonLineWriter& out_;
    CaptureFn capture_;
    std::string failure_;
    long lineNumber_ = 0;
    int speed_ = 1;  // frames `until` runs per real frame
};

}  // namespace tetrad
