// Layouts, scenes, scene-wide lookup, deferred destroys and clones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineFixture.h"
#include "platform/engine/Animate.h"
#include "platform/engine/Behaviour.h"
#include "platform/engine/Components.h"
#include "platform/engine/Layout.h"
#include "platform/engine/Registry.h"
#include "platform/engine/Routine.h"
#include "platform/engine/Tween.h"

namespace tetrad {
namespace {

// Loads scenes and templates from the fixture's assets or from inline JSON, and checks how objects
// are built, found, replaced, destroyed and cloned. The Probe behaviour does most of the
// observing: layouts fill its fields and call its methods, and it writes its creation, teardown
// and named calls into this list. The list is shared by all tests here, so the fixture empties it
// before each one. Since references are bound before OnCreate runs, the entries also show what a
// behaviour could see at that moment.
std::vector<std::string> events;

class Probe : public Behaviour {
  public:
    bool flag = false;
    int count = 0;
    float speed = 0.0f;
    std::string label;
    Object* target = nullptr;
    Text* title = nullptr;
    std::vector<Object*> cells;
    // Set in OnCreate and not bound, so it records whether target was already resolved at that
    // point.
    bool targetSetAtCreation = false;
    std::vector<Object*> hits;
    std::vector<int> moves;
    std::vector<std::string> names;

    // These names are the keys that layouts and field overrides use, and that error messages
    // quote. Members left out, such as hits, cannot be set from a layout.
    void Bind(FieldBinder& b) override {
        b.Field("flag", flag);
        b.Field("count", count);
        b.Field("speed", speed);
        b.Field("label", label);
        b.Field("target", target);
        b.Field("title", title);
        b.Field("cells", cells);
        b.Field("moves", moves);
        b.Field("names", names);
    }
    void OnCreate() override {
        targetSetAtCreation = target != nullptr;
        // Includes count so that the entry shows which value was in place at creation: the
        // layout's, an override's or the default.
        events.push_back("awake " + object().Name() + " count=" + std::to_string(count));
    }
    void OnTeardown() override { events.push_back("destroy " + object().Name()); }
    // Takes an object and Named takes a text, so both kinds of stored call argument are exercised.
    void Hit(Object* cell) { hits.push_back(cell); }
    void Named(std::string what) { events.push_back("named " + what); }
};

// Runs again for every test, so registering the same names repeatedly has to be harmless.
void RegisterProbe() {
    BehaviourRegistry::Register<Probe>("Probe");
    BehaviourRegistry::Method("Probe", "Hit", &Probe::Hit);
    BehaviourRegistry::Method("Probe", "Named", &Probe::Named);
}

class SceneTest : public test::EngineFixture {
  protected:
    SceneTest() : EngineFixture(test::FixtureAssets()) {
        RegisterProbe();
        events.clear();
    }
    // Looks the behaviour up afresh on each call and does not check for null: a scene with a
    // Controller must be loaded first, and a kept reference ends with its scene.
    Probe& Controller() { return *Find("Controller")->Get<Probe>(); }
};

TEST_F(SceneTest, SceneBindsFieldsAndResolvesReferencesBeforeCreation) {
    LoadScene("Main");
    Probe& p = Controller();
    EXPECT_TRUE(p.flag);
    EXPECT_EQ(p.count, 7);
    EXPECT_FLOAT_EQ(p.speed, 0.5f);
    EXPECT_EQ(p.label, "hi");
    EXPECT_EQ(p.target, Find("Canvas/board"));
    // A field of component type is given as an object's path and resolves to that object's Text.
    EXPECT_EQ(p.title, Find("Canvas/title")->Get<Text>());
    // The list keeps its order and may mix nested objects with roots.
    EXPECT_EQ(p.cells, (std::vector<Object*>{Find("Canvas/board/0"), Find("back")}));
    EXPECT_TRUE(p.targetSetAtCreation);
    EXPECT_EQ(events, std::vector<std::string>{"awake Controller count=7"});

    // The cell's stored call was wired to the controller that the file declares after it.
    EXPECT_TRUE(Tap("Canvas/board/0"));
    EXPECT_EQ(p.hits, std::vector<Object*>{Find("Canvas/board/0")});
    // A call without a target goes to the first such behaviour in the scene.
    EXPECT_TRUE(Tap("back"));
    EXPECT_EQ(events.back(), "named back");
}

TEST_F(SceneTest, ListFieldsReadEveryElement) {
    auto obj = Layout::FromJson(
        &scenes(),
        R"({"components": [{"type": "Probe", "fields": {"moves": [3, -1, 0], "names": ["a", ""]}}]})",
        "t.json");
    const Probe& p = *obj->Get<Probe>();
    // Zero and, in the next line, the empty text must survive as elements and not be skipped as
    // missing.
    EXPECT_EQ(p.moves, (std::vector<int>{3, -1, 0}));
    EXPECT_EQ(p.names, (std::vector<std::string>{"a", ""}));
}

TEST_F(SceneTest, SceneNamesIgnoreCase) {
    for (const char* name : {"Main", "main", "MAIN", "mAiN"}) {
        // Moves away first, so that each spelling has to cause a real load of "Main".
        LoadScene("Other");
        LoadScene(name);
        // The reported name is the scene's own spelling, not the one that was asked for.
        EXPECT_EQ(scenes().CurrentScene(), "Main") << name;
    }
}

TEST_F(SceneTest, BrokenSceneFilesAreNamedAndLeaveTheSceneAlone) {
    LoadScene("Main");
    const std::string dir = (test::FixtureAssets() / "layouts").string();
    try {
        LoadScene("Malformed");
        // Reached only if nothing was thrown; without it a load that wrongly succeeds would pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const LayoutError& e) {
        // The message joins the file, the JSON path down to the bad value and the reason, so an
        // author can go straight to it.
        EXPECT_EQ(std::string(e.what()),
                  dir +
                      "/Malformed.json: /children/0/children/1/components/0/color: "
                      "expected 4 numbers");
    }
    try {
        LoadScene("Nowhere");
        ADD_FAILURE() << "no error";
    } catch (const LayoutError& e) {
        EXPECT_EQ(std::string(e.what()), dir + "/Nowhere.json: no such scene");
    }
    // The new scene must be read and checked before the old one is torn down; otherwise a typing
    // error in a file would leave nothing on screen.
    EXPECT_EQ(scenes().CurrentScene(), "Main");
    EXPECT_NE(scenes().Find("Controller"), nullptr);
    EXPECT_EQ(events, std::vector<std::string>{"awake Controller count=7"});  // nothing torn down

    // The deferred form logs instead of throwing.
    scenes().LoadScene("Nowhere");
    // The request is only carried out when a frame runs, so the error appears in the log after
    // this.
    Frames(1);
    EXPECT_TRUE(log().Contains("Nowhere.json: no such scene", LogLevel::Error));
    EXPECT_EQ(scenes().CurrentScene(), "Main");
}

TEST_F(SceneTest, LayoutErrorsNameTheJsonPath) {
    struct Case {
        const char* json;
        const char* error;
    };
    // Values are not converted: the text "7" is no integer, and 18446744073709551615 is refused
    // rather than wrapped into an int. A missing object and an object without the wanted component
    // give different messages.
    const Case cases[] = {
        {R"({"name": 3})", "t.json: /name: expected a text"},
        {R"({"nmae": "x"})", "t.json: /nmae: unknown key"},
        {R"({"children": [{}, {"position": [1]}]})",
         "t.json: /children/1/position: expected 2 numbers"},
        {R"({"components": [{"type": "Image", "color": [1, 1, 1, 2]}]})",
         "t.json: /components/0/color/3: colour channels are 0..1"},
        {R"({"components": [{"type": "Sprite"}]})",
         "t.json: /components/0/type: unknown component type \"Sprite\""},
        {R"({"components": [{"type": "Probe", "fields": {"count": "7"}}]})",
         "t.json: /components/0/fields/count: expected an integer"},
        {R"({"components": [{"type": "Probe", "fields": {"count": 18446744073709551615}}]})",
         "t.json: /components/0/fields/count: expected an integer"},
        {R"({"components": [{"type": "Probe", "fields": {"moves": [1, "2"]}}]})",
         "t.json: /components/0/fields/moves/1: expected an integer"},
        {R"({"components": [{"type": "Probe", "fields": {"names": "a"}}]})",
         "t.json: /components/0/fields/names: expected a list"},
        {R"({"components": [{"type": "Probe", "fields": {"speeed": 1}}]})",
         "t.json: /components/0/fields/speeed: Probe has no field \"speeed\""},
        {R"({"components": [{"type": "Probe", "fields": {"target": "nowhere/x"}}]})",
         "t.json: /components/0/fields/target: no object \"nowhere/x\""},
        {R"({"components": [{"type": "Probe", "fields": {"title": "b"}}], "children": [{"name": "b"}]})",
         "t.json: /components/0/fields/title: object \"b\" has no Text"},
        {R"({"components": [{"type": "Button", "onClick": [{"call": "Probe.Hti"}]}]})",
         "t.json: /components/0/onClick/0/call: Probe has no method \"Hti\""},
        {R"({"components": [{"type": "Button", "onClick": [{"call": "Probe.Hit"}]}]})",
         "t.json: /components/0/onClick/0: Probe.Hit takes an object (\"with\": \"self\" or "
         "\"object\")"},
        {R"({"components": [{"type": "InputField", "placeholder": "ph"}]})",
         "t.json: /components/0/placeholder: no child \"ph\""},
        {R"({"children": [1, 2, {"name": "x" "y"}]})", "t.json: invalid JSON"},
    };
    for (const Case& c : cases) {
        try {
            Layout::FromJson(&scenes(), c.json, "t.json");
            ADD_FAILURE() << "no error for " << c.json;
        } catch (const LayoutError& e) {
            // Only the beginning is compared, which leaves room for further detail after "invalid
            // JSON".
            EXPECT_EQ(std::string(e.what()).substr(0, std::string(c.error).size()), c.error)
                << c.json;
        }
    }
    // Several cases fail after a Probe was already described, so OnCreate may run only once the
    // whole layout has been accepted.
    EXPECT_TRUE(events.empty()) << "a failed build woke a behaviour";
}

TEST_F(SceneTest, SceneChangeIsDeferredAndKeepsPersistentObjects) {
    LoadScene("Main");
    // Created at run time and then marked persistent; without the mark it would go away with the
    // scene.
    Object* keeper = scenes().CreateRoot("Keeper");
    keeper->Add<Probe>();
    DontDestroyOnLoad(keeper);
    ObjectRef board = Find("Canvas/board");

    Button& back = *Find("back")->Get<Button>();
    // Asks for the change from a button that belongs to the scene being left, so the switch has to
    // wait until the handlers are done.
    back.AddHandler([] { Scenes::Load("other"); });
    EXPECT_TRUE(Tap("back"));
    // The handler's frame finished with the scene change.
    EXPECT_EQ(scenes().CurrentScene(), "Other");
    EXPECT_FALSE(board);
    EXPECT_EQ(scenes().Find("Keeper"), keeper);
    EXPECT_TRUE(scenes().IsPersistent(keeper));
    EXPECT_EQ(Find("Canvas/title")->Get<Text>()->text, "other");
    // The stored call ran before the teardown, and there is no "destroy Keeper" entry because the
    // persistent object was left alone.
    EXPECT_EQ(events, (std::vector<std::string>{"awake Controller count=7", "awake Keeper count=0",
                                                "named back", "destroy Controller"}));
}

TEST_F(SceneTest, SceneWideLookup) {
    // Roots: A { panel { } }, B { panel (inactive) { bc1 { info } } }, C { panel { bc1 { info } } }
    auto add = [&](const char* root, bool active, bool deep) {
        Object* panel = scenes().CreateRoot(root)->AddChild("panel");
        // Hides the panel and not its root, so what lies below is inactive only through an
        // ancestor.
        panel->SetShown(active);
        if (deep) {
            panel->AddChild("bc1")->AddChild("info");
        }
        return panel;
    };
    Object* first = add("A", true, false);
    Object* hidden = add("B", false, true);
    Object* shown = add("C", true, true);

    struct Case {
        const char* path;
        Object* active;
        Object* any;
    };
    // Without a leading slash a path may start at any depth; with one it must start at a root. For
    // "panel/bc1/info" the panel under A has no such child, so the search moves on: B's is found
    // when inactive objects count, C's when they do not.
    const Case cases[] = {
        {"panel", first, first},
        {"panel/bc1/info", shown->Find("bc1/info"), hidden->Find("bc1/info")},
        {"B/panel", nullptr, hidden},
        {"/C/panel/bc1", shown->Child(0), shown->Child(0)},
        {"/panel", nullptr, nullptr},  // not a root
        {"panel/bc2", nullptr, nullptr},
        {"", nullptr, nullptr},
        {"panel//info", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scenes().Find(c.path), c.active) << c.path;
        EXPECT_EQ(scenes().FindIncludingInactive(c.path), c.any) << c.path;
    }
    EXPECT_EQ(scenes().FindLogged("back"), nullptr);
    // The scene name is empty because these roots were made by hand and no scene was loaded.
    EXPECT_TRUE(log().ContainsExact("not found: \"back\" (in scene \"\")", LogLevel::Error));
}

// A panel destroyed and replaced within one frame: every lookup finds the new one at once.
TEST_F(SceneTest, LookupsSkipObjectsWhoseDestructionWasAskedFor) {
    Object* canvas = scenes().CreateRoot("Canvas");
    Object* old = canvas->AddChild("Waiting");
    old->AddChild("text");
    auto& button = canvas->Add<Button>();
    Object* found[4] = {};
    Object* fresh = nullptr;
    // Runs inside a click so that the destruction is deferred: the old panel still exists while
    // the lookups are made.
    button.AddHandler([&] {
        Discard(old);
        EXPECT_EQ(scenes().Find("Waiting"), nullptr);
        EXPECT_EQ(canvas->Find("Waiting"), nullptr);
        // Takes the same name while the old object is still waiting to be destroyed, so a lookup
        // by name could meet both.
        fresh = canvas->AddChild("Waiting");
        fresh->AddChild("text");
        found[0] = scenes().Find("Waiting");
        found[1] = scenes().FindIncludingInactive("Waiting/text");
        found[2] = canvas->Find("Waiting");
        found[3] = scenes().Find("/Canvas/Waiting");
    });
    // The canvas needs an area, or the tap would have nothing to hit.
    canvas->size = {100, 100};
    engine().TapObject(canvas);
    Frames(1);
    // Also proves that the handler ran; otherwise the comparisons below would only compare nulls.
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(found[0], fresh);
    EXPECT_EQ(found[1], fresh->Child(0));
    EXPECT_EQ(found[2], fresh);
    EXPECT_EQ(found[3], fresh);
    // By the end of the frame the old panel has really left the tree, not just the lookups.
    EXPECT_EQ(canvas->ChildCount(), 1u);
}

// Discard asked for from a click handler, a tween callback and a routine: the object stays usable
// until the frame ends, then goes with its tweens and routines.
class Doomed : public Behaviour {
  public:
    int* resumed = nullptr;
    // Uses the object on both sides of the Discard. The counter belongs to the caller and must
    // outlive the routine.
    static Routine DieThenTouch(Object* self, int* resumed) {
        co_await Wait(0.1f);
        Discard(self);
        (*resumed)++;
        self->SetName(self->Name() + "!");  // still alive within the frame
        co_await Wait(0.1f);
        (*resumed)++;  // never: the routine died with the object
    }
};

TEST_F(SceneTest, DestroyIsDeferredFromHandlersTweensAndRoutines) {
    BehaviourRegistry::Register<Doomed>("Doomed");
    for (const char* source : {"click", "tween", "routine"}) {
        SCOPED_TRACE(source);
        Object* obj = scenes().CreateRoot("doomed");
        obj->size = {100, 100};
        auto& image = obj->Add<Image>();
        auto& doomed = obj->Add<Doomed>();
        ObjectRef ref = obj;
        int resumed = 0;
        // Turned into a string so that the comparisons below look at the text and not at pointers.
        const std::string s = source;
        if (s == "click") {
            auto& button = obj->Add<Button>();
            button.AddHandler([obj] { Discard(obj); });
            // Comes after the handler that discards, and must still run on a live object.
            button.AddHandler([obj] { obj->SetName("still here"); });
            engine().TapObject(obj);
        } else if (s == "tween") {
            // Completes after 0.1 seconds, so the object is discarded from inside a tween's own
            // callback.
            Tweens::Drive(nullptr, 0.1f, nullptr, nullptr).OnComplete([obj] {
                Discard(obj);
                obj->SetName("still here");
            });
        } else {
            doomed.StartRoutine("die", Doomed::DieThenTouch(obj, &resumed));
        }
        Fade(image, 0.0f, 5.0f);  // dies with the object
        MoveBy(*obj, 10.0f, 0.0f, 5.0f);
        // Long enough for both 0.1 second waits of the routine, yet far short of the five-second
        // tweens.
        RunFor(0.5);
        EXPECT_FALSE(ref);
        EXPECT_EQ(scenes().FindIncludingInactive("doomed"), nullptr);
        // The two long tweens cannot have finished by themselves, so a count of zero means they
        // ended with the object.
        EXPECT_EQ(Tweens::Count(), 0);
        if (s == "routine") {
            // A value of 2 would mean that the routine was resumed after its object was gone.
            EXPECT_EQ(resumed, 1);
        }
    }
}

TEST_F(SceneTest, CloneCopiesBehavioursAndPointsSelfCallsAtTheCopy) {
    LoadScene("Main");
    Object* board = Find("Canvas/board");
    Object* cell = board->Child(0);
    std::vector<Object*> copies;
    for (int k = 1; k <= 3; ++k) {
        Object* copy = cell->Clone(board);
        copy->SetName(std::to_string(k));
        // Shifts the copies by 60, 120 and 180 from the original, so that a tap can single out one
        // of them.
        copy->position.x += 60.0f * static_cast<float>(k);
        copies.push_back(copy);
    }
    EXPECT_EQ(board->ChildCount(), 4u);
    for (const char* name : {"Canvas/board/2", "Canvas/board/0", "Canvas/board/3"}) {
        EXPECT_TRUE(Tap(name)) << name;
    }
    // Tapped in the order 2, 0, 3, which are copies[1], the original cell and copies[2]. Each
    // stored call passes the cell that was tapped, not the one it was copied from.
    EXPECT_EQ(Controller().hits, (std::vector<Object*>{copies[1], cell, copies[2]}));

    // A cloned behaviour carries its fields; references into the copy point at the copy.
    Object* controller = Find("Controller");
    Probe& source = Controller();
    // Points the source at its own child, so the clone must not simply keep the same pointer.
    source.target = controller->AddChild("inner");
    Object* twin = controller->Clone(nullptr);
    Probe& copy = *twin->Get<Probe>();
    EXPECT_EQ(copy.count, 7);
    // The title lies outside the cloned tree, so both behaviours share it.
    EXPECT_EQ(copy.title, source.title);
    EXPECT_EQ(copy.target, twin->Find("inner"));
    // The clone runs its own OnCreate, and its references are already in place by then.
    EXPECT_TRUE(copy.targetSetAtCreation);
    EXPECT_EQ(events.back(), "awake Controller count=7");
    // One entry for the original and one for the clone, which kept both the name and the count.
    EXPECT_EQ(std::count(events.begin(), events.end(), "awake Controller count=7"), 2);
}

TEST_F(SceneTest, TemplateReferencesResolveInsideTheInstanceFirst) {
    LoadScene("Main");
    Object* canvas = Find("Canvas");
    Object* card = Layout::BuildFromTemplate(scenes(), "card", canvas);
    ASSERT_EQ(card->Parent(), canvas);
    Probe& p = *card->Get<Probe>();
    // The scene has a title under Canvas as well; the one inside the new card must win.
    EXPECT_EQ(p.title, card->Find("title")->Get<Text>());
    EXPECT_EQ(p.target, Find("Canvas/board"));  // not in the card: found in the scene
    EXPECT_TRUE(p.targetSetAtCreation);
    EXPECT_THROW(Layout::BuildFromTemplate(scenes(), "nothing", canvas), LayoutError);
}

TEST_F(SceneTest, FieldOverridesWinOverTheLayoutBeforeCreation) {
    // Each override names a behaviour type, a field and a value as text. They have to be added
    // before the load, since they apply while the scene is being built.
    scenes().AddFieldOverride({"Probe", "count", "42"});
    scenes().AddFieldOverride({"Probe", "target", "Canvas/title"});
    // This and the next one are wrong on purpose: a value that is no bool, and a field that does
    // not exist.
    scenes().AddFieldOverride({"Probe", "flag", "maybe"});
    scenes().AddFieldOverride({"Probe", "nope", "1"});
    LoadScene("Main");
    EXPECT_EQ(Controller().count, 42);
    EXPECT_EQ(Controller().target, Find("Canvas/title"));
    EXPECT_TRUE(Controller().flag);  // the bad value changed nothing
    // OnCreate already saw 42 instead of the layout's 7, so overrides are applied before creation
    // and not patched in later.
    EXPECT_EQ(events, std::vector<std::string>{"awake Controller count=42"});
    // Bad overrides are logged and skipped; the load and the good overrides go through all the
    // same.
    EXPECT_TRUE(log().Contains("--set Probe.flag=maybe: expected true or false", LogLevel::Error));
    EXPECT_TRUE(log().Contains("--set Probe.nope: Probe has no such field", LogLevel::Error));
}

}  // namespace
}  // namespace tetrad
