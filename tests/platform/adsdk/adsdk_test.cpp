// The advertising SDK on the bundled house inventory: asynchronous reports, error names, the
// overlay and its controls.
#include "platform/adsdk/Ads.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Components.h"
#include "platform/engine/Engine.h"
#include "platform/engine/EngineFixture.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Platform.h"
#include "platform/engine/base/settings_temp_dir.h"
#include "platform/render/Headless.h"

namespace tetrad::adsdk {
namespace {

using tetrad::testing::TempDir;

// Every report as one line, e.g. "load-failed Interstitial_Android NO_FILL".
class Recorder : public InitializationListener, public LoadListener, public ShowListener {
  public:
    // One list for all three interfaces, so tests can check the order of reports across
    // initialising, loading and showing.
    std::vector<std::string> reports;

    void OnInitializationComplete() override { reports.push_back("init-ok"); }
    void OnInitializationFailed(InitializationError e, const std::string&) override {
        reports.push_back(std::string("init-failed ") + Name(e));
    }
    void OnAdLoaded(const std::string& p) override { reports.push_back("loaded " + p); }
    void OnAdFailedToLoad(const std::string& p, LoadError e, const std::string& message) override {
        // Checked on each failed load in every test, though the message itself is not recorded.
        EXPECT_FALSE(message.empty());
        reports.push_back("load-failed " + p + " " + Name(e));
    }
    void OnShowFailure(const std::string& p, ShowError e, const std::string& message) override {
        EXPECT_FALSE(message.empty());
        reports.push_back("show-failed " + p + " " + Name(e));
    }
    void OnShowStart(const std::string& p) override { reports.push_back("started " + p); }
    void OnShowClick(const std::string& p) override { reports.push_back("clicked " + p); }
    void OnShowComplete(const std::string& p, ShowCompletionState s) override {
        reports.push_back("complete " + p + " " + Name(s));
    }
};

constexpr const char* kPlace = "Interstitial_Android";

class AdSdk : public test::EngineFixture {
  protected:
    AdSdk() {
        // The main-thread queue outlives a single test, so work left by an earlier one is run off
        // first. It loops because a drained task may queue another.
        while (MainThread::Drain() > 0) {
        }
        // The SDK's state is static too and needs the same fresh start.
        Advertisement::Reset();
        Advertisement::SetInventoryPath(std::string(TETRAD_TEST_ASSET_DIR) + "/ads/house.json");
        Object* under = scenes().CreateRoot("under");
        under->size = {720.0f, 1280.0f};
        // Fills the default 720 by 1280 screen and counts the taps that reach the game, which
        // shows whether an overlay let one through.
        under->Add<Button>().AddHandler([this] { ++underTaps; });
    }
    // Runs before `rec` and the engine are destroyed, so the static SDK is reset while both still
    // exist.
    ~AdSdk() override { Advertisement::Reset(); }

    // Reports arrive in a later frame: those of the next `frames` frames.
    std::vector<std::string> Next(int frames = 1) {
        // Drops whatever was recorded earlier, so the result holds only what these frames deliver.
        rec.reports.clear();
        engine().RunFrames(frames);
        return rec.reports;
    }
    void Ready() {
        Advertisement::Initialize("game-1", false, &rec);
        Advertisement::Load(kPlace, &rec);  // waits for the initialisation
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(Next(3), (std::vector<std::string>{"init-ok", "loaded Interstitial_Android"}));
    }

    Recorder rec;
    int underTaps = 0;
};

using Reports = std::vector<std::string>;

TEST_F(AdSdk, ErrorsAreReportedByNameAndNeverInsideTheCall) {
    Advertisement::Load(kPlace, &rec);
    Advertisement::Show(kPlace, &rec);
    // All reports wait for a frame, so a caller is never re-entered from its own Load or Show.
    EXPECT_TRUE(rec.reports.empty());
    EXPECT_EQ(Next(), (Reports{"load-failed Interstitial_Android NOT_INITIALIZED",
                               "show-failed Interstitial_Android NOT_INITIALIZED"}));

    Advertisement::Initialize("", false, &rec);
    EXPECT_EQ(Next(), Reports{"init-failed INVALID_ARGUMENT"});
    EXPECT_FALSE(Advertisement::IsInitialized());

    // A failed initialisation is not final: a second call with a proper id succeeds.
    Advertisement::Initialize("game-1", true, &rec);
    Advertisement::Load("Rewarded", &rec);  // queued behind the initialisation
    Advertisement::Show(kPlace, &rec);      // not initialised yet
    // Load waits for the initialisation but Show does not, so the later Show fails first. The load
    // then fails because the inventory has no such placement.
    EXPECT_EQ(Next(3), (Reports{"init-ok", "show-failed Interstitial_Android NOT_INITIALIZED",
                                "load-failed Rewarded INVALID_ARGUMENT"}));
    EXPECT_TRUE(Advertisement::IsTestMode());
    EXPECT_EQ(Advertisement::GameId(), "game-1");

    Advertisement::Show(kPlace, &rec);
    Advertisement::Show("Rewarded", &rec);
    // NOT_READY is for a known placement with nothing loaded, INVALID_ARGUMENT for an unknown one.
    EXPECT_EQ(Next(), (Reports{"show-failed Interstitial_Android NOT_READY",
                               "show-failed Rewarded INVALID_ARGUMENT"}));
    EXPECT_EQ(Advertisement::Overlay(), nullptr);
}

TEST_F(AdSdk, BrokenOrEmptyInventoryFailsWithoutBlockingAnything) {
    TempDir dir;
    const auto path = (dir.path() / "house.json").string();
    struct Case {
        const char* text;  // nullptr: no file
        Reports expected;
    };
    const Case cases[] = {
        {nullptr,
         {"init-failed INTERNAL_ERROR", "load-failed Interstitial_Android NOT_INITIALIZED"}},
        {"{not json",
         {"init-failed INTERNAL_ERROR", "load-failed Interstitial_Android NOT_INITIALIZED"}},
        {R"({"placements": ["Interstitial_Android"], "creatives": []})",
         {"init-ok", "load-failed Interstitial_Android NO_FILL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        // Each case starts from an uninitialised SDK, or the result of the one before would carry
        // over.
        Advertisement::Reset();
        Advertisement::SetInventoryPath(path);
        // The cases share one path, so the old file must go for a null text to mean no file.
        // Removing a missing file is no error.
        std::filesystem::remove(path);
        if (c.text) {
            tetrad::testing::WriteBytes(path, c.text);
        }
        Advertisement::Initialize("game-1", false, &rec);
        Advertisement::Load(kPlace, &rec);
        EXPECT_EQ(Next(3), c.expected);
        Advertisement::Show(kPlace, &rec);
        // Only the number of reports is checked, as the error differs between the cases.
        EXPECT_EQ(Next().size(), 1u);
        EXPECT_EQ(Advertisement::Overlay(), nullptr);
    }
}

TEST_F(AdSdk, InventoryParserNamesTheFault) {
    struct Case {
        const char* text;
        const char* fault;
    };
    // Each `fault` is a fragment the exception's message must contain, so the wording around it
    // may change but the field or index must stay.
    const Case cases[] = {
        {"[]", "must be an object"},
        {R"({"creatives": []})", "placements"},
        {R"({"placements": ["a"], "creatives": [{"id": "x"}]})", "creatives[0]: \"headline\""},
        {R"({"placements": ["a"], "creatives": [{"id": "x", "headline": "h", "body": "b",
            "action": "a", "url": "file:///etc/passwd"}]})",
         "http(s)"},
        {R"({"placements": ["a"], "creatives": [{"id": "x", "headline": "h", "body": "b",
            "action": "a", "url": "https://x.example", "card": [1, 1]}]})",
         "\"card\""},
    };
    for (const Case& c : cases) {
        try {
            ParseInventory(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        }
    }
    const Inventory bundled = ParseInventory(
        tetrad::testing::ReadBytes(std::string(TETRAD_TEST_ASSET_DIR) + "/ads/house.json"));
    EXPECT_EQ(bundled.placements, std::vector<std::string>{kPlace});
    ASSERT_FALSE(bundled.creatives.empty());
    for (const Creative& c : bundled.creatives) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(c.url.rfind("https://", 0), 0u);
    }
}

TEST_F(AdSdk, OverlayCoversEverythingAndItsCloseControlCompletesTheShowing) {
    Ready();
    Advertisement::Show(kPlace, &rec);
    // The overlay exists as soon as Show returns, though its start is reported a frame later.
    Object* overlay = Advertisement::Overlay();
    ASSERT_NE(overlay, nullptr);
    // The last root lies on top, for drawing and for taps.
    EXPECT_EQ(engine().scenes().Roots().back(), overlay);
    EXPECT_EQ(Next(), Reports{"started Interstitial_Android"});
    // Starting a showing uses up the loaded ad.
    EXPECT_FALSE(Advertisement::IsReady(kPlace));

    // A second show while one is up fails; a tap anywhere else lands on the overlay.
    Advertisement::Show(kPlace, &rec);
    EXPECT_EQ(Next(), Reports{"show-failed Interstitial_Android ALREADY_SHOWING"});
    EXPECT_FALSE(engine().TapObject(engine().scenes().Find("under")));
    EXPECT_EQ(Next(), Reports{});
    EXPECT_EQ(underTaps, 0);

    // Long enough for closing to count as COMPLETED; ClickOpensTheAddressAndAnEarlyCloseIsASkip
    // closes after a few frames and gets SKIPPED.
    engine().RunFor(4.0);
    // Taken before the tap, because the raw pointer dangles once the overlay is destroyed while
    // the reference turns false.
    ObjectRef ref(overlay);
    ASSERT_TRUE(engine().TapObject(overlay->Find(Advertisement::kCloseName)));
    EXPECT_EQ(Next(), Reports{});  // the tap is applied in this frame, the report comes next
    EXPECT_FALSE(ref);
    EXPECT_EQ(Next(), Reports{"complete Interstitial_Android COMPLETED"});
    EXPECT_FALSE(Advertisement::IsShowing());

    // Gone means gone: the game beneath takes taps again, and a new showing needs a new load.
    EXPECT_TRUE(engine().TapObject(engine().scenes().Find("under")));
    // Runs the frame in which the queued tap is applied; underTaps would still be 0 without it.
    Next();
    EXPECT_EQ(underTaps, 1);
    Advertisement::Show(kPlace, &rec);
    EXPECT_EQ(Next(), Reports{"show-failed Interstitial_Android NOT_READY"});
}

TEST_F(AdSdk, OverlayIsDrawnOverTheScreen) {
    Object* screen = scenes().CreateRoot("screen");
    screen->size = {720.0f, 1280.0f};
    screen->Add<Image>().color = Color{0.9f, 0.1f, 0.1f, 1.0f};
    HeadlessRenderer renderer(engine(), {}, false);
    ASSERT_TRUE(renderer.Ready());
    // Canvas (-290, -100): on the card, clear of its texts; (0, 600): the dimmed screen.
    auto pixel = [&](float x, float y) {
        // The canvas has its origin in the centre with y upwards, the picture in the top left
        // corner with y downwards: (-290, -100) becomes pixel (70, 740) and (0, 600) becomes (360,
        // 40).
        return renderer.Pixel(static_cast<int>(360.0f + x), static_cast<int>(640.0f - y));
    };
    renderer.Draw();
    // The screen is one flat red, so this sample also serves as the undimmed value for the point
    // compared last.
    const RGBA8 before = pixel(-290.0f, -100.0f);

    Ready();
    Advertisement::Show(kPlace, &rec);
    renderer.Draw();
    const Inventory bundled = ParseInventory(
        tetrad::testing::ReadBytes(std::string(TETRAD_TEST_ASSET_DIR) + "/ads/house.json"));
    const RGBA8 card = ToRGBA8(bundled.creatives[0].card);
    const RGBA8 onCard = pixel(-290.0f, -100.0f);
    // The tolerance of 3 leaves room for rounding in the drawing.
    EXPECT_NEAR(onCard.r, card.r, 3);
    EXPECT_NEAR(onCard.g, card.g, 3);
    EXPECT_NEAR(onCard.b, card.b, 3);
    const RGBA8 dimmed = pixel(0.0f, 600.0f);
    EXPECT_LT(dimmed.r, before.r / 2);  // the screen shows through darkened
}

TEST_F(AdSdk, ClickOpensTheAddressAndAnEarlyCloseIsASkip) {
    Ready();
    Advertisement::Show(kPlace, &rec);
    Next();
    Object* overlay = Advertisement::Overlay();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(
        engine().TapObject(overlay->Find(std::string("card/") + Advertisement::kClickName)));
    // The first frame applies the tap and the second delivers the report, hence two calls to Next.
    Next();
    EXPECT_EQ(Next(), Reports{"clicked Interstitial_Android"});
    // The fixture records the address instead of opening it.
    ASSERT_EQ(OpenedUrls().size(), 1u);
    EXPECT_EQ(OpenedUrls()[0].rfind("https://", 0), 0u);
    // A click does not end the showing; the overlay stays until it is closed.
    EXPECT_TRUE(Advertisement::IsShowing());

    ASSERT_TRUE(engine().TapObject(overlay->Find(Advertisement::kCloseName)));
    Next();
    EXPECT_EQ(Next(), Reports{"complete Interstitial_Android SKIPPED"});
}

TEST_F(AdSdk, ListenerGoneBeforeItsReportIsSimplySkipped) {
    auto gone = std::make_unique<Recorder>();
    Advertisement::Initialize("game-1", false, gone.get());
    Advertisement::Load(kPlace, gone.get());
    // Destroyed before any frame has run, so both of its reports are still pending and must not
    // touch it.
    gone.reset();
    Advertisement::Load(kPlace, &rec);
    // The initialisation goes through without its listener, and the second load of the same
    // placement reports to its own listener alone.
    EXPECT_EQ(Next(3), Reports{"loaded Interstitial_Android"});
    EXPECT_TRUE(Advertisement::IsReady(kPlace));

    auto viewer = std::make_unique<Recorder>();
    Advertisement::Show(kPlace, viewer.get());
    // The showing must start, close and end without anyone to report to.
    viewer.reset();
    Next();
    ASSERT_NE(Advertisement::Overlay(), nullptr);
    engine().TapObject(Advertisement::Overlay()->Find(Advertisement::kCloseName));
    Next();
    Next();
    EXPECT_FALSE(Advertisement::IsShowing());
}

}  // namespace
}  // namespace tetrad::adsdk
