// The engine's frame over a board-sized screen, and a whole two-player game played through the
// real controller, taps and countdowns included.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ads/AdRegistration.h"
#include "game/GameRegistration.h"
#include "platform/engine/Animate.h"
#include "platform/engine/Components.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Registry.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Settings.h"
#include "shell/ShellRegistration.h"
#include "support/self_game.h"

namespace tetrad {
namespace {

// 121 cells (image and button) and 40 texts under one canvas, one cell blinking for ever.
void BM_EngineFrame(benchmark::State& state) {
    Engine engine;
    Object* canvas = engine.scenes().CreateRoot("Canvas");
    canvas->Add<ScreenFit>();
    Object* board = canvas->AddChild("board");
    for (int k = 0; k < 121; ++k) {
        Object* cell = board->AddChild(std::to_string(k));
        cell->Add<Image>();
        cell->Add<Button>().AddHandler([] {});
    }
    for (int k = 0; k < 40; ++k) {
        canvas->AddChild("label" + std::to_string(k))->Add<Text>().text = std::to_string(k);
    }
    Fade(*board->Child(60)->Get<Image>(), 0.2f, 0.2f).Loops(-1, LoopType::Yoyo);
    for (auto _ : state) {
        engine.Frame(Engine::kFrame);
    }
    state.SetItemsProcessed(state.iterations());
}

// One seeded game per iteration: start-up scene, main menu, game screen, taps until a square.
void BM_SelfGame(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "tetrad-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    Settings::Open(dir);
    BehaviourRegistry::Clear();
    RegisterShellBehaviours();
    RegisterAdBehaviours();
    RegisterGameBehaviours();
    long long moves = 0;
    for (auto _ : state) {
        Engine engine;
        const testing::SelfGameRecord game = testing::PlaySelfGame(engine, 7);
        moves += static_cast<long long>(game.cells.size());
        benchmark::DoNotOptimize(game.winner);
    }
    state.counters["moves"] =
        benchmark::Counter(static_cast<double>(moves), benchmark::Counter::kAvgIterations);
    Settings::Close();
    std::filesystem::remove_all(dir);
}

BENCHMARK(BM_EngineFrame);
BENCHMARK(BM_SelfGame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tetrad

BENCHMARK_MAIN();
