// Start-up decision, the help animation's timeline and the main menu's buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/Components.h"
#include "platform/engine/Task.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"
#include "profile/Rms.h"
#include "shell/Flash.h"
#include "shell/MainMenu.h"
#include "shell/Sound.h"
#include "shell/shell_fixture.h"

namespace tetrad {
namespace {

using testing::ShellFixture;

constexpr int kFlashFrames = 372;  // 6.2 s of 1/60 s frames

const Color kBlack{0.0f, 0.0f, 0.0f, 1.0f};

using StartUp = ShellFixture;

TEST_F(StartUp, FirstLaunchShowsTheHelpThenTheMenuAndTheSecondGoesStraightToTheMenu) {
    LoadScene("GameStart");
    Frames(1);  // GameStart starts and asks for the help screen
    EXPECT_EQ(CurrentScene(), "Flash");
    EXPECT_EQ(Settings::GetInt("flash", 0), 1);

    Frames(kFlashFrames);  // Flash starts in the first of these
    EXPECT_EQ(CurrentScene(), "Flash");
    Frames(1);
    EXPECT_EQ(CurrentScene(), "MainMenu");
    // The start-up, sound and advertising objects outlive both scene changes.
    EXPECT_NE(scenes().Find("/GameStart"), nullptr);
    EXPECT_NE(scenes().Find("/Sound"), nullptr);
    EXPECT_NE(scenes().Find("/Ad"), nullptr);
    EXPECT_NE(Sound::instance, nullptr);

    log().Clear();
    Relaunch();
    EXPECT_TRUE(log().ContainsExact("app close", LogLevel::Info));  // the first run's end
    Frames(1);
    EXPECT_EQ(CurrentScene(), "MainMenu");
}

TEST_F(StartUp, ClearRmsWipesTheStoreAndShowsTheHelpEveryTime) {
    Settings::SetInt("flash", 1);
    Rms::UserName("旧名字");
    Rms::Score(300);
    scenes().AddFieldOverride({"GameStart", "clearRms", "true"});
    LoadScene("GameStart");
    Frames(1);
    EXPECT_EQ(CurrentScene(), "Flash");
    EXPECT_EQ(Rms::Score(), 0);
    EXPECT_EQ(Rms::UserName(), "新用户");
    EXPECT_EQ(Settings::GetInt("flash", 0), 1);
    Relaunch();
    Frames(1);
    EXPECT_EQ(CurrentScene(), "Flash");
}

using FlashTimeline = ShellFixture;

TEST_F(FlashTimeline, ColoursBlinksShowsTheRuleAndOpensTheMenu) {
    LoadScene("Flash");
    Frames(1);  // Start: the routine begins counting with the next frame
    auto* flash = static_cast<Flash*>(scenes().FindBehaviour("Flash"));
    ASSERT_NE(flash, nullptr);
    ASSERT_EQ(flash->tiles.size(), 4u);
    Object* lines = Find("board/lines");
    Object* info = Find("Canvas/info");
    ASSERT_TRUE(lines && info);
    EXPECT_FALSE(lines->IsShown());

    auto blackTiles = [&] {
        int n = 0;
        for (const ComponentRef<Image>& tile : flash->tiles) {
            n += tile->color == kBlack ? 1 : 0;
        }
        return n;
    };
    // Each tile turns black exactly on its half second: 1.0, 1.5, 2.0, 2.5.
    int elapsed = 0;
    for (int tile = 0; tile < 4; ++tile) {
        const int due = 60 + 30 * tile;
        Frames(due - 1 - elapsed);
        EXPECT_EQ(blackTiles(), tile) << "just before tile " << tile;
        Frames(1);
        EXPECT_EQ(blackTiles(), tile + 1) << "at tile " << tile;
        elapsed = due;
    }
    Frames(180 - 1 - elapsed);
    EXPECT_FALSE(lines->IsShown());
    Frames(1);  // 3.0 s
    EXPECT_TRUE(lines->IsShown());
    EXPECT_TRUE(info->IsShown());

    // Three blinks of 0.4 s each: dim at 0.2 s, opaque again at 0.4 s, done by 1.2 s.
    Frames(12);
    EXPECT_NEAR(flash->tiles[0]->color.a, 0.3f, 0.02f);
    Frames(12);
    EXPECT_NEAR(flash->tiles[3]->color.a, 1.0f, 0.02f);
    Frames(60);
    for (const ComponentRef<Image>& tile : flash->tiles) {
        EXPECT_NEAR(tile->color.a, 1.0f, 1e-4f);
        EXPECT_EQ(tile->color.r, 0.0f);
    }

    // Taps change nothing: the menu opens at 6.2 s.
    engine().Tap({0.0f, 0.0f});
    Frames(kFlashFrames - 1 - 180 - 84);
    EXPECT_EQ(CurrentScene(), "Flash");
    Frames(1);
    EXPECT_EQ(CurrentScene(), "MainMenu");
}

class MainMenuButtons : public ShellFixture {
  protected:
    // Launched, then on the menu (opened by its other spelling).
    void Open(bool reachable) {
        Platform::SetReachableOverride(reachable);
        LoadScene("GameStart");
        Frames(1);
        LoadScene("mainMenu");
        Frames(1);
        ASSERT_EQ(CurrentScene(), "MainMenu");
        audio().Clear();
    }
    std::string NoticeText() {
        Object* info = scenes().Find("ErrInfo/info_bc/info");
        return info ? info->Get<Text>()->text : std::string();
    }
};

TEST_F(MainMenuButtons, LocalModesSetTheModeAndOpenTheGameScreenAfterAClick) {
    for (const std::string mode : {"single", "self"}) {
        SCOPED_TRACE(mode);
        Open(false);  // no network check for local play
        EXPECT_TRUE(MainMenu::gameMode->empty());
        EXPECT_TRUE(Tap("Canvas/" + mode));
        EXPECT_EQ(MainMenu::gameMode, mode);
        EXPECT_EQ(CurrentScene(), "GameMenu");
        EXPECT_EQ(audio().Played(), std::vector<std::string>{"click"});
        Relaunch();
    }
}

TEST_F(MainMenuButtons, NetWithoutNetworkShowsTheNoticeForThreeSecondsAndStays) {
    Open(false);
    MainMenu::gameMode = "self";
    Tap("Canvas/net");
    ASSERT_EQ(Count("ErrInfo"), 1);
    EXPECT_EQ(NoticeText(), "网络异常！");
    EXPECT_EQ(Count("Waiting"), 0);
    RunFor(2.9);
    EXPECT_EQ(Count("ErrInfo"), 1);
    RunFor(0.2);
    EXPECT_EQ(Count("ErrInfo"), 0);
    EXPECT_TRUE(log().ContainsExact("hide errinfo", LogLevel::Info));
    EXPECT_EQ(CurrentScene(), "MainMenu");
    EXPECT_EQ(MainMenu::gameMode, "self");
}

TEST_F(MainMenuButtons, NetWhileSignInIsMissingFailsWithItsNoticeAndStays) {
    Open(true);
    Tap("Canvas/net");
    EXPECT_TRUE(log().ContainsExact("online services unavailable", LogLevel::Warning));
    EXPECT_EQ(Count("Waiting"), 0);
    ASSERT_EQ(Count("ErrInfo"), 1);
    EXPECT_EQ(NoticeText(), "登陆失败!请重试");
    RunFor(3.1);
    EXPECT_EQ(Count("ErrInfo"), 0);
    EXPECT_EQ(CurrentScene(), "MainMenu");
    EXPECT_TRUE(MainMenu::gameMode->empty());
}

TEST_F(MainMenuButtons, NetWaitsForTheSignInWithTheIndicatorThenOpensTheGameScreen) {
    Open(true);
    TaskSource<bool> source;
    MainMenu::SignIn = [&source] { return source.GetTask(); };
    Tap("Canvas/net");
    RunFor(1.5);  // the frame stays free while the sign-in runs
    EXPECT_EQ(Count("Waiting"), 1);
    // Without animation: the template's text and no counting routine.
    EXPECT_EQ(Find("Waiting/bc/str")->Get<Text>()->text, "等待中");
    ASSERT_NE(Menu::instance, nullptr);
    EXPECT_FALSE(Menu::instance->IsRoutineRunning("WaitCount"));
    EXPECT_EQ(CurrentScene(), "MainMenu");
    source.SetResult(true);
    Frames(1);
    EXPECT_EQ(MainMenu::gameMode, "net");
    EXPECT_EQ(CurrentScene(), "GameMenu");
}

TEST_F(MainMenuButtons, ASignInThatEndsAfterTheMenuIsGoneResumesNothing) {
    Open(true);
    TaskSource<bool> source;
    MainMenu::SignIn = [&source] { return source.GetTask(); };
    Tap("Canvas/net");
    // The player is elsewhere by the time the answer comes.
    scenes().LoadScene("Flash");
    Frames(1);
    ASSERT_EQ(CurrentScene(), "Flash");
    source.SetResult(true);
    Frames(2);
    EXPECT_EQ(CurrentScene(), "Flash");
    EXPECT_TRUE(MainMenu::gameMode->empty());
    EXPECT_FALSE(log().Contains("task", LogLevel::Error));
}

TEST_F(MainMenuButtons, UserInfoOpensTheEditableCardOverTheMenuAndHelpReplaysTheAnimation) {
    Open(false);
    Rms::UserName("阿方");
    Tap("Canvas/userInfo");
    ASSERT_NE(scenes().Find("userInfo/bc"), nullptr);
    EXPECT_EQ(CurrentScene(), "MainMenu");
    auto* input = Find("userInfo/bc/name/Input")->Get<InputField>();
    EXPECT_TRUE(input->clickable);
    EXPECT_EQ(input->Placeholder()->text, "阿方");
    // The card's backdrop takes taps meant for the menu beneath.
    EXPECT_FALSE(Tap("Canvas/single"));
    EXPECT_EQ(CurrentScene(), "MainMenu");
    Tap("userInfo/exit");
    EXPECT_EQ(scenes().Find("userInfo/bc"), nullptr);

    Tap("Canvas/help");
    EXPECT_EQ(CurrentScene(), "Flash");
}

}  // namespace
}  // namespace tetrad
