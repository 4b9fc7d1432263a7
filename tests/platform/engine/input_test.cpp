// Taps, hit-testing, keys, text input and the window-to-canvas mapping.
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "platform/engine/Behaviour.h"
#include "platform/engine/Canvas.h"
#include "platform/engine/Components.h"
#include "platform/engine/base/Utf8.h"

namespace tetrad {
namespace {

// Feeds taps, key presses and typed text into the engine's input queue, runs frames, and checks
// which button, text field or behaviour received them. Input takes effect only when a frame runs,
// so a test queues first and then steps. MakeButton builds most of the targets, counting clicks
// into an integer owned by the test, which must outlive the button. The last case needs no frames:
// it checks the arithmetic that turns window pixels into canvas positions and back.
class InputTest : public test::EngineFixture {
  protected:
    Object* MakeButton(Object* parent, const char* name, Vec2 size, int* clicks) {
        Object* obj = parent ? parent->AddChild(name) : scenes().CreateRoot(name);
        obj->size = size;
        obj->Add<Button>().AddHandler([clicks] { ++*clicks; });
        return obj;
    }
};

TEST_F(InputTest, TheTopmostTapTakerGetsTheTap) {
    // A disabled button still takes the tap and does nothing with it, so neither counter moves. A
    // hidden button or an image that does not block lets the tap through to the cell.
    enum class Cover { None, Button, Disabled, Inactive, BlockingImage, PlainImage };
    struct Case {
        Cover cover;
        int cellClicks;
        int coverClicks;
    };
    const Case cases[] = {
        {Cover::None, 1, 0},     {Cover::Button, 0, 1},        {Cover::Disabled, 0, 0},
        {Cover::Inactive, 1, 0}, {Cover::BlockingImage, 0, 0}, {Cover::PlainImage, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cover));
        // Each case builds its own tree, and handlers left from the previous case refer to
        // counters that no longer exist.
        scenes().Clear();
        int cell = 0;
        int cover = 0;
        Object* canvas = scenes().CreateRoot("Canvas");
        canvas->size = {720, 1280};
        Object* board = canvas->AddChild("board");
        board->size = {550, 550};
        Object* target = MakeButton(board, "60", {50, 50}, &cell);
        if (c.cover != Cover::None) {
            // Drawn after the board, so over it.
            Object* overlay = canvas->AddChild("overlay");
            overlay->size = {720, 1280};
            if (c.cover == Cover::BlockingImage || c.cover == Cover::PlainImage) {
                overlay->Add<Image>().blocksTaps = c.cover == Cover::BlockingImage;
            } else {
                auto& button = overlay->Add<Button>();
                button.AddHandler([&cover] { ++cover; });
                button.clickable = c.cover != Cover::Disabled;
                overlay->SetShown(c.cover != Cover::Inactive);
            }
        }
        // Tells whether the target itself is what the tap hits. The click is only queued here, so
        // the counters are read after the next frame.
        const bool took = engine().TapObject(target);
        Frames(1);
        EXPECT_EQ(took, c.cellClicks == 1);
        EXPECT_EQ(cell, c.cellClicks);
        EXPECT_EQ(cover, c.coverClicks);
    }
}

TEST_F(InputTest, LaterSiblingsAndChildrenAreOnTop) {
    int a = 0, b = 0, child = 0;
    Object* first = MakeButton(nullptr, "a", {100, 100}, &a);
    MakeButton(nullptr, "b", {100, 100}, &b);
    // Both buttons cover the origin; the later root is drawn last and wins.
    EXPECT_EQ(engine().HitTest({0, 0})->Name(), "b");
    MakeButton(first, "inner", {10, 10}, &child);  // a child draws over its parent
    // A child rises above its own parent only: all of a's subtree still lies below b.
    EXPECT_EQ(engine().HitTest({0, 0})->Name(), "b");
    // A size of 100 centred on the origin reaches 50 each way, so 200 hits nothing.
    EXPECT_EQ(engine().HitTest({200, 0}), nullptr);
    scenes().Find("b")->SetShown(false);
    EXPECT_EQ(engine().HitTest({0, 0})->Name(), "inner");
    // inner reaches only 5 units from the centre, so (20, 20) misses it and falls to its parent.
    EXPECT_EQ(engine().HitTest({20, 20})->Name(), "a");
}

TEST_F(InputTest, AClickNeedsPressAndReleaseOnTheSameButton) {
    int a = 0, b = 0;
    Object* left = MakeButton(nullptr, "left", {100, 100}, &a);
    // Spans -150 to -50 while the other button spans 50 to 150, so a press on one and a release on
    // the other cannot be confused.
    left->position = {-100, 0};
    Object* right = MakeButton(nullptr, "right", {100, 100}, &b);
    right->position = {100, 0};

    engine().input().QueuePointerDown({-100, 0});
    Frames(1);
    EXPECT_TRUE(left->Get<Button>()->pressed);
    engine().input().QueuePointerUp({100, 0});
    Frames(1);
    // The release clears the pressed state even though it lands on another button, and neither one
    // is clicked.
    EXPECT_FALSE(left->Get<Button>()->pressed);
    EXPECT_EQ(a + b, 0);

    // Queued input waits for the next frame.
    engine().Tap({100, 0});
    EXPECT_EQ(b, 0);
    Frames(1);
    EXPECT_EQ(b, 1);
}

TEST_F(InputTest, AClickRunsTheHandlersItBeganWithUntilOneDestroysTheButton) {
    Object* obj = scenes().CreateRoot("b");
    Button& button = obj->Add<Button>();
    std::vector<std::string> ran;
    button.AddHandler([] { throw std::runtime_error("boom"); });
    button.AddHandler([&] {
        ran.push_back("adds");
        // Added while a click is running, so it has to wait for the next click: the first run
        // yields only "adds" and "last".
        button.AddHandler([&] { ran.push_back("added"); });
    });
    button.AddHandler([&] { ran.push_back("last"); });

    button.Click();  // a throwing handler is logged and the rest still run
    EXPECT_EQ(ran, (std::vector<std::string>{"adds", "last"}));
    EXPECT_TRUE(log().Contains("click handler failed: boom", LogLevel::Error));

    ran.clear();
    button.AddHandler([&] {
        ran.push_back("destroys");
        // Destroys the button inside its own click. Click must notice this and stop, because the
        // handler list it was walking is gone.
        DestroyNow(obj);
    });
    button.AddHandler([&] { ran.push_back("after destroy"); });
    button.Click();
    // "added" comes from the first click; the copy added during this second click does not run.
    // The reference named button is dangling from here on and must not be used.
    EXPECT_EQ(ran, (std::vector<std::string>{"adds", "last", "added", "destroys"}));
}

TEST_F(InputTest, TextFieldCountsItsLimitInCharacters) {
    Object* obj = scenes().CreateRoot("Input");
    obj->size = {400, 80};
    Object* ph = obj->AddChild("Placeholder");
    ph->Add<Text>().text = "名字";
    Object* view = obj->AddChild("Text");
    view->Add<Text>();
    auto& field = obj->Add<InputField>();
    // Counted in characters, not bytes: ten Chinese characters fit although they take 30 bytes in
    // UTF-8.
    field.characterLimit = 10;
    field.placeholderObject = ph;
    field.textObject = view;

    struct Case {
        const char* typed;
        const char* kept;
    };
    // The mixed text reaches ten at "ef" (five pairs), so the last two characters are dropped.
    // Line breaks and tabs are removed rather than kept or counted.
    const Case cases[] = {
        {"abcdefghij", "abcdefghij"},
        {"abcdefghijk", "abcdefghij"},
        {"一二三四五六七八九十", "一二三四五六七八九十"},
        {"一二三四五六七八九十多", "一二三四五六七八九十"},
        {"ab一二cd三四ef五六", "ab一二cd三四ef"},
        {"a\nb\tc", "abc"},
    };
    for (const Case& c : cases) {
        // Empties the field so that the kept text depends on this case alone.
        field.SetText("");
        EXPECT_TRUE(Tap("Input"));
        EXPECT_TRUE(field.Focused());
        Type(c.typed);
        EXPECT_EQ(field.GetText(), c.kept) << c.typed;
        EXPECT_EQ(view->Get<Text>()->text, c.kept);
        EXPECT_FALSE(ph->IsShown());
        Type("x");  // a full field takes no more, one more at a time either
        // Only "abc", with 3 of 10 characters, has room for the "x"; the other cases are already
        // full.
        EXPECT_EQ(field.GetText(), std::string(c.kept) + (Utf8Length(c.kept) < 10 ? "x" : ""));
        // Ends the edit, so the next case has to gain focus again through its own tap.
        Key("return");
    }

    field.SetText("");
    EXPECT_TRUE(ph->IsShown());
    EXPECT_TRUE(Tap("Input"));
    Type("名字a");
    Key("backspace");
    Key("backspace");
    // Backspace removes whole characters: first the "a", then all three bytes of the second
    // Chinese character.
    EXPECT_EQ(field.GetText(), "名");
    // Setting the text from code obeys the limit as well: 13 characters are cut to 10.
    field.SetText("0123456789abc");
    EXPECT_EQ(field.GetText(), "0123456789");
}

TEST_F(InputTest, EndOfEditRunsHandlersInOrderWithTheText) {
    Object* obj = scenes().CreateRoot("Input");
    obj->size = {400, 80};
    // Covers y from 260 to 340, clear of the other button around the origin, so each tap has one
    // possible receiver.
    obj->position = {0, 300};
    auto& field = obj->Add<InputField>();
    std::vector<std::string> got;
    field.AddEndEditHandler([&](const std::string& t) { got.push_back("1:" + t); });
    field.AddEndEditHandler([&](const std::string& t) { got.push_back("2:" + t); });
    int other = 0;
    MakeButton(nullptr, "other", {100, 100}, &other);

    EXPECT_TRUE(Tap("Input"));
    Type("棋手");
    Key("return");
    EXPECT_EQ(got, (std::vector<std::string>{"1:棋手", "2:棋手"}));
    EXPECT_FALSE(field.Focused());
    Type("ignored");  // nothing has focus
    EXPECT_EQ(field.GetText(), "棋手");

    // Tapping elsewhere also ends the edit; the tap still reaches what it hit.
    EXPECT_TRUE(Tap("Input"));
    Key("backspace");
    EXPECT_TRUE(Tap("other"));
    // Losing focus runs the end handlers with the text as it stands, here one character shorter
    // after the backspace.
    EXPECT_EQ(got.back(), "2:棋");
    EXPECT_EQ(other, 1);

    // A field that is not clickable can be neither focused nor edited.
    field.clickable = false;
    Tap("Input");
    Type("x");
    EXPECT_FALSE(field.Focused());
    EXPECT_EQ(field.GetText(), "棋");
    // Two edits times two handlers; the refused tap and typing added no calls.
    EXPECT_EQ(got.size(), 4u);
}

class KeyWatcher : public Behaviour {
  public:
    std::vector<long long> frames;
    void Update() override {
        // Asks for "S" while the test queues "s", so key names must match regardless of case.
        if (Input::GetKeyDown("S")) {
            frames.push_back(Engine::Current()->clock().FrameCount());
        }
    }
};

TEST_F(InputTest, AKeyIsDownOnlyInItsFrame) {
    auto& watcher = scenes().CreateRoot("watcher")->Add<KeyWatcher>();
    Frames(2);
    engine().input().QueueKey("s");
    Frames(3);
    engine().input().QueueKey("x");
    Frames(1);
    // The key queued after frame 2 is seen in frame 3 and is gone in frames 4 and 5; "x" does not
    // match.
    EXPECT_EQ(watcher.frames, std::vector<long long>{3});
}

TEST_F(InputTest, WindowPixelsMapToTheCanvasThroughViewportAndScaler) {
    struct Case {
        int w, h;
        Rect viewport;  // camera, bottom-left fractions
        // At 0 the scale is width over 720, at 1 it is height over 1280, and values between blend
        // the two logarithmically: 0.5 gives sqrt(2.133 × 1.6), about 1.8475.
        float match;
        Rect expectPixels;  // top-left window pixels
        float scale;
    };
    // The camera measures from the bottom and the window from the top, so y has to be flipped. In
    // the letterboxed case the top edge is (1 - 0.0923077 - 0.8153846) × 2340 = 216 pixels.
    const Case cases[] = {
        {720, 1280, {0, 0, 1, 1}, 0.0f, {0, 0, 720, 1280}, 1.0f},
        {1080, 1920, {0, 0, 1, 1}, 0.0f, {0, 0, 1080, 1920}, 1.5f},
        // A tall phone, letterboxed above and below to 9:16.
        {1080, 2340, {0, 0.0923077f, 1, 0.8153846f}, 0.0f, {0, 216, 1080, 1908}, 1.5f},
        // A tablet matched on height, pillarboxed left and right.
        {1536, 2048, {0.125f, 0, 0.75f, 1}, 1.0f, {192, 0, 1152, 2048}, 1.6f},
        // Half way (in log scale) between width matching (2.133) and height matching (1.6).
        {1536, 2048, {0, 0, 1, 1}, 0.5f, {0, 0, 1536, 2048}, 1.8475208f},
    };
    for (const Case& c : cases) {
        Camera cam;
        cam.viewport = c.viewport;
        ScreenFit scaler;
        scaler.match = c.match;
        const CanvasMapping m = ComputeCanvasMapping(c.w, c.h, &cam, &scaler);
        EXPECT_NEAR(m.viewport.x, c.expectPixels.x, 0.5f);
        EXPECT_NEAR(m.viewport.y, c.expectPixels.y, 0.5f);
        EXPECT_NEAR(m.viewport.w, c.expectPixels.w, 0.5f);
        EXPECT_NEAR(m.viewport.h, c.expectPixels.h, 0.5f);
        EXPECT_NEAR(m.scale, c.scale, 1e-4f);
        // The viewport's top-left corner is the canvas's top-left; the centre is (0, 0).
        const Vec2 corner = m.ToCanvas(m.viewport.x, m.viewport.y);
        EXPECT_NEAR(corner.x, -m.canvasSize.x / 2, 0.01f);
        // Canvas y grows upwards while window y grows downwards, so the top edge is at plus half
        // the height.
        EXPECT_NEAR(corner.y, m.canvasSize.y / 2, 0.01f);
        // Going to the canvas and back must return the same pixel, whatever offset and scale the
        // case uses.
        const Vec2 back = m.ToWindow(m.ToCanvas(300.0f, 400.0f));
        EXPECT_NEAR(back.x, 300.0f, 0.01f);
        EXPECT_NEAR(back.y, 400.0f, 0.01f);
    }
}

}  // namespace
}  // namespace tetrad
