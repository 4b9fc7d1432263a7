/*
 * Turns behaviour fields of many C++ types into one variant, so a binder has a single method,
 * Visit, to implement. The Field overloads pick the form by type: plain values and lists of them
 * are passed as pointers, while references to objects or components become slots whose get and set
 * speak in terms of Object. Pointers and slots both lead straight to the member, so a write
 * through them changes the behaviour at once, and they must not be used after the behaviour is
 * gone.
 */
#pragma once
// Fields of a behaviour that layouts, clones and `--set Type.field=value` read and write. A
// behaviour lists them once in Bind(); every binder walks that list.
#include <concepts>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/engine/Component.h"
#include "platform/engine/Geometry.h"
#include "platform/engine/Object.h"

namespace tetrad {

// A field that refers to one object, or to a component of it (then `component` names the type
// and set() refuses an object without one).
struct ObjectSlot {
    // Gives null when the field refers to nothing.
    std::function<Object*()> get;
    // Returns false when the object is refused, and the field then keeps its old value. Null is
    // accepted and clears the field.
    std::function<bool(Object*)> set;
    // Null for a field that takes any object.
    const char* component = nullptr;
};

// The list is read and replaced as a whole. Entries may be null, and one refused object rejects
// the entire new list.
struct ObjectListSlot {
    std::function<std::vector<Object*>()> get;
    std::function<bool(const std::vector<Object*>&)> set;
    const char* component = nullptr;
};

using FieldRef = std::variant<bool*, int*, float*, double*, std::string*, Vec2*, Vec3*, Color*,
                              std::vector<int>*, std::vector<float>*, std::vector<std::string>*,
                              ObjectSlot, ObjectListSlot>;

// Derive from this and implement Visit to read, write or copy fields. What a binder does with a
// field is up to it; this class only sorts the types.
class FieldBinder {
  public:
    virtual ~FieldBinder() = default;
    // `name` is only a view, so a binder that keeps it beyond the call must copy the characters.
    virtual void Visit(std::string_view name, FieldRef field) = 0;

    // These overloads take non-const references, so the member's type must match exactly: an int
    // can't end up in the float overload by conversion, and an unlisted type doesn't compile.
    void Field(std::string_view name, bool& v) { Visit(name, &v); }
    void Field(std::string_view name, int& v) { Visit(name, &v); }
    void Field(std::string_view name, float& v) { Visit(name, &v); }
    void Field(std::string_view name, double& v) { Visit(name, &v); }
    void Field(std::string_view name, std::string& v) { Visit(name, &v); }
    void Field(std::string_view name, Vec2& v) { Visit(name, &v); }
    void Field(std::string_view name, Vec3& v) { Visit(name, &v); }
    void Field(std::string_view name, Color& v) { Visit(name, &v); }
    void Field(std::string_view name, std::vector<int>& v) { Visit(name, &v); }
    void Field(std::string_view name, std::vector<float>& v) { Visit(name, &v); }
    void Field(std::string_view name, std::vector<std::string>& v) { Visit(name, &v); }

    // Takes any object, null included, so set has no reason to fail. Object isn't a Component,
    // which keeps the T* template further down from competing for this type.
    void Field(std::string_view name, Object*& v) {
        Visit(name, ObjectSlot{[&v] { return v; },
                               [&v](Object* o) {
                                   v = o;
                                   return true;
                               },
                               nullptr});
    }
    void Field(std::string_view name, std::vector<Object*>& v) {
        // Captures the vector by reference, so get copies the current contents at the time of the
        // call, not those at binding.
        Visit(name, ObjectListSlot{[&v] { return v; },
                                   [&v](const std::vector<Object*>& list) {
                                       v = list;
                                       return true;
                                   },
                                   nullptr});
    }
    void Field(std::string_view name, ObjectRef& v) {
        // Same slot as for a plain pointer, with the reference wrapped on writing and unwrapped on
        // reading; binders needn't know which of the two the behaviour uses.
        Visit(name, ObjectSlot{[&v] { return v.get(); },
                               [&v](Object* o) {
                                   v = ObjectRef(o);
                                   return true;
                               },
                               nullptr});
    }

    void Field(std::string_view name, std::vector<ObjectRef>& v) {
        Visit(name, ObjectListSlot{[&v] {
                                       std::vector<Object*> out;
                                       for (const ObjectRef& r : v) {
                                           // Entries that yield null are kept in the result, so
                                           // positions match those in the field.
                                           out.push_back(r.get());
                                       }
                                       return out;
                                   },
                                   [&v](const std::vector<Object*>& list) {
                                       // Builds each ObjectRef from its pointer and drops the old
                                       // contents first; there is no type to check, so nothing can
                                       // be refused.
                                       v.assign(list.begin(), list.end());
                                       return true;
                                   },
                                   nullptr});
    }

    template <class T>
    requires std::derived_from<T, Component>
    void Field(std::string_view name, std::vector<ComponentRef<T>>& v) {
        Visit(name, ObjectListSlot{[&v] {
                                       std::vector<Object*> out;
                                       for (const ComponentRef<T>& c : v) {
                                           // Reports the object that carries the component, as the
                                           // slot deals in objects; an empty handle gives null at
                                           // its position.
                                           out.push_back(c ? c->owner() : nullptr);
                                       }
                                       return out;
                                   },
                                   [&v](const std::vector<Object*>& list) {
                                       // Built on the side and moved in at the end, so a refusal
                                       // halfway leaves the field untouched. For an object with a
                                       // T, a null and an object without a T, the first two are
                                       // added, the third returns false, and the old list stays.
                                       std::vector<ComponentRef<T>> next;
                                       for (Object* o : list) {
                                           T* c = o ? o->Get<T>() : nullptr;
                                           // Null is a valid empty entry; only an existing object
                                           // that lacks the component is refused.
                                           if (o && !c) {
                                               return false;
                                           }
                                           next.emplace_back(c);
                                       }
                                       v = std::move(next);
                                       return true;
                                   },
                                   ComponentName<T>()});
    }

    // A weak handle to a component of the referenced object (see ComponentRef).
    template <class T>
    requires std::derived_from<T, Component>
    void Field(std::string_view name, ComponentRef<T>& v) {
        Visit(name, ObjectSlot{[&v] { return v ? v->owner() : nullptr; },
                               [&v](Object* o) {
                                   // Handled before the lookup, so that clearing the field isn't
                                   // mistaken for a missing component.
                                   if (!o) {
                                       v = {};
                                       return true;
                                   }
                                   T* c = o->Get<T>();
                                   // Leaves v as it was, so the binder can report the refusal
                                   // without having to restore anything.
                                   if (!c) {
                                       return false;
                                   }
                                   v = c;
                                   return true;
                               },
                               ComponentName<T>()});
    }

    // A component of the referenced object, e.g. `Text* title`: the layout names the object.
    template <class T>
    requires std::derived_from<T, Component>
    void Field(std::string_view name, T*& v) {
        // The same contract as for ComponentRef, but the field stores a bare pointer. The
        // component is looked up when set is called, so a T added to the object later isn't picked
        // up by itself.
        Visit(name, ObjectSlot{[&v] { return v ? v->owner() : nullptr; },
                               [&v](Object* o) {
                                   if (!o) {
                                       v = nullptr;
                                       return true;
                                   }
                                   T* c = o->Get<T>();
                                   if (!c) {
                                       return false;
                                   }
                                   v = c;
                                   return true;
                               },
                               ComponentName<T>()});
    }

    template <class T>
    requires std::derived_from<T, Component>
    void Field(std::string_view name, std::vector<T*>& v) {
        // The bare-pointer form of the component list above, with the same rule that set takes the
        // full list or none of it.
        Visit(name, ObjectListSlot{[&v] {
                                       std::vector<Object*> out;
                                       for (T* c : v) {
                                           out.push_back(c ? c->owner() : nullptr);
                                       }
                                       return out;
                                   },
                                   [&v](const std::vector<Object*>& list) {
                                       std::vector<T*> next;
                                       for (Object* o : list) {
                                           T* c = o ? o->Get<T>() : nullptr;
                                           if (o && !c) {
                                               return false;
                                           }
                                           // Also adds a null for a null object, so the new list
                                           // has the same length and order as the one given.
                                           next.push_back(c);
                                       }
                                       v = std::move(next);
                                       return true;
                                   },
                                   ComponentName<T>()});
    }

  private:
    // The name that goes into a slot's `component`. It must outlive the slot, which stores just
    // the pointer; a string literal does.
    template <class T>
    static const char* ComponentName() {
        // Tested at compile time, so a component type without kTypeName can still be bound. A
        // `Text*` field gets "Text", and a type lacking the constant gets the general word.
        if constexpr (requires { T::kTypeName; }) {
            return T::kTypeName;
        } else {
            return "component";
        }
    }
};

}  // namespace tetrad
