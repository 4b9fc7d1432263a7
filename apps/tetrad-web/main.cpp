// The game as a page. The page's script (web/tetrad.js) has mounted the browser's store at /data
// before main runs; the assets and the font are packed with the page under /assets and /fonts.
// main starts the game and returns; the browser's frame callback runs it from then on.
#include <emscripten.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "../tetrad/OnlineCommands.h"
#include "../tetrad/Registration.h"
#include "../tetrad/ScriptDriver.h"
#include "net/NetRegistration.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Input.h"
#include "platform/engine/Layout.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Scene.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"
#include "platform/web/Page.h"

// What the page's script was given: the backend's address (default: where the page came from)
// and a seed for the game's draws (tests).
// clang-format off
EM_JS(int, tetrad_web_services_url, (char* buffer, int size), {
    const url = Module.tetradServices || location.origin;
    stringToUTF8(url, buffer, size);
    return lengthBytesUTF8(url);
});
// clang-format on
// clang-format off
EM_JS(double, tetrad_web_seed, (), {
    return typeof Module.tetradSeed === "number" ? Module.tetradSeed : -1;
});
// clang-format on
// clang-format off
EM_JS(void, tetrad_web_started, (int ok), {
    if (Module.onGameStarted) {
        Module.onGameStarted(ok !== 0);
    }
});
// clang-format on

namespace tetrad {
namespace {

constexpr const char* kAssets = "/assets";
constexpr const char* kFont = "/fonts/tetrad.ttf";
constexpr const char* kStartScene = "GameStart";

// Warnings and errors go to the browser's console (emscripten sends stderr there).
class ConsoleSink : public StderrSink {
  public:
    void Write(const LogEntry& entry) override {
        if (entry.level >= LogLevel::Warning) {
            StderrSink::Write(entry);
        }
    }
};

// The exit code of a script that is still waiting in real time (`until`, `autoplay`).
constexpr int kScriptWaiting = -1;

// Holds whether a log entry had the text an `until` waits for.
class WatchSink : public LogSink {
  public:
    explicit WatchSink(std::string text) : text_(std::move(text)) {}
    void Write(const LogEntry& entry) override {
        if (entry.msg.find(text_) != std::string::npos) {
            seen_ = true;
        }
    }
    bool Seen() const { return seen_; }

  private:
    std::string text_;
    bool seen_ = false;
};

// A script on its way. The page's own frames run the game in real time, so an `until` or
// `autoplay` does not hold the page: the run stops there and the page's script calls Resume
// about once a frame until the wait is over and the rest of the script has run.
class PageScript {
  public:
    PageScript(Engine& engine, const std::string& text)
        : engine_(engine), stream_(open_memstream(&buffer_, &size_)), in_(text) {
        if (stream_ == nullptr) {
            return;
        }
        out_ = std::make_unique<JsonLineWriter>(stream_);
        sink_ = std::make_shared<JsonLogSink>(*out_);
        Log::AddSink(sink_);
        auto capture = [](const std::string& file) {
            return Screen::Capture(file) ? ScriptDriver::Capture::Ok
                                         : ScriptDriver::Capture::Failed;
        };
        driver_ = std::make_unique<ScriptDriver>(engine_, *out_, capture);
    }
    ~PageScript() {
        if (sink_) {
            Log::RemoveSink(sink_);
        }
        if (watch_) {
            Log::RemoveSink(watch_);
        }
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
        std::free(buffer_);
    }
    PageScript(const PageScript&) = delete;
    PageScript& operator=(const PageScript&) = delete;

    // Runs lines until the script ends or waits; the exit code, or kScriptWaiting.
    int Resume() {
        if (!driver_) {
            return 3;
        }
        EngineScope scope(engine_);
        if (waiting_) {
            if (!StillWaiting()) {
                waiting_.reset();
                if (const std::optional<int> code = driver_->SkipLine()) {
                    return Finish(*code);
                }
            } else {
                return kScriptWaiting;
            }
        }
        std::string raw;
        while (std::getline(in_, raw)) {
            const ScriptLine line = ParseScriptLine(driver_->NextLineText(raw));
            using K = ScriptCommand::Kind;
            if (line.command &&
                (line.command->kind == K::Until || line.command->kind == K::Autoplay)) {
                Begin(*line.command);
                if (StillWaiting()) {
                    return kScriptWaiting;
                }
                waiting_.reset();
                if (const std::optional<int> code = driver_->SkipLine()) {
                    return Finish(*code);
                }
                continue;
            }
            if (const std::optional<int> code = driver_->RunLine(raw)) {
                return Finish(*code);
            }
        }
        return Finish(0);
    }

    // What was written since the last call.
    std::string TakeOutput() {
        if (stream_ == nullptr) {
            return {};
        }
        std::fflush(stream_);
        std::string text(buffer_ + taken_, size_ - taken_);
        taken_ = size_;
        return text;
    }

  private:
    struct Wait {
        ScriptCommand command;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        int moves = 0;
        bool started = false;  // autoplay: the game in progress, or the next one, has begun
        bool settled = false;
    };

    void Begin(const ScriptCommand& command) {
        waiting_ = Wait{command};
        if (command.kind == ScriptCommand::Kind::Until) {
            watch_ = std::make_shared<WatchSink>(command.text);
            Log::AddSink(watch_);
        }
    }

    // One look once a real frame, as the desktop's driver takes one a frame; writes the answer and
    // returns false once the wait is over. The page's frames run the game; a speed of N runs N - 1
    // more frames each time.
    bool StillWaiting() {
        Wait& w = *waiting_;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - w.start).count();
        const bool timeUp = seconds >= w.command.seconds;
        if (w.command.kind == ScriptCommand::Kind::Until) {
            if (!watch_->Seen() && !timeUp) {
                engine_.RunFrames(driver_->Speed() - 1);
                return true;
            }
            Log::RemoveSink(watch_);
            nlohmann::ordered_json answer = driver_->Answer("until");
            answer["text"] = w.command.text;
            answer["found"] = watch_->Seen();
            answer["seconds"] = PrintedSeconds(seconds);
            watch_.reset();
            out_->Write(answer);
            return false;
        }
        if (!timeUp) {
            const std::optional<bool> over = OnlineGameOver();
            w.started = w.started || !over;
            if (over && w.started) {
                w.settled = *over;
            } else {
                if (!TapMove(engine_, -1)["cell"].is_null()) {
                    ++w.moves;
                }
                engine_.RunFrames(driver_->Speed() - 1);
                return true;
            }
        }
        nlohmann::ordered_json answer = driver_->Answer("autoplay");
        answer["moves"] = w.moves;
        answer["settled"] = w.settled;
        answer["seconds"] = PrintedSeconds(seconds);
        out_->Write(answer);
        return false;
    }

    int Finish(int code) {
        if (!driver_->Failure().empty()) {
            Log::Error(driver_->Failure());
        }
        return code;
    }

    Engine& engine_;
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::size_t taken_ = 0;
    std::FILE* stream_;
    std::istringstream in_;
    std::unique_ptr<JsonLineWriter> out_;
    std::shared_ptr<JsonLogSink> sink_;
    std::unique_ptr<ScriptDriver> driver_;
    std::optional<Wait> waiting_;
    std::shared_ptr<WatchSink> watch_;
};

struct PageGame {
    std::unique_ptr<Engine> engine;
    GameWindow* window = nullptr;
    int lastScriptCode = 0;
    std::string lastScriptOutput;
    std::unique_ptr<PageScript> script;  // while one waits in real time
};

PageGame& Game() {
    static PageGame game;
    return game;
}

bool Start() {
    MainThread::MarkCurrentThreadAsMain();
    Log::AddSink(std::make_shared<ConsoleSink>());
    Settings::Open(web::kDataDir);
    RegisterAll();
    char url[2048];
    // A longer address is cut, and the services then refuse it as malformed.
    tetrad_web_services_url(url, sizeof url);

    EngineOptions options;
    options.assetDir = kAssets;
    if (const double seed = tetrad_web_seed(); seed >= 0) {
        options.seed = static_cast<std::uint64_t>(seed);
    }
    PageGame& game = Game();
    game.engine = std::make_unique<Engine>(std::move(options));
    InstallOnlinePlay(url);  // the engine's own: its sign-in and online state are per engine
    try {
        game.engine->scenes().LoadSceneNow(kStartScene);
    } catch (const LayoutError& e) {
        Log::Error(std::string("cannot load scene \"") + kStartScene + "\": " + e.what());
        return false;
    }
    WindowOptions window;
    window.font = kFont;
    window.title = "Tetrad";
    game.window = web::StartPageLoop(*game.engine, std::move(window));
    return game.window != nullptr;
}

}  // namespace
}  // namespace tetrad

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* tetrad_web_script_resume();

// The browser's back, as the screen's back button.
EMSCRIPTEN_KEEPALIVE void tetrad_web_back() {
    if (auto& engine = tetrad::Game().engine) {
        engine->input().QueueKey("ac_back");
    }
}

// Where the object at `path` is on the page, in CSS pixels of the canvas, as "x y"; empty when
// it is not there or hidden. Tests tap there, as a finger would.
EMSCRIPTEN_KEEPALIVE const char* tetrad_web_object_point(const char* path) {
    static std::string answer;
    answer.clear();
    tetrad::PageGame& game = tetrad::Game();
    if (!game.engine || !game.window) {
        return answer.c_str();
    }
    tetrad::EngineScope scope(*game.engine);
    tetrad::Object* obj = game.engine->scenes().Find(path);
    if (obj && obj->ActiveInHierarchy()) {
        const tetrad::Vec2 p = game.window->CanvasToPoints(obj->WorldRect().Centre());
        answer = std::to_string(p.x) + " " + std::to_string(p.y);
    }
    return answer.c_str();
}

// Runs script lines through the scripted driver, as `tetrad --headless --script` does, and
// returns the JSON lines it wrote (answers and log entries). tetrad_web_script_code() then tells
// the code the run ended with (0, 2 for a bad line, 3 when the game failed), or -1 while the script
// waits in real time: tetrad_web_script_resume() then goes on with it, once a frame, and returns
// the lines written since.
EMSCRIPTEN_KEEPALIVE const char* tetrad_web_script(const char* text) {
    tetrad::PageGame& game = tetrad::Game();
    game.lastScriptOutput.clear();
    if (!game.engine || game.script) {
        game.lastScriptCode = game.engine ? 1 : 3;
        if (game.script) {
            tetrad::Log::Error("script: another script is still running");
        }
        return game.lastScriptOutput.c_str();
    }
    game.script = std::make_unique<tetrad::PageScript>(*game.engine, text ? text : "");
    return tetrad_web_script_resume();
}

EMSCRIPTEN_KEEPALIVE const char* tetrad_web_script_resume() {
    tetrad::PageGame& game = tetrad::Game();
    game.lastScriptOutput.clear();
    if (!game.script) {
        game.lastScriptCode = 1;
        return game.lastScriptOutput.c_str();
    }
    game.lastScriptCode = game.script->Resume();
    game.lastScriptOutput = game.script->TakeOutput();
    if (game.lastScriptCode != tetrad::kScriptWaiting) {
        game.script.reset();
    }
    return game.lastScriptOutput.c_str();
}

// Frames drawn so far (the page's load benchmark waits for the first).
EMSCRIPTEN_KEEPALIVE double tetrad_web_frames_presented() {
    auto* window = tetrad::Game().window;
    return window ? static_cast<double>(window->FramesPresented()) : 0.0;
}

EMSCRIPTEN_KEEPALIVE int tetrad_web_script_code() {
    return tetrad::Game().lastScriptCode;
}

}  // extern "C"

int main() {
    tetrad_web_started(tetrad::Start() ? 1 : 0);
    return 0;
}
