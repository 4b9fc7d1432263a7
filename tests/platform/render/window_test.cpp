// The window on SDL's dummy video driver: events pushed into SDL's queue reach the engine as taps,
// keys and typed text through the letterbox mapping.
#include <SDL2/SDL.h>

#include <chrono>
#include <string>

#include "platform/engine/Components.h"
#include "platform/render/SdlAudio.h"
#include "platform/render/Window.h"
#include "render_test_util.h"

namespace tetrad::test {
namespace {

// Runs a real GameWindow over the "Probe" scene and counts the taps that reach its "press" button.
// The window uses the fixture's engine. As a member of the derived class it is destroyed before
// the base, so the engine outlives it.
class WindowTest : public EngineFixture {
  protected:
    WindowTest() : EngineFixture(RenderAssets()) {
        LoadScene("Probe");
        WindowOptions options;
        // With sound left on, presenting the first frame would swap the engine's audio backend for
        // the SDL one, which these tests don't need.
        options.sound = false;
        window_ = std::make_unique<GameWindow>(engine(), options);
        Find("press")->Get<Button>()->AddHandler([this] { ++clicks_; });
    }

    GameWindow& window() { return *window_; }

    // The window point (in points) over a canvas point.
    SDL_FPoint PointOf(Vec2 canvas) {
        int ww = 0;
        int wh = 0;
        int ow = 0;
        int oh = 0;
        SDL_GetWindowSize(window_->sdlWindow(), &ww, &wh);
        SDL_GetRendererOutputSize(window_->sdlRenderer(), &ow, &oh);
        const SDL_FPoint px = EngineView(engine(), ow, oh).ToOutput(canvas);
        // ToOutput gives renderer pixels, while SDL mouse events count in window points, and the
        // two differ on high-density screens. With 1440 pixels across 720 points the ratio is 2,
        // so pixel 300 becomes point 150. The width ratio serves both axes.
        const float ratio = static_cast<float>(ow) / static_cast<float>(ww);
        return {px.x / ratio, px.y / ratio};
    }

    // Queues press and release together, so a single Step handles the whole tap. Passing
    // SDL_TOUCH_MOUSEID as which marks the event as the mouse copy SDL makes of a touch.
    void Click(SDL_FPoint at, Uint32 which = 0) {
        for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event e{};
            e.type = type;
            e.button.which = which;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = static_cast<Sint32>(std::lround(at.x));
            e.button.y = static_cast<Sint32>(std::lround(at.y));
            SDL_PushEvent(&e);
        }
        Step();
    }

    // SDL_PushEvent takes a non-const pointer but copies the event into its queue, so the cast is
    // harmless and a caller may push the same event again.
    void Push(const SDL_Event& e) { SDL_PushEvent(const_cast<SDL_Event*>(&e)); }

    // Handles the queued events and runs one engine frame. The result turns false once a quit has
    // been requested.
    bool Step() { return window_->Step(Engine::kFrame, 0.0); }

    int clicks_ = 0;

  private:
    std::unique_ptr<GameWindow> window_;
};

TEST_F(WindowTest, OpensAPortraitResizableWindowWithTextInputOff) {
    ASSERT_TRUE(window().Ok());
    EXPECT_STREQ(SDL_GetWindowTitle(window().sdlWindow()), "Tetrad");
    const Uint32 flags = SDL_GetWindowFlags(window().sdlWindow());
    EXPECT_TRUE(flags & SDL_WINDOW_RESIZABLE);
    EXPECT_TRUE(flags & SDL_WINDOW_ALLOW_HIGHDPI);
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window().sdlWindow(), &w, &h);
    EXPECT_NEAR(static_cast<double>(w) / h, 9.0 / 16.0, 0.01);
    EXPECT_FALSE(SDL_IsTextInputActive());
    EXPECT_STREQ(std::getenv("SDL_VIDEO_X11_WMCLASS"), "tetrad");
}

TEST_F(WindowTest, ClicksBecomeTapsThroughTheLetterbox) {
    ASSERT_TRUE(window().Ok());
    Click(PointOf({-200, -300}));
    EXPECT_EQ(clicks_, 1);
    Click(PointOf({-200, 300}));
    EXPECT_EQ(clicks_, 1) << "a click off the button";

    // A wide window: bars left and right, the button still under its picture.
    SDL_SetWindowSize(window().sdlWindow(), 900, 800);
    // Lets the window handle the resize before the click is aimed and sent.
    Step();
    const SDL_FPoint at = PointOf({-200, -300});
    // At 900 x 800 the 720 x 1280 canvas is scaled by 800 / 1280 = 0.625, so the picture is 450
    // wide with a 225 bar on each side. Canvas x -200 lies 160 from the canvas's left edge, which
    // puts the button at 225 + 160 * 0.625 = 325.
    EXPECT_GT(at.x, 225.0f) << "the picture is centred between bars";
    Click(at);
    EXPECT_EQ(clicks_, 2);
    // SDL's mouse copy of a touch is dropped: the finger event itself is the tap.
    Click(at, SDL_TOUCH_MOUSEID);
    EXPECT_EQ(clicks_, 2);
    int ww = 0;
    int wh = 0;
    SDL_GetWindowSize(window().sdlWindow(), &ww, &wh);
    for (Uint32 type : {SDL_FINGERDOWN, SDL_FINGERUP}) {
        SDL_Event e{};
        e.type = type;
        // SDL gives finger positions as fractions of the window, from 0 to 1, so the point is
        // divided by the window size: 325 / 900 is about 0.36.
        e.tfinger.x = at.x / static_cast<float>(ww);
        e.tfinger.y = at.y / static_cast<float>(wh);
        Push(e);
    }
    Step();
    EXPECT_EQ(clicks_, 3);
}

TEST_F(WindowTest, KeysReachTheEngineByName) {
    ASSERT_TRUE(window().Ok());
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_s;
    Push(e);
    // Pumping and framing are called separately here, in place of Step, so the key can be checked
    // between two engine frames. The first Frame takes in the pumped key and the second one clears
    // it.
    window().PumpEvents();
    engine().Frame(Engine::kFrame);
    EXPECT_TRUE(engine().input().KeyDown("s"));
    engine().Frame(Engine::kFrame);
    EXPECT_FALSE(engine().input().KeyDown("s")) << "down for one frame only";

    struct Case {
        SDL_Keycode key;
        const char* name;
    } cases[] = {{SDLK_RETURN, "return"},     {SDLK_BACKSPACE, "backspace"},
                 {SDLK_ESCAPE, "escape"},     {SDLK_KP_ENTER, "kp_enter"},
                 {SDLK_LSHIFT, "left_shift"}, {SDLK_SPACE, "space"}};
    for (const auto& c : cases) {
        EXPECT_EQ(EngineKeyName(c.key), c.name);
    }
}

TEST_F(WindowTest, TextInputFollowsTheFocusedField) {
    ASSERT_TRUE(window().Ok());
    auto* field = Find("name")->Get<InputField>();
    // The field gains focus and SDL's text input is switched on within the one Step that Click
    // makes.
    Click(PointOf({0, -580}));
    EXPECT_TRUE(field->Focused());
    EXPECT_TRUE(SDL_IsTextInputActive());

    SDL_Event edit{};
    edit.type = SDL_TEXTEDITING;
    SDL_strlcpy(edit.edit.text, "ni", sizeof edit.edit.text);
    Push(edit);
    Step();
    // Text still being composed is held by the window. The field receives nothing until the input
    // method commits it with SDL_TEXTINPUT, which also empties the composition.
    EXPECT_EQ(window().Composition(), "ni");
    EXPECT_EQ(field->GetText(), "") << "composing is not typing";

    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    SDL_strlcpy(text.text.text, "你好", sizeof text.text.text);
    Push(text);
    Step();
    EXPECT_EQ(field->GetText(), "你好");
    EXPECT_EQ(window().Composition(), "");

    // Return ends the editing: the field loses focus, and text input goes off in the same Step.
    SDL_Event ret{};
    ret.type = SDL_KEYDOWN;
    ret.key.keysym.sym = SDLK_RETURN;
    Push(ret);
    Step();
    EXPECT_FALSE(field->Focused());
    EXPECT_FALSE(SDL_IsTextInputActive());

    // Typed text with no field focused goes nowhere.
    Push(text);
    Step();
    EXPECT_EQ(field->GetText(), "你好");
}

TEST_F(WindowTest, DrawsOnlyWhenThePictureChanges) {
    ASSERT_TRUE(window().Ok());
    Step();
    // Later counts are compared with this baseline, since the number of frames presented up to
    // here is not fixed beyond being at least one.
    const auto after = window().FramesPresented();
    EXPECT_GE(after, 1u);
    for (int i = 0; i < 5; ++i) {
        Step();
    }
    EXPECT_EQ(window().FramesPresented(), after) << "an idle screen is not redrawn";
    Find("red")->position.x += 10;
    Step();
    EXPECT_EQ(window().FramesPresented(), after + 1);
    // The scene is unchanged this time, but the window system may have lost the window's contents,
    // so the event alone must force a redraw.
    SDL_Event expose{};
    expose.type = SDL_WINDOWEVENT;
    expose.window.event = SDL_WINDOWEVENT_EXPOSED;
    Push(expose);
    Step();
    EXPECT_EQ(window().FramesPresented(), after + 2) << "an exposed window is drawn again";
}

TEST_F(WindowTest, ReadsBackWhatItDraws) {
    ASSERT_TRUE(window().Ok());
    int ow = 0;
    int oh = 0;
    SDL_GetRendererOutputSize(window().sdlRenderer(), &ow, &oh);
    // ReadPixel takes renderer pixels, so the mapped point is used directly, without the division
    // into window points that PointOf makes for events.
    const SDL_FPoint red = EngineView(engine(), ow, oh).ToOutput({-200, 400});
    EXPECT_TRUE(
        Near(window().ReadPixel(static_cast<int>(red.x), static_cast<int>(red.y)), {1, 0, 0, 1}));
}

TEST_F(WindowTest, CloseEndsTheLoop) {
    ASSERT_TRUE(window().Ok());
    EXPECT_TRUE(Step());
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Push(quit);
    // The quit is noticed in the Step that reads it, so a loop running on this result stops
    // without another round.
    EXPECT_FALSE(Step());
    EXPECT_TRUE(window().QuitRequested());
}

TEST(WindowSound, OpensOnceTheFirstFrameIsUp) {
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    EngineOptions options;
    options.assetDir = GameAssets();  // the game's sounds; no scene is needed for a frame
    Engine engine(options);
    GameWindow window(engine);
    ASSERT_TRUE(window.Ok());
    // The engine starts on the recording backend, and building the window must leave it there.
    // Present makes the swap, so the backend has to be fetched from the engine again afterwards.
    EXPECT_NE(dynamic_cast<RecordingAudioBackend*>(&engine.audio()), nullptr)
        << "no sound device is looked for before the first frame";
    ASSERT_TRUE(window.Present(0.0));
    auto* sdl = dynamic_cast<SdlAudioBackend*>(&engine.audio());
    ASSERT_NE(sdl, nullptr);
    EXPECT_TRUE(sdl->HasDevice()) << "the dummy audio driver is a device";
    EXPECT_GT(engine.audio().Play("click", 1.0f), 0);
}

TEST(RunWindowed, RunsUntilClosedWithoutSpinning) {
    EngineOptions options;
    options.assetDir = RenderAssets();
    Engine engine(options);
    engine.scenes().LoadSceneNow("Probe");
    // The timer must be running before RunWindowed starts, so the test initialises these
    // subsystems itself. SDL counts such calls per subsystem, and the matching SDL_QuitSubSystem
    // below releases only this test's share.
    SDL_InitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS);
    // Fires once after 400 ms, on SDL's own timer thread, and returning 0 keeps it from repeating.
    // SDL_PushEvent may be called from another thread, so this can end the loop while the main
    // thread is blocked in RunWindowed.
    const SDL_TimerID timer = SDL_AddTimer(
        400,
        [](Uint32, void*) -> Uint32 {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
            return 0;
        },
        nullptr);
    const auto start = std::chrono::steady_clock::now();
    WindowOptions window;
    window.sound = false;
    EXPECT_EQ(RunWindowed(engine, window), 0);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Matters if the loop returned before the timer fired: a late quit event could otherwise reach
    // whatever runs next.
    SDL_RemoveTimer(timer);
    SDL_QuitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS);
    const auto frames = engine.clock().FrameCount();
    // The lower bound is loose so that a slow machine still passes. The upper one allows a quarter
    // more than 60 frames a second plus 3 frames: a run of 0.4 s may have at most 33.
    EXPECT_GE(frames, 2);
    // Capped at 60 frames a second: the loop sleeps instead of spinning.
    EXPECT_LE(static_cast<double>(frames), elapsed * 60.0 * 1.25 + 3.0) << elapsed << " s";
    EXPECT_NEAR(engine.clock().UnscaledTime(), elapsed, 0.2) << "the clock follows wall time";
}

}  // namespace
}  // namespace tetrad::test
