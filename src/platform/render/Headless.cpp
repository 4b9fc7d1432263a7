/*
 * Draws the engine's screen into a memory surface through SDL's software renderer and writes the
 * result as a PNG. Draw keeps the surface at the engine's screen size, Capture draws and hands the
 * surface to SavePng, and Pixel reads back what the last Draw left. The surface, the SDL renderer
 * on it and the Renderer on that form a chain, built in this order and released in reverse.
 */
#include "platform/render/Headless.h"

#include <SDL2/SDL_image.h>

#include <algorithm>
#include <cstring>

#include "platform/engine/Engine.h"
#include "platform/engine/Platform.h"
#include "platform/engine/base/Log.h"

namespace tetrad {

bool SavePng(SDL_Surface* surface, const std::string& path) {
    if (!surface) {
        Log::Error("screenshot: nothing drawn for " + path);
        return false;
    }
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "wb");
    if (!file) {
        Log::Error("screenshot: cannot write " + path + ": " + SDL_GetError());
        return false;
    }
    // The image writer does not look at what the writes returned: a full disk shows only when
    // the file is closed and the last of its buffer meets it.
    const bool saved = IMG_SavePNG_RW(surface, file, 0) == 0;
    // Taken before the close, which can replace SDL's error text.
    const std::string why = saved ? std::string() : IMG_GetError();
    // The close stands first in the condition, so the file is closed even when the save has
    // already failed.
    if (SDL_RWclose(file) != 0 || !saved) {
        Log::Error("screenshot: cannot write " + path + ": " + (saved ? SDL_GetError() : why));
        return false;
    }
    return true;
}

HeadlessRenderer::HeadlessRenderer(Engine& engine, RendererOptions options, bool installHook)
    : engine_(engine), options_(std::move(options)) {
    if (options_.assetDir.empty()) {
        options_.assetDir = engine_.scenes().AssetDir();
    }
    Recreate(engine_.ScreenWidth(), engine_.ScreenHeight());
    if (installHook) {
        EngineScope scope(engine_);  // the hook draws this engine's screen
        Screen::SetCaptureHook([this](const std::string& path) { return Capture(path); });
        hook_ = true;
    }
}

HeadlessRenderer::~HeadlessRenderer() {
    // The hook captured this object's address, so it has to go before the object does. The scope
    // selects the engine it was installed on.
    if (hook_) {
        EngineScope scope(engine_);
        Screen::SetCaptureHook(nullptr);
    }
    renderer_.reset();
    if (sdl_) {
        SDL_DestroyRenderer(sdl_);
    }
    if (surface_) {
        SDL_FreeSurface(surface_);
    }
}

// Releases the chain from the top down, then rebuilds it. A step that fails leaves the later
// pointers null, so Ready() turns false and callers stop there.
void HeadlessRenderer::Recreate(int w, int h) {
    renderer_.reset();
    if (sdl_) {
        SDL_DestroyRenderer(sdl_);
        sdl_ = nullptr;
    }
    if (surface_) {
        SDL_FreeSurface(surface_);
        surface_ = nullptr;
    }
    // A surface needs at least one pixel each way, so a zero or negative screen size becomes 1.
    surface_ = SDL_CreateRGBSurfaceWithFormat(0, std::max(w, 1), std::max(h, 1), 32,
                                              SDL_PIXELFORMAT_ARGB8888);
    if (!surface_) {
        Log::Error(std::string("render: cannot make a surface: ") + SDL_GetError());
        return;
    }
    sdl_ = SDL_CreateSoftwareRenderer(surface_);
    if (!sdl_) {
        Log::Error(std::string("render: cannot make a software renderer: ") + SDL_GetError());
        return;
    }
    renderer_ = std::make_unique<Renderer>(sdl_, options_);
}

void HeadlessRenderer::Draw() {
    // A missing surface is also rebuilt here, so a failed allocation is tried again on the next
    // Draw.
    if (!surface_ || surface_->w != engine_.ScreenWidth() ||
        surface_->h != engine_.ScreenHeight()) {
        Recreate(engine_.ScreenWidth(), engine_.ScreenHeight());
    }
    if (!Ready()) {
        return;
    }
    renderer_->Draw(engine_);
    SDL_RenderPresent(sdl_);  // the software renderer flushes its queue onto the surface here
}

bool HeadlessRenderer::Capture(const std::string& path) {
    Draw();
    if (!Ready()) {
        Log::Error("screenshot: no renderer for " + path);
        return false;
    }
    return SavePng(surface_, path);
}

RGBA8 HeadlessRenderer::Pixel(int x, int y) const {
    if (!surface_ || x < 0 || y < 0 || x >= surface_->w || y >= surface_->h) {
        return {0, 0, 0, 0};
    }
    // Rows are pitch bytes apart, which may be more than 4 * w, so the row offset cannot be taken
    // from the width.
    const auto* row = static_cast<const std::uint8_t*>(surface_->pixels) +
                      static_cast<std::ptrdiff_t>(y) * surface_->pitch;
    Uint32 value = 0;
    std::memcpy(&value, row + static_cast<std::ptrdiff_t>(x) * 4, sizeof value);
    RGBA8 c;
    SDL_GetRGBA(value, surface_->format, &c.r, &c.g, &c.b, &c.a);
    return c;
}

}  // namespace tetrad
