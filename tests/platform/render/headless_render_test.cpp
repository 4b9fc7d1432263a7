// The software renderer draws the fixture scene; pixels are checked at known places.
#include <SDL2/SDL_image.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/Components.h"
#include "platform/engine/Platform.h"
#include "platform/render/Headless.h"
#include "platform/render/Renderer.h"
#include "render_test_util.h"

namespace tetrad::test {
namespace {

using HeadlessRender = HeadlessScene;

// Canvas coordinates have their origin in the centre with y upwards. On the 720 x 1280 output one
// unit is one pixel, so (-200, 400) is column 360 - 200 = 160, row 640 - 400 = 240.
TEST_F(HeadlessRender, ShapesLandWhereTheLayoutPutsThem) {
    headless().Draw();
    struct Case {
        const char* what;
        float x, y;
        Color expected;
    };
    const Color red{1, 0, 0, 1}, blue{0, 0, 1, 1}, green{0, 1, 0, 1}, yellow{1, 1, 0, 1},
        card{0, 0.6f, 0, 1};
    // Points come in pairs on either side of an edge. For the circle at (200, 400), a point 57
    // units below the centre is inside, while the one 55 left and 55 up is about 78 away and shows
    // paper, so a square drawn in its place would fail.
    const Case cases[] = {
        {"red rect centre", -200, 400, red},
        {"red rect near its corner", -247, 447, red},
        {"just outside the red rect", -253, 453, kPaper},
        {"empty canvas", -330, 600, kPaper},
        {"circle centre", 200, 400, blue},
        {"circle near its rim", 200, 343, blue},
        {"circle bounding-box corner", 145, 455, kPaper},
        {"rounded card centre", 0, 400, card},
        {"rounded card corner is cut", -57, 457, kPaper},
        {"rounded card edge middle", -57, 400, card},
        {"later sibling on top", -200, 150, yellow},
        {"earlier sibling around it", -240, 150, green},
        {"inactive object", 0, 150, kPaper},
        {"outline inside the frame's edge", 202, -300, Color{0, 0, 0.5f, 1}},
        {"outline along the top", 250, -272, Color{0, 0, 0.5f, 1}},
        {"fill inside the outline", 244, -300, Color{1, 1, 1, 1}},
        {"outside the frame", 196, -300, kPaper},
        {"slider filled to a quarter", -270, -520, Color{0.8f, 0.22f, 0.18f, 1}},
        {"slider track beyond the fill", -150, -520, Color{0.3f, 0.3f, 0.3f, 1}},
        {"active child of an inactive parent", 200, 150, kPaper},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Near(Peek(c.x, c.y), c.expected))
            << c.what << " at (" << c.x << ", " << c.y << ") is " << Peek(c.x, c.y);
    }
}

TEST_F(HeadlessRender, ActivatingAndMovingShowsOnTheNextDraw) {
    Find("hidden")->SetShown(true);
    EXPECT_TRUE(Near(At(0, 150), Color{1, 0, 1, 1}));
    Find("red")->position = {-200, 600};
    // At is used for the first look after a change, Peek for further points of the same picture.
    EXPECT_TRUE(Near(At(-200, 400), kPaper));
    EXPECT_TRUE(Near(Peek(-200, 600), Color{1, 0, 0, 1}));
    // Opacity comes from the colour's alpha.
    Find("red")->Get<Image>()->color = {1, 0, 0, 0.5f};
    // Alpha 0.5 leaves half of the background: its green and blue are halved, and its red ends up
    // midway to 1. The wider tolerance leaves room for blending and rounding.
    EXPECT_TRUE(Near(At(-200, 600), Color{0.98f, 0.46f, 0.42f, 1}, 12)) << Peek(-200, 600);
}

TEST_F(HeadlessRender, ChineseTextDrawsInsideItsRect) {
    headless().Draw();
    // The rect of "win" is 320 x 80 around (0, -100).
    int inked = 0;
    // Every second unit in both directions gives 41 x 161 = 6601 samples, of which more than 150
    // must carry ink.
    for (int y = -140; y <= -60; y += 2) {
        for (int x = -160; x <= 160; x += 2) {
            // The wide tolerance keeps faint, smoothed glyph edges from counting as ink.
            if (!Near(Peek(static_cast<float>(x), static_cast<float>(y)), kPaper, 30)) {
                ++inked;
            }
        }
    }
    EXPECT_GT(inked, 150) << "too little ink for four characters at size 40";
    // The rect ends at y = -140, so this row is 10 units below it. The sweep is also wider than
    // the rect, to catch text that spills sideways.
    for (int x = -300; x <= 300; x += 10) {
        EXPECT_TRUE(Near(Peek(static_cast<float>(x), -150), kPaper)) << "ink below the text";
    }
}

TEST_F(HeadlessRender, AlignmentPutsTheTextAtItsEdge) {
    Text* text = Find("lines/left")->Get<Text>();
    struct Case {
        TextAlign align;
        float inkFrom, inkTo;  // canvas x range where the glyph must be
    } cases[] = {
        {TextAlign::Left, -300, -260},
        {TextAlign::Center, -20, 20},
        {TextAlign::Right, 260, 300},
    };
    // The same text object is realigned in place; each Draw must pick up the new edge.
    for (const auto& c : cases) {
        text->align = c.align;
        headless().Draw();
        int firstInk = 10000;
        int lastInk = -10000;
        for (int x = -310; x <= 310; ++x) {
            for (int y = -215; y <= -185; ++y) {
                // The text is dark on light paper, so a low luma marks ink.
                if (Luma(Peek(static_cast<float>(x), static_cast<float>(y))) < 0.5f) {
                    firstInk = std::min(firstInk, x);
                    lastInk = std::max(lastInk, x);
                }
            }
        }
        EXPECT_GE(firstInk, c.inkFrom) << static_cast<int>(c.align);
        EXPECT_LE(lastInk, c.inkTo) << static_cast<int>(c.align);
    }
}

// A sprite name a game registered is drawn by its drawer, with the image's box, colour and
// pressed state; an unregistered one is a plain image.
TEST_F(HeadlessRender, RegisteredSpritesAreDrawnByTheirDrawers) {
    // The drawer registered below keeps a reference to this vector, so it must be removed before
    // the vector goes out of scope.
    std::vector<SpriteCall> calls;
    RenderArt::RegisterSprite("stone",
                              [&calls](const SpriteCall& call, std::vector<DrawCommand>& out) {
                                  // The drawer does not paint: it appends commands, which the
                                  // renderer then draws. This one ignores the tint and always asks
                                  // for green, so a green pixel can only have come from it.
                                  calls.push_back(call);
                                  DrawCommand& c = out.emplace_back();
                                  c.kind = DrawCommand::Kind::Box;
                                  c.box = call.box;
                                  c.colour = {0, 1, 0, 1};
                              });
    headless().Draw();
    // Registrations are shared by the whole program. They are cleared before the first ASSERT,
    // because a failed ASSERT leaves the function at once and the drawer would stay behind with a
    // dangling reference.
    RenderArt::Clear();
    // One call per cell for the single Draw.
    ASSERT_EQ(calls.size(), 4u);  // the four cells of the probe's board
    EXPECT_TRUE(Near(Peek(100, -400), Color{0, 1, 0, 1})) << Peek(100, -400);
    EXPECT_EQ(calls[1].tint, (Color{0, 0, 0, 1}));
    EXPECT_FALSE(calls[1].pressed);
    EXPECT_GT(calls[1].box.w, 0.0f);
    EXPECT_FLOAT_EQ(calls[1].unit, headless().renderer().View().PixelsPerUnit());

    // Without a drawer the cell is its plain colour: the renderer has no art of its own.
    headless().Draw();
    EXPECT_TRUE(Near(Peek(100, -400), Color{0, 0, 0, 1})) << Peek(100, -400);
}

// The bar is 100 x 20 around (-250, -450) and its tip sits 40 units along it, so each turn moves
// the tip to a place that can be worked out by hand.
TEST_F(HeadlessRender, TurnsCarryTheChildrenAlong) {
    Object* bar = Find("Canvas")->AddChild("bar");
    bar->position = {-250, -450};
    bar->size = {100, 20};
    bar->Add<Image>().color = {0, 1, 0, 1};
    Object* tip = bar->AddChild("tip");
    tip->position = {40, 0};
    tip->size = {16, 16};
    tip->Add<Image>().color = {1, 0, 0, 1};
    const Color red{1, 0, 0, 1}, green{0, 1, 0, 1};

    // The tip's offset (40, 0) becomes (0, 40), which puts it at (-250, -410). The bar now covers
    // y from -500 to -400 and only x from -260 to -240, so (-290, -450) is bare.
    bar->euler = {0, 0, 90};  // a quarter turn counter-clockwise
    EXPECT_TRUE(Near(At(-250, -410), red)) << "the tip turns up with the bar";
    EXPECT_TRUE(Near(Peek(-250, -480), green)) << "the bar stands upright";
    EXPECT_TRUE(Near(Peek(-290, -450), kPaper)) << "nothing left where the bar lay";

    // The cosine of 60 degrees is 0.5: the bar shrinks to x from -275 to -225 and the tip's offset
    // to 20, at x = -230. That leaves -285 outside the bar and -270 inside.
    bar->euler = {0, 60, 0};  // seen at 60 degrees about the vertical: half as wide
    EXPECT_TRUE(Near(At(-230, -450), red)) << "the tip comes halfway in";
    EXPECT_TRUE(Near(Peek(-285, -450), kPaper)) << "the bar is narrower";
    EXPECT_TRUE(Near(Peek(-270, -450), green));
}

// The bare name stands for 11 lines, and a suffix must be a whole positive number. Everything else
// gives 0, including a name that merely begins with "grid".
TEST(GridSprite, NamesGiveTheLineCount) {
    EXPECT_EQ(GridLines("grid"), 11);
    EXPECT_EQ(GridLines("grid:9"), 9);
    EXPECT_EQ(GridLines("grid:"), 0);
    EXPECT_EQ(GridLines("grid:0"), 0);
    EXPECT_EQ(GridLines("grid:9x"), 0);
    EXPECT_EQ(GridLines("gridiron"), 0);
    EXPECT_EQ(GridLines("stone"), 0);
}

TEST_F(HeadlessRender, PressedButtonIsDarker) {
    const float up = Luma(At(-200, -300));
    Find("press")->Get<Button>()->pressed = true;
    const float down = Luma(At(-200, -300));
    // Both bounds depend on the released shade: if that has luma 0.8, the pressed one must lie
    // between 0.48 and 0.76.
    EXPECT_LT(down, up - 0.04f);
    EXPECT_GT(down, up * 0.6f) << "pressed is a shade, not a different colour";
}

TEST_F(HeadlessRender, FocusedFieldShowsCaretAfterItsText) {
    Object* field = Find("name");
    // Counts columns that hold ink, not inked pixels: the break leaves a column at its first dark
    // sample, so a tall thin caret adds its width and not its height.
    const auto inkColumns = [&](float from, float to) {
        int n = 0;
        for (float x = from; x <= to; x += 1) {
            for (float y = -590; y <= -570; y += 2) {
                if (Luma(Peek(x, y)) < 0.75f) {  // the field itself is white
                    ++n;
                    break;
                }
            }
        }
        return n;
    };
    headless().Draw();
    // Only the left part of the field is searched, where its text begins.
    EXPECT_GT(inkColumns(-140, -80), 0) << "the placeholder shows while the field is empty";
    auto* input = field->Get<InputField>();
    // The text is the same in both of the following draws and only the focus differs, so any extra
    // column belongs to the caret.
    input->SetText("ab");
    input->Focus();
    headless().Draw();
    const int ink = inkColumns(-140, 140);
    input->EndEdit();
    headless().Draw();
    const int inkUnfocused = inkColumns(-140, 140);
    EXPECT_GT(ink, inkUnfocused) << "the caret adds a column of ink";
    EXPECT_GT(inkUnfocused, 0) << "the typed text shows";
}

// Build reports whether the picture differs from the one built before it, and each call becomes
// the new basis for comparison. That is why a change gives true once and then false.
TEST_F(HeadlessRender, UnchangedSceneIsNotRebuiltAsChanged) {
    Renderer& r = headless().renderer();
    EXPECT_TRUE(r.Build(engine())) << "the first build is a change";
    EXPECT_FALSE(r.Build(engine()));
    engine().RunFrames(3);
    EXPECT_FALSE(r.Build(engine())) << "frames that change nothing draw nothing new";
    Find("disc")->Get<Image>()->color.a = 0.9f;
    EXPECT_TRUE(r.Build(engine()));
    EXPECT_FALSE(r.Build(engine()));
    Find("win")->Get<Text>()->text = "白方胜利";
    EXPECT_TRUE(r.Build(engine()));
    // Invalidate makes the next Build report a change although the scene is the same.
    r.Invalidate();
    EXPECT_TRUE(r.Build(engine()));
}

// After each change the picture is drawn twice, once by repainting just the dirty part over the
// old pixels and once from scratch. Any byte that differs means the dirty rectangle missed
// something.
TEST_F(HeadlessRender, RedrawingOnlyWhatChangedGivesTheWholePicture) {
    Renderer& r = headless().renderer();
    SDL_Surface* surface = headless().Surface();
    const auto snapshot = [&] {
        // SDL may still hold queued drawing; presenting makes sure it has reached the surface
        // before the pixels are read.
        SDL_RenderPresent(r.sdl());
        const auto* p = static_cast<const std::uint8_t*>(surface->pixels);
        // A copy is needed because the next render overwrites the same surface memory. Its size is
        // pitch times height, as pitch counts the bytes of a row.
        return std::vector<std::uint8_t>(
            p, p + static_cast<std::ptrdiff_t>(surface->pitch) * surface->h);
    };
    // A complete first picture is needed, since RenderDirty later repaints only parts of what is
    // already there.
    r.Build(engine());
    r.Render();
    snapshot();
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // The changes pile up: each is applied to the scene that the earlier ones left, so their order
    // is part of the test.
    const Change changes[] = {
        {"a move", [&] { Find("red")->position.x += 37; }},
        {"a fade", [&] { Find("disc")->Get<Image>()->color.a = 0.4f; }},
        {"a new text", [&] { Find("win")->Get<Text>()->text = "白方胜利！"; }},
        {"an object shown in the middle", [&] { Find("hidden")->SetShown(true); }},
        {"an object hidden in the middle", [&] { Find("under")->SetShown(false); }},
        {"a stone placed",
         [&] {
             Find("board/0")->Get<Image>()->color = {1, 1, 1, 1};
         }},
        {"a turn", [&] { Find("card")->euler.z = 30; }},
        {"a caret", [&] { Find("name")->Get<InputField>()->Focus(); }},
    };
    for (const Change& c : changes) {
        c.apply();
        // Build must run before the dirty state is read, as it is what compares the scene with the
        // previous one.
        ASSERT_TRUE(r.Build(engine())) << c.what;
        EXPECT_FALSE(r.WholeFrameDirty()) << c.what;
        const SDL_Rect d = r.DirtyRect();
        // A quarter of the screen is 230400 pixels.
        EXPECT_LT(d.w * d.h, 720 * 1280 / 4) << c.what << ": only the changed part is dirty";
        r.RenderDirty();
        const auto partial = snapshot();
        // Nothing in the scene has changed since the partial draw, so Invalidate is what makes
        // this a full redraw. It also leaves a complete picture as the base for the next change.
        r.Invalidate();
        r.Build(engine());
        r.Render();
        const auto whole = snapshot();
        std::size_t differ = 0;
        for (std::size_t k = 0; k < whole.size(); ++k) {
            differ += partial[k] != whole[k] ? 1 : 0;
        }
        EXPECT_EQ(differ, 0u) << c.what;
    }
}

TEST_F(HeadlessRender, TexturesAreReusedAcrossFramesAndFades) {
    TextRenderer& text = headless().renderer().text();
    Painter& painter = headless().renderer().painter();
    headless().Draw();
    // The counters are read after the first Draw has filled the caches, so any later growth is new
    // work.
    const auto texts = text.Rasterised();
    const auto shapes = painter.ShapesMade();
    EXPECT_GT(texts, 0u);
    EXPECT_GT(shapes, 0u);
    Text* win = Find("win")->Get<Text>();
    Image* stone = Find("board/1")->Get<Image>();
    // The alphas fall from 1 to 0.28 and the disc moves from 200 to 209, one unit per draw.
    // Neither may need a new texture.
    for (int i = 0; i < 10; ++i) {
        win->color.a = 1.0f - 0.08f * static_cast<float>(i);
        stone->color.a = 1.0f - 0.08f * static_cast<float>(i);
        Find("disc")->position.x = 200.0f + static_cast<float>(i);
        headless().Draw();
    }
    EXPECT_EQ(text.Rasterised(), texts) << "a fade must not rasterise the text again";
    EXPECT_EQ(painter.ShapesMade(), shapes) << "fades and moves reuse the shapes";
    // A new string and a new size do need one, and exactly one each: the other cached textures
    // must survive.
    win->text = "白方胜利";
    Find("disc")->size = {90, 90};
    headless().Draw();
    EXPECT_EQ(text.Rasterised(), texts + 1);
    EXPECT_EQ(painter.ShapesMade(), shapes + 1);
}

TEST(PainterCache, EveryShadeOfABallIsItsOwnShape) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(sdl, nullptr);
    {
        // The painter lives in an inner block so that it is gone before the SDL renderer it was
        // given is destroyed.
        Painter painter(sdl);
        const PxBox box{32.0f, 32.0f, 40.0f, 40.0f};
        const Color rim{0.05f, 0.05f, 0.06f, 1.0f};
        // The last two shades have reds of 0.342 and 0.3116, only about 8 steps of 255 apart, so a
        // cache that rounds colours coarsely would merge them.
        for (float shade : {1.0f, 0.9f, 0.82f}) {
            painter.DrawBall(box, Color{0.38f * shade, 0.38f * shade, 0.4f * shade, 1.0f}, rim,
                             1.0f);
        }
        EXPECT_EQ(painter.ShapesMade(), 3u) << "shades a little apart must not share a texture";
        // The same products as for shade 0.9 in the loop, so the colour matches exactly and only
        // the opacity differs.
        painter.DrawBall(box, Color{0.38f * 0.9f, 0.38f * 0.9f, 0.4f * 0.9f, 1.0f}, rim, 0.5f);
        EXPECT_EQ(painter.ShapesMade(), 3u) << "a fade reuses the shape";
        painter.DrawBall(box, Color{1, 1, 1, 1}, rim, 1.0f);
        EXPECT_EQ(painter.ShapesMade(), 4u) << "another body colour is another shape";
        painter.DrawBall(box, Color{1, 1, 1, 1}, Color{0.8f, 0.8f, 0.8f, 1}, 1.0f);
        EXPECT_EQ(painter.ShapesMade(), 5u) << "and so is another rim";
    }
    // The renderer draws into the surface, so it is destroyed first.
    SDL_DestroyRenderer(sdl);
    SDL_FreeSurface(surface);
}

TEST_F(HeadlessRender, LetterboxKeepsThePortraitShapeOnAWideOutput) {
    // The bars are the palette's, as the game sets it.
    const Color bars{0.2f, 0.1f, 0.3f, 1};
    // The palette is shared state like the sprite drawers, hence the Clear at the end of the test.
    RenderArt::SetPalette({kPaper, bars, Color{0, 0, 0, 1}});
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, 1000, 500, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(surface);
    {
        Renderer r(sdl);
        r.Draw(engine());
        SDL_RenderPresent(sdl);
        // 720 x 1280 at 500 pixels high: k = 0.390625, 281.25 wide, centred at x = 500.
        const RenderView& v = r.View();
        EXPECT_FLOAT_EQ(v.k, 500.0f / 1280.0f);
        const SDL_FPoint red = v.ToOutput({-200, 400});
        // The exact left edge is (1000 - 281.25) / 2 = 359.375, and the tolerance of one pixel
        // covers its rounding. The point lands near x = 359 + 160 x 0.390625 = 421.5 and y = 240 x
        // 0.390625 = 93.75.
        EXPECT_NEAR(red.x, 359.0f + (360.0f - 200.0f) * v.k, 1.0f);
        EXPECT_NEAR(red.y, (640.0f - 400.0f) * v.k, 1.0f);
        // Mapping back must undo ToOutput, including the offset of the bar.
        const Vec2 back = v.ToCanvas(red.x, red.y);
        EXPECT_NEAR(back.x, -200.0f, 0.01f);
        EXPECT_NEAR(back.y, 400.0f, 0.01f);
        const auto pixel = [&](int x, int y) {
            // Indexing by width instead of pitch works because rows of 32-bit pixels have no
            // padding here.
            Uint32 value = static_cast<Uint32*>(surface->pixels)[y * surface->w + x];
            RGBA8 c;
            SDL_GetRGBA(value, surface->format, &c.r, &c.g, &c.b, &c.a);
            return c;
        };
        EXPECT_TRUE(Near(pixel(static_cast<int>(red.x), static_cast<int>(red.y)), {1, 0, 0, 1}));
        // The picture covers about x = 359 to 641, so 100 and 900 fall in the bars and 500 inside
        // it.
        EXPECT_TRUE(Near(pixel(100, 250), bars)) << "bars beside the picture";
        EXPECT_TRUE(Near(pixel(900, 250), bars));
        EXPECT_TRUE(Near(pixel(500, 20), kPaper)) << "the picture's own background";
    }
    RenderArt::Clear();
    SDL_DestroyRenderer(sdl);
    SDL_FreeSurface(surface);
}

TEST_F(HeadlessRender, ScreenshotWritesAPngOfTheScreen) {
    // The process id in the name keeps test runs at the same time out of each other's files.
    const auto dir =
        std::filesystem::temp_directory_path() / ("tetrad-render-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "55.png";
    ASSERT_TRUE(Screen::Capture(file.string()));
    SDL_Surface* png = IMG_Load(file.c_str());
    ASSERT_NE(png, nullptr) << IMG_GetError();
    EXPECT_EQ(png->w, 720);
    EXPECT_EQ(png->h, 1280);
    // The loaded image may have another pixel layout, so it is converted before its pixels are
    // read as 32-bit values.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(png, SDL_PIXELFORMAT_ARGB8888, 0);
    ASSERT_NE(argb, nullptr);
    const Uint32 value = static_cast<Uint32*>(argb->pixels)[240 * argb->w + 160];  // red rect
    RGBA8 c;
    SDL_GetRGBA(value, argb->format, &c.r, &c.g, &c.b, &c.a);
    EXPECT_TRUE(Near(c, {1, 0, 0, 1})) << c;
    SDL_FreeSurface(argb);
    SDL_FreeSurface(png);

    // Capture does not create missing directories: it returns false and logs an error.
    EXPECT_FALSE(Screen::Capture((dir / "no-such-dir" / "x.png").string()));
    EXPECT_TRUE(log().Contains("screenshot: cannot write", LogLevel::Error));
    std::filesystem::remove_all(dir);
}

// Screen::Capture is static and depends on a live renderer. Once that is destroyed it must return
// false and write nothing, even while the engine still exists.
TEST(HeadlessHook, ScreenshotIsUnsupportedOnceTheRendererIsGone) {
    EngineOptions options;
    options.assetDir = RenderAssets();
    Engine engine(options);
    { HeadlessRenderer headless(engine); }
    ScopedLogCapture log;
    EXPECT_FALSE(Screen::Capture("/tmp/never-written.png"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/never-written.png"));
}

}  // namespace
}  // namespace tetrad::test
