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
#include "shell/shell_fixture.h"

namespace tetrad {
namespace {

using testing::ShellFixture;

// Loads no scene up front, because each test here picks its own screen size or order of scenes.
class MenuStart : public ShellFixture {};

// The ratio is height over width: 2048/1536 is about 1.33 and 1080/1440 is 0.75, both below the
// limit. 1890/1080 is exactly 1.75 and already counts as a phone, like 1920/1080 at about 1.78.
TEST_F(MenuStart, ScalerMatchesHeightOnlyBelowARatioOf1_75) {
    struct Case {
        int width, height;
        bool ipad;
    };
    for (const Case c : {Case{1536, 2048, true}, Case{1080, 1890, false}, Case{1080, 1920, false},
                         Case{1440, 1080, true}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        engine().SetScreenSize(c.width, c.height);
        // Without this, the "is ipad" line of the first case would still be found in the second,
        // which expects none.
        log().Clear();
        LoadScene("MainMenu");
        ASSERT_NE(Menu::instance, nullptr);
        ASSERT_NE(Menu::instance->cav_tr, nullptr);
        EXPECT_EQ(Menu::instance->cav_tr->Name(), "Canvas");
        EXPECT_EQ(Menu::instance->cav_tr->Get<ScreenFit>()->match, c.ipad ? 1.0f : 0.0f);
        EXPECT_EQ(log().ContainsExact("is ipad", LogLevel::Info), c.ipad);
        EXPECT_TRUE(log().ContainsExact("screen width=" + std::to_string(c.width), LogLevel::Info));
    }
}

TEST_F(MenuStart, InstanceIsTheNewestMenuAndNeverOutlivesIt) {
    LoadScene("MainMenu");
    Menu* first = Menu::instance;
    ASSERT_NE(first, nullptr);
    LoadScene("Flash");
    EXPECT_NE(Menu::instance, nullptr);
    EXPECT_NE(Menu::instance, first);
    LoadScene("GameMenu");  // a scene without a menu
    EXPECT_EQ(Menu::instance, nullptr);
    LoadScene("MainMenu");
    EXPECT_NE(Menu::instance, nullptr);
    scenes().Clear();
    EXPECT_EQ(Menu::instance, nullptr);
}

// Starts each test on a loaded MainMenu. The check for a missing menu sits in SetUp because a
// fatal assertion cannot be used in a constructor; if it fails there, the test body does not run.
class MenuPanels : public ShellFixture {
  protected:
    MenuPanels() {
        LoadScene("MainMenu");
        menu_ = Menu::instance;
    }
    void SetUp() override { ASSERT_NE(menu_, nullptr); }
    // Looks the indicator up afresh on each call, since showing it again may replace the object.
    // Gives null when none exists.
    Text* WaitingText() {
        Object* w = scenes().Find("Waiting");
        return w ? w->Child(0)->Child(0)->Get<Text>() : nullptr;
    }

    // Belongs to the MainMenu scene loaded by the constructor, so use it only while that scene is
    // up; after a reload, go through Menu::instance.
    Menu* menu_ = nullptr;
};

TEST_F(MenuPanels, AnimatedWaitingShowsTheTemplateTextForASecondThenCyclesTheDots) {
    menu_->ShowWaiting(true);
    Frames(1);
    ASSERT_NE(WaitingText(), nullptr);
    WaitingText()->text = "template";  // tell the template's own text from the first step
    // Together with the frame above this makes 59 frames, just short of the first change of text.
    // Each one-second run below then lands between two changes.
    Frames(58);
    EXPECT_EQ(WaitingText()->text, "template");
    // Zero to three dots, then zero again: the fifth entry proves that the cycle wraps round.
    const char* cycle[] = {"等待中", "等待中.", "等待中..", "等待中...", "等待中"};
    for (const char* expected : cycle) {
        RunFor(1.0);
        EXPECT_EQ(WaitingText()->text, expected);
    }
}

TEST_F(MenuPanels, StillWaitingKeepsItsTextAndAtMostOneIndicatorExists) {
    menu_->ShowWaiting(false);
    menu_->ShowWaiting(true);
    menu_->ShowWaiting(false);
    Frames(1);
    EXPECT_EQ(Count("Waiting"), 1);
    const std::string shown = WaitingText()->text;
    // Long enough for several one-second steps, so an animation left over from the second call
    // would have changed the text.
    RunFor(4.0);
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
    // The hide must also catch an indicator that has not yet lived through a frame, along with the
    // one it replaced.
    menu_->HideWaiting();  // in the same frame as the two shows
    Frames(1);
    EXPECT_EQ(Count("Waiting"), 0);
    // Count skips objects that are about to be destroyed; this lookup checks as well that none can
    // be found by name.
    EXPECT_EQ(scenes().Find("Waiting"), nullptr);
    EXPECT_FALSE(menu_->IsRoutineRunning("WaitCount"));
}

TEST_F(MenuPanels, ErrorNoticesReplaceTheIndicatorAndEachGoesAtItsOwnTime) {
    menu_->ShowWaiting(true);
    Frames(1);
    menu_->ShowErrInfo("第一条", 3.0f);
    Frames(1);
    EXPECT_EQ(Count("Waiting"), 0);
    EXPECT_FALSE(menu_->IsRoutineRunning("WaitCount"));
    RunFor(1.0);
    // The second notice starts a little over one second after the first. After two more seconds
    // the first has passed its three and the second has not; one further second ends that one too.
    menu_->ShowErrInfo("第二条", 3.0f);
    Frames(1);
    ASSERT_EQ(Count("ErrInfo"), 2);

    // Capturing starts only now, so the "hide errinfo" line found below comes from a notice that
    // ran out during this wait.
    ScopedLogCapture log;
    RunFor(2.0);  // the first is due
    ASSERT_EQ(Count("ErrInfo"), 1);
    EXPECT_EQ(scenes().Find("ErrInfo/info_bc/info")->Get<Text>()->text, "第二条");
    EXPECT_TRUE(log->ContainsExact("hide errinfo", LogLevel::Info));
    RunFor(1.0);
    EXPECT_EQ(Count("ErrInfo"), 0);
}

TEST_F(MenuPanels, NoticeDueAfterItsSceneWentHarmsNothing) {
    menu_->ShowErrInfo("稍后", 1.0f);
    LoadScene("Flash");
    // Runs half a second past the moment the notice was due, so a timer that outlived its scene
    // would have fired.
    RunFor(1.5);
    EXPECT_EQ(CurrentScene(), "Flash");
    EXPECT_EQ(Count("ErrInfo"), 0);
}

TEST_F(MenuPanels, ShowInfoHidesTheIndicatorAndReturnsTheNewPanel) {
    menu_->ShowWaiting(false);
    Object* panel = menu_->ShowInfo("ErrInfo");
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->Parent(), menu_->cav_tr);
    Frames(1);
    EXPECT_EQ(Count("Waiting"), 0);
    EXPECT_EQ(Count("ErrInfo"), 1);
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
    // The share is rounded to a whole percent, not cut off: 0.666 gives 67%.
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
        // Paths start at the card just returned, because cards from earlier rounds of the loop are
        // not discarded and hold the same names.
        auto text = [&](const char* path) { return card->Find(path)->Get<Text>()->text; };
        EXPECT_EQ(text("bc/items/winPer/data"), c.shown);
        EXPECT_EQ(text("bc/title/str"), "高中");
        EXPECT_EQ(text("bc/items/score/data"), "170");
        EXPECT_EQ(text("bc/items/total/data"), "12");
        EXPECT_EQ(card->Find("bc/title/grade")->Child(0)->Get<Text>()->text, "4");
        auto* input = card->Find("bc/name/Input")->Get<InputField>();
        // The current name appears as the placeholder and the entry itself stays empty, so a
        // player types a new name without first deleting the old one.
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
    EXPECT_FALSE(input->clickable);
    input->Focus();
    // Insert reports how much it accepted; even after a direct Focus call, a read-only field takes
    // nothing.
    EXPECT_EQ(input->Insert("改名"), 0u);

    // These references turn false once their object is destroyed, so they can be tested after the
    // tap, when a raw pointer might dangle.
    ObjectRef firstRef(first);
    ObjectRef secondRef(second);
    ASSERT_TRUE(engine().TapObject(second->Find("exit")));
    Frames(1);
    EXPECT_FALSE(secondRef);
    EXPECT_TRUE(firstRef);
}

// Escape and the Android back key press the screen's back button, as a tap on it would: not
// while something covers it, and not when Escape only ends the edit of a text field.
TEST_F(MenuPanels, EscapeAndTheBackKeyPressTheBackButton) {
    Object* canvas = menu_->cav_tr.get();
    ASSERT_NE(canvas, nullptr);
    int backs = 0;
    Object* back = canvas->AddChild("back");
    back->size = {80, 80};
    back->position = {-300, 580};
    back->Add<Image>();
    back->Add<Button>().AddHandler([&backs] { ++backs; });
    Object* entry = canvas->AddChild("entry");
    entry->size = {300, 80};
    // Far below the back button, so the tap that focuses this field cannot press back as well.
    entry->position = {0, -560};
    auto& field = entry->Add<InputField>();

    struct Step {
        const char* key;
        int backs;
    };
    // The counts are running totals: the first two keys add one press each, and return adds none,
    // leaving 2.
    for (const Step& step : {Step{"escape", 1}, Step{"ac_back", 2}, Step{"return", 2}}) {
        Key(step.key);
        Frames(1);
        EXPECT_EQ(backs, step.backs) << step.key;
    }

    ASSERT_TRUE(engine().TapObject(entry));
    Frames(1);
    ASSERT_TRUE(field.Focused());
    Key("escape");
    Frames(1);
    EXPECT_FALSE(field.Focused());
    // The first Escape was used up by ending the edit; only the next one, with no field focused,
    // reaches the button.
    EXPECT_EQ(backs, 2);
    Key("escape");
    Frames(1);
    EXPECT_EQ(backs, 3);

    Object* card = menu_->ShowUserInfo(User(0), false);
    ASSERT_NE(card, nullptr);
    Frames(1);
    Key("escape");
    Frames(1);
    EXPECT_EQ(backs, 3);
    back->SetShown(false);  // no back button on the screen: nothing at all happens
    // The card is hidden too, so that the absent back button is the only reason left for the key
    // to do nothing.
    card->SetShown(false);
    Key("ac_back");
    Frames(1);
    EXPECT_EQ(backs, 3);
}

// Types into the card's name field the way a player does: tap, type, press return.
void Rename(Engine& engine, Object* card, const std::string& typed) {
    Object* field = card->Find("bc/name/Input");
    ASSERT_TRUE(engine.TapObject(field));
    engine.input().QueueText(typed);
    engine.input().QueueKey("return");
    engine.Frame(Engine::kFrame);
}

TEST_F(MenuPanels, RenamingTakesOneToTenCharactersAndSurvivesARestart) {
    const std::string ten = "一二三四五六七八九十";
    // With its six one-byte letters and four three-byte characters, this shows that the limit of
    // ten counts characters rather than bytes.
    const std::string mixed = "Tetrad棋友四角";  // ten code points, eighteen bytes
    Rms::UserName("原名");

    Rename(engine(), menu_->ShowUserInfo(User(0), true), "");
    EXPECT_EQ(Rms::UserName(), "原名");  // an empty entry is ignored

    Rename(engine(), menu_->ShowUserInfo(User(0), true), ten + "多");
    EXPECT_EQ(Rms::UserName(), ten);  // the eleventh character never got in
    // All thirty bytes of it on the player's own card.
    Object* tenCard = menu_->ShowUserInfo(User(0), false);
    ASSERT_NE(tenCard, nullptr);
    EXPECT_EQ(tenCard->Find("bc/name/Input")->Get<InputField>()->Placeholder()->text, ten);
    Discard(tenCard);

    // One character is the shortest name accepted.
    Rename(engine(), menu_->ShowUserInfo(User(0), true), "Z");
    EXPECT_EQ(Rms::UserName(), "Z");
    Rename(engine(), menu_->ShowUserInfo(User(0), true), mixed);

    // The app ends, the store is closed and opened again.
    scenes().Clear();
    // The scene is cleared first, so its objects go while the store is still open. Reopening the
    // same directory means the name has to come from what was saved, not from memory.
    Settings::Close();
    ASSERT_TRUE(Settings::Open(store.dir()));
    Relaunch();
    LoadScene("MainMenu");
    EXPECT_EQ(Rms::UserName(), mixed);
    // The menu held by the fixture went with the cleared scene, so the new one is reached through
    // Menu::instance.
    Object* card = Menu::instance->ShowUserInfo(User(0), true);
    EXPECT_EQ(card->Find("bc/name/Input")->Get<InputField>()->Placeholder()->text, mixed);
}

}  // namespace
}  // namespace tetrad
