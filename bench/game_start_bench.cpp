// The game's own start in a real window: the start scene loaded, as the game loads it, until the
// first frame of its first screen, the main menu, is on the display (the first-start flag is set,
// as for every start after the very first). Needs a display: scripts/bench-startup runs it under
// Xvfb. The window's sound opens after the first frame and is left out, as the game leaves it.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ads/AdRegistration.h"
#include "art/GameArt.h"
#include "game/GameRegistration.h"
#include "net/NetRegistration.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Registry.h"
#include "platform/engine/Scene.h"
#include "platform/engine/base/Environment.h"
#include "platform/engine/base/Settings.h"
#include "platform/render/Window.h"
#include "shell/ShellRegistration.h"

namespace tetrad {
namespace {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = EnvironmentValue(name);
        if (value && *value) {
            return true;
        }
    }
    return false;
}

// Frames until one shows the main menu; false when the window fails or the menu never comes.
bool RunToMainMenu(Engine& engine, GameWindow& window) {
    for (int frame = 0; frame < 600; ++frame) {
        const bool onMenu = engine.scenes().CurrentScene() == "MainMenu";
        const std::uint64_t before = window.FramesPresented();
        if (!window.Step(Engine::kFrame, frame * Engine::kFrame)) {
            return false;
        }
        if (onMenu && window.FramesPresented() > before) {
            return true;
        }
    }
    return false;
}

void BM_GameStartToMainMenuFrame(benchmark::State& state) {
    if (!HasDisplay()) {
        state.SkipWithError("no display (scripts/bench-startup runs this under Xvfb)");
        return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "tetrad-start-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    Settings::Open(dir);
    Settings::SetInt("flash", 1);
    BehaviourRegistry::Clear();
    RegisterShellBehaviours();
    RegisterAdBehaviours();
    RegisterGameBehaviours();
    RegisterNetBehaviours();
    RegisterGameArt();
    for (auto _ : state) {
        Engine engine;
        engine.scenes().LoadSceneNow("GameStart");
        WindowOptions options;
        options.sound = false;
        GameWindow window(engine, options);
        if (!window.Ok() || !RunToMainMenu(engine, window)) {
            state.SkipWithError("the main menu was never drawn");
            break;
        }
    }
    Settings::Close();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_GameStartToMainMenuFrame)->Unit(benchmark::kMillisecond)->Iterations(11);

}  // namespace
}  // namespace tetrad

BENCHMARK_MAIN();
