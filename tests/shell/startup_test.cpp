// Start-up decision, the help animation's timeline and the main menu's buttons.
#include <gtest/gtest.h>

#include <string>

#include "platform/engine/Components.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"
#include "profile/Rms.h"
#include "shell/Flash.h"
#include "shell/MainMenu.h"
#include "shell/Sound.h"
#include "shell/shell_world.h"

namespace tetrad {
namespace {

using testing::ShellAssets;
using testing::ShellWorld;
using testing::TempSettings;
using testing::WorldOptions;

constexpr int kFlashFrames = 372;  // 6.2 s of 1/60 s frames

const Color kBlack{0.0f, 0.0f, 0.0f, 1.0f};

TEST(StartUp, FirstLaunchShowsTheHelpThenTheMenuAndTheSecondGoesStraightToTheMenu) {
    TempSettings store;
    ShellAssets assets;
    {
        ShellWorld world(assets);
        world.Load("GameStart");
        world.Frames(1);  // GameStart starts and asks for the help screen
        EXPECT_EQ(world.scene(), "Flash");
        EXPECT_EQ(Settings::GetInt("flash", 0), 1);

        world.Frames(kFlashFrames);  // Flash starts in the first of these
        EXPECT_EQ(world.scene(), "Flash");
        world.Frames(1);
        EXPECT_EQ(world.scene(), "MainMenu");
        // The start-up, sound and advertising objects outlive both scene changes.
        EXPECT_NE(world.Find("/GameStart"), nullptr);
        EXPECT_NE(world.Find("/Sound"), nullptr);
        EXPECT_NE(world.Find("/Ad"), nullptr);
        EXPECT_NE(Sound::instance, nullptr);
    }
    // A second launch on the same store.
    ShellWorld world(assets);
    world.Load("GameStart");
    world.Frames(1);
    EXPECT_EQ(world.scene(), "MainMenu");
}

TEST(StartUp, ClearRmsWipesTheStoreAndShowsTheHelpEveryTime) {
    TempSettings store;
    ShellAssets assets;
    Settings::SetInt("flash", 1);
    Rms::UserName("旧名字");
    Rms::Score(300);
    ShellWorld world(assets);
    world.scenes().AddFieldOverride({"GameStart", "clearRms", "true"});
    world.Load("GameStart");
    world.Frames(1);
    EXPECT_EQ(world.scene(), "Flash");
    EXPECT_EQ(Rms::Score(), 0);
    EXPECT_EQ(Rms::UserName(), "新用户");
    EXPECT_EQ(Settings::GetInt("flash", 0), 1);
}

TEST(StartUp, QuittingLogsAppClose) {
    TempSettings store;
    ShellAssets assets;
    ScopedLogCapture log;
    {
        ShellWorld world(assets);
        world.Load("GameStart");
        world.Frames(3);
        EXPECT_FALSE(log->ContainsExact("app close", LogLevel::Info));
    }
    EXPECT_TRUE(log->ContainsExact("app close", LogLevel::Info));
}

TEST(Flash, TimelineColoursBlinksShowsTheRuleAndOpensTheMenu) {
    TempSettings store;
    ShellAssets assets;
    ShellWorld world(assets);
    world.Load("Flash");
    world.Frames(1);  // Start: the routine begins counting with the next frame
    auto* flash = static_cast<Flash*>(world.scenes().FindBehaviour("Flash"));
    ASSERT_NE(flash, nullptr);
    ASSERT_EQ(flash->tiles.size(), 4u);
    Object* lines = world.scenes().FindIncludingInactive("board/lines");
    Object* info = world.scenes().FindIncludingInactive("Canvas/info");
    ASSERT_TRUE(lines && info);
    EXPECT_FALSE(lines->ActiveSelf());

    auto blackTiles = [&] {
        int n = 0;
        for (Image* tile : flash->tiles) {
            n += tile->color == kBlack ? 1 : 0;
        }
        return n;
    };
    // Each tile turns black exactly on its half second: 1.0, 1.5, 2.0, 2.5.
    int elapsed = 0;
    for (int tile = 0; tile < 4; ++tile) {
        const int due = 60 + 30 * tile;
        world.Frames(due - 1 - elapsed);
        EXPECT_EQ(blackTiles(), tile) << "just before tile " << tile;
        world.Frames(1);
        EXPECT_EQ(blackTiles(), tile + 1) << "at tile " << tile;
        elapsed = due;
    }
    world.Frames(180 - 1 - elapsed);
    EXPECT_FALSE(lines->ActiveSelf());
    world.Frames(1);  // 3.0 s
    EXPECT_TRUE(lines->ActiveSelf());
    EXPECT_TRUE(info->ActiveSelf());

    // Three blinks of 0.4 s each: dim at 0.2 s, opaque again at 0.4 s, done by 1.2 s.
    world.Frames(12);
    EXPECT_NEAR(flash->tiles[0]->color.a, 0.3f, 0.02f);
    world.Frames(12);
    EXPECT_NEAR(flash->tiles[3]->color.a, 1.0f, 0.02f);
    world.Frames(60);
    for (Image* tile : flash->tiles) {
        EXPECT_NEAR(tile->color.a, 1.0f, 1e-4f);
        EXPECT_EQ(tile->color.r, 0.0f);
    }

    // Taps change nothing: the menu opens at 6.2 s.
    world.engine().Tap({0.0f, 0.0f});
    world.Frames(kFlashFrames - 1 - 180 - 84);
    EXPECT_EQ(world.scene(), "Flash");
    world.Frames(1);
    EXPECT_EQ(world.scene(), "MainMenu");
}

class MainMenuTest : public ::testing::Test {
  protected:
    void Open(WorldOptions options = {}) {
        world_.emplace(assets_, options);
        world_->Load("GameStart");
        world_->Frames(1);
        world_->Load("mainMenu");  // either spelling opens the same screen
        world_->Frames(1);
        ASSERT_EQ(world_->scene(), "MainMenu");
        world_->audio().Clear();
    }

    TempSettings store_;
    ShellAssets assets_;
    std::optional<ShellWorld> world_;
};

TEST_F(MainMenuTest, LocalModesSetTheModeAndOpenTheGameScreenAfterAClick) {
    for (const std::string mode : {"single", "self"}) {
        SCOPED_TRACE(mode);
        Open({.reachable = false});  // no network check for local play
        EXPECT_TRUE(MainMenu::gameMode.empty());
        EXPECT_TRUE(world_->Tap("Canvas/" + mode));
        EXPECT_EQ(MainMenu::gameMode, mode);
        EXPECT_EQ(world_->scene(), "GameMenu");
        EXPECT_EQ(world_->audio().Played(), std::vector<std::string>{"click"});
        world_.reset();
    }
}

TEST_F(MainMenuTest, NetWithoutNetworkShowsTheNoticeForThreeSecondsAndStays) {
    Open({.reachable = false});
    MainMenu::gameMode = "self";
    ScopedLogCapture log;
    world_->Tap("Canvas/net");
    ASSERT_EQ(world_->Count("ErrInfo"), 1);
    EXPECT_EQ(world_->Find("ErrInfo/info_bc/info")->Get<Text>()->text, "网络异常！");
    EXPECT_EQ(world_->Count("Waiting"), 0);
    world_->Run(2.9);
    EXPECT_EQ(world_->Count("ErrInfo"), 1);
    world_->Run(0.2);
    EXPECT_EQ(world_->Count("ErrInfo"), 0);
    EXPECT_TRUE(log->ContainsExact("hide errinfo", LogLevel::Info));
    EXPECT_EQ(world_->scene(), "MainMenu");
    EXPECT_EQ(MainMenu::gameMode, "self");
}

TEST_F(MainMenuTest, NetWhileSignInIsMissingFailsWithItsNoticeAndStays) {
    Open({.reachable = true});
    ScopedLogCapture log;
    world_->Tap("Canvas/net");
    EXPECT_TRUE(log->ContainsExact("online services unavailable", LogLevel::Warning));
    EXPECT_EQ(world_->Count("Waiting"), 0);
    ASSERT_EQ(world_->Count("ErrInfo"), 1);
    EXPECT_EQ(world_->Find("ErrInfo/info_bc/info")->Get<Text>()->text, "登陆失败!请重试");
    world_->Run(3.1);
    EXPECT_EQ(world_->Count("ErrInfo"), 0);
    EXPECT_EQ(world_->scene(), "MainMenu");
    EXPECT_TRUE(MainMenu::gameMode.empty());
}

TEST_F(MainMenuTest, NetWaitsForTheSignInWithTheIndicatorThenOpensTheGameScreen) {
    Open({.reachable = true});
    TaskSource<bool> source;
    MainMenu::SignIn = [&source] { return source.GetTask(); };
    world_->Tap("Canvas/net");
    world_->Run(1.5);  // the frame stays free while the sign-in runs
    EXPECT_EQ(world_->Count("Waiting"), 1);
    // Without animation the template's text stays.
    EXPECT_EQ(world_->Find("Waiting/bc/str")->Get<Text>()->text, "等待中");
    EXPECT_EQ(world_->scene(), "MainMenu");
    source.SetResult(true);
    world_->Frames(1);
    EXPECT_EQ(MainMenu::gameMode, "net");
    EXPECT_EQ(world_->scene(), "GameMenu");
}

TEST_F(MainMenuTest, UserInfoOpensTheEditableCardOverTheMenuAndHelpReplaysTheAnimation) {
    Open();
    Rms::UserName("阿方");
    world_->Tap("Canvas/userInfo");
    ASSERT_NE(world_->Find("userInfo/bc"), nullptr);
    EXPECT_EQ(world_->scene(), "MainMenu");
    auto* input = world_->Find("userInfo/bc/name/Input")->Get<InputField>();
    EXPECT_TRUE(input->interactable);
    EXPECT_EQ(input->Placeholder()->text, "阿方");
    // The card's backdrop takes taps meant for the menu beneath.
    EXPECT_FALSE(world_->Tap("Canvas/single"));
    EXPECT_EQ(world_->scene(), "MainMenu");
    world_->Tap("userInfo/exit");
    EXPECT_EQ(world_->Find("userInfo/bc"), nullptr);

    world_->Tap("Canvas/help");
    EXPECT_EQ(world_->scene(), "Flash");
}

}  // namespace
}  // namespace tetrad
