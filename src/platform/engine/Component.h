#pragma once
// Base of everything that can be attached to an Object.
#include <functional>
#include <memory>

namespace tetrad {

class Object;

class Component {
  public:
    Component() = default;
    virtual ~Component() = default;

    // The object this component is attached to; valid for the component's whole life.
    Object& object() const { return *owner_; }
    Object* owner() const { return owner_; }

    // A fresh copy for Object::Clone. `remap` turns a reference into the cloned subtree into the
    // matching copy (other references are returned unchanged).
    virtual std::unique_ptr<Component> Clone(const std::function<Object*(Object*)>& remap) const;

  protected:
    Component(const Component&) = default;
    Component& operator=(const Component&) = default;

    // Called once the component sits on its object.
    virtual void OnAttached() {}

  private:
    friend class Object;
    Object* owner_ = nullptr;
    // Set for components made through Object::Add<T>() or the behaviour registry, so clones of
    // types without their own Clone can be made.
    std::function<std::unique_ptr<Component>()> factory_;

  protected:
    std::unique_ptr<Component> MakeBlank() const;
};

}  // namespace tetrad
