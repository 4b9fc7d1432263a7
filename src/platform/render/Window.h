#pragma once
// The game's window: SDL2 video, a portrait window letterboxing the engine's screen, the event
// pump that feeds the engine's input, text input for the focused field, SDL sound, and a frame
// loop that sleeps between frames and redraws only when the picture changed.
#include <SDL2/SDL.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/render/Renderer.h"

namespace tetrad {

class Engine;

// How frames reach the window. Accelerated: SDL's GPU renderer, whole frames. Surface: our
// software drawing into the window's own surface, sending only the changed part to the display.
// Auto takes Surface on X11 (shared-memory partial updates, no GL start-up) and wherever the
// accelerated renderer turns out to be a software rasteriser; Accelerated elsewhere.
enum class WindowOutput { Auto, Accelerated, Surface };

struct WindowOptions {
    int width = 450;  // points; shrunk to fit the display, keeping 9:16
    int height = 800;
    std::string title = "Tetrad";
    bool vsync = true;
    int maxFps = 60;
    bool sound = true;  // SDL audio as the engine's audio backend, opened after the first frame
    WindowOutput output = WindowOutput::Auto;
    std::filesystem::path font;  // empty: the default CJK font
};

// Sets the window class, application name and the other hints; call before SDL_Init.
void PrepareSdlHints();

// SDL's key name in the engine's spelling: lower case, spaces as '_' ("return", "backspace",
// "escape", "s", "kp_enter", "left_shift").
std::string EngineKeyName(SDL_Keycode key);

class GameWindow {
  public:
    // Opens the window; without a display Ok() is false and the reason is logged.
    explicit GameWindow(Engine& engine, WindowOptions options = {});
    ~GameWindow();
    GameWindow(const GameWindow&) = delete;
    GameWindow& operator=(const GameWindow&) = delete;

    bool Ok() const { return renderer_ != nullptr; }

    // Takes every waiting event. False once the window was asked to close.
    bool PumpEvents();
    // Passes one event to the engine.
    void Handle(const SDL_Event& event);
    // After an engine frame: follows the input focus (text input on or off) and redraws when the
    // picture changed. Returns whether a frame was presented.
    bool Present(double seconds);
    // A frame of the loop: events, engine frame of dt seconds, picture.
    bool Step(double dt, double seconds);

    bool QuitRequested() const { return quit_; }
    bool VSync() const { return vsync_; }
    // Drawing into the window surface (see WindowOutput).
    bool SurfaceOutput() const { return surface_; }
    std::uint64_t FramesPresented() const { return presented_; }

    // Window points to canvas coordinates, through the letterbox and the engine's mapping.
    Vec2 PointsToCanvas(float x, float y) const;
    // And back: where a canvas point is in window points (a page's script taps by it).
    Vec2 CanvasToPoints(Vec2 canvas) const;
    // Draws the engine now, reads the pixels back and writes a PNG.
    bool Capture(const std::string& path);
    // Reads the pixel at (x, y) of the output after drawing the engine now.
    RGBA8 ReadPixel(int x, int y);

    SDL_Window* sdlWindow() const { return window_; }
    SDL_Renderer* sdlRenderer() const { return sdl_; }
    Renderer& renderer() { return *renderer_; }
    const std::string& Composition() const { return composition_; }

  private:
    bool OpenSurface();
    void MakeRenderer();
    void Pointer(bool down, Vec2 canvas);
    void FollowFocus();
    float PixelRatio() const;
    RenderView CurrentView() const;

    Engine& engine_;
    WindowOptions options_;
    bool video_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* sdl_ = nullptr;
    std::unique_ptr<Renderer> renderer_;
    bool quit_ = false;
    bool vsync_ = false;
    bool surface_ = false;
    bool audioStarted_ = false;
    bool textInput_ = false;
    SDL_Rect inputRect_{0, 0, 0, 0};  // last told to the input method
    bool dirty_ = true;
    std::string composition_;
    std::uint64_t presented_ = 0;
};

// Runs the engine in a window until it is closed. Returns the process exit code: 0 after a close,
// 1 when no window can be opened.
int RunWindowed(Engine& engine, WindowOptions options = {});

}  // namespace tetrad
