/*
 * Builds and changes the object tree, where a parent holds its children by shared pointer and a
 * child points back with a raw one. Moves go through RemoveFromOwner, which unlinks an object from
 * its parent or from the scene host that lists it as a root, so whoever moves it must hold a
 * shared reference meanwhile. Cloning copies the bare tree first and the components second, so
 * references inside the copy can be redirected. Destruction runs Teardown once per object, guarded
 * by destroyed_, and unlinks afterwards; ObjectRef handles read as null from then on.
 */
#include "platform/engine/Object.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "platform/engine/Behaviour.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Scene.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

// Empty pieces are kept: "a/b" gives "a" and "b", "a//b" gives three parts with an empty middle,
// and "" gives one empty part. Find relies on this to reject malformed paths. The parts are views
// into `path`, which must outlive them.
std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        parts.push_back(
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return parts;
}

// Depth-first with backtracking: parts before `i` are already matched. When two siblings are both
// named "a" and only the second has a child "b", "a/b" is still found, because a failed branch
// just moves on to the next sibling.
const Object* FindRest(const Object* obj, const std::vector<std::string_view>& parts,
                       std::size_t i) {
    if (i == parts.size()) {
        return obj;
    }
    for (const auto& child : obj->Children()) {
        // An object on its way out is gone for lookups, even before the end of the frame.
        if (child->Name() == parts[i] && !child->DestroyPending()) {
            if (const Object* found = FindRest(child.get(), parts, i + 1)) {
                return found;
            }
        }
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<Object> Object::Create(std::string name) {
    return std::make_shared<Object>(Key{}, std::move(name));
}

Object::Object(Key, std::string name) : name_(std::move(name)) {}

Object::~Object() {
    // An object dropped without Discard (a test's own tree) still must not leave tweens or
    // routines pointing at it.
    if (!destroyed_) {
        Teardown();
    }
}

bool Object::ActiveInHierarchy() const {
    for (const Object* o = this; o; o = o->parent_) {
        if (!o->active_) {
            return false;
        }
    }
    return true;
}

Object* Object::Root() {
    Object* o = this;
    while (o->parent_) {
        o = o->parent_;
    }
    return o;
}

void Object::SetParent(Object* parent) {
    // A null parent_ alone does not make a root. A detached object has neither parent nor
    // rootOwner_, so SetParent(nullptr) must go on and register it with the scenes.
    if (parent == parent_ && (parent || rootOwner_)) {
        return;
    }
    if (parent == this || (parent && IsAncestorOf(parent))) {
        Log::Error("SetParent: \"" + name_ + "\" cannot be put under its own descendant");
        return;
    }
    // Checked before anything is unlinked, so the throw leaves the tree as it was.
    Engine* engine = Engine::Current();
    if (!parent && !engine) {
        throw std::logic_error("SetParent(nullptr) needs a running engine");
    }
    // The owner's reference is dropped in the next step; without this one the object could be
    // freed in the middle of the move.
    std::shared_ptr<Object> self = shared_from_this();
    RemoveFromOwner();
    if (parent) {
        parent->children_.push_back(self);
        parent_ = parent;
    } else {
        engine->scenes().AddRoot(self);
    }
}

Object* Object::AddChild(std::string name) {
    return Adopt(Create(std::move(name)));
}

Object* Object::Adopt(std::shared_ptr<Object> child) {
    if (!child) {
        return nullptr;
    }
    // The cycle check comes before unlinking, so a refused child stays where it was.
    if (child.get() == this || child->IsAncestorOf(this)) {
        Log::Error("Adopt: \"" + child->name_ + "\" cannot be put under its own descendant");
        return nullptr;
    }
    // A child that is already ours is unlinked too and ends up last among its siblings.
    child->RemoveFromOwner();
    child->parent_ = this;
    children_.push_back(child);
    return child.get();
}

std::shared_ptr<Object> Object::Detach() {
    std::shared_ptr<Object> self = shared_from_this();
    RemoveFromOwner();
    return self;
}

// Afterwards the object has neither parent nor root owner. The caller must hold a shared
// reference, since the erased entry may be the last other one.
void Object::RemoveFromOwner() {
    if (parent_) {
        auto& siblings = parent_->children_;
        auto it = std::find_if(siblings.begin(), siblings.end(),
                               [this](const auto& c) { return c.get() == this; });
        parent_ = nullptr;
        if (it != siblings.end()) {
            siblings.erase(it);  // the caller holds a reference, so this does not free us
        }
    }
    if (rootOwner_) {
        SceneHost* owner = rootOwner_;
        rootOwner_ = nullptr;
        owner->RemoveRoot(this);
    }
}

Object* Object::Child(std::size_t index) const {
    return index < children_.size() ? children_[index].get() : nullptr;
}

// Returns 0 for an object without a parent as well as for a first child, so the result alone does
// not tell them apart.
std::size_t Object::SiblingIndex() const {
    if (!parent_) {
        return 0;
    }
    const auto& siblings = parent_->children_;
    for (std::size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == this) {
            return i;
        }
    }
    return 0;
}

// The index counts positions after the object has been taken out. With children A, B, C, moving A
// to 1 leaves B, C and then gives B, A, C; an index past the end puts it last.
void Object::SetSiblingIndex(std::size_t index) {
    if (!parent_) {
        return;
    }
    auto& siblings = parent_->children_;
    const std::size_t from = SiblingIndex();
    std::shared_ptr<Object> self = siblings[from];
    siblings.erase(siblings.begin() + static_cast<std::ptrdiff_t>(from));
    index = std::min(index, siblings.size());
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(index), std::move(self));
}

// Strict: an object is not its own ancestor, which is why callers test for equality separately.
// Null gives false.
bool Object::IsAncestorOf(const Object* other) const {
    for (const Object* o = other ? other->parent_ : nullptr; o; o = o->parent_) {
        if (o == this) {
            return true;
        }
    }
    return false;
}

// The path starts at the children, not at this object's own name. A leading, trailing or doubled
// slash gives null.
Object* Object::Find(std::string_view path) const {
    if (path.empty()) {
        return nullptr;
    }
    const auto parts = SplitPath(path);
    if (std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); })) {
        return nullptr;
    }
    return const_cast<Object*>(FindRest(this, parts, 0));
}

Object* Object::FindLogged(std::string_view path) const {
    Object* found = Find(path);
    if (!found) {
        Log::Error("not found: \"" + std::string(path) + "\" (under \"" + name_ + "\")");
    }
    return found;
}

// Begins with the topmost object's name, so passing the result to Find on that object fails unless
// the first name is removed.
std::string Object::Path() const {
    std::string path = name_;
    for (const Object* o = parent_; o; o = o->parent_) {
        path = o->name_ + "/" + path;
    }
    return path;
}

Vec2 Object::WorldScale() const {
    Vec2 s{scale.x, scale.y};
    for (const Object* o = parent_; o; o = o->parent_) {
        s.x *= o->scale.x;
        s.y *= o->scale.y;
    }
    return s;
}

// The offset is scaled by the parent's accumulated scale, not by this object's own. With a parent
// at (100, 50) scaled by 2, a child at (10, 5) lands at (120, 60). Rotation in `euler` plays no
// part.
Vec2 Object::WorldPosition() const {
    if (!parent_) {
        return position;
    }
    const Vec2 base = parent_->WorldPosition();
    const Vec2 s = parent_->WorldScale();
    return {base.x + position.x * s.x, base.y + position.y * s.y};
}

// Inverse of WorldPosition: under a parent at x 100 scaled by 2, world x 120 is stored as (120 -
// 100) / 2 = 10.
void Object::SetWorldPosition(Vec2 world) {
    if (!parent_) {
        position = world;
        return;
    }
    const Vec2 base = parent_->WorldPosition();
    const Vec2 s = parent_->WorldScale();
    // A parent squashed to nothing has no position to map back to; keep that axis.
    if (s.x != 0.0f) {
        position.x = (world.x - base.x) / s.x;
    }
    if (s.y != 0.0f) {
        position.y = (world.y - base.y) / s.y;
    }
}

// The world position is the rectangle's centre. At (120, 60), size 40 by 20 and scale (-2, 2) give
// {80, 40, 80, 40}; fabs keeps the width positive when a scale mirrors the object.
Rect Object::WorldRect() const {
    const Vec2 c = WorldPosition();
    const Vec2 s = WorldScale();
    const float w = size.x * std::fabs(s.x);
    const float h = size.y * std::fabs(s.y);
    return {c.x - w * 0.5f, c.y - h * 0.5f, w, h};
}

Component& Object::Attach(std::unique_ptr<Component> component) {
    // Taken before the move empties the pointer. It stays valid when components_ grows, because
    // the component itself lives on the heap.
    Component& ref = *component;
    component->owner_ = this;
    components_.push_back(std::move(component));
    ref.OnAttached();
    return ref;
}

// Copies objects without their components and appends each (original, copy) pair to `map`, parents
// before children. The pairs are raw pointers, so the caller must keep the returned root alive
// while using them.
std::shared_ptr<Object> Object::CloneTree(
    std::vector<std::pair<const Object*, Object*>>& map) const {
    auto copy = Create(name_);
    copy->active_ = active_;
    copy->position = position;
    copy->size = size;
    copy->scale = scale;
    copy->euler = euler;
    map.emplace_back(this, copy.get());
    for (const auto& child : children_) {
        auto c = child->CloneTree(map);
        c->parent_ = copy.get();
        copy->children_.push_back(std::move(c));
    }
    return copy;
}

namespace {

// Components are copied once the whole skeleton exists, so references anywhere into the copied
// subtree can be pointed at their copies.
void CloneComponents(const std::vector<std::pair<const Object*, Object*>>& pairs) {
    std::unordered_map<const Object*, Object*> map(pairs.begin(), pairs.end());
    // References to objects outside the copied subtree are left pointing at the same target.
    const std::function<Object*(Object*)> remap = [&map](Object* o) -> Object* {
        auto it = map.find(o);
        return it == map.end() ? o : it->second;
    };
    std::vector<std::pair<const Behaviour*, Behaviour*>> behaviours;
    for (const auto& [from, to] : pairs) {
        for (const auto& c : from->Components()) {
            Component& copy = to->Attach(c->Clone(remap));
            if (const auto* b = dynamic_cast<const Behaviour*>(c.get())) {
                behaviours.emplace_back(b, dynamic_cast<Behaviour*>(&copy));
            }
        }
    }
    // A field may name a component of an object copied after its own: now that every copy has
    // its components, such references find theirs.
    for (const auto& [from, to] : behaviours) {
        if (to) {
            to->CopyFieldsFrom(*from, remap);
        }
    }
}

}  // namespace

std::shared_ptr<Object> Object::CloneDetached() const {
    // Opened before any component is attached and finished once all fields are remapped. The copy
    // has no parent or scene at that point.
    Behaviour::CreationBatch batch;
    std::vector<std::pair<const Object*, Object*>> pairs;
    auto copy = CloneTree(pairs);
    CloneComponents(pairs);
    batch.Finish();
    return copy;
}

Object* Object::Clone(Object* parent) const {
    Engine* engine = Engine::Current();
    if (!parent && !engine) {
        throw std::logic_error("Clone(nullptr) needs a running engine");
    }
    // OnCreate runs once the copy sits in its place.
    Behaviour::CreationBatch batch;
    std::vector<std::pair<const Object*, Object*>> pairs;
    auto copy = CloneTree(pairs);
    CloneComponents(pairs);
    Object* placed = parent ? parent->Adopt(copy) : engine->scenes().AddRoot(copy);
    batch.Finish();
    return placed;
}

// A pending or destroyed ancestor counts too, since it takes its whole subtree with it.
bool Object::DestroyPending() const {
    for (const Object* o = this; o; o = o->parent_) {
        if (o->destroyPending_ || o->destroyed_) {
            return true;
        }
    }
    return false;
}

void Object::Teardown() {
    if (destroyed_) {
        return;
    }
    // Set before any callback, so a nested Teardown or Discard on this object returns at once.
    destroyed_ = true;
    // By index: OnTeardown may add components or children.
    for (std::size_t i = 0; i < components_.size(); ++i) {
        Component* c = components_[i].get();
        if (auto* b = dynamic_cast<Behaviour*>(c)) {
            b->RunOnTeardown();
        }
    }
    // Runs after all the OnTeardown calls, so a tween they start on one of these components is
    // killed as well.
    for (const auto& c : components_) {
        Tweens::Kill(c.get());
    }
    Tweens::Kill(this);
    for (std::size_t i = 0; i < children_.size(); ++i) {
        children_[i]->Teardown();
    }
}

// With a current engine the scene host takes over the request; without one the object is destroyed
// before the call returns.
void Discard(Object* obj) {
    if (!obj || obj->destroyed_) {
        return;
    }
    if (Engine* engine = Engine::Current()) {
        engine->scenes().Discard(obj);
    } else {
        DestroyNow(obj);
    }
}

void DestroyNow(Object* obj) {
    if (!obj || obj->destroyed_) {
        return;
    }
    // Keeps the object alive through the unlinking. The lock is null when no shared pointer owns
    // the object, and then the unlinking is skipped because it needs such a reference.
    std::shared_ptr<Object> keep = obj->weak_from_this().lock();
    // Comes before the unlinking, so callbacks still see the object in its place in the tree.
    obj->Teardown();
    if (keep) {
        obj->RemoveFromOwner();
    }
}

void DontDestroyOnLoad(Object* obj) {
    if (!obj) {
        return;
    }
    if (Engine* engine = Engine::Current()) {
        engine->scenes().DontDestroyOnLoad(obj);
    }
}

ObjectRef::ObjectRef(Object* obj) {
    if (obj) {
        ref_ = obj->weak_from_this();
    }
}

// Null also for an object that has been torn down while something still holds its memory. The
// returned pointer does not keep the object alive.
Object* ObjectRef::get() const {
    std::shared_ptr<Object> p = ref_.lock();
    if (!p || p->Destroyed()) {
        return nullptr;
    }
    return p.get();
}

// Tells a reference that was never set from one whose object is gone: an expired weak pointer
// still orders by its old control block, while an empty one is equivalent to `none`. So get() can
// return null while Empty() is false.
bool ObjectRef::Empty() const {
    const std::weak_ptr<Object> none;
    return !ref_.owner_before(none) && !none.owner_before(ref_);
}

}  // namespace tetrad
