#pragma once
// The retained UI tree. An Object has a name, an active flag, a parent and ordered children, a
// local transform and components. Children are owned by their parent; roots by the scene manager.
// Objects live in shared_ptrs so that ObjectRef can tell when one is gone.
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Geometry.h"

namespace tetrad {

class SceneHost;

class Object : public std::enable_shared_from_this<Object> {
    struct Key {};  // keeps construction to Create()

  public:
    static std::shared_ptr<Object> Create(std::string name = "Object");
    Object(Key, std::string name);
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    bool IsShown() const { return active_; }
    void SetShown(bool active) { active_ = active; }
    // Active itself and every ancestor active.
    bool ActiveInHierarchy() const;

    // ---- hierarchy ----
    Object* Parent() const { return parent_; }
    Object* Root();
    // Moves this object to the end of `parent`'s children, keeping its local transform.
    // nullptr makes it a root of the current scene (it needs a running engine then).
    void SetParent(Object* parent);
    // A new empty child at the end of the children.
    Object* AddChild(std::string name);
    // Takes ownership of a parentless object and appends it.
    Object* Adopt(std::shared_ptr<Object> child);
    // Gives up this object's place in the tree; the caller holds it from then on.
    std::shared_ptr<Object> Detach();

    std::size_t ChildCount() const { return children_.size(); }
    Object* Child(std::size_t index) const;  // nullptr when out of range
    const std::vector<std::shared_ptr<Object>>& Children() const { return children_; }
    std::size_t SiblingIndex() const;
    void SetSiblingIndex(std::size_t index);
    bool IsAncestorOf(const Object* other) const;

    // Slash path below this object ("bc1/info/result"), inactive objects included. Where several
    // children share a name, the path resolves under the first one under which the rest exists.
    // Objects whose destruction was asked for are skipped. Quiet: nullptr when not found.
    Object* Find(std::string_view path) const;
    // Same, but logs `not found: "bc1/info/x" (under "overMenu")` at error level.
    Object* FindLogged(std::string_view path) const;
    // Names from the root down, joined by '/'.
    std::string Path() const;

    // ---- transform: centre pivot, relative to the parent's centre, canvas units, y up ----
    Vec2 position;
    Vec2 size{100.0f, 100.0f};
    Vec3 scale{1.0f, 1.0f, 1.0f};
    Vec3 euler;  // degrees; only drawn decorations use it

    // Centre in canvas coordinates.
    Vec2 WorldPosition() const;
    void SetWorldPosition(Vec2 world);
    Vec2 WorldScale() const;
    // The drawn and hit-tested rectangle in canvas coordinates.
    Rect WorldRect() const;

    // ---- components ----
    template <class T, class... Args>
    T& Add(Args&&... args) {
        static_assert(std::is_base_of_v<Component, T>);
        auto component = std::make_unique<T>(std::forward<Args>(args)...);
        if constexpr (std::is_default_constructible_v<T>) {
            static_cast<Component&>(*component).factory_ = [] { return std::make_unique<T>(); };
        }
        T& ref = *component;
        Attach(std::move(component));
        return ref;
    }

    // Takes a component made elsewhere (the behaviour registry, clones).
    Component& Attach(std::unique_ptr<Component> component);

    template <class T>
    T* Get() const {
        for (const auto& c : components_) {
            if (auto* p = dynamic_cast<T*>(c.get())) {
                return p;
            }
        }
        return nullptr;
    }

    template <class T>
    std::vector<T*> GetAll() const {
        std::vector<T*> out;
        for (const auto& c : components_) {
            if (auto* p = dynamic_cast<T*>(c.get())) {
                out.push_back(p);
            }
        }
        return out;
    }

    // First T on this object or below, pre-order.
    template <class T>
    T* GetInChildren(bool includeInactive = false) const {
        if (!includeInactive && !active_) {
            return nullptr;
        }
        if (T* own = Get<T>()) {
            return own;
        }
        for (const auto& child : children_) {
            if (T* found = child->GetInChildren<T>(includeInactive)) {
                return found;
            }
        }
        return nullptr;
    }

    const std::vector<std::unique_ptr<Component>>& Components() const { return components_; }

    // Deep copy (components, behaviours with their bound fields, persistent button calls)
    // appended to `parent`; references into the copied subtree point at the copies. nullptr makes
    // the copy a root of the current scene. Behaviours of the copy are awake when this returns.
    Object* Clone(Object* parent) const;
    // The same copy, owned by the caller and in no tree.
    std::shared_ptr<Object> CloneDetached() const;

    // Discard() was asked for this object or an ancestor; it goes at the end of the frame.
    bool DestroyPending() const;
    // Torn down: OnTeardown ran, tweens and routines are gone.
    bool Destroyed() const { return destroyed_; }

    // Calls fn(Object&) for this object and everything below it, pre-order (tree and draw order).
    template <class Fn>
    void ForEach(Fn&& fn, bool includeInactive = true) {
        if (!includeInactive && !active_) {
            return;
        }
        fn(*this);
        for (std::size_t i = 0; i < children_.size(); ++i) {
            children_[i]->ForEach(fn, includeInactive);
        }
    }

  private:
    friend class SceneHost;
    friend void Discard(Object* obj);
    friend void DestroyNow(Object* obj);

    std::shared_ptr<Object> CloneTree(std::vector<std::pair<const Object*, Object*>>& map) const;
    void RemoveFromOwner();
    void Teardown();

    std::string name_;
    bool active_ = true;
    bool destroyPending_ = false;
    bool destroyed_ = false;
    Object* parent_ = nullptr;
    SceneHost* rootOwner_ = nullptr;  // set while this is a root of a scene manager
    std::vector<std::shared_ptr<Object>> children_;
    std::vector<std::unique_ptr<Component>> components_;
};

// A reference that does not keep the object alive and reads null once it is destroyed. Delayed
// actions hold these, so one that fires after its scene is gone finds nothing.
class ObjectRef {
  public:
    ObjectRef() = default;
    ObjectRef(Object* obj);  // NOLINT(google-explicit-constructor): a reference is a pointer
    ObjectRef(const std::shared_ptr<Object>& obj) : ref_(obj) {}  // NOLINT

    Object* get() const;
    Object* operator->() const { return get(); }
    Object& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    // True when it was never set (as opposed to set and since destroyed).
    bool Empty() const;

    friend bool operator==(const ObjectRef& a, const ObjectRef& b) { return a.get() == b.get(); }

  private:
    std::weak_ptr<Object> ref_;
};

// The component analogue of ObjectRef: a handle that reads null once the component's object is
// destroyed. Use it for fields bound from layouts and for anything kept across frames or
// co_awaits (networked players and panels come and go).
template <class T>
class ComponentRef {
  public:
    ComponentRef() = default;
    ComponentRef(T* component)  // NOLINT(google-explicit-constructor): a handle is a pointer
        : object_(component ? component->owner() : nullptr), component_(component) {}

    T* get() const { return object_.get() ? component_ : nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    explicit operator bool() const { return get() != nullptr; }
    // True when it was never set (as opposed to set and since destroyed).
    bool Empty() const { return component_ == nullptr; }

    friend bool operator==(const ComponentRef& a, const ComponentRef& b) {
        return a.get() == b.get();
    }

  private:
    ObjectRef object_;  // components live exactly as long as their object
    T* component_ = nullptr;
};

// Deferred to the end of the frame while an engine runs; at once otherwise. The object and its
// subtree leave the tree, their behaviours get OnTeardown, their routines and tweens die.
void Discard(Object* obj);
// Tears the object down now. For the engine's own end-of-frame work and for tests without one.
void DestroyNow(Object* obj);
// Keeps the object's root alive across scene changes.
void DontDestroyOnLoad(Object* obj);

}  // namespace tetrad
