// The advertising component: start-up, loading, showing, reloading and its log texts.
#include "ads/Ad.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/adsdk/Ads.h"
#include "platform/engine/base/Log.h"
#include "shell/shell_world.h"

namespace tetrad {
namespace {

using adsdk::Advertisement;
using testing::ShellAssets;
using testing::ShellWorld;
using testing::TempSettings;

class AdTest : public ::testing::Test {
  protected:
    void Launch() {
        world_.emplace(assets_);
        world_->Load("GameStart");
    }
    int Count(std::string_view text, LogLevel level = LogLevel::Info) const {
        int n = 0;
        for (const LogEntry& e : log_->Entries()) {
            n += e.level == level && e.msg.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    Object* CloseControl() {
        Object* overlay = Advertisement::Overlay();
        return overlay ? overlay->Find(Advertisement::kCloseName) : nullptr;
    }

    TempSettings store_;
    ShellAssets assets_;
    ScopedLogCapture log_;
    std::optional<ShellWorld> world_;
};

TEST_F(AdTest, StartInitialisesThenLoadsAfterAThirdOfASecond) {
    Launch();
    world_->Frames(1);
    ASSERT_NE(Ad::instance, nullptr);
    EXPECT_TRUE(log_->ContainsExact("init ad", LogLevel::Info));
    EXPECT_EQ(Advertisement::GameId(), Ad::instance->AdId());
    EXPECT_FALSE(Ad::instance->AdId().empty());
    EXPECT_FALSE(Advertisement::IsTestMode());
    EXPECT_EQ(Ad::instance->ad_timeInv, 3);
    // The initialisation names no listener: nothing reports it to the component.
    world_->Frames(5);
    EXPECT_FALSE(log_->ContainsExact("Init Success", LogLevel::Info));
    EXPECT_TRUE(Advertisement::IsInitialized());

    world_->Frames(12);  // 0.3 s after start, give or take the frame the load is asked in
    EXPECT_FALSE(Ad::instance->loadOk);
    world_->Frames(3);
    EXPECT_TRUE(Ad::instance->loadOk);
    EXPECT_EQ(Count("load ad ok"), 1);

    // Kept alive: the component survives the start-up scene.
    world_->Run(7.0);
    EXPECT_EQ(world_->scene(), "MainMenu");
    ASSERT_NE(Ad::instance, nullptr);
    EXPECT_TRUE(Ad::instance->loadOk);
}

TEST_F(AdTest, ACompletedShowingLoadsTheNextAndLoadOkWaitsForIt) {
    Launch();
    world_->Run(1.0);
    Ad& ad = *Ad::instance;
    ASSERT_TRUE(ad.loadOk);
    ad.ShowAd();
    EXPECT_TRUE(log_->ContainsExact("Showing Ad: Interstitial_Android", LogLevel::Info));
    world_->Run(4.0);
    ASSERT_NE(CloseControl(), nullptr);
    ASSERT_TRUE(world_->engine().TapObject(CloseControl()));
    world_->Frames(2);  // tap, then the report
    EXPECT_EQ(Count("show complet ok"), 1);
    EXPECT_FALSE(ad.loadOk);  // asked again, not yet answered
    world_->Frames(1);
    EXPECT_TRUE(ad.loadOk);
    EXPECT_EQ(Count("load ad ok"), 2);
}

TEST_F(AdTest, ShowingBeforeAnyLoadAsksAnywayThenWarnsAndReloads) {
    Launch();
    world_->Frames(2);  // initialised, the first load not yet asked for
    ASSERT_FALSE(Ad::instance->loadOk);
    Ad::instance->ShowAd();
    world_->Frames(1);
    EXPECT_TRUE(log_->Contains("Error showing Ad Unit Interstitial_Android: NOT_READY - ",
                               LogLevel::Warning));
    world_->Frames(1);
    EXPECT_TRUE(Ad::instance->loadOk);
    EXPECT_EQ(Advertisement::Overlay(), nullptr);
}

TEST_F(AdTest, AFailedLoadIsOnlyLoggedUntilTheNextShowingEnds) {
    assets_.Write("ads/house.json", R"({"placements": ["Interstitial_Android"], "creatives": []})");
    Launch();
    world_->Run(1.0);
    EXPECT_TRUE(log_->ContainsExact(
        "Error loading Ad Unit: Interstitial_Android - NO_FILL - no advertisement to show",
        LogLevel::Warning));
    world_->Run(5.0);
    EXPECT_EQ(Count("Error loading Ad Unit", LogLevel::Warning), 1);  // no retry of its own
    EXPECT_FALSE(Ad::instance->loadOk);

    Ad::instance->ShowAd();
    world_->Run(0.5);
    EXPECT_EQ(Count("Error showing Ad Unit", LogLevel::Warning), 1);
    EXPECT_EQ(Count("Error loading Ad Unit", LogLevel::Warning), 2);  // the show's failure reloads
}

TEST_F(AdTest, InitialisationReportsUseTheirTexts) {
    Launch();
    world_->Frames(1);
    Ad::instance->OnInitializationComplete();
    Ad::instance->OnInitializationFailed(adsdk::InitializationError::INVALID_ARGUMENT, "bad id");
    EXPECT_TRUE(log_->ContainsExact("Init Success", LogLevel::Info));
    EXPECT_TRUE(log_->ContainsExact("Init Failed: [INVALID_ARGUMENT]: bad id", LogLevel::Info));
}

TEST_F(AdTest, InstanceGoesWithTheComponentAndAPendingLoadFindsNothing) {
    Launch();
    world_->Frames(1);
    ASSERT_NE(Ad::instance, nullptr);
    Destroy(world_->Find("/Ad"));
    world_->Frames(1);
    EXPECT_EQ(Ad::instance, nullptr);
    world_->Run(1.0);  // the 0.3 s delay falls due with no component
    EXPECT_FALSE(log_->Contains("load ad ok", LogLevel::Info));
}

}  // namespace
}  // namespace tetrad
