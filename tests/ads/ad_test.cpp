// The advertising component: start-up, loading, showing, reloading and its log texts.
#include "ads/Ad.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/adsdk/Ads.h"
#include "platform/engine/base/Log.h"
#include "shell/shell_fixture.h"

namespace tetrad {
namespace {

using adsdk::Advertisement;
using testing::ShellFixture;

class AdTest : public ShellFixture {
  protected:
    void Launch() { LoadScene("GameStart"); }
    int Logged(std::string_view text, LogLevel level = LogLevel::Info) {
        int n = 0;
        for (const LogEntry& e : log().Entries()) {
            n += e.level == level && e.msg.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    Object* CloseControl() {
        Object* overlay = Advertisement::Overlay();
        return overlay ? overlay->Find(Advertisement::kCloseName) : nullptr;
    }
};

TEST_F(AdTest, StartInitialisesThenLoadsAfterAThirdOfASecond) {
    Launch();
    Frames(1);
    ASSERT_NE(Ad::instance, nullptr);
    EXPECT_TRUE(log().ContainsExact("init ad", LogLevel::Info));
    EXPECT_EQ(Advertisement::GameId(), Ad::instance->AdId());
    EXPECT_FALSE(Ad::instance->AdId().empty());
    EXPECT_FALSE(Advertisement::IsTestMode());
    EXPECT_EQ(Ad::instance->ad_timeInv, 3);
    // The initialisation names no listener: nothing reports it to the component.
    Frames(5);
    EXPECT_FALSE(log().ContainsExact("Init Success", LogLevel::Info));
    EXPECT_TRUE(Advertisement::IsInitialized());

    Frames(12);  // 0.3 s after start, give or take the frame the load is asked in
    EXPECT_FALSE(Ad::instance->loadOk);
    Frames(3);
    EXPECT_TRUE(Ad::instance->loadOk);
    EXPECT_EQ(Logged("load ad ok"), 1);

    // Kept alive: the component survives the start-up scene.
    RunFor(7.0);
    EXPECT_EQ(CurrentScene(), "MainMenu");
    ASSERT_NE(Ad::instance, nullptr);
    EXPECT_TRUE(Ad::instance->loadOk);
}

TEST_F(AdTest, ACompletedShowingLoadsTheNextAndLoadOkWaitsForIt) {
    Launch();
    RunFor(1.0);
    Ad& ad = *Ad::instance;
    ASSERT_TRUE(ad.loadOk);
    ad.ShowAd();
    EXPECT_TRUE(log().ContainsExact("Showing Ad: Interstitial_Android", LogLevel::Info));
    RunFor(4.0);
    ASSERT_NE(CloseControl(), nullptr);
    ASSERT_TRUE(engine().TapObject(CloseControl()));
    Frames(2);  // tap, then the report
    EXPECT_EQ(Logged("show complet ok"), 1);
    EXPECT_FALSE(ad.loadOk);  // asked again, not yet answered
    Frames(1);
    EXPECT_TRUE(ad.loadOk);
    EXPECT_EQ(Logged("load ad ok"), 2);
}

TEST_F(AdTest, ShowingBeforeAnyLoadAsksAnywayThenWarnsAndReloads) {
    Launch();
    Frames(2);  // initialised, the first load not yet asked for
    ASSERT_FALSE(Ad::instance->loadOk);
    Ad::instance->ShowAd();
    Frames(1);
    EXPECT_TRUE(log().Contains("Error showing Ad Unit Interstitial_Android: NOT_READY - ",
                               LogLevel::Warning));
    Frames(1);
    EXPECT_TRUE(Ad::instance->loadOk);
    EXPECT_EQ(Advertisement::Overlay(), nullptr);
}

TEST_F(AdTest, AFailedLoadIsOnlyLoggedUntilTheNextShowingEnds) {
    assets.Write("ads/house.json", R"({"placements": ["Interstitial_Android"], "creatives": []})");
    Launch();
    RunFor(1.0);
    EXPECT_TRUE(log().ContainsExact(
        "Error loading Ad Unit: Interstitial_Android - NO_FILL - no advertisement to show",
        LogLevel::Warning));
    RunFor(5.0);
    EXPECT_EQ(Logged("Error loading Ad Unit", LogLevel::Warning), 1);  // no retry of its own
    EXPECT_FALSE(Ad::instance->loadOk);

    Ad::instance->ShowAd();
    RunFor(0.5);
    EXPECT_EQ(Logged("Error showing Ad Unit", LogLevel::Warning), 1);
    EXPECT_EQ(Logged("Error loading Ad Unit", LogLevel::Warning), 2);  // the show's failure reloads
}

TEST_F(AdTest, InitialisationReportsUseTheirTexts) {
    Launch();
    Frames(1);
    Ad::instance->OnInitializationComplete();
    Ad::instance->OnInitializationFailed(adsdk::InitializationError::INVALID_ARGUMENT, "bad id");
    EXPECT_TRUE(log().ContainsExact("Init Success", LogLevel::Info));
    EXPECT_TRUE(log().ContainsExact("Init Failed: [INVALID_ARGUMENT]: bad id", LogLevel::Info));
}

TEST_F(AdTest, InstanceGoesWithTheComponentAndAPendingLoadFindsNothing) {
    Launch();
    Frames(1);
    ASSERT_NE(Ad::instance, nullptr);
    Discard(scenes().Find("/Ad"));
    Frames(1);
    EXPECT_EQ(Ad::instance, nullptr);
    RunFor(1.0);  // the 0.3 s delay falls due with no component
    EXPECT_FALSE(log().Contains("load ad ok", LogLevel::Info));
}

}  // namespace
}  // namespace tetrad
