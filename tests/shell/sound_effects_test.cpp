// The sound player, the screenshot key, the camera's shape and the spinning decoration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/Components.h"
#include "platform/engine/Platform.h"
#include "platform/engine/base/Log.h"
#include "shell/Effects.h"
#include "shell/Sound.h"
#include "shell/shell_fixture.h"

namespace tetrad {
namespace {

using testing::ShellFixture;

class SoundTest : public ShellFixture {
  protected:
    // The start-up scene creates the player. The recording is cleared afterwards, so the tests see
    // just the sounds they ask for.
    void SetUp() override {
        LoadScene("GameStart");
        Frames(1);
        ASSERT_NE(Sound::instance, nullptr);
        audio().Clear();
    }
};

TEST_F(SoundTest, EachEffectPlaysItsClipAndANewOneCutsTheLast) {
    Sound& s = *Sound::instance;
    s.SoundClick();
    s.SoundWarn();
    s.SoundWin();
    s.MatchOk();
    s.SoundFu();
    s.SoundNo();
    EXPECT_EQ(audio().Played(),
              (std::vector<std::string>{"click", "warn", "win", "match", "stone", "no"}));
    // Six clips start without a frame between them, and each new one cuts the one before. That
    // gives five cuts, and the last clip, "no", is still playing.
    EXPECT_EQ(audio().Cut(), (std::vector<std::string>{"click", "warn", "win", "match", "stone"}));
    ASSERT_NE(s.sound, nullptr);
    EXPECT_EQ(s.sound->clip, "no");
    EXPECT_TRUE(s.sound->Playing());
}

TEST_F(SoundTest, ThePlayerSurvivesSceneChanges) {
    Sound* player = Sound::instance;
    LoadScene("MainMenu");
    Frames(1);
    // Compares the pointer itself: the same player must be kept, not a new one made in its place.
    ASSERT_EQ(Sound::instance, player);
    player->SoundFu();
    EXPECT_EQ(audio().Played(), std::vector<std::string>{"stone"});
}

TEST_F(SoundTest, ScreenshotKeyWorksOnlyWhenEnabled) {
    std::vector<std::string> shots;
    // Stands in for a real capture: it notes the path and reports success, so no image is written.
    Screen::SetCaptureHook([&shots](const std::string& path) {
        shots.push_back(path);
        return true;
    });
    ScopedLogCapture log;
    engine().input().QueueKey("s");
    Frames(1);
    EXPECT_TRUE(shots.empty());
    EXPECT_FALSE(log->ContainsExact("shot--", LogLevel::Info));

    Sound::instance->shotScreen = true;
    engine().input().QueueKey("s");
    Frames(2);  // once per key press, not per frame
    EXPECT_EQ(shots, std::vector<std::string>{"55.png"});
    EXPECT_TRUE(log->ContainsExact("shot--", LogLevel::Info));
    // The hook refers to the local list, so it has to be removed before that list goes out of
    // scope.
    Screen::SetCaptureHook(nullptr);
}

using Effects = ShellFixture;

TEST_F(Effects, CameraFixLetterboxesToNineBySixteen) {
    struct Case {
        int width, height;
        Rect viewport;
        bool logged;
    };
    const Rect full{0.0f, 0.0f, 1.0f, 1.0f};
    // The screen's ratio divided by 9/16 gives the share of the height to keep: 0.4615 / 0.5625 is
    // about 0.82, which leaves bars of about 0.09 above and below. On the wider 1536x2048 screen
    // the division is the other way round: 0.5625 / 0.75 keeps 0.75 of the width, with 0.125 at
    // each side.
    const float r = (1080.0f / 2340.0f) / 0.5625f;
    for (const Case c : {Case{1080, 2340, Rect{0.0f, (1.0f - r) / 2.0f, 1.0f, r}, true},
                         Case{1536, 2048, Rect{0.125f, 0.0f, 0.75f, 1.0f}, false},
                         Case{1080, 1920, full, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        engine().SetScreenSize(c.width, c.height);
        // Without this, "pc screen" from the first case would still be found in the later ones,
        // which expect it to be absent.
        log().Clear();
        LoadScene("MainMenu");
        Camera* camera = Find("Main Camera")->Get<Camera>();
        EXPECT_NEAR(camera->viewport.x, c.viewport.x, 1e-5f);
        EXPECT_NEAR(camera->viewport.y, c.viewport.y, 1e-5f);
        EXPECT_NEAR(camera->viewport.w, c.viewport.w, 1e-5f);
        EXPECT_NEAR(camera->viewport.h, c.viewport.h, 1e-5f);
        EXPECT_EQ(log().ContainsExact("pc screen", LogLevel::Info), c.logged);
    }
    EXPECT_NEAR((1.0f - r) / 2.0f, 0.09f, 0.001f);
}

TEST_F(Effects, RotateSpinsAHundredDegreesASecondAboutTheVerticalAxis) {
    LoadScene("MainMenu");
    Object* deco = Find("Canvas/deco");
    ASSERT_NE(deco, nullptr);
    // Three different angles, so that a mixed-up or reset axis would show.
    deco->euler = Vec3{10.0f, 20.0f, 30.0f};
    Frames(1);  // Start takes the current angles
    // Read after the first frame, which may already have turned the object, so that the
    // measurement spans exactly one second.
    const float startY = deco->euler.y;
    RunFor(1.0);
    // The turn is added up frame by frame, hence the small tolerance; the other two angles must
    // stay exactly as they were.
    EXPECT_NEAR(deco->euler.y - startY, 100.0f, 1e-3f);
    EXPECT_EQ(deco->euler.x, 10.0f);
    EXPECT_EQ(deco->euler.z, 30.0f);
}

}  // namespace
}  // namespace tetrad
