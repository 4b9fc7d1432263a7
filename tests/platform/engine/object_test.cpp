// The object tree on its own: lookup, transforms, hierarchy changes, references and teardown.
#include "platform/engine/Object.h"

#include <gtest/gtest.h>

#include "platform/engine/Animate.h"
#include "platform/engine/Behaviour.h"
#include "platform/engine/Components.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

// Builds small object trees with no engine running and checks path lookup, world positions, moving
// objects between parents, teardown and copying. Create and CloneDetached return a handle to the
// root, while children are used through plain pointers that hold only as long as their object
// does. With no frame loop to wait for, destruction happens at once. The copying cases check that
// references inside a copied tree point at the new objects and not at the originals.
TEST(ObjectTest, PathsResolveUnderTheFirstMatchThatHasTheRest) {
    // root { a { x }, a { b { c } } (inactive), a { b { c } } }
    auto root = Object::Create("root");
    Object* a1 = root->AddChild("a");
    a1->AddChild("x");
    Object* a2 = root->AddChild("a");
    Object* c2 = a2->AddChild("b")->AddChild("c");
    a2->SetShown(false);
    root->AddChild("a")->AddChild("b")->AddChild("c");

    EXPECT_EQ(root->Find("a"), a1);
    EXPECT_EQ(root->Find("a/x"), a1->Child(0));
    // The first "a" has no "b", so the search goes on to the next "a" instead of giving up.
    EXPECT_EQ(root->Find("a/b/c"), c2);  // inactive objects count for relative lookup
    EXPECT_FALSE(c2->ActiveInHierarchy());
    // IsShown is the object's own flag; ActiveInHierarchy also turns false when an ancestor is
    // hidden, as a2 is here.
    EXPECT_TRUE(c2->IsShown());
    // Empty path parts match nothing. "root" is the starting object itself and "x" is a
    // grandchild, while the first part must name a direct child.
    for (const char* missing : {"", "a/", "/a", "a//b", "a/b/d", "root", "x"}) {
        EXPECT_EQ(root->Find(missing), nullptr) << missing;
    }
    EXPECT_EQ(c2->Path(), "root/a/b/c");
}

TEST(ObjectTest, LoggedLookupSaysWhatIsMissingAndWhere) {
    ScopedLogCapture log;
    auto panel = Object::Create("overMenu");
    panel->AddChild("bc1")->AddChild("info");
    EXPECT_NE(panel->FindLogged("bc1/info"), nullptr);
    EXPECT_TRUE(log->Entries().empty());
    EXPECT_EQ(panel->FindLogged("bc1/info/x"), nullptr);
    // Stops the test here if nothing was logged, because the next lines index the first entry.
    ASSERT_EQ(log->Entries().size(), 1u);
    // The message gives the whole path asked for, not just the part that failed.
    EXPECT_EQ(log->Entries()[0].msg, "not found: \"bc1/info/x\" (under \"overMenu\")");
    EXPECT_EQ(log->Entries()[0].level, LogLevel::Error);
}

TEST(ObjectTest, WorldRectFollowsParentPositionAndScale) {
    auto root = Object::Create("root");
    root->position = {100.0f, 50.0f};
    root->scale = {2.0f, 2.0f, 0.0f};  // z plays no part on the canvas
    Object* child = root->AddChild("child");
    child->position = {10.0f, -5.0f};
    child->size = {20.0f, 10.0f};
    child->scale = {1.0f, 0.5f, 1.0f};
    // The parent's scale applies to the child's offset: 100 + 2 × 10 = 120 and 50 + 2 × -5 = 40.
    EXPECT_EQ(child->WorldPosition(), (Vec2{120.0f, 40.0f}));
    // Scales multiply down the tree, so the size is 20 × 2 × 1 = 40 by 10 × 2 × 0.5 = 10.
    // Positions are centres, so the corner is (120 - 20, 40 - 5).
    EXPECT_EQ(child->WorldRect(), (Rect{100.0f, 35.0f, 40.0f, 10.0f}));

    child->SetWorldPosition({0.0f, 0.0f});
    // The inverse of the sum above: (0 - 100) / 2 = -50 and (0 - 50) / 2 = -25.
    EXPECT_EQ(child->position, (Vec2{-50.0f, -25.0f}));
    EXPECT_EQ(child->WorldPosition(), (Vec2{0.0f, 0.0f}));
}

TEST(ObjectTest, ReparentingKeepsOrderAndRefusesCycles) {
    ScopedLogCapture log;
    auto root = Object::Create("root");
    Object* a = root->AddChild("a");
    Object* b = root->AddChild("b");
    Object* leaf = a->AddChild("leaf");

    leaf->SetParent(b);
    EXPECT_EQ(a->ChildCount(), 0u);
    EXPECT_EQ(b->Child(0), leaf);
    EXPECT_EQ(leaf->Parent(), b);

    a->SetParent(leaf);  // fine: a is not above leaf any more
    EXPECT_EQ(a->Path(), "root/b/leaf/a");
    b->SetParent(a);  // b is above a: refused
    // A refused move leaves the object where it was.
    EXPECT_EQ(b->Parent(), root.get());
    EXPECT_TRUE(log->Contains("cannot be put under its own descendant", LogLevel::Error));

    root->AddChild("c");
    // a now lives further down under b, so root holds only b and c, and index 1 is c.
    root->Child(1)->SetSiblingIndex(0);
    EXPECT_EQ(root->Child(0)->Name(), "c");
    EXPECT_EQ(root->Child(1), b);
}

TEST(ObjectTest, DestroyWithoutAnEngineTearsDownAtOnce) {
    // Tweens are shared by the whole process; leftovers from another test would spoil the counts
    // below.
    Tweens::KillAll();
    auto root = Object::Create("root");
    Object* panel = root->AddChild("panel");
    Object* dot = panel->AddChild("dot");
    Image& image = dot->Add<Image>();
    ObjectRef ref = dot;
    ObjectRef never;
    // Loops without end, so only the teardown of its object can remove it.
    Fade(image, 0.0f, 1.0f).Loops(-1, LoopType::Yoyo);
    MoveBy(*panel, 5.0f, 0.0f, 1.0f);
    ASSERT_EQ(Tweens::Count(), 2);

    EXPECT_TRUE(ref);
    Discard(panel);
    EXPECT_FALSE(ref);
    // A reference whose object has died reads as false but is not Empty, which tells it apart from
    // one that was never set.
    EXPECT_FALSE(ref.Empty());
    EXPECT_TRUE(never.Empty());
    EXPECT_EQ(root->ChildCount(), 0u);
    // Destroying the panel must end the tween on its descendant's image as well as its own.
    EXPECT_EQ(Tweens::Count(), 0);
    Tweens::Update(0.5f, 0.5f);  // nothing left that could touch the freed image
}

TEST(ObjectTest, DetachedCloneCopiesComponentsAndRemapsInnerReferences) {
    auto outside = Object::Create("outside");
    auto field = Object::Create("field");
    Object* ph = field->AddChild("placeholder");
    ph->Add<Text>().text = "name";
    auto& input = field->Add<InputField>();
    input.characterLimit = 10;
    input.placeholderObject = ph;
    input.textObject = outside.get();  // outside the copied tree: kept as is
    field->Add<Image>().color = {0.1f, 0.2f, 0.3f, 0.4f};

    auto copy = field->CloneDetached();
    auto* copied = copy->Get<InputField>();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->characterLimit, 10);
    // Compared with the copy's own child: a reference into the copied tree must move along with
    // it.
    EXPECT_EQ(copied->placeholderObject.get(), copy->Find("placeholder"));
    EXPECT_EQ(copied->textObject.get(), outside.get());
    EXPECT_EQ(copy->Get<Image>()->color, (Color{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(copy->Find("placeholder")->Get<Text>()->text, "name");
}

// A behaviour naming a component of an object that is copied after its own.
struct LabelHolder : Behaviour {
    ComponentRef<Text> label;
    // Names the reference as a field, so that code walking the fields can reach it.
    void Bind(FieldBinder& b) override { b.Field("label", label); }
};

TEST(ObjectTest, CloneFindsComponentsOfObjectsCopiedLater) {
    auto root = Object::Create("root");
    auto& holder = root->Add<LabelHolder>();
    Object* kid = root->AddChild("kid");
    // The holder sits on the root, which is copied before this child exists in the copy, so the
    // reference can be settled only once the whole tree has been copied.
    holder.label = &kid->Add<Text>();

    auto copy = root->CloneDetached();
    const auto* copied = copy->Get<LabelHolder>();
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copy->Find("kid"), nullptr);
    EXPECT_EQ(copied->label.get(), copy->Find("kid")->Get<Text>());
}

}  // namespace
}  // namespace tetrad
