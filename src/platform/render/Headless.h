#pragma once
// The renderer without a display: SDL's software renderer over a surface the size of the engine's
// screen. No video driver is needed, so screenshots work in scripted runs and tests.
#include <SDL2/SDL.h>

#include <memory>
#include <string>

#include "platform/render/Renderer.h"

namespace tetrad {

class Engine;

class HeadlessRenderer {
  public:
    // With installHook the engine's Screen::Capture writes PNGs through this renderer until it
    // is destroyed.
    explicit HeadlessRenderer(Engine& engine, RendererOptions options = {},
                              bool installHook = true);
    ~HeadlessRenderer();
    HeadlessRenderer(const HeadlessRenderer&) = delete;
    HeadlessRenderer& operator=(const HeadlessRenderer&) = delete;

    bool Ready() const { return surface_ && renderer_; }
    // Draws the engine's scenes as they are now onto the surface.
    void Draw();
    // Draws, then writes the picture as a PNG; false (and an error logged) when it cannot.
    bool Capture(const std::string& path);

    SDL_Surface* Surface() const { return surface_; }
    Renderer& renderer() { return *renderer_; }
    // The drawn pixel at (x, y), top-left origin.
    RGBA8 Pixel(int x, int y) const;

  private:
    void Recreate(int w, int h);

    Engine& engine_;
    RendererOptions options_;
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    std::unique_ptr<Renderer> renderer_;
    bool hook_ = false;
};

// Writes an ARGB surface as a PNG; logs the reason when it fails.
bool SavePng(SDL_Surface* surface, const std::string& path);

}  // namespace tetrad
