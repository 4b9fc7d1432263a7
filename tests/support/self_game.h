#pragma once
// One two-player game ("self") played through the real controller: the start-up scene, the main
// menu, then the game screen, every stone a tap on its cell followed by the 3 s countdown. Moves
// come from a seeded generator of the player's own, so a seed names one whole game. Returns what
// happened, for comparing two runs of the same seed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "game/GameMenu.h"
#include "platform/engine/Engine.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"
#include "platform/engine/base/Settings.h"
#include "shell/MainMenu.h"

namespace tetrad::testing {

struct SelfGameRecord {
    std::vector<int> cells;        // in the order they were played
    std::vector<int> colours;      // the stone each cell got
    int winner = 0;                // stone code of the side that completed a square, 0 for none
    std::string title;             // the move counter at the end
    std::vector<std::string> log;  // the engine's own log: time, level, text
    long long frames = 0;          // the engine's frames, start-up included
    friend bool operator==(const SelfGameRecord&, const SelfGameRecord&) = default;
};

// The caller has registered the behaviours and opened a settings store for this engine.
inline SelfGameRecord PlaySelfGame(Engine& engine, std::uint64_t seed, int maxMoves = 121) {
    SelfGameRecord out;
    EngineScope scope(engine);
    auto log = std::make_shared<CaptureSink>();
    Log::AddEngineSink(log);
    Settings::SetInt("flash", 1);
    engine.scenes().LoadSceneNow("GameStart");
    engine.RunFrames(1);
    MainMenu::gameMode = "self";
    Random::Seed(seed);
    engine.scenes().LoadSceneNow("GameMenu");
    engine.RunFrames(1);
    // Held across frames: a weak handle.
    ComponentRef<GameMenu> gm(GameMenu::instance);
    if (!gm) {
        return out;
    }
    RandomSource moves(seed);
    for (int n = 0; n < maxMoves && gm->isPlaying; ++n) {
        std::vector<int> empty;
        for (int k = 0; k < ChessBoard::dataLenght; ++k) {
            if (gm->board->data[static_cast<std::size_t>(k)] == ChessBoard::noChess) {
                empty.push_back(k);
            }
        }
        if (empty.empty()) {
            break;
        }
        // A cell the forbidden-area sign covers does not take the tap: draw again.
        bool took = false;
        for (int tries = 0; tries < 64 && !took; ++tries) {
            const int cell =
                empty[static_cast<std::size_t>(moves.Range(0, static_cast<int>(empty.size())))];
            took = engine.TapObject(gm->CellAt(cell));
            engine.RunFrames(1);
            if (took) {
                out.cells.push_back(cell);
            }
        }
        if (!took) {
            break;
        }
        // The countdown, the stone, and the half second before the next tap is taken.
        for (int f = 0;
             f < 600 && (gm->IsRoutineRunning("BtChess") || !gm->canChess) && gm->isPlaying; ++f) {
            engine.RunFrames(1);
        }
        out.colours.push_back(gm->board->data[static_cast<std::size_t>(out.cells.back())]);
    }
    if (!gm->isPlaying && !out.colours.empty()) {
        out.winner = out.colours.back();
    }
    // The win animation and the result screen.
    engine.RunFor(5.0);
    out.title = gm && gm->title ? gm->title->text : std::string();
    out.frames = engine.clock().FrameCount();
    Log::RemoveEngineSink(log);
    for (const LogEntry& e : log->Entries()) {
        out.log.push_back(std::to_string(e.t) + " " + LogLevelName(e.level) + " " + e.msg);
    }
    return out;
}

}  // namespace tetrad::testing
