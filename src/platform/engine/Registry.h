#pragma once
// Behaviours by name, for layouts, and named methods for the calls that layouts wire to buttons
// and input fields. Registration is explicit: the app and the tests call a function that
// registers what they need (never static initialisers).
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <variant>
#include <vector>

#include "platform/engine/Behaviour.h"
#include "platform/engine/Object.h"

namespace tetrad {

// The argument a stored call hands to its method.
using CallValue = std::variant<std::monostate, Object*, std::string, int, float, bool>;

enum class CallParam { None, Object, String, Int, Float, Bool };

class BehaviourRegistry {
  public:
    using Factory = std::function<std::unique_ptr<Behaviour>()>;
    using MethodFn = std::function<void(Behaviour&, const CallValue&)>;
    struct MethodEntry {
        MethodFn fn;
        CallParam param = CallParam::None;
    };

    template <class T>
    static void Register(std::string name) {
        static_assert(std::is_base_of_v<Behaviour, T>);
        AddType(std::move(name), std::type_index(typeid(T)),
                [] { return std::unique_ptr<Behaviour>(std::make_unique<T>()); });
    }

    // A method without parameters, or with one Object*, text, int, float or bool. A returned Task
    // belongs to the behaviour it was called on (Behaviour::StartTask): it never resumes into a
    // destroyed one.
    template <class T, class R>
    static void Method(std::string_view type, std::string method, R (T::*fn)()) {
        AddMethod(type, std::move(method),
                  {[fn](Behaviour& b, const CallValue&) {
                       if constexpr (std::is_void_v<R>) {
                           (static_cast<T&>(b).*fn)();
                       } else {
                           Finish(b, (static_cast<T&>(b).*fn)());
                       }
                   },
                   CallParam::None});
    }

    template <class T, class R, class A>
    static void Method(std::string_view type, std::string method, R (T::*fn)(A)) {
        using Arg = std::remove_cvref_t<A>;
        AddMethod(type, std::move(method),
                  {[fn](Behaviour& b, const CallValue& v) {
                       if constexpr (std::is_void_v<R>) {
                           (static_cast<T&>(b).*fn)(Convert<Arg>(v));
                       } else {
                           Finish(b, (static_cast<T&>(b).*fn)(Convert<Arg>(v)));
                       }
                   },
                   ParamOf<Arg>()});
    }

    static std::unique_ptr<Behaviour> Create(std::string_view type);
    static bool Has(std::string_view type);
    // Registered name of a behaviour's dynamic type; empty when unregistered.
    static std::string_view NameOf(const Behaviour& behaviour);
    static const MethodEntry* FindMethod(std::string_view type, std::string_view method);
    // The fields a registered type declares in Bind (empty for an unknown type).
    static std::vector<std::string> FieldNames(std::string_view type);
    static void Clear();

  private:
    static void AddType(std::string name, std::type_index type, Factory factory);
    static void AddMethod(std::string_view type, std::string method, MethodEntry entry);

    template <class R>
    static void Finish(Behaviour& b, R&& result) {
        if constexpr (requires { b.StartTask(std::forward<R>(result)); }) {
            b.StartTask(std::forward<R>(result));
        }
    }

    template <class Arg>
    static constexpr CallParam ParamOf() {
        if constexpr (std::is_same_v<Arg, Object*>) {
            return CallParam::Object;
        } else if constexpr (std::is_same_v<Arg, std::string> ||
                             std::is_same_v<Arg, std::string_view>) {
            return CallParam::String;
        } else if constexpr (std::is_same_v<Arg, bool>) {
            return CallParam::Bool;
        } else if constexpr (std::is_same_v<Arg, int>) {
            return CallParam::Int;
        } else {
            static_assert(std::is_same_v<Arg, float>, "unsupported parameter type for a call");
            return CallParam::Float;
        }
    }

    template <class Arg>
    static Arg Convert(const CallValue& v) {
        if constexpr (std::is_same_v<Arg, std::string_view>) {
            return std::get<std::string>(v);
        } else {
            return std::get<Arg>(v);
        }
    }
};

}  // namespace tetrad
