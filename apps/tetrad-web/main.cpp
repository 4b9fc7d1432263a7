// The game as a page. The page's script (web/tetrad.js) has mounted the browser's store at /data
// before main runs; the assets and the font are packed with the page under /assets and /fonts.
// main starts the game and returns; the browser's frame callback runs it from then on.
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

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

struct PageGame {
    std::unique_ptr<Engine> engine;
    GameWindow* window = nullptr;
    int lastScriptCode = 0;
    std::string lastScriptOutput;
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
// the code the run ended with (0, 2 for a bad line, 3 when the game failed).
EMSCRIPTEN_KEEPALIVE const char* tetrad_web_script(const char* text) {
    tetrad::PageGame& game = tetrad::Game();
    game.lastScriptOutput.clear();
    if (!game.engine) {
        game.lastScriptCode = 3;
        return game.lastScriptOutput.c_str();
    }
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (!stream) {
        game.lastScriptCode = 3;
        return game.lastScriptOutput.c_str();
    }
    {
        tetrad::JsonLineWriter out(stream);
        auto sink = std::make_shared<tetrad::JsonLogSink>(out);
        tetrad::Log::AddSink(sink);
        tetrad::EngineScope scope(*game.engine);
        auto capture = [](const std::string& file) {
            return tetrad::Screen::Capture(file) ? tetrad::ScriptDriver::Capture::Ok
                                                 : tetrad::ScriptDriver::Capture::Failed;
        };
        tetrad::ScriptDriver driver(*game.engine, out, capture);
        std::istringstream in(text ? text : "");
        game.lastScriptCode = driver.Run(in);
        if (!driver.Failure().empty()) {
            tetrad::Log::Error(driver.Failure());
        }
        tetrad::Log::RemoveSink(sink);
    }
    std::fclose(stream);
    game.lastScriptOutput.assign(buffer, size);
    std::free(buffer);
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
