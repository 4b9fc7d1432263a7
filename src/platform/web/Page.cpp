#include "platform/web/Page.h"

#include <emscripten.h>
#include <emscripten/eventloop.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>

#include "platform/engine/Clock.h"
#include "platform/engine/Engine.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"

// The browser's store takes the folder's files in the background; a second write asked while one
// is on its way is folded into the next.
// clang-format off
EM_JS(void, tetrad_web_sync_store, (), {
    function write() {
        Module.tetradSyncing = true;
        FS.syncfs(false, function(err) {
            Module.tetradSyncing = false;
            if (err) {
                console.error("tetrad: cannot keep the settings in the browser's storage: " + err);
            }
            if (Module.tetradSyncAgain) {
                Module.tetradSyncAgain = false;
                write();
            } else if (Module.onStoreWritten) {
                Module.onStoreWritten();
            }
        });
    }
    if (Module.tetradSyncing) {
        Module.tetradSyncAgain = true;
    } else {
        write();
    }
});
// clang-format on

// clang-format off
EM_JS(void, tetrad_web_window_size, (int* width, int* height), {
    HEAP32[width >> 2] = window.innerWidth;
    HEAP32[height >> 2] = window.innerHeight;
});
// clang-format on

namespace tetrad::web {
namespace {

// A hidden page gets no frame callback, but the relay still wants to hear from it: its frames run
// on a timer then, which browsers keep calling in background tabs (about once a second).
constexpr int kHiddenFrameMs = 1000;
// The game's time catches up with the wall clock after a hidden stretch at most by this much.
constexpr double kMaxCatchUpSeconds = 60.0;

struct PageLoop {
    Engine* engine = nullptr;
    std::unique_ptr<GameWindow> window;
    RealClockSource clock;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastFrame = start;
    bool hidden = false;
    long hiddenTimer = 0;
    StoreSync store{kDataDir};
};

PageLoop*& Loop() {
    static PageLoop* loop = nullptr;
    return loop;
}

void Frame(void* arg) {
    auto* loop = static_cast<PageLoop*>(arg);
    const auto now = std::chrono::steady_clock::now();
    double dt = loop->clock.Tick();
    if (loop->hidden) {
        // A second between frames: the game takes it as ordinary frames, so its timers and the
        // network's keep real time.
        double owed = std::min(std::chrono::duration<double>(now - loop->lastFrame).count(),
                               kMaxCatchUpSeconds);
        while (owed > RealClockSource::kMaxFrame) {
            loop->engine->Frame(RealClockSource::kMaxFrame);
            owed -= RealClockSource::kMaxFrame;
        }
        dt = owed;
    }
    loop->lastFrame = now;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loop->start).count();
    loop->window->Step(dt, seconds);
    loop->store.Tick();
}

// The frame callback's own chain is left alone: it stalls while hidden and goes on where it stopped
// when the page is shown, and the timer runs the frames in between.
void SetHidden(PageLoop& loop, bool hidden) {
    if (loop.hidden == hidden) {
        return;
    }
    loop.hidden = hidden;
    if (hidden) {
        loop.hiddenTimer = emscripten_set_interval(Frame, kHiddenFrameMs, &loop);
    } else {
        emscripten_clear_interval(loop.hiddenTimer);
        loop.hiddenTimer = 0;
    }
}

EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent* event, void* arg) {
    SetHidden(*static_cast<PageLoop*>(arg), event->hidden != 0);
    return EM_FALSE;
}

}  // namespace

void StoreSync::Tick(int everyFrames) {
    if (++frames_ >= everyFrames) {
        frames_ = 0;
        Flush();
    }
}

void StoreSync::Flush() {
    const std::size_t now = Signature();
    if (now != last_) {
        last_ = now;
        ++writes_;
        tetrad_web_sync_store();
    }
}

std::size_t StoreSync::Signature() const {
    std::size_t h = 0;
    std::error_code ec;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    // Two commits in one millisecond leave the same size and time: the count tells them apart.
    mix(static_cast<std::size_t>(Settings::CommittedWrites()));
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
        mix(std::hash<std::string>{}(entry.path().filename().string()));
        mix(static_cast<std::size_t>(entry.file_size(ec)));
        mix(static_cast<std::size_t>(entry.last_write_time(ec).time_since_epoch().count()));
    }
    return h;
}

GameWindow* StartPageLoop(Engine& engine, WindowOptions options) {
    int width = 0;
    int height = 0;
    tetrad_web_window_size(&width, &height);
    options.width = width;
    options.height = height;
    auto* loop = new PageLoop();  // lives as long as the page
    loop->engine = &engine;
    loop->window = std::make_unique<GameWindow>(engine, std::move(options));
    if (!loop->window->Ok()) {
        delete loop;
        return nullptr;
    }
    // The canvas fills the page; the game letterboxes itself inside it at 9:16.
    SDL_SetWindowSize(loop->window->sdlWindow(), width, height);
    loop->store.Flush();
    Loop() = loop;
    // 0: the browser's frame callback (requestAnimationFrame), not a timer; main returns at once.
    emscripten_set_main_loop_arg(Frame, loop, 0, 0);
    emscripten_set_visibilitychange_callback(loop, EM_FALSE, OnVisibility);
    EmscriptenVisibilityChangeEvent visibility{};
    if (emscripten_get_visibility_status(&visibility) == EMSCRIPTEN_RESULT_SUCCESS) {
        SetHidden(*loop, visibility.hidden != 0);  // opened in a background tab
    }
    return loop->window.get();
}

GameWindow* PageWindow() {
    return Loop() ? Loop()->window.get() : nullptr;
}

}  // namespace tetrad::web

extern "C" {
// The page is going away (hidden, closed): what changed since the last look is written now.
EMSCRIPTEN_KEEPALIVE void tetrad_web_flush_store() {
    if (auto* loop = tetrad::web::Loop()) {
        loop->store.Flush();
    }
}
}
