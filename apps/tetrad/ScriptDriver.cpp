/*
 * Runs a line-based script against the engine and prints answers and log entries as JSON lines.
 * Run feeds lines to RunLine, which has ParseScriptLine build a ScriptCommand without touching the
 * engine and then passes it to Execute. Errors travel back as text, empty for success, and RunLine
 * turns the first one into an exit status and a message with the line number. Output goes through
 * JsonLineWriter, whose lock and last printed time keep lines whole and the clock from going back.
 * Game time moves only when a command runs frames, so scene, settings and dump report the state
 * the previous command left.
 */
#include "ScriptDriver.h"

#include "OnlineCommands.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>

#include <SDL.h>

#include "platform/engine/Components.h"
#include "platform/engine/Input.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Scene.h"
#include "platform/engine/base/Environment.h"
#include "platform/engine/base/Settings.h"

namespace tetrad {
namespace {

using json = nlohmann::ordered_json;

// Includes '\r', so a script with CRLF line ends parses like one with plain newlines.
constexpr std::string_view kSpace = " \t\r\n\f\v";

// The result is a view into `s` and lives no longer than its text. The npos test is needed because
// substr would throw for a text of nothing but spaces.
std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

// Splits off the first word; `rest` is what follows it, trimmed.
std::string_view FirstWord(std::string_view s, std::string_view& rest) {
    // Expects `s` to be trimmed already: a leading space would give an empty first word.
    const std::size_t end = s.find_first_of(kSpace);
    if (end == std::string_view::npos) {
        rest = {};
        return s;
    }
    rest = Trim(s.substr(end));
    return s.substr(0, end);
}

std::string Quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// Widening a float exposes its rounding error: 0.1f becomes 0.10000000149 and would print that
// way. Rounding to six decimals gives 0.1 again.
double Rounded(float v) {
    return std::round(static_cast<double>(v) * 1e6) / 1e6;
}

// Bad sets only the error and Good only the command. A ScriptLine with neither stands for a blank
// line or a comment, which RunLine passes over.
ScriptLine Bad(std::string error) {
    ScriptLine line;
    line.error = std::move(error);
    return line;
}

ScriptLine Good(ScriptCommand command) {
    ScriptLine line;
    line.command = std::move(command);
    return line;
}

// Seconds from 0 to kMaxWaitSeconds, or nothing.
std::optional<double> ParseSeconds(std::string_view text) {
    // from_chars also reads "inf" and "nan", hence the isfinite test, and the pointer test refuses
    // trailing text as in "5s". Empty text fails as well, which is how autoplay without a number
    // is caught.
    double seconds = 0.0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
    if (ec != std::errc() || ptr != end || !std::isfinite(seconds) || seconds < 0.0 ||
        seconds > kMaxWaitSeconds) {
        return std::nullopt;
    }
    return seconds;
}

// Notes whether any entry, from any thread, holds a text.
class WatchSink : public LogSink {
  public:
    explicit WatchSink(std::string text) : text_(std::move(text)) {}
    void Write(const LogEntry& entry) override {
        if (entry.msg.find(text_) != std::string::npos) {
            seen_.store(true);
        }
    }
    bool Seen() const { return seen_.load(); }

  private:
    std::string text_;
    // Atomic because a service thread may log while the main thread polls Seen. It is never reset,
    // so one sink serves one wait; text_ needs no lock as it does not change after construction.
    std::atomic<bool> seen_{false};
};

// The names the window gives keys (SDL's names, lower case, spaces as underscores), and the
// aliases the engine's input knows.
bool IsKeyName(const std::string& name) {
    // These two are accepted without asking SDL, which would not know them by these spellings.
    if (name == "kp_enter" || name == "enter") {
        return true;
    }
    std::string sdlName = name;
    for (char& ch : sdlName) {
        // SDL's own names use spaces, so "left_shift" is looked up as "left shift".
        ch = ch == '_' ? ' ' : ch;
    }
    return SDL_GetKeyFromName(sdlName.c_str()) != SDLK_UNKNOWN;
}

}  // namespace

// The first word picks the command and the remainder is checked here, so a malformed line fails
// before it has any effect on the game. Command words are case-sensitive.
ScriptLine ParseScriptLine(std::string_view raw) {
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') {
        return {};
    }
    std::string_view rest;
    const std::string_view word = FirstWord(line, rest);
    ScriptCommand c;
    using K = ScriptCommand::Kind;

    // The whole remainder is the path, so names with spaces work. Only dump may go without one: an
    // empty path makes Dump print the entire scene.
    if (word == "tap" || word == "dump") {
        c.kind = word == "tap" ? K::Tap : K::Dump;
        if (c.kind == K::Tap && rest.empty()) {
            return Bad("tap: missing PATH");
        }
        c.path = std::string(rest);
        return Good(std::move(c));
    }
    if (word == "wait") {
        if (rest.empty()) {
            return Bad("wait: missing SECONDS");
        }
        double seconds = 0.0;
        const char* end = rest.data() + rest.size();
        auto [ptr, ec] = std::from_chars(rest.data(), end, seconds);
        if (ec != std::errc() || ptr != end || !std::isfinite(seconds) || seconds < 0.0 ||
            seconds > kMaxWaitSeconds) {
            return Bad("wait: bad number " + Quoted(rest) + " (seconds from 0 to " +
                       std::to_string(static_cast<long>(kMaxWaitSeconds)) + ")");
        }
        c.kind = K::Wait;
        c.seconds = seconds;
        return Good(std::move(c));
    }
    if (word == "until") {
        std::string_view text;
        // Only the first word is the number; the remainder is the text with its inner spaces kept.
        // "until 5 game over" waits up to 5 seconds for "game over".
        const std::string_view seconds = FirstWord(rest, text);
        if (seconds.empty()) {
            return Bad("until: missing SECONDS and TEXT");
        }
        const std::optional<double> parsed = ParseSeconds(seconds);
        if (!parsed) {
            return Bad("until: bad number " + Quoted(seconds) + " (seconds from 0 to " +
                       std::to_string(static_cast<long>(kMaxWaitSeconds)) + ")");
        }
        if (text.empty()) {
            return Bad("until: missing TEXT");
        }
        c.kind = K::Until;
        c.seconds = *parsed;
        c.text = std::string(text);
        return Good(std::move(c));
    }
    if (word == "type") {
        std::string_view text;
        // The path ends at the first space because the text follows it, unlike tap and dump, where
        // the path takes the whole remainder.
        const std::string_view path = FirstWord(rest, text);
        if (path.empty()) {
            return Bad("type: missing PATH and TEXT");
        }
        if (text.empty()) {
            return Bad("type: missing TEXT");
        }
        c.kind = K::Type;
        c.path = std::string(path);
        c.text = std::string(text);
        return Good(std::move(c));
    }
    if (word == "key") {
        if (rest.empty()) {
            return Bad("key: missing NAME");
        }
        if (rest.find_first_of(kSpace) != std::string_view::npos) {
            return Bad("key: one key name expected, got " + Quoted(rest));
        }
        c.kind = K::Key;
        c.text = std::string(rest);
        // Key names are stored in lower case, so "Escape" and "escape" queue the same key. Only A
        // to Z are changed, whatever the locale; the error below quotes the name as it was
        // written.
        for (char& ch : c.text) {
            if (ch >= 'A' && ch <= 'Z') {
                ch = static_cast<char>(ch - 'A' + 'a');
            }
        }
        if (!IsKeyName(c.text)) {
            return Bad("key: unknown key name " + Quoted(rest) +
                       " (a name as the window reports it: s, escape, return, backspace, ...)");
        }
        return Good(std::move(c));
    }
    if (word == "screenshot") {
        if (rest.empty()) {
            return Bad("screenshot: missing FILE");
        }
        c.kind = K::Screenshot;
        c.path = std::string(rest);
        return Good(std::move(c));
    }
    if (word == "scene" || word == "settings") {
        if (!rest.empty()) {
            return Bad(std::string(word) + ": takes no argument");
        }
        c.kind = word == "scene" ? K::Scene : K::Settings;
        return Good(std::move(c));
    }
    if (word == "autoplay") {
        const std::optional<double> parsed = ParseSeconds(rest);
        if (!parsed) {
            return Bad("autoplay: bad number " + Quoted(rest) + " (seconds from 0 to " +
                       std::to_string(static_cast<long>(kMaxWaitSeconds)) + ")");
        }
        c.kind = K::Autoplay;
        c.seconds = *parsed;
        return Good(std::move(c));
    }
    if (word == "network" || word == "speed" || word == "move") {
        // One optional serves the three commands: it stays empty when the argument is bad. Network
        // stores 1 for on and 0 for off, speed stores 1 to kMaxSpeed, and move stores a cell index
        // or -1 for random.
        std::optional<int> n;
        if (word == "network") {
            c.kind = K::Network;
            if (const std::optional<bool> on = ParseNetworkWord(rest)) {
                n = *on ? 1 : 0;
            }
        } else if (word == "speed") {
            c.kind = K::Speed;
            n = ParseSpeed(rest);
        } else {
            c.kind = K::Move;
            n = ParseMoveCell(rest);
        }
        if (!n) {
            return Bad(std::string(word) + ": bad argument " + Quoted(rest) +
                       (word == "network" ? " (off or on)"
                        : word == "speed" ? " (1 to " + std::to_string(kMaxSpeed) + ")"
                                          : " (a cell 0 to 120, or random)"));
        }
        c.number = *n;
        return Good(std::move(c));
    }
    return Bad("unknown command " + Quoted(word));
}

void JsonLineWriter::Write(const json& line) {
    // Held through the write as well as the time check: log entries arrive from several threads,
    // and both lastTime_ and the order of the lines on the stream depend on it.
    std::lock_guard lock(mutex_);
    // Entries logged where no engine runs (a service thread, the engine's own teardown) carry no
    // clock of their own: they take the last time printed, so that the clock never goes back.
    std::string text;
    const auto t = line.find("t");
    // With 12.5 printed last, an entry stamped 0 goes out as 12.5 and lastTime_ stays put, while
    // one stamped 13 is written unchanged and moves it to 13. A line without a numeric "t" is
    // neither changed nor remembered.
    if (t != line.end() && t->is_number() && t->get<double>() < lastTime_) {
        json stamped = line;
        stamped["t"] = lastTime_;
        text = stamped.dump(-1, ' ', false, json::error_handler_t::replace);
    } else {
        if (t != line.end() && t->is_number()) {
            lastTime_ = t->get<double>();
        }
        // An indent of -1 keeps the object on one line, and line breaks inside strings come out
        // escaped. The replace handler puts U+FFFD for invalid UTF-8, where the default handler
        // would throw in the middle of logging.
        text = line.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    text += '\n';
    // Cleared first, so that an old errno is not taken for the cause of this failure. Flushing
    // after each line lets a reader on a pipe follow the run live. Only the first failure is kept,
    // since later ones tend to be its consequences.
    errno = 0;
    if ((std::fwrite(text.data(), 1, text.size(), out_) != text.size() || std::fflush(out_) != 0) &&
        failure_.empty()) {
        failure_ = errno != 0 ? SystemErrorText(errno) : "write error";
    }
}

std::string JsonLineWriter::Failure() const {
    // Write may be setting failure_ on another thread, so a copy is made under the lock.
    std::lock_guard lock(mutex_);
    return failure_;
}

void JsonLogSink::Write(const LogEntry& entry) {
    out_.Write(json{
        {"t", PrintedSeconds(entry.t)}, {"level", LogLevelName(entry.level)}, {"msg", entry.msg}});
}

// Microseconds are enough for a log and hide binary noise: 0.1 + 0.2 is 0.30000000000000004 and
// prints as 0.3.
double PrintedSeconds(double t) {
    return std::round(t * 1e6) / 1e6;
}

// Describes an object and, by recursion, its whole subtree, hidden objects included. "text",
// "colour", "clickable" and "value" appear only when a component supplies them, so a reader must
// allow for their absence; "children" is present even when empty.
json DumpObject(const Object& obj) {
    json node;
    node["name"] = obj.Name();
    node["active"] = obj.IsShown();
    const auto* input = obj.Get<InputField>();
    // A Text on the object itself takes precedence over its input field; in the same way a Button
    // decides "clickable" before the field does.
    if (const auto* text = obj.Get<Text>()) {
        node["text"] = text->text;
    } else if (input) {
        node["text"] = input->GetText();
    }
    if (const auto* image = obj.Get<Image>()) {
        const Color& c = image->color;
        node["colour"] = {Rounded(c.r), Rounded(c.g), Rounded(c.b), Rounded(c.a)};
    }
    node["position"] = {Rounded(obj.position.x), Rounded(obj.position.y)};
    if (const auto* button = obj.Get<Button>()) {
        node["clickable"] = button->clickable;
    } else if (input) {
        node["clickable"] = input->clickable;
    }
    if (const auto* slider = obj.Get<Slider>()) {
        node["value"] = Rounded(slider->Value());
    }
    json children = json::array();
    for (const auto& child : obj.Children()) {
        children.push_back(DumpObject(*child));
    }
    node["children"] = std::move(children);
    return node;
}

ScriptDriver::ScriptDriver(Engine& engine, JsonLineWriter& out, CaptureFn capture)
    : engine_(engine), out_(out), capture_(std::move(capture)) {}

// Unscaled time, so answers keep advancing with the frames even if the game slows or stops its
// scaled clock.
double ScriptDriver::Now() const {
    return PrintedSeconds(engine_.clock().UnscaledTime());
}

// The common head of an answer. The time is read when this is called, so most commands call it
// after running their frames.
json ScriptDriver::Answer(std::string_view kind) const {
    return json{{"t", Now()}, {"answer", kind}};
}

int ScriptDriver::Run(std::istream& in) {
    std::string raw;
    // getline also yields a last line that has no newline, so that command still runs. Both end of
    // file and a read error end the loop; bad() below tells them apart.
    while (std::getline(in, raw)) {
        if (const std::optional<int> code = RunLine(raw)) {
            return *code;
        }
    }
    if (in.bad()) {
        failure_ = "cannot read the script after line " + std::to_string(lineNumber_);
        return 1;
    }
    return 0;
}

std::string_view ScriptDriver::NextLineText(std::string_view raw) const {
    // Looks only at the first line, so it must be called before lineNumber_ is raised. Left in
    // place, the mark would stick to the first word and make it an unknown command.
    if (lineNumber_ == 0 && raw.substr(0, 3) == "\xEF\xBB\xBF") {
        raw.remove_prefix(3);  // a byte order mark some editors write
    }
    return raw;
}

// Returns nothing to go on with the next line, or the status to stop with: 2 for a line that does
// not parse or a command that reports an error, 3 when the game throws, and 1 when the output is
// lost.
std::optional<int> ScriptDriver::RunLine(std::string_view raw) {
    const std::string_view view = NextLineText(raw);
    // Blank lines and comments count too, so the number in a message matches the one in an editor.
    ++lineNumber_;
    const ScriptLine line = ParseScriptLine(view);
    std::string error = line.error;
    int code = 2;
    if (error.empty() && line.command) {
        try {
            error = Execute(*line.command);
        } catch (const std::exception& e) {
            error = std::string("the game failed: ") + e.what();
            code = 3;
        }
    }
    if (!error.empty()) {
        failure_ = "script line " + std::to_string(lineNumber_) + ": " + error;
        return code;
    }
    // Asked even after a blank line, because a log entry may have failed to print since the last
    // answer.
    return CheckOutput();
}

std::optional<int> ScriptDriver::CheckOutput() {
    // Answers nobody receives are no run: stop at the first one lost.
    if (const std::string lost = out_.Failure(); !lost.empty()) {
        failure_ = "cannot write to standard output: " + lost;
        return 1;
    }
    return std::nullopt;
}

// On success a command writes exactly one answer and returns an empty string; on failure it
// returns the reason and writes none.
std::string ScriptDriver::Execute(const ScriptCommand& c) {
    using K = ScriptCommand::Kind;
    switch (c.kind) {
        case K::Tap:
            return Tap(c.path);
        case K::Wait: {
            // Rounded to the nearest whole frame: the division can land just below a whole number,
            // such as 59.9999999, and truncating would then lose a frame. A wait shorter than half
            // a frame runs none.
            engine_.RunFrames(static_cast<int>(std::llround(c.seconds / Engine::kFrame)));
            json answer = Answer("wait");
            answer["seconds"] = c.seconds;
            out_.Write(answer);
            return {};
        }
        case K::Type:
            return Type(c.path, c.text);
        case K::Key: {
            // The key is only queued here; the frame that follows is what lets the game see it.
            engine_.input().QueueKey(c.text);
            engine_.RunFrames(1);
            json answer = Answer("key");
            answer["name"] = c.text;
            out_.Write(answer);
            return {};
        }
        case K::Dump:
            return Dump(c.path);
        case K::Screenshot:
            return Screenshot(c.path);
        case K::Scene: {
            json answer = Answer("scene");
            answer["name"] = engine_.scenes().CurrentScene();
            out_.Write(answer);
            return {};
        }
        case K::Until:
            return Until(c.seconds, c.text);
        case K::Network: {
            // Off: the device reports no network. On: the device's own report again.
            Platform::SetReachableOverride(c.number == 0 ? std::optional<bool>(false)
                                                         : std::nullopt);
            json answer = Answer("network");
            answer["on"] = c.number != 0;
            out_.Write(answer);
            return {};
        }
        case K::Speed: {
            // Stays in force for later until and autoplay commands; wait is not affected and still
            // counts game time.
            speed_ = c.number;
            json answer = Answer("speed");
            answer["frames"] = speed_;
            out_.Write(answer);
            return {};
        }
        case K::Autoplay:
            return Autoplay(c.seconds);
        case K::Move: {
            json answer = Answer("move");
            // Adds the fields of TapMove to the answer. A refused move is no script error: it
            // shows as a null "cell" with a "why", and the script goes on.
            answer.update(TapMove(engine_, c.number));
            out_.Write(answer);
            return {};
        }
        case K::Settings: {
            json values = json::object();
            for (const Settings::Entry& e : Settings::Entries()) {
                if (e.isInt) {
                    values[e.key] = e.intValue;
                } else {
                    values[e.key] = e.textValue;
                }
            }
            json answer = Answer("settings");
            answer["values"] = std::move(values);
            out_.Write(answer);
            return {};
        }
    }
    // With no default label in the switch, a compiler can warn when a new Kind has no case.
    return "unknown command";
}

std::string ScriptDriver::Until(double seconds, const std::string& text) {
    // Listening starts here, so text logged before this command does not count. Running out of
    // time is not an error: the answer says "found": false and the script continues.
    auto watch = std::make_shared<WatchSink>(text);
    Log::AddSink(watch);
    using WallClock = std::chrono::steady_clock;
    const WallClock::time_point start = WallClock::now();
    const auto limit = std::chrono::duration<double>(seconds);
    const auto frame = std::chrono::duration<double>(Engine::kFrame);
    long frames = 0;
    try {
        while (!watch->Seen() && WallClock::now() - start < limit) {
            // Each round runs speed_ game frames in the real time of one: at speed 3, ten rounds
            // advance the game 30 frames while ten frames of real time pass.
            engine_.RunFrames(speed_);
            ++frames;
            // The deadline is counted from the start, not from the end of the last round, so small
            // delays do not add up. After a slow round the deadline is already past and the loop
            // catches up without sleeping.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<WallClock::duration>(
                                                      frame * static_cast<double>(frames)));
        }
    } catch (...) {
        // The sink must come off on this path too, or the log would go on feeding it after the
        // command has failed.
        Log::RemoveSink(watch);
        throw;
    }
    Log::RemoveSink(watch);
    json answer = Answer("until");
    answer["text"] = text;
    answer["found"] = watch->Seen();
    answer["seconds"] =
        PrintedSeconds(std::chrono::duration<double>(WallClock::now() - start).count());
    out_.Write(answer);
    return {};
}

// Plays random moves in real time until the online game ends or the time runs out. Either way the
// command succeeds, and "settled" is true only when the end was a settled game.
std::string ScriptDriver::Autoplay(double seconds) {
    using WallClock = std::chrono::steady_clock;
    const WallClock::time_point start = WallClock::now();
    const auto limit = std::chrono::duration<double>(seconds);
    const auto frame = std::chrono::duration<double>(Engine::kFrame);
    long frames = 0;
    int moves = 0;
    bool settled = false;
    // The game in progress, or the next one to start (a rematch that is still being agreed).
    bool started = false;
    while (WallClock::now() - start < limit) {
        // No value means a game is under way, which sets `started`. If the previous game still
        // shows as settled, the first rounds see true with `started` false and keep waiting; once
        // the rematch has been seen running, the next true or false is its own result and ends the
        // loop.
        const std::optional<bool> over = OnlineGameOver();
        started = started || !over;
        if (over && started) {
            settled = *over;
            break;
        }
        // Tried in each round; out of turn it does nothing and gives a null cell. A move that is
        // made runs one frame of its own on top of the speed_ frames below.
        if (!TapMove(engine_, -1)["cell"].is_null()) {
            ++moves;
        }
        engine_.RunFrames(speed_);
        ++frames;
        std::this_thread::sleep_until(start + std::chrono::duration_cast<WallClock::duration>(
                                                  frame * static_cast<double>(frames)));
    }
    json answer = Answer("autoplay");
    answer["moves"] = moves;
    answer["settled"] = settled;
    answer["seconds"] =
        PrintedSeconds(std::chrono::duration<double>(WallClock::now() - start).count());
    out_.Write(answer);
    return {};
}

std::string ScriptDriver::FindActive(const std::string& path, Object*& out) const {
    const SceneHost& scenes = engine_.scenes();
    // Active objects first: a hidden object of the same name must not shadow a shown one.
    out = scenes.Find(path);
    if (out) {
        return {};
    }
    // Tells a hidden object from a missing one, so a script writer knows whether to open a panel
    // or correct the path.
    if (scenes.FindIncludingInactive(path)) {
        return "not active: " + Quoted(path);
    }
    return "not found: " + Quoted(path) + " (in scene " + Quoted(scenes.CurrentScene()) + ")";
}

std::string ScriptDriver::Tap(const std::string& path) {
    Object* obj = nullptr;
    if (std::string error = FindActive(path, obj); !error.empty()) {
        return error;
    }
    // What takes the tap is decided by what is drawn at that point, as for a finger.
    const Vec2 centre = obj->WorldRect().Centre();
    // Worked out before the tap, since the tap may destroy the object or change the scene. It
    // stays null when nothing clickable takes the point, and may name another object than the path
    // when that one lies on top.
    json hit = nullptr;
    if (Object* taker = Pick(engine_.scenes(), centre)) {
        const auto* button = taker->Get<Button>();
        const auto* input = taker->Get<InputField>();
        if ((button && button->clickable) || (input && input->clickable)) {
            hit = taker->Name();
        }
    }
    engine_.Tap(centre);
    // `obj` must not be used from here on: the frame may have destroyed it.
    engine_.RunFrames(1);
    json answer = Answer("tap");
    answer["path"] = path;
    answer["hit"] = std::move(hit);
    out_.Write(answer);
    return {};
}

std::string ScriptDriver::Type(const std::string& path, const std::string& text) {
    Object* obj = nullptr;
    if (std::string error = FindActive(path, obj); !error.empty()) {
        return error;
    }
    InputField* field = obj->Get<InputField>();
    if (!field) {
        return "not an input field: " + Quoted(path);
    }
    // Shared with the posted work, which must not outlive what it writes to.
    auto taken = std::make_shared<std::size_t>(0);
    const bool clickable = field->clickable;
    // A field that is not clickable is left alone, as it would be for a player: the frame still
    // runs and the answer shows "taken": 0.
    if (clickable) {
        // Inside the frame, like real typing: end-of-edit handlers may destroy objects or change
        // the scene, and those changes are only safe from within the frame loop.
        ObjectRef ref(obj);
        MainThread::Post([ref, text, taken] {
            // The reference is resolved again inside the frame, because the object may have gone
            // between posting and running. The count is stored before EndEdit, whose handlers may
            // destroy the field.
            if (Object* o = ref.get()) {
                if (InputField* f = o->Get<InputField>()) {
                    f->Focus();
                    *taken = f->Insert(text);
                    f->EndEdit();
                }
            }
        });
    }
    engine_.RunFrames(1);
    json answer = Answer("type");
    answer["path"] = path;
    answer["clickable"] = clickable;
    answer["taken"] = *taken;
    // The field may be gone by now (an end-of-edit handler closed its panel).
    Object* after = engine_.scenes().FindIncludingInactive(path);
    // Looked up afresh by path rather than through `field`, which may dangle after the frame. The
    // lookup includes inactive objects, so a panel that was merely hidden still reports its text.
    const InputField* now = after ? after->Get<InputField>() : nullptr;
    answer["text"] = now ? json(now->GetText()) : json(nullptr);
    out_.Write(answer);
    return {};
}

// Finds hidden objects too, unlike Tap and Type, because looking at them is harmless. No frame
// runs, so repeated dumps show the same state.
std::string ScriptDriver::Dump(const std::string& path) {
    json tree;
    if (path.empty()) {
        tree["scene"] = engine_.scenes().CurrentScene();
        json roots = json::array();
        for (Object* root : engine_.scenes().Roots()) {
            roots.push_back(DumpObject(*root));
        }
        tree["children"] = std::move(roots);
    } else {
        const Object* obj = engine_.scenes().FindIncludingInactive(path);
        if (!obj) {
            return "not found: " + Quoted(path) + " (in scene " +
                   Quoted(engine_.scenes().CurrentScene()) + ")";
        }
        tree = DumpObject(*obj);
    }
    json answer = Answer("dump");
    answer["tree"] = std::move(tree);
    out_.Write(answer);
    return {};
}

std::string ScriptDriver::Screenshot(const std::string& file) {
    json answer = Answer("screenshot");
    answer["file"] = file;
    // Without a capture function the answer is "unsupported" and the script goes on, so one script
    // can serve runs with and without rendering. A failed write is an error and stops it.
    const Capture result = capture_ ? capture_(file) : Capture::Unsupported;
    if (result == Capture::Failed) {
        return "screenshot: could not write " + Quoted(file);
    }
    answer["result"] = result == Capture::Ok ? "ok" : "unsupported";
    out_.Write(answer);
    return {};
}

}  // namespace tetrad
