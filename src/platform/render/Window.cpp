/*
 * Runs an engine in an SDL window: events become engine input, the engine advances, and its
 * picture goes to the screen. The picture takes one of two ways, an accelerated SDL renderer or
 * the window's own surface, where just the changed part is sent. RunWindowed repeats Step, which
 * pumps events, runs an engine frame and then presents. dirty_ carries the need for a full redraw
 * from events and read-backs to the next Present. Positions pass between window points, output
 * pixels and canvas units, so each conversion must use the right pair.
 */
#include "platform/render/Window.h"

#include <SDL2/SDL_image.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "platform/engine/Engine.h"
#include "platform/engine/Platform.h"
#include "platform/engine/base/Log.h"
#include "platform/render/Headless.h"
#include "platform/render/SdlAudio.h"

namespace tetrad {

namespace {

// Width over height: a window 576 high is 324 wide.
constexpr float kAspect = 9.0f / 16.0f;

// Whether the current GL context draws on the CPU (Mesa's llvmpipe and friends).
bool SoftwareGl() {
    using GetString = const unsigned char* (*)(unsigned int);
    // Fetched by name at run time, so the program needs no link to a GL library.
    auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get) {
        return false;
    }
    const unsigned char* name = get(0x1F01);  // GL_RENDERER
    if (!name) {
        return false;
    }
    const std::string renderer(reinterpret_cast<const char*>(name));
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"}) {
        if (renderer.find(soft) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

void PrepareSdlHints() {
    // SDL reads the window class from the environment; a value the user set wins. Called at
    // start-up, before SDL or the game starts a thread that could read the environment.
    ::setenv("SDL_VIDEO_X11_WMCLASS", "tetrad", 0);      // NOLINT(concurrency-mt-unsafe)
    ::setenv("SDL_VIDEO_WAYLAND_WMCLASS", "tetrad", 0);  // NOLINT(concurrency-mt-unsafe)
    SDL_SetHint(SDL_HINT_APP_NAME, "Tetrad");
    // A board game waits for the player; it has no reason to keep the screen awake.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    // Long compositions then arrive as SDL_TEXTEDITING_EXT, whose text the receiver has to free,
    // as PumpEvents does.
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    // The click that gives the window the focus also reaches the game as a press.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
}

std::string EngineKeyName(SDL_Keycode key) {
    // SDL's own name would come out as "keypad_enter" below.
    if (key == SDLK_KP_ENTER) {
        return "kp_enter";
    }
    std::string name = SDL_GetKeyName(key);
    for (char& c : name) {
        // "Left Shift" becomes "left_shift". The cast matters because tolower is undefined for
        // negative values, and key names may hold UTF-8 bytes.
        c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

GameWindow::GameWindow(Engine& engine, WindowOptions options)
    : engine_(engine), options_(std::move(options)) {
    // Comes before the video start, since the window class has to be in the environment by then.
    PrepareSdlHints();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        Log::Error(std::string("window: cannot open a display: ") + SDL_GetError());
        return;
    }
    video_ = true;

    int w = std::max(options_.width, 90);
    int h = std::max(options_.height, 160);
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.h > 0 && usable.w > 0) {
        // Room for the title bar; the portrait shape is kept.
        const int maxH = static_cast<int>(static_cast<float>(usable.h) * 0.92f);
        const int maxW = static_cast<int>(static_cast<float>(usable.w) * 0.92f);
        // With 1080 by 1920 wanted and 1000 usable pixels of height, maxH is 920, and the width
        // follows as 517.5, rounded to 518.
        if (h > maxH) {
            h = maxH;
            w = static_cast<int>(std::lround(static_cast<float>(h) * kAspect));
        }
        // Runs second, on the width the height step may already have reduced.
        if (w > maxW) {
            w = maxW;
            h = static_cast<int>(std::lround(static_cast<float>(w) / kAspect));
        }
    }
    window_ =
        SDL_CreateWindow(options_.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w,
                         h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
        Log::Error(std::string("window: cannot open a window: ") + SDL_GetError());
        return;
    }
    SDL_SetWindowMinimumSize(window_, 180, 320);

    // On X11 the native framebuffer takes partial updates through shared memory, which beats
    // whole GPU frames for a screen that mostly stands still; it also spares the GL start-up.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    // Auto takes the surface at once on these three drivers. On others it tries a renderer first
    // and may still change its mind below.
    bool useSurface = options_.output == WindowOutput::Surface ||
                      (options_.output == WindowOutput::Auto &&
                       (driver == "x11" || driver == "dummy" || driver == "offscreen"));
    if (!useSurface) {
        Uint32 flags = SDL_RENDERER_ACCELERATED;
        if (options_.vsync) {
            flags |= SDL_RENDERER_PRESENTVSYNC;
        }
        sdl_ = SDL_CreateRenderer(window_, -1, flags);
        SDL_RendererInfo info;
        if (sdl_ && SDL_GetRendererInfo(sdl_, &info) == 0) {
            // Vsync was only a request; what the renderer reports is what counts.
            vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
            const std::string name = info.name ? info.name : "";
            // Auto gives up a renderer that draws on the CPU anyway. SoftwareGl needs the GL
            // context this renderer has just created, so it is asked before the renderer is
            // destroyed, and only when the name starts with "opengl", which also matches
            // "opengles2".
            if (options_.output == WindowOutput::Auto &&
                (name == "software" || (name.rfind("opengl", 0) == 0 && SoftwareGl()))) {
                SDL_DestroyRenderer(sdl_);
                sdl_ = nullptr;
                useSurface = true;
            }
        }
        if (!sdl_ && !useSurface) {
            useSurface = true;  // no accelerated renderer at all
        }
    }
    if (useSurface && !OpenSurface()) {
        return;
    }
    MakeRenderer();
    // SDL starts text input with the video; it stays off until a field has the focus.
    SDL_StopTextInput();
    // Mirrors SDL's state, so that FollowFocus starts and stops text input only on a change.
    textInput_ = false;

    Log::Info(std::string("window: ") + (surface_ ? "drawing into the window surface"
                                         : vsync_ ? "accelerated, vsync"
                                                  : "accelerated"));
    EngineScope scope(engine_);  // the hook draws this engine's screen
    // The hook holds `this`, so the destructor has to take it away again.
    Screen::SetCaptureHook([this](const std::string& path) { return Capture(path); });
}

bool GameWindow::OpenSurface() {
    // May still be true from an accelerated renderer that was tried and dropped.
    vsync_ = false;
    // SDL would otherwise back the surface with a GL texture and send whole frames through GL,
    // the very cost this output avoids; the native framebuffer takes partial updates.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Asked for only after the hint, which SDL reads when it creates the framebuffer. The window
    // owns this surface, so it is not freed here, and a size change makes it invalid together with
    // the renderer on it.
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    sdl_ = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!sdl_) {
        Log::Error(std::string("window: cannot draw into the window: ") + SDL_GetError());
        return false;
    }
    surface_ = true;
    return true;
}

void GameWindow::MakeRenderer() {
    RendererOptions ro;
    ro.font = options_.font;
    ro.assetDir = engine_.scenes().AssetDir();
    renderer_ = std::make_unique<Renderer>(sdl_, std::move(ro));
    // composition_ lives in the window, so text being composed survives a renderer rebuilt after a
    // resize.
    renderer_->SetComposition(composition_);
    dirty_ = true;
}

GameWindow::~GameWindow() {
    // The constructor may have stopped at any step, so each part is released only if it was
    // reached. The order is the reverse of creation: the Renderer goes before the SDL renderer it
    // draws with, then the window, then the video subsystem.
    if (renderer_) {
        EngineScope scope(engine_);
        Screen::SetCaptureHook(nullptr);
    }
    if (textInput_) {
        SDL_StopTextInput();
    }
    renderer_.reset();
    if (sdl_) {
        SDL_DestroyRenderer(sdl_);
    }
    if (window_) {
        SDL_DestroyWindow(window_);
    }
    if (video_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

float GameWindow::PixelRatio() const {
    int ww = 0;
    int wh = 0;
    int ow = 0;
    int oh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    if (SDL_GetRendererOutputSize(sdl_, &ow, &oh) != 0 || ww <= 0) {
        return 1.0f;
    }
    // Output pixels per window point: 720 pixels across 360 points give 2. Without usable sizes
    // the answer is 1.
    return static_cast<float>(ow) / static_cast<float>(ww);
}

RenderView GameWindow::CurrentView() const {
    int ow = 0;
    int oh = 0;
    SDL_GetRendererOutputSize(sdl_, &ow, &oh);
    return EngineView(engine_, ow, oh);
}

Vec2 GameWindow::PointsToCanvas(float x, float y) const {
    const float ratio = PixelRatio();
    // At ratio 2 a click at point (100, 50) is output pixel (200, 100), which the view then maps
    // to the canvas. CanvasToPoints walks the same way back.
    return CurrentView().ToCanvas(x * ratio, y * ratio);
}

Vec2 GameWindow::CanvasToPoints(Vec2 canvas) const {
    const float ratio = PixelRatio();
    const SDL_FPoint out = CurrentView().ToOutput(canvas);
    return {out.x / ratio, out.y / ratio};
}

void GameWindow::Pointer(bool down, Vec2 canvas) {
    if (down) {
        engine_.input().QueuePointerDown(canvas);
    } else {
        engine_.input().QueuePointerUp(canvas);
    }
}

bool GameWindow::PumpEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        Handle(e);
        // SDL allocates this text and leaves it to the receiver. It is freed after Handle, which
        // has copied it into composition_ by then.
        if (e.type == SDL_TEXTEDITING_EXT) {
            SDL_free(e.editExt.text);
        }
    }
    return !quit_;
}

void GameWindow::Handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            quit_ = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                quit_ = true;
            } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED && surface_ && renderer_) {
                // A new size is a new window surface: the renderer on the old one goes first.
                renderer_.reset();
                // Destroyed only after the Renderer built on it, and before OpenSurface puts a new
                // one on the new surface.
                SDL_DestroyRenderer(sdl_);
                sdl_ = nullptr;
                if (OpenSurface()) {
                    MakeRenderer();
                } else {
                    // Nothing can be drawn any more, so the loop is told to end.
                    quit_ = true;
                }
            } else {
                // Other window events lead here too, at worst costing one redraw too many.
                dirty_ = true;  // resized, exposed, restored: draw again
            }
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            // The contents of textures used as render targets may be lost, so the old picture
            // cannot be relied on.
            dirty_ = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // Touches come as finger events; SDL's mouse copies of them are dropped.
            if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) {
                break;
            }
            Pointer(e.type == SDL_MOUSEBUTTONDOWN,
                    PointsToCanvas(static_cast<float>(e.button.x), static_cast<float>(e.button.y)));
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERUP: {
            int ww = 0;
            int wh = 0;
            SDL_GetWindowSize(window_, &ww, &wh);
            // Finger positions are fractions of the window: 0.5 across 360 points is point 180.
            // From there they take the same way as the mouse.
            Pointer(e.type == SDL_FINGERDOWN, PointsToCanvas(e.tfinger.x * static_cast<float>(ww),
                                                             e.tfinger.y * static_cast<float>(wh)));
            break;
        }
        case SDL_KEYDOWN: {
            const SDL_Keycode key = e.key.keysym.sym;
            // A held key counts once, except Backspace, which keeps deleting while it is held.
            if (e.key.repeat && key != SDLK_BACKSPACE) {
                break;
            }
            // While an input method composes, its keys are its own.
            if (!composition_.empty() && (key == SDLK_BACKSPACE || key == SDLK_RETURN ||
                                          key == SDLK_KP_ENTER || key == SDLK_ESCAPE)) {
                break;
            }
            const std::string name = EngineKeyName(key);
            // Keys SDL has no name for give an empty string and are dropped.
            if (!name.empty()) {
                engine_.input().QueueKey(name);
            }
            break;
        }
        case SDL_TEXTINPUT:
            // Committed text ends the composition even when no field has the focus; the text
            // itself is queued only for a focused field.
            composition_.clear();
            renderer_->SetComposition({});
            if (engine_.input().FocusedField()) {
                engine_.input().QueueText(e.text.text);
            }
            break;
        case SDL_TEXTEDITING:
            composition_ = e.edit.text;
            renderer_->SetComposition(composition_);
            break;
        case SDL_TEXTEDITING_EXT:
            composition_ = e.editExt.text ? e.editExt.text : "";
            renderer_->SetComposition(composition_);
            break;
        default:
            break;
    }
}

void GameWindow::FollowFocus() {
    Object* field = engine_.input().FocusedField();
    // A focused field that is hidden, itself or through a parent, counts as no focus and ends text
    // input.
    if (field && field->ActiveInHierarchy()) {
        if (!textInput_) {
            SDL_StartTextInput();
            textInput_ = true;
        }
        // The input method's window opens just below the field.
        const float ratio = PixelRatio();
        const RenderView view = CurrentView();
        // The canvas has y pointing up, the output down, so the top edge is r.y + r.h. A field at
        // (10, 20) of size 100 by 30 has its top left at (10, 50) and its bottom right at (110,
        // 20).
        const Rect r = field->WorldRect();
        const SDL_FPoint topLeft = view.ToOutput({r.x, r.y + r.h});
        const SDL_FPoint bottomRight = view.ToOutput({r.x + r.w, r.y});
        // SDL takes this rectangle in window points, hence the division by the ratio.
        SDL_Rect rect{static_cast<int>(topLeft.x / ratio), static_cast<int>(topLeft.y / ratio),
                      static_cast<int>((bottomRight.x - topLeft.x) / ratio),
                      static_cast<int>((bottomRight.y - topLeft.y) / ratio)};
        // Each call is a message to the input method; a field that stays put needs none.
        if (!SDL_RectEquals(&rect, &inputRect_)) {
            inputRect_ = rect;
            SDL_SetTextInputRect(&rect);
        }
    } else if (textInput_) {
        // Forgotten on purpose: the next field must send its rectangle even if it sits in the same
        // place.
        inputRect_ = {};
        SDL_StopTextInput();
        textInput_ = false;
        // A half-composed text must not show up in the field focused next.
        composition_.clear();
        renderer_->SetComposition({});
    }
}

bool GameWindow::Present(double seconds) {
    if (!Ok()) {
        return false;
    }
    // Comes before Build, because losing the focus can clear the composition that the picture
    // shows.
    FollowFocus();
    renderer_->SetTime(seconds);
    if (dirty_) {
        renderer_->Invalidate();
    }
    // When Build returns false nothing is presented: dirty_ keeps its value and the frame is not
    // counted in presented_.
    if (!renderer_->Build(engine_)) {
        return false;
    }
    if (surface_) {
        const bool whole = renderer_->WholeFrameDirty();
        renderer_->RenderDirty();
        // SDL batches drawing commands; without the flush the surface could be sent to the window
        // before they have run.
        SDL_RenderFlush(sdl_);
        const SDL_Rect d = renderer_->DirtyRect();
        if (whole) {
            SDL_UpdateWindowSurface(window_);
        } else if (d.w > 0 && d.h > 0) {
            // Sends only the changed rectangle; an empty one sends nothing.
            SDL_UpdateWindowSurfaceRects(window_, &d, 1);
        }
    } else {
        renderer_->Render();
        SDL_RenderPresent(sdl_);
    }
    dirty_ = false;
    ++presented_;
    // Sound opens once the first picture is up: finding the audio device takes a while.
    if (options_.sound && !audioStarted_) {
        // Set before the attempt, so the device is tried once, whether or not it opens.
        audioStarted_ = true;
        auto audio = std::make_unique<SdlAudioBackend>(engine_.scenes().AssetDir() / "sounds");
        engine_.SetAudioBackend(std::move(audio));
    }
    return true;
}

bool GameWindow::Step(double dt, double seconds) {
    if (!PumpEvents()) {
        return false;
    }
    engine_.Frame(dt);
    // The result is ignored: a frame with nothing new to show is no reason to stop the loop.
    Present(seconds);
    return !quit_;
}

bool GameWindow::Capture(const std::string& path) {
    if (!Ok()) {
        return false;
    }
    int w = 0;
    int h = 0;
    SDL_GetRendererOutputSize(sdl_, &w, &h);
    // Drawn afresh in full, because after a present the back buffer of an accelerated renderer
    // holds nothing one can count on.
    renderer_->Draw(engine_);
    dirty_ = true;  // what was read back still has to be shown
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) {
        Log::Error(std::string("screenshot: ") + SDL_GetError());
        return false;
    }
    bool ok = false;
    // The surface has the very format asked for here, so the rows land in it directly, spaced by
    // its pitch.
    if (SDL_RenderReadPixels(sdl_, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels,
                             surface->pitch) != 0) {
        Log::Error(std::string("screenshot: cannot read the window: ") + SDL_GetError());
    } else {
        ok = SavePng(surface, path);
    }
    SDL_FreeSurface(surface);
    return ok;
}

RGBA8 GameWindow::ReadPixel(int x, int y) {
    RGBA8 c{0, 0, 0, 0};
    if (!Ok()) {
        return c;
    }
    // Each call draws the whole screen to read one pixel, so it is costly in a loop. Coordinates
    // are output pixels, and a failed read leaves the result transparent black.
    renderer_->Draw(engine_);
    dirty_ = true;
    Uint32 value = 0;
    const SDL_Rect one{x, y, 1, 1};
    if (SDL_RenderReadPixels(sdl_, &one, SDL_PIXELFORMAT_ARGB8888, &value, 4) == 0) {
        SDL_PixelFormat* format = SDL_AllocFormat(SDL_PIXELFORMAT_ARGB8888);
        // A value of 0xFF336699 splits into r 0x33, g 0x66, b 0x99 and a 0xFF.
        SDL_GetRGBA(value, format, &c.r, &c.g, &c.b, &c.a);
        SDL_FreeFormat(format);
    }
    return c;
}

int RunWindowed(Engine& engine, WindowOptions options) {
    // Read before options is moved into the window. The minimum of 1 keeps the frame time below
    // from dividing by zero.
    const int fps = std::max(options.maxFps, 1);
    GameWindow window(engine, std::move(options));
    if (!window.Ok()) {
        return 1;
    }
    using Steady = std::chrono::steady_clock;
    const auto start = Steady::now();
    const auto frame = std::chrono::duration<double>(1.0 / fps);
    RealClockSource clock;
    while (true) {
        const auto t0 = Steady::now();
        const double dt = clock.Tick();
        if (!window.Step(dt, std::chrono::duration<double>(t0 - start).count())) {
            break;
        }
        // Sleep out the rest of the frame, whether or not vsync already waited.
        const auto spent = Steady::now() - t0;
        // At 60 fps a frame lasts 16.67 ms; after 5.2 ms of work 11.47 remain, cut to a delay of
        // 11. Less than a whole millisecond is not slept at all, and a frame that ran over starts
        // the next one at once.
        if (spent < frame) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(frame - spent).count();
            if (ms > 0) {
                SDL_Delay(static_cast<Uint32>(ms));
            }
        }
    }
    return 0;
}

}  // namespace tetrad
