// What every screen gets from Menu: set-up, the waiting indicator, the error notice and the
// player card with renaming.
#include "shell/Menu.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/engine/Components.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"
#include "profile/Rms.h"
#include "profile/User.h"
#include "shell/shell_world.h"

namespace tetrad {
namespace {

using testing::ShellAssets;
using testing::ShellWorld;
using testing::TempSettings;
using testing::WorldOptions;

TEST(MenuStart, ScalerMatchesHeightOnlyBelowARatioOf1_75) {
    struct Case {
        int width, height;
        bool ipad;
    };
    for (const Case c : {Case{1536, 2048, true}, Case{1080, 1890, false}, Case{1080, 1920, false},
                         Case{1440, 1080, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        TempSettings store;
        ShellAssets assets;
        ScopedLogCapture log;
        ShellWorld world(assets, WorldOptions{c.width, c.height});
        world.Load("MainMenu");
        ASSERT_NE(Menu::instance, nullptr);
        ASSERT_NE(Menu::instance->cav_tr, nullptr);
        EXPECT_EQ(Menu::instance->cav_tr->Name(), "Canvas");
        EXPECT_EQ(Menu::instance->cav_tr->Get<CanvasScaler>()->match, c.ipad ? 1.0f : 0.0f);
        EXPECT_EQ(log->ContainsExact("is ipad", LogLevel::Info), c.ipad);
        EXPECT_TRUE(log->ContainsExact("screen width=" + std::to_string(c.width), LogLevel::Info));
    }
}

TEST(MenuStart, InstanceIsTheNewestMenuAndNeverOutlivesIt) {
    TempSettings store;
    ShellAssets assets;
    {
        ShellWorld world(assets);
        world.Load("MainMenu");
        Menu* first = Menu::instance;
        ASSERT_NE(first, nullptr);
        world.Load("Flash");
        EXPECT_NE(Menu::instance, nullptr);
        EXPECT_NE(Menu::instance, first);
        world.Load("GameMenu");  // a scene without a menu
        EXPECT_EQ(Menu::instance, nullptr);
        world.Load("MainMenu");
        EXPECT_NE(Menu::instance, nullptr);
    }
    EXPECT_EQ(Menu::instance, nullptr);
}

class MenuPanels : public ::testing::Test {
  protected:
    void SetUp() override {
        world_.Load("MainMenu");
        menu_ = Menu::instance;
        ASSERT_NE(menu_, nullptr);
    }
    Text* WaitingText() {
        Object* w = world_.Find("Waiting");
        return w ? w->Child(0)->Child(0)->Get<Text>() : nullptr;
    }

    TempSettings store_;
    ShellAssets assets_;
    ShellWorld world_{assets_};
    Menu* menu_ = nullptr;
};

TEST_F(MenuPanels, AnimatedWaitingShowsTheTemplateTextForASecondThenCyclesTheDots) {
    menu_->ShowWaiting(true);
    world_.Frames(1);
    ASSERT_NE(WaitingText(), nullptr);
    WaitingText()->text = "template";  // tell the template's own text from the first step
    world_.Frames(58);
    EXPECT_EQ(WaitingText()->text, "template");
    const char* cycle[] = {"等待中", "等待中.", "等待中..", "等待中...", "等待中"};
    for (const char* expected : cycle) {
        world_.Run(1.0);
        EXPECT_EQ(WaitingText()->text, expected);
    }
}

TEST_F(MenuPanels, StillWaitingKeepsItsTextAndAtMostOneIndicatorExists) {
    menu_->ShowWaiting(false);
    menu_->ShowWaiting(true);
    menu_->ShowWaiting(false);
    world_.Frames(1);
    EXPECT_EQ(world_.Count("Waiting"), 1);
    const std::string shown = WaitingText()->text;
    world_.Run(4.0);
    EXPECT_EQ(WaitingText()->text, shown);  // the earlier animated one's routine went with it
    EXPECT_FALSE(menu_->IsRoutineRunning("WaitCount"));
}

TEST_F(MenuPanels, HideWaitingRemovesTheIndicatorAndStopsItsAnimation) {
    ScopedLogCapture log;
    menu_->HideWaiting();  // nothing shown: nothing happens
    EXPECT_TRUE(log->Entries().empty());

    menu_->ShowWaiting(true);
    EXPECT_TRUE(menu_->IsRoutineRunning("WaitCount"));
    menu_->ShowWaiting(true);
    menu_->HideWaiting();  // in the same frame as the two shows
    world_.Frames(1);
    EXPECT_EQ(world_.Count("Waiting"), 0);
    EXPECT_EQ(world_.Find("Waiting"), nullptr);
    EXPECT_FALSE(menu_->IsRoutineRunning("WaitCount"));
}

TEST_F(MenuPanels, ErrorNoticesReplaceTheIndicatorAndEachGoesAtItsOwnTime) {
    menu_->ShowWaiting(true);
    world_.Frames(1);
    menu_->ShowErrInfo("第一条", 3.0f);
    world_.Frames(1);
    EXPECT_EQ(world_.Count("Waiting"), 0);
    EXPECT_FALSE(menu_->IsRoutineRunning("WaitCount"));
    world_.Run(1.0);
    menu_->ShowErrInfo("第二条", 3.0f);
    world_.Frames(1);
    ASSERT_EQ(world_.Count("ErrInfo"), 2);

    ScopedLogCapture log;
    world_.Run(2.0);  // the first is due
    ASSERT_EQ(world_.Count("ErrInfo"), 1);
    EXPECT_EQ(world_.Find("ErrInfo/info_bc/info")->Get<Text>()->text, "第二条");
    EXPECT_TRUE(log->ContainsExact("hide errinfo", LogLevel::Info));
    world_.Run(1.0);
    EXPECT_EQ(world_.Count("ErrInfo"), 0);
}

TEST_F(MenuPanels, NoticeDueAfterItsSceneWentHarmsNothing) {
    menu_->ShowErrInfo("稍后", 1.0f);
    world_.Load("Flash");
    world_.Run(1.5);
    EXPECT_EQ(world_.scene(), "Flash");
    EXPECT_EQ(world_.Count("ErrInfo"), 0);
}

TEST_F(MenuPanels, ShowInfoHidesTheIndicatorAndReturnsTheNewPanel) {
    menu_->ShowWaiting(false);
    Object* panel = menu_->ShowInfo("ErrInfo");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Parent(), menu_->cav_tr);
    world_.Frames(1);
    EXPECT_EQ(world_.Count("Waiting"), 0);
    EXPECT_EQ(world_.Count("ErrInfo"), 1);
    // A template that does not exist is logged, not thrown at the caller.
    ScopedLogCapture log;
    EXPECT_EQ(menu_->ShowInfo("noSuchPanel"), nullptr);
    EXPECT_TRUE(log->Contains("noSuchPanel", LogLevel::Error));
}

TEST_F(MenuPanels, PlayerCardShowsTheRecord) {
    struct Case {
        float winPer;
        const char* shown;
    };
    for (const Case c :
         {Case{0.75f, "75%"}, Case{0.0f, "0%"}, Case{0.666f, "67%"}, Case{1.0f, "100%"}}) {
        User u;
        u.level = 4;
        u.score = 170;
        u.winPer = c.winPer;
        u.totalRound = 12;
        u.name = "星河";
        u.title = "高中";
        Object* card = menu_->ShowUserInfo(u, false);
        ASSERT_NE(card, nullptr);
        auto text = [&](const char* path) { return card->Find(path)->Get<Text>()->text; };
        EXPECT_EQ(text("bc/items/winPer/data"), c.shown);
        EXPECT_EQ(text("bc/title/str"), "高中");
        EXPECT_EQ(text("bc/items/score/data"), "170");
        EXPECT_EQ(text("bc/items/total/data"), "12");
        EXPECT_EQ(card->Find("bc/title/grade")->Child(0)->Get<Text>()->text, "4");
        auto* input = card->Find("bc/name/Input")->Get<InputField>();
        EXPECT_EQ(input->Placeholder()->text, "星河");
        EXPECT_TRUE(input->GetText().empty());
        EXPECT_EQ(input->characterLimit, 10);
    }
}

TEST_F(MenuPanels, ReadOnlyCardRefusesEditingAndExitClosesOnlyItsOwnCard) {
    ScopedLogCapture log;
    Object* first = menu_->ShowUserInfo(User(), false);
    Object* second = menu_->ShowUserInfo(User(), true);
    EXPECT_TRUE(log->ContainsExact("set input field false", LogLevel::Info));
    ASSERT_TRUE(first && second);
    auto* input = first->Find("bc/name/Input")->Get<InputField>();
    EXPECT_FALSE(input->interactable);
    input->Focus();
    EXPECT_EQ(input->Insert("改名"), 0u);

    ObjectRef firstRef(first);
    ObjectRef secondRef(second);
    ASSERT_TRUE(world_.engine().TapObject(second->Find("exit")));
    world_.Frames(1);
    EXPECT_FALSE(secondRef);
    EXPECT_TRUE(firstRef);
}

// Types into the card's name field the way a player does: tap, type, press return.
void Rename(ShellWorld& world, Object* card, const std::string& typed) {
    Object* field = card->Find("bc/name/Input");
    ASSERT_TRUE(world.engine().TapObject(field));
    world.engine().input().QueueText(typed);
    world.engine().input().QueueKey("return");
    world.Frames(1);
}

TEST(PlayerCard, RenamingTakesOneToTenCharactersAndSurvivesARestart) {
    ShellAssets assets;
    TempSettings store;
    const std::string ten = "一二三四五六七八九十";
    const std::string mixed = "Tetrad棋友四角";  // ten code points, eighteen bytes
    {
        ShellWorld world(assets);
        world.Load("MainMenu");
        Rms::UserName("原名");

        Rename(world, Menu::instance->ShowUserInfo(User(0), true), "");
        EXPECT_EQ(Rms::UserName(), "原名");  // an empty entry is ignored

        Rename(world, Menu::instance->ShowUserInfo(User(0), true), ten + "多");
        EXPECT_EQ(Rms::UserName(), ten);  // the eleventh character never got in

        Rename(world, Menu::instance->ShowUserInfo(User(0), true), "Z");
        EXPECT_EQ(Rms::UserName(), "Z");
        Rename(world, Menu::instance->ShowUserInfo(User(0), true), mixed);
    }
    Settings::Close();
    ASSERT_TRUE(Settings::Open(store.dir()));
    ShellWorld world(assets);
    world.Load("MainMenu");
    EXPECT_EQ(Rms::UserName(), mixed);
    Object* card = Menu::instance->ShowUserInfo(User(0), true);
    EXPECT_EQ(card->Find("bc/name/Input")->Get<InputField>()->Placeholder()->text, mixed);
}

}  // namespace
}  // namespace tetrad
