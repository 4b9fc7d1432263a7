#include "shell/Tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/engine/Components.h"
#include "platform/engine/EngineFixture.h"
#include "platform/engine/Layout.h"
#include "platform/engine/Tween.h"

namespace tetrad {
namespace {

class ToolTest : public test::EngineFixture {
  protected:
    ToolTest() : EngineFixture(test::FixtureAssets()) {}
    // Read inside the delayed callbacks, so it gives the frame in which each one ran.
    long long Frame() { return engine().clock().FrameCount(); }
};

TEST_F(ToolTest, DelaysNeverRunBeforeReturningAndFireAtTheirOwnTimes) {
    std::vector<std::pair<char, long long>> fired;
    TweenManager::Current().timeCount = 1.0f;  // the shared value carries no meaning
    Tool::Delay_do([&] { fired.emplace_back('z', Frame()); }, 0.0f);
    // Even a zero delay is deferred, so a caller can finish its own work before the callback runs.
    EXPECT_TRUE(fired.empty());
    Tool::Delay_do([&] { fired.emplace_back('a', Frame()); }, 1.0f);
    Tool::Delay_do([&] { fired.emplace_back('b', Frame()); }, 0.5f);
    RunFor(2.0);
    // At 60 frames a second, 0.5 s falls on frame 30 and 1.0 s on frame 60, so 'b' comes before
    // 'a' although it was registered later.
    EXPECT_EQ(fired, (std::vector<std::pair<char, long long>>{{'z', 1}, {'b', 30}, {'a', 60}}));

    // Nothing cancels them: not even a scene change.
    LoadScene("Plain");
    bool late = false;
    Tool::Delay_do([&] { late = true; }, 0.5f);
    // Requested in lower case, yet the scene reports itself as "Other" one frame later.
    Tool::LoadScene("other");
    Frames(1);
    EXPECT_EQ(scenes().CurrentScene(), "Other");
    RunFor(0.5);
    EXPECT_TRUE(late);
}

TEST_F(ToolTest, SetButtonByNameNeedsAnActiveButton) {
    LoadScene("Plain");
    EXPECT_FALSE(Tool::SetButton("nothing", [] {}));
    EXPECT_TRUE(log().ContainsExact("err", LogLevel::Error));
    log().Clear();
    EXPECT_FALSE(Tool::SetButton("title", [] {}));  // there, but no button
    EXPECT_TRUE(log().ContainsExact("err", LogLevel::Error));
    Find("back")->SetShown(false);
    EXPECT_FALSE(Tool::SetButton("back", [] {}));
    Find("back")->SetShown(true);

    Button& back = *Find("back")->Get<Button>();
    const std::size_t before = back.HandlerCount();
    std::vector<int> order;
    auto handler = [&] { order.push_back(1); };
    EXPECT_TRUE(Tool::SetButton("back", handler));
    EXPECT_TRUE(Tool::SetButton(Find("back"), handler));
    EXPECT_TRUE(Tool::SetButton(Find("Canvas/back"), [&] { order.push_back(2); }));
    EXPECT_EQ(back.HandlerCount(), before + 3);
    back.Click();
    EXPECT_EQ(order, (std::vector<int>{1, 1, 2}));

    EXPECT_FALSE(Tool::SetButton(static_cast<Object*>(nullptr), handler));
    EXPECT_FALSE(Tool::SetButton(Find("title"), handler));
}

TEST_F(ToolTest, LoadTrMakesANewNamedInstanceAtTheParentsOrigin) {
    LoadScene("Plain");
    Object* canvas = Find("Canvas");
    const std::size_t children = canvas->ChildCount();
    Object* a = Tool::LoadTr("panel", canvas);
    Object* b = Tool::LoadTr("panel", canvas);
    EXPECT_NE(a, b);
    EXPECT_EQ(canvas->ChildCount(), children + 2);
    for (Object* p : {a, b}) {
        EXPECT_EQ(p->Parent(), canvas);
        EXPECT_EQ(p->Name(), "panel");  // not the template root's own name
        EXPECT_EQ(p->position, (Vec2{0.0f, 0.0f}));
        EXPECT_EQ(p->scale, (Vec3{1.0f, 1.0f, 0.0f}));
        EXPECT_NE(p->Find("bc1/info/result"), nullptr);
    }
    // With two siblings of the same name, Find returns the one made first.
    EXPECT_EQ(canvas->Find("panel"), a);
    EXPECT_THROW(Tool::LoadTr("nothing", canvas), LayoutError);
}

TEST_F(ToolTest, DiagnosticDumps) {
    const std::vector<int> ints{3, -1, 0};
    const std::vector<float> floats{0.5f, 1.0f, -2.25f, 0.1f};
    Tool::PriData("ints", ints);
    Tool::PriData("none", std::vector<int>{});
    Tool::PriData("floats", floats);
    Tool::PriData("nofloats", std::vector<float>{});
    Tool::PriArrayData(std::vector<std::vector<int>>{{0, 1, 0}, {1, 1, 1}});
    Tool::PriArrayData(std::vector<std::vector<int>>{});
    const auto entries = log().Entries();
    std::vector<std::string> texts;
    for (const auto& e : entries) {
        EXPECT_EQ(e.level, LogLevel::Info);
        texts.push_back(e.msg);
    }
    // A comma follows each element, the last included. Only the float dump ends with the element
    // count, and the nested dump puts a line break before each row, so no rows give an empty text.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "ints:\n3,-1,0,\ndata over",
                         "none:\n\ndata over",
                         "floats:\n0.5,1,-2.25,0.1,\ndata over:4",
                         "nofloats:\n\ndata over:0",
                         "\n010\n111",
                         "",
                     }));
}

TEST_F(ToolTest, Base64) {
    // Lengths 1 to 6 cover both paddings: one leftover byte ends in "==", two in "=". The zero
    // bytes need an explicit length, because a plain literal would end at the first of them.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfb", "//77"},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const auto& [in, out] : cases) {
        std::vector<std::uint8_t> bytes(in.begin(), in.end());
        EXPECT_EQ(Tool::GetString(bytes), out) << in;
    }
}

TEST_F(ToolTest, WholeSecondsBetweenTwoInstants) {
    using std::chrono::milliseconds;
    const DateTime t0 = engine().Now();
    struct Case {
        milliseconds span;
        int seconds;
    };
    // Fractions are cut, not rounded: 59.9 s gives 59. The span is counted in total seconds, so
    // 125 s stays 125 and does not become the 5 left after two minutes.
    const Case cases[] = {{milliseconds(0), 0},
                          {milliseconds(999), 0},
                          {milliseconds(59900), 59},
                          {milliseconds(60000), 60},
                          {milliseconds(125000), 125}};
    for (const Case& c : cases) {
        EXPECT_EQ(Tool::GetSubSeconds(t0, t0 + c.span), c.seconds);
        // Swapping the instants gives the same positive result.
        EXPECT_EQ(Tool::GetSubSeconds(t0 + c.span, t0), c.seconds);
    }
    // Game durations come from the engine clock: a 180 s game on the virtual clock.
    RunFor(180.0);
    EXPECT_EQ(Tool::GetSubSeconds(t0, Time::Now()), 180);
}

TEST_F(ToolTest, ReviewOpensTheStorePage) {
    Tool::ToReview();
    ASSERT_EQ(OpenedUrls().size(), 1u);
    EXPECT_EQ(OpenedUrls()[0], Tool::StoreUrl());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(OpenedUrls()[0].rfind("https://", 0), 0u);
}

}  // namespace
}  // namespace tetrad
