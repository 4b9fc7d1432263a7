/*
 * Plays the help animation as a single routine, whose waits add up to 1 + 3 x 0.5 + 0.5 + 3.2 =
 * 6.2 seconds before the main menu loads.
 */
#include "shell/Flash.h"

#include "platform/engine/Animate.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Log.h"
#include "shell/Tool.h"

namespace tetrad {

void Flash::Bind(FieldBinder& b) {
    b.Field("tiles", tiles);
    b.Field("lines", lines);
    b.Field("info", info);
}

void Flash::Start() {
    StartRoutine("Flash", Play());
}

Routine Flash::Play() {
    if (tiles.size() < 4) {
        Log::Error("Flash: needs four tiles");
    }
    co_await Wait(1.0f);
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) {
            co_await Wait(0.5f);
        }
        // A missing tile is skipped but its wait is kept, so the timing stays the same.
        if (i < tiles.size() && tiles[i]) {
            tiles[i]->color = Color{0.0f, 0.0f, 0.0f, 1.0f};
        }
    }
    co_await Wait(0.5f);
    // No wait inside this loop: the tiles start fading together.
    for (std::size_t i = 0; i < 4 && i < tiles.size(); ++i) {
        if (tiles[i]) {
            Fade(*tiles[i], 0.3f, 0.2f).Loops(6, LoopType::Yoyo);
        }
    }
    if (lines) {
        lines->SetShown(true);
    }
    if (info) {
        info->SetShown(true);
    }
    co_await Wait(3.2f);
    Tool::LoadScene("MainMenu");
}

}  // namespace tetrad
