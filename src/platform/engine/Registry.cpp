/*
 * Keeps the process-wide tables that turn names into behaviours and callable methods. Registration
 * fills them through AddType and AddMethod, and layouts then create behaviours and look methods up
 * by text. A second table runs from C++ type back to name, so a live behaviour can be traced to
 * its registration. There is no lock here.
 */
#include "platform/engine/Registry.h"

#include <map>
#include <unordered_map>

namespace tetrad {
namespace {

struct TypeEntry {
    std::type_index type;
    BehaviourRegistry::Factory factory;
};

struct RegistryState {
    // std::less<> lets a string_view be looked up without building a string.
    std::map<std::string, TypeEntry, std::less<>> types;
    std::unordered_map<std::type_index, std::string> names;
    std::map<std::string, BehaviourRegistry::MethodEntry, std::less<>> methods;
};

RegistryState& State() {
    static RegistryState state;
    return state;
}

// Methods of all types share one map, so "Panel" and "Close" are stored as "Panel.Close".
std::string MethodKey(std::string_view type, std::string_view method) {
    std::string key(type);
    key += '.';
    key += method;
    return key;
}

}  // namespace

void BehaviourRegistry::AddType(std::string name, std::type_index type, Factory factory) {
    RegistryState& s = State();
    // The name is copied here first because the next line moves it away. A type registered under
    // two names can be created by both, while NameOf gives the later one.
    s.names.insert_or_assign(type, name);
    s.types.insert_or_assign(std::move(name), TypeEntry{type, std::move(factory)});
}

void BehaviourRegistry::AddMethod(std::string_view type, std::string method, MethodEntry entry) {
    State().methods.insert_or_assign(MethodKey(type, method), std::move(entry));
}

std::unique_ptr<Behaviour> BehaviourRegistry::Create(std::string_view type) {
    const RegistryState& s = State();
    auto it = s.types.find(type);
    if (it == s.types.end()) {
        return nullptr;
    }
    return it->second.factory();
}

bool BehaviourRegistry::Has(std::string_view type) {
    return State().types.contains(type);
}

std::string_view BehaviourRegistry::NameOf(const Behaviour& behaviour) {
    const RegistryState& s = State();
    auto it = s.names.find(std::type_index(typeid(behaviour)));
    // The view points into the table, so it must not be kept past Clear or a new registration of
    // that type.
    return it == s.names.end() ? std::string_view() : std::string_view(it->second);
}

// Adding other methods leaves the returned pointer valid, since map nodes do not move; Clear ends
// it.
const BehaviourRegistry::MethodEntry* BehaviourRegistry::FindMethod(std::string_view type,
                                                                    std::string_view method) {
    const RegistryState& s = State();
    auto it = s.methods.find(MethodKey(type, method));
    return it == s.methods.end() ? nullptr : &it->second;
}

std::vector<std::string> BehaviourRegistry::FieldNames(std::string_view type) {
    class Lister : public FieldBinder {
      public:
        std::vector<std::string> names;
        void Visit(std::string_view name, FieldRef) override { names.emplace_back(name); }
    };
    // Field names exist only in Bind, so a throwaway instance is built and bound to a visitor that
    // notes names and assigns nothing. The type's constructor therefore runs on each call.
    std::unique_ptr<Behaviour> probe = Create(type);
    if (!probe) {
        return {};
    }
    Lister lister;
    probe->Bind(lister);
    return lister.names;
}

void BehaviourRegistry::Clear() {
    RegistryState& s = State();
    s.types.clear();
    s.names.clear();
    s.methods.clear();
}

}  // namespace tetrad
