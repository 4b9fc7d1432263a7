/*
 * Builds object trees from JSON layouts in two passes. The first walks the JSON, creates objects
 * and components, checks every value it reads and queues a step for each reference to another
 * object; the second, Builder::Resolve, runs those steps once the whole tree exists, so a path may
 * name an object that comes later in the file. Errors in a layout throw LayoutError with the
 * source and the JSON path of the value, while errors in `--set` overrides are only logged.
 * ReadScene, BuildFromTemplate and FromJson differ in where references may lead besides the new
 * tree and in who places the result.
 */
#include "platform/engine/Layout.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "platform/engine/Audio.h"
#include "platform/engine/Behaviour.h"
#include "platform/engine/Components.h"
#include "platform/engine/Registry.h"
#include "platform/engine/Scene.h"
#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

using json = nlohmann::json;

// Appends one key to a JSON pointer: "/fields" and "a/b" give "/fields/a~1b".
std::string Join(const std::string& ptr, std::string_view key) {
    std::string out = ptr;
    out += '/';
    // JSON pointer escaping, so the path can be followed back into the file.
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

// Digits need no escaping: "/children" and 2 give "/children/2".
std::string Join(const std::string& ptr, std::size_t index) {
    return ptr + "/" + std::to_string(index);
}

std::string Quote(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// Text values of `--set Type.field=value`, split at commas for lists.
std::vector<std::string> SplitCommas(std::string_view text) {
    std::vector<std::string> parts;
    // Empty text is an empty list, not a list of one empty part. Empty parts between or after
    // commas are kept: "1,,2" gives "1", "" and "2".
    if (text.empty()) {
        return parts;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        std::string_view part = text.substr(start, comma == text.npos ? text.npos : comma - start);
        // Only spaces are trimmed, so "1, 2" gives "1" and "2".
        while (!part.empty() && part.front() == ' ') {
            part.remove_prefix(1);
        }
        while (!part.empty() && part.back() == ' ') {
            part.remove_suffix(1);
        }
        parts.emplace_back(part);
        if (comma == text.npos) {
            break;
        }
        start = comma + 1;
    }
    return parts;
}

// True only if the whole text is one number that fits T. For an int, "12px" and "1.5" fail because
// parsing stops before the end, and so does a leading space or plus sign, which from_chars does
// not accept.
template <class T>
bool ParseNumber(std::string_view text, T& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && !text.empty();
}

// A component's layout object: its optional keys, and the JSON pointer of each for messages.
struct ComponentJson {
    // Both members are borrowed, so a ComponentJson must not outlive the call that made it, nor be
    // captured by a deferred step.
    const json& c;
    const std::string& ptr;

    // Returns nullptr only for an absent key. A key whose value is null is found, and the reader
    // of that value then rejects it.
    const json* Get(std::string_view key) const {
        auto it = c.find(key);
        return it == c.end() ? nullptr : &*it;
    }
    std::string At(std::string_view key) const { return Join(ptr, key); }
};

// State of one build: the queued steps and the roots that references are looked up in. Steps hold
// pointers to this Builder and to components of the new tree, so Resolve must be called on the
// same Builder while the tree is alive. Use one Builder for each document, since source_ names it
// in every message.
class Builder {
  public:
    Builder(SceneHost* scenes, std::string source) : scenes_(scenes), source_(std::move(source)) {}

    // Throws, and being noreturn lets a reader such as Int end without a return value. A message
    // reads "file: /children/0/size: expected 2 numbers"; the empty pointer of the document itself
    // is shown as "/".
    [[noreturn]] void Fail(const std::string& ptr, const std::string& msg) const {
        throw LayoutError(source_ + ": " + (ptr.empty() ? std::string("/") : ptr) + ": " + msg);
    }

    std::shared_ptr<Object> BuildObject(const json& j, const std::string& ptr);

    // Sets every reference, in file order: among `local` first, then among `fallback`.
    void Resolve(const std::vector<Object*>& local, const std::vector<Object*>& fallback) {
        // Lookup reads these two lists, so they must be set before the first step runs.
        local_ = local;
        fallback_ = fallback;
        // A step must not call Defer: growing deferred_ would invalidate this loop's iterators.
        for (auto& step : deferred_) {
            step();
        }
        deferred_.clear();
    }

    // The new tree comes first, so a name it shares with an object of the fallback roots means its
    // own object. Returns nullptr if neither has the path.
    Object* Lookup(std::string_view path) const {
        if (Object* o = FindInRoots(local_, path, false)) {
            return o;
        }
        return FindInRoots(fallback_, path, false);
    }

    // Queues work that needs the finished tree. The step runs after the building functions have
    // returned, so it must copy paths and pointers it needs instead of referring to their locals.
    void Defer(std::function<void()> step) { deferred_.push_back(std::move(step)); }

    // ---- value readers: each fails with the JSON path of the value ----

    bool Bool(const json& v, const std::string& ptr) const {
        if (!v.is_boolean()) {
            Fail(ptr, "expected true or false");
        }
        return v.get<bool>();
    }

    float Number(const json& v, const std::string& ptr) const {
        if (!v.is_number()) {
            Fail(ptr, "expected a number");
        }
        const double d = v.get<double>();
        // Checked as a double because converting a value beyond float's range is undefined. 1e39
        // fails here, as float ends near 3.4e38.
        if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
            Fail(ptr, "number out of range");
        }
        return static_cast<float>(d);
    }

    double Double(const json& v, const std::string& ptr) const {
        if (!v.is_number()) {
            Fail(ptr, "expected a number");
        }
        return v.get<double>();
    }

    // Takes only numbers written as integers: 2.0 is a floating-point value in JSON terms here and
    // is refused. -5 goes through the signed branch, 5 through the unsigned one.
    int Int(const json& v, const std::string& ptr) const {
        // Unsigned first: it counts as an integer too, and read as signed a huge one wraps.
        if (v.is_number_unsigned()) {
            const auto n = v.get<unsigned long long>();
            // 3000000000 is above the largest int, so it falls through to the failure below
            // instead of wrapping to a negative number.
            if (n <= static_cast<unsigned long long>(std::numeric_limits<int>::max())) {
                return static_cast<int>(n);
            }
        } else if (v.is_number_integer()) {
            const auto n = v.get<long long>();
            if (n >= std::numeric_limits<int>::min() && n <= std::numeric_limits<int>::max()) {
                return static_cast<int>(n);
            }
        }
        Fail(ptr, "expected an integer");
    }

    std::string String(const json& v, const std::string& ptr) const {
        if (!v.is_string()) {
            Fail(ptr, "expected a text");
        }
        return v.get<std::string>();
    }

    // Needs exactly n numbers. A wrong length or type is reported at the list itself, a number out
    // of range at its own index, such as "/size/1".
    std::vector<float> Numbers(const json& v, const std::string& ptr, std::size_t n) const {
        if (!v.is_array() || v.size() != n ||
            std::any_of(v.begin(), v.end(), [](const json& e) { return !e.is_number(); })) {
            Fail(ptr, "expected " + std::to_string(n) + " numbers");
        }
        std::vector<float> out;
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(Number(v[i], Join(ptr, i)));
        }
        return out;
    }

    Vec2 ReadVec2(const json& v, const std::string& ptr) const {
        auto n = Numbers(v, ptr, 2);
        return {n[0], n[1]};
    }

    // Two numbers scale x and y and leave z at 1, so [2, 3] becomes (2, 3, 1). The list's length
    // is checked here first so that the message can offer both forms.
    Vec3 ReadScale(const json& v, const std::string& ptr) const {
        if (v.is_array() && v.size() == 2) {
            auto n = Numbers(v, ptr, 2);
            return {n[0], n[1], 1.0f};
        }
        if (!v.is_array() || v.size() != 3) {
            Fail(ptr, "expected 2 or 3 numbers");
        }
        auto n = Numbers(v, ptr, 3);
        return {n[0], n[1], n[2]};
    }

    Vec3 ReadVec3(const json& v, const std::string& ptr) const {
        auto n = Numbers(v, ptr, 3);
        return {n[0], n[1], n[2]};
    }

    // All four channels are required, alpha included. The failure names the channel: [1, 0, 2, 1]
    // fails at index 2.
    Color ReadColor(const json& v, const std::string& ptr) const {
        auto n = Numbers(v, ptr, 4);
        for (std::size_t i = 0; i < 4; ++i) {
            if (n[i] < 0.0f || n[i] > 1.0f) {
                Fail(Join(ptr, i), "colour channels are 0..1");
            }
        }
        return {n[0], n[1], n[2], n[3]};
    }

    // Optional keys are looked up by name, so a misspelt one would otherwise be ignored without a
    // word. obj must already be known to be a JSON object, because other values have no keys to
    // iterate; callers check that first.
    void CheckKeys(const json& obj, const std::string& ptr,
                   std::initializer_list<std::string_view> allowed) const {
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) {
                Fail(Join(ptr, it.key()), "unknown key");
            }
        }
    }

    // Lookup for references that must exist. Meaningful only inside deferred steps, since the root
    // lists are empty until Resolve sets them.
    Object* Resolved(std::string_view path, const std::string& ptr) const {
        Object* o = Lookup(path);
        if (!o) {
            Fail(ptr, "no object " + Quote(path));
        }
        return o;
    }

    SceneHost* scenes() const { return scenes_; }

  private:
    void BuildComponent(Object& obj, const json& c, const std::string& ptr);
    // One component type each; `c` is its layout object at `ptr`.
    void BuildImage(Object& obj, const json& c, const std::string& ptr);
    void BuildText(Object& obj, const json& c, const std::string& ptr);
    void BuildButton(Object& obj, const json& c, const std::string& ptr);
    void BuildInputField(Object& obj, const json& c, const std::string& ptr);
    void BuildSlider(Object& obj, const json& c, const std::string& ptr);
    void BuildScreenFit(Object& obj, const json& c, const std::string& ptr);
    void BuildCamera(Object& obj, const json& c, const std::string& ptr);
    void BuildAudioSource(Object& obj, const json& c, const std::string& ptr);
    void BuildBehaviour(Object& obj, const std::string& type, const json& c,
                        const std::string& ptr);
    void ReadCall(const json& c, const std::string& ptr, bool input,
                  std::function<void(PersistentCall)> attach);
    void ApplyOverrides(Behaviour& b, const std::string& type);

    // May be null, as FromJson allows; then no field overrides apply.
    SceneHost* scenes_;
    std::string source_;
    std::vector<std::function<void()>> deferred_;
    // Plain pointers: whoever calls Resolve keeps the roots alive while the steps run.
    std::vector<Object*> local_;
    std::vector<Object*> fallback_;
};

// Layout values for a behaviour's fields.
class JsonFields : public FieldBinder {
  public:
    // Borrows the builder and the JSON and lives only while BuildBehaviour binds one behaviour.
    // ptr is the path of the "fields" object, type the behaviour name used in messages.
    JsonFields(Builder& builder, const json& fields, std::string ptr, std::string type)
        : b_(builder), fields_(fields), ptr_(std::move(ptr)), type_(std::move(type)) {}

    // Fills one field if the layout has a value under its name; otherwise the field keeps the
    // value it was created with.
    void Visit(std::string_view name, FieldRef field) override {
        auto it = fields_.find(name);
        if (it == fields_.end()) {
            return;
        }
        // Noted for CheckAllKnown, which treats every name not noted here as an error.
        seen_.insert(std::string(name));
        const json& v = *it;
        const std::string ptr = Join(ptr_, name);
        // The alternative held by the FieldRef selects the Read overload, so a new field type
        // needs an overload here and a Set in TextField.
        std::visit([&](auto& f) { Read(f, v, ptr); }, field);
    }

    // Must run after the behaviour's Bind, when seen_ holds every layout name that matched a
    // field. What is left over is a misspelt or removed field.
    void CheckAllKnown() const {
        for (auto it = fields_.begin(); it != fields_.end(); ++it) {
            if (!seen_.contains(it.key())) {
                b_.Fail(Join(ptr_, it.key()), type_ + " has no field " + Quote(it.key()));
            }
        }
    }

  private:
    void Read(bool* f, const json& v, const std::string& p) { *f = b_.Bool(v, p); }
    void Read(int* f, const json& v, const std::string& p) { *f = b_.Int(v, p); }
    void Read(float* f, const json& v, const std::string& p) { *f = b_.Number(v, p); }
    void Read(double* f, const json& v, const std::string& p) { *f = b_.Double(v, p); }
    void Read(std::string* f, const json& v, const std::string& p) { *f = b_.String(v, p); }
    void Read(Vec2* f, const json& v, const std::string& p) { *f = b_.ReadVec2(v, p); }
    void Read(Vec3* f, const json& v, const std::string& p) { *f = b_.ReadVec3(v, p); }
    void Read(Color* f, const json& v, const std::string& p) { *f = b_.ReadColor(v, p); }
    template <class T>
    void Read(std::vector<T>* f, const json& v, const std::string& p) {
        // The layout's list replaces the default one; nothing is appended to it.
        f->clear();
        for (std::size_t i = 0; i < Array(v, p).size(); ++i) {
            // Each element is read in place by the overload for T, with its own index in the path.
            Read(&f->emplace_back(), v[i], Join(p, i));
        }
    }
    // A null clears the reference at once. A path has to wait for Resolve, but that it is a text
    // is checked now.
    void Read(ObjectSlot& slot, const json& v, const std::string& p) {
        if (v.is_null()) {
            slot.set(nullptr);
            return;
        }
        const std::string path = b_.String(v, p);
        // The step captures the Builder through this local, not `this`: the JsonFields object is
        // gone by the time Resolve runs. slot, path and p are copied for the same reason.
        Builder& b = b_;
        b_.Defer([&b, slot, path, p] {
            Object* o = b.Resolved(path, p);
            // A false result means the object was found but lacks the component the field asks
            // for.
            if (!slot.set(o)) {
                b.Fail(p, "object " + Quote(path) + " has no " + slot.component);
            }
        });
    }
    void Read(ObjectListSlot& slot, const json& v, const std::string& p) {
        std::vector<std::string> paths;
        // Kept beside the paths so that a null element stays distinct from an empty path: null
        // becomes a null entry, while an empty text is looked up like any other path.
        std::vector<bool> nulls;
        for (std::size_t i = 0; i < Array(v, p).size(); ++i) {
            nulls.push_back(v[i].is_null());
            paths.push_back(v[i].is_null() ? std::string() : b_.String(v[i], Join(p, i)));
        }
        Builder& b = b_;
        b_.Defer([&b, slot, paths, nulls, p] {
            std::vector<Object*> list;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                list.push_back(nulls[i] ? nullptr : b.Resolved(paths[i], Join(p, i)));
            }
            // The list is handed over whole, after every path was found, so a path that is not
            // found leaves the slot untouched.
            if (!slot.set(list)) {
                b.Fail(p, std::string("every object must have a ") + slot.component);
            }
        });
    }

    // Returns its argument so that a loop can check and measure the list in one expression.
    const json& Array(const json& v, const std::string& p) const {
        if (!v.is_array()) {
            b_.Fail(p, "expected a list");
        }
        return v;
    }

    Builder& b_;
    const json& fields_;
    std::string ptr_;
    std::string type_;
    std::set<std::string, std::less<>> seen_;
};

// `--set Type.field=value` for one field, given as text.
class TextField : public FieldBinder {
  public:
    // Handles one override on one behaviour. Unlike JsonFields it never throws for a bad value: it
    // logs the problem and the build goes on.
    TextField(Builder& builder, const FieldOverride& o) : b_(builder), o_(o) {}
    // Set when the name matches, even if the value then proves unusable, so ApplyOverrides
    // complains only about names that do not exist.
    bool found = false;

    void Visit(std::string_view name, FieldRef field) override {
        if (name != o_.field) {
            return;
        }
        found = true;
        std::visit([&](auto& f) { Set(f); }, field);
    }

  private:
    void Bad(const char* expected) const {
        Log::Error("--set " + o_.behaviour + "." + o_.field + "=" + o_.value + ": expected " +
                   expected);
    }
    // Spellings are case-sensitive: "on" is accepted, "On" is logged as an error and leaves the
    // field alone.
    void Set(bool* f) {
        const std::string& v = o_.value;
        if (v == "true" || v == "1" || v == "on") {
            *f = true;
        } else if (v == "false" || v == "0" || v == "off") {
            *f = false;
        } else {
            Bad("true or false");
        }
    }
    void Set(int* f) {
        if (!ParseNumber(o_.value, *f)) {
            Bad("an integer");
        }
    }
    void Set(float* f) {
        if (!ParseNumber(o_.value, *f)) {
            Bad("a number");
        }
    }
    void Set(double* f) {
        if (!ParseNumber(o_.value, *f)) {
            Bad("a number");
        }
    }
    void Set(std::string* f) { *f = o_.value; }
    // Needs exactly N parts, each a complete number. It fills the caller's temporary array, so a
    // failure at the second part of "1,x" never reaches the field.
    template <std::size_t N>
    bool Floats(float (&out)[N]) {
        const auto parts = SplitCommas(o_.value);
        if (parts.size() != N) {
            return false;
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (!ParseNumber(std::string_view(parts[i]), out[i])) {
                return false;
            }
        }
        return true;
    }
    void Set(Vec2* f) {
        float v[2];
        // Both arms must have the same type, and Bad returns void, hence the cast of the
        // assignment.
        Floats(v) ? void(*f = {v[0], v[1]}) : Bad("2 numbers");
    }
    void Set(Vec3* f) {
        float v[3];
        Floats(v) ? void(*f = {v[0], v[1], v[2]}) : Bad("3 numbers");
    }
    void Set(Color* f) {
        float v[4];
        Floats(v) ? void(*f = {v[0], v[1], v[2], v[3]}) : Bad("4 numbers");
    }
    // Collects into a separate list and assigns it only when every part was read, so "1,2,x" keeps
    // the old list. Empty text sets an empty list.
    template <class T>
    void SetList(std::vector<T>* f, const char* expected) {
        std::vector<T> out;
        for (const std::string& part : SplitCommas(o_.value)) {
            T value{};
            // Decided at compile time, because ParseNumber cannot be instantiated for a string.
            if constexpr (std::is_same_v<T, std::string>) {
                value = part;
            } else if (!ParseNumber(std::string_view(part), value)) {
                Bad(expected);
                return;
            }
            out.push_back(value);
        }
        *f = std::move(out);
    }
    void Set(std::vector<int>* f) { SetList(f, "integers separated by commas"); }
    void Set(std::vector<float>* f) { SetList(f, "numbers separated by commas"); }
    void Set(std::vector<std::string>* f) { SetList(f, "texts separated by commas"); }
    // Deferred like the layout's own references. BuildBehaviour applies overrides after binding
    // the layout fields, so this step is queued behind theirs and its value is the one that stays.
    void Set(ObjectSlot& slot) {
        Builder& b = b_;
        // Copied, and captured by value, because this TextField is destroyed long before the step
        // runs.
        FieldOverride o = o_;
        b_.Defer([&b, slot, o] {
            // Empty text clears the reference. A path that finds nothing also gives nullptr, which
            // is why the next test looks at the text as well.
            Object* obj = o.value.empty() ? nullptr : b.Lookup(o.value);
            if ((!obj && !o.value.empty()) || !slot.set(obj)) {
                Log::Error("--set " + o.behaviour + "." + o.field + "=" + o.value +
                           ": no such object");
            }
        });
    }
    void Set(ObjectListSlot& slot) {
        Builder& b = b_;
        FieldOverride o = o_;
        b_.Defer([&b, slot, o] {
            std::vector<Object*> list;
            for (const std::string& path : SplitCommas(o.value)) {
                Object* obj = b.Lookup(path);
                if (!obj) {
                    Log::Error("--set " + o.behaviour + "." + o.field + ": no object " +
                               Quote(path));
                    // One unknown path drops the whole override, and the slot keeps the list it
                    // had.
                    return;
                }
                list.push_back(obj);
            }
            if (!slot.set(list)) {
                Log::Error("--set " + o.behaviour + "." + o.field + ": wrong kind of object");
            }
        });
    }

    Builder& b_;
    const FieldOverride& o_;
};

// Builds an object and, by recursion, everything below it. Keys that are left out keep the
// defaults of Object. On an error the exception unwinds and the part built so far goes with its
// shared pointers, so no caller receives half a tree.
std::shared_ptr<Object> Builder::BuildObject(const json& j, const std::string& ptr) {
    if (!j.is_object()) {
        Fail(ptr, "expected an object");
    }
    CheckKeys(
        j, ptr,
        {"name", "active", "position", "size", "scale", "rotation", "components", "children"});
    std::string name = "Object";
    if (auto it = j.find("name"); it != j.end()) {
        name = String(*it, Join(ptr, "name"));
    }
    auto obj = Object::Create(std::move(name));
    if (auto it = j.find("active"); it != j.end()) {
        obj->SetShown(Bool(*it, Join(ptr, "active")));
    }
    if (auto it = j.find("position"); it != j.end()) {
        obj->position = ReadVec2(*it, Join(ptr, "position"));
    }
    if (auto it = j.find("size"); it != j.end()) {
        obj->size = ReadVec2(*it, Join(ptr, "size"));
    }
    if (auto it = j.find("scale"); it != j.end()) {
        obj->scale = ReadScale(*it, Join(ptr, "scale"));
    }
    if (auto it = j.find("rotation"); it != j.end()) {
        obj->euler = ReadVec3(*it, Join(ptr, "rotation"));
    }
    // Components are made before the children, so none of them can look up a child yet;
    // BuildInputField defers that for this reason.
    if (auto it = j.find("components"); it != j.end()) {
        const std::string p = Join(ptr, "components");
        if (!it->is_array()) {
            Fail(p, "expected a list");
        }
        for (std::size_t i = 0; i < it->size(); ++i) {
            BuildComponent(*obj, (*it)[i], Join(p, i));
        }
    }
    if (auto it = j.find("children"); it != j.end()) {
        const std::string p = Join(ptr, "children");
        if (!it->is_array()) {
            Fail(p, "expected a list");
        }
        for (std::size_t i = 0; i < it->size(); ++i) {
            // File order becomes child order, which is also draw and tap order: the last child
            // listed lies on top.
            obj->Adopt(BuildObject((*it)[i], Join(p, i)));
        }
    }
    return obj;
}

// Reads one entry of an onClick or onEndEdit list. The method and the kind of argument are checked
// against the registry right away, the objects it names only in the deferred step, which then
// passes the finished call to attach. `input` is true for input fields and permits "with": "text".
void Builder::ReadCall(const json& c, const std::string& ptr, bool input,
                       std::function<void(PersistentCall)> attach) {
    if (!c.is_object()) {
        Fail(ptr, "expected an object");
    }
    CheckKeys(c, ptr, {"target", "call", "with", "object", "string", "int", "float", "bool"});
    auto callIt = c.find("call");
    if (callIt == c.end()) {
        Fail(ptr, "missing \"call\" (\"Type.Method\")");
    }
    const std::string full = String(*callIt, Join(ptr, "call"));
    const std::size_t dot = full.find('.');
    // The split is at the first dot, and both sides must be non-empty: "Menu.Open" gives "Menu"
    // and "Open", while "Menu", ".Open" and "Menu." are refused.
    if (dot == std::string::npos || dot == 0 || dot + 1 == full.size()) {
        Fail(Join(ptr, "call"), "expected \"Type.Method\"");
    }
    PersistentCall call;
    call.behaviour = full.substr(0, dot);
    call.method = full.substr(dot + 1);
    // Checked apart from the method, so the message tells which half of the name is wrong.
    if (!BehaviourRegistry::Has(call.behaviour)) {
        Fail(Join(ptr, "call"), "unknown behaviour " + Quote(call.behaviour));
    }
    const BehaviourRegistry::MethodEntry* entry =
        BehaviourRegistry::FindMethod(call.behaviour, call.method);
    if (!entry) {
        Fail(Join(ptr, "call"), call.behaviour + " has no method " + Quote(call.method));
    }

    // Counts the argument keys present. Each one found is read and overwrites the kind, so the
    // result is used only after the check below that there was at most one.
    int args = 0;
    std::string objectPath;
    for (const char* key : {"with", "object", "string", "int", "float", "bool"}) {
        auto it = c.find(key);
        if (it == c.end()) {
            continue;
        }
        ++args;
        const std::string p = Join(ptr, key);
        const std::string k = key;
        if (k == "with") {
            const std::string with = String(*it, p);
            if (with == "self") {
                call.arg.kind = CallArg::Kind::Self;
            } else if (with == "text" && input) {
                call.arg.kind = CallArg::Kind::Event;
            } else {
                Fail(p, input ? "expected \"self\" or \"text\"" : "expected \"self\"");
            }
        } else if (k == "object") {
            call.arg.kind = CallArg::Kind::Object;
            objectPath = String(*it, p);
        } else if (k == "string") {
            call.arg.kind = CallArg::Kind::String;
            call.arg.text = String(*it, p);
        } else if (k == "int") {
            call.arg.kind = CallArg::Kind::Int;
            call.arg.number = Int(*it, p);
        } else if (k == "float") {
            call.arg.kind = CallArg::Kind::Float;
            // Int and Float share the number member; kind tells them apart.
            call.arg.number = Number(*it, p);
        } else {
            call.arg.kind = CallArg::Kind::Bool;
            call.arg.flag = Bool(*it, p);
        }
    }
    if (args > 1) {
        Fail(ptr, "at most one argument");
    }
    using K = CallArg::Kind;
    // Compares what the layout gives with what the method takes. With no argument key the kind
    // stays None, so a method that needs an argument fails here as well.
    const K kind = call.arg.kind;
    bool fits = false;
    switch (entry->param) {
        case CallParam::None:
            fits = kind == K::None;
            break;
        case CallParam::Object:
            fits = kind == K::Self || kind == K::Object;
            break;
        case CallParam::String:
            fits = kind == K::String || kind == K::Event;
            break;
        case CallParam::Int:
            fits = kind == K::Int;
            break;
        case CallParam::Float:
            // An "int" may feed a float parameter, but a "float" never feeds an int one.
            fits = kind == K::Float || kind == K::Int;
            break;
        case CallParam::Bool:
            fits = kind == K::Bool;
            break;
    }
    if (!fits) {
        // Indexed by the value of CallParam, so the texts must stay in the order of its
        // enumerators, with one text for each.
        static const char* const kWants[] = {
            "no argument", "an object (\"with\": \"self\" or \"object\")",
            "a text",      "an \"int\"",
            "a \"float\"", "a \"bool\""};
        Fail(ptr, full + " takes " + kWants[static_cast<int>(entry->param)]);
    }

    std::string targetPath;
    if (auto it = c.find("target"); it != c.end()) {
        targetPath = String(*it, Join(ptr, "target"));
        call.hasTarget = true;
    }
    // Everything is captured by value except the Builder, since c and the locals are gone when
    // this runs. The step is mutable and moves the call out at its end, so it works only once;
    // Resolve runs each step once and then clears the queue.
    Defer([this, call, targetPath, objectPath, ptr, attach = std::move(attach)]() mutable {
        if (call.hasTarget) {
            Object* target = Resolved(targetPath, Join(ptr, "target"));
            bool has = false;
            // The registry knows the behaviour, but the target must also carry it. Type names are
            // compared exactly, so a behaviour with another type name does not count.
            for (Behaviour* b : target->GetAll<Behaviour>()) {
                has = has || b->TypeName() == call.behaviour;
            }
            if (!has) {
                Fail(Join(ptr, "target"),
                     "object " + Quote(targetPath) + " has no " + call.behaviour);
            }
            call.target = ObjectRef(target);
        }
        // Only a named object needs a lookup; the other kinds are complete already.
        if (call.arg.kind == CallArg::Kind::Object) {
            call.arg.object = ObjectRef(Resolved(objectPath, Join(ptr, "object")));
        }
        // Comes last, so a call whose target or object cannot be found is never attached. Steps
        // run in queue order, which keeps the calls in the order of their list.
        attach(std::move(call));
    });
}

// Picks the builder function by the "type" key. Keys other than "type" are checked by that
// function, because each type allows a different set.
void Builder::BuildComponent(Object& obj, const json& c, const std::string& ptr) {
    if (!c.is_object()) {
        Fail(ptr, "expected an object");
    }
    auto typeIt = c.find("type");
    if (typeIt == c.end()) {
        Fail(ptr, "missing \"type\"");
    }
    const std::string type = String(*typeIt, Join(ptr, "type"));
    using Build = void (Builder::*)(Object&, const json&, const std::string&);
    // The built-in names. A new one needs an entry here and a Build function that lists its keys,
    // "type" included, in CheckKeys.
    static const std::map<std::string, Build, std::less<>> kBuilt = {
        {"Image", &Builder::BuildImage},   {"Text", &Builder::BuildText},
        {"Button", &Builder::BuildButton}, {"InputField", &Builder::BuildInputField},
        {"Slider", &Builder::BuildSlider}, {"ScreenFit", &Builder::BuildScreenFit},
        {"Camera", &Builder::BuildCamera}, {"AudioSource", &Builder::BuildAudioSource},
    };
    // Built-in types are looked up first, so a behaviour registered under one of their names
    // cannot be reached from a layout.
    if (const auto it = kBuilt.find(type); it != kBuilt.end()) {
        (this->*(it->second))(obj, c, ptr);
    } else if (BehaviourRegistry::Has(type)) {
        BuildBehaviour(obj, type, c, ptr);
    } else {
        Fail(Join(ptr, "type"), "unknown component type " + Quote(type));
    }
}

// As in the other Build functions, the component is added with its defaults and then overwritten
// key by key.
void Builder::BuildImage(Object& obj, const json& c, const std::string& ptr) {
    const ComponentJson j{c, ptr};
    CheckKeys(c, ptr, {"type", "color", "shape", "radius", "outline", "sprite", "blocksTaps"});
    auto& img = obj.Add<Image>();
    if (auto* v = j.Get("color")) {
        img.color = ReadColor(*v, j.At("color"));
    }
    if (auto* v = j.Get("shape")) {
        const std::string shape = String(*v, j.At("shape"));
        if (shape == "rect") {
            img.shape = ImageShape::Rect;
        } else if (shape == "rounded") {
            img.shape = ImageShape::RoundedRect;
        } else if (shape == "circle") {
            img.shape = ImageShape::Circle;
        } else {
            Fail(j.At("shape"), "expected \"rect\", \"rounded\" or \"circle\"");
        }
    }
    if (auto* v = j.Get("radius")) {
        img.radius = Number(*v, j.At("radius"));
    }
    if (auto* v = j.Get("outline")) {
        const std::string p = j.At("outline");
        if (!v->is_object()) {
            Fail(p, "expected an object");
        }
        CheckKeys(*v, p, {"color", "width"});
        // Starts from Outline's own defaults, so an empty outline object still sets an outline,
        // and giving only a width keeps the default colour.
        Outline outline;
        if (auto it = v->find("color"); it != v->end()) {
            outline.color = ReadColor(*it, Join(p, "color"));
        }
        if (auto it = v->find("width"); it != v->end()) {
            outline.width = Number(*it, Join(p, "width"));
        }
        img.outline = outline;
    }
    if (auto* v = j.Get("sprite")) {
        // Kept as text; a wrong sprite name is not noticed while the layout is read.
        img.sprite = String(*v, j.At("sprite"));
    }
    if (auto* v = j.Get("blocksTaps")) {
        img.blocksTaps = Bool(*v, j.At("blocksTaps"));
    }
}

void Builder::BuildText(Object& obj, const json& c, const std::string& ptr) {
    const ComponentJson j{c, ptr};
    CheckKeys(c, ptr, {"type", "text", "fontSize", "color", "align", "bold"});
    auto& text = obj.Add<Text>();
    if (auto* v = j.Get("text")) {
        text.text = String(*v, j.At("text"));
    }
    if (auto* v = j.Get("fontSize")) {
        text.fontSize = Number(*v, j.At("fontSize"));
        // Tested after the conversion to float, so a tiny value such as 1e-50, which rounds to 0,
        // is refused too.
        if (text.fontSize <= 0.0f) {
            Fail(j.At("fontSize"), "must be above 0");
        }
    }
    if (auto* v = j.Get("color")) {
        text.color = ReadColor(*v, j.At("color"));
    }
    if (auto* v = j.Get("align")) {
        const std::string align = String(*v, j.At("align"));
        if (align == "left") {
            text.align = TextAlign::Left;
        } else if (align == "center") {
            text.align = TextAlign::Center;
        } else if (align == "right") {
            text.align = TextAlign::Right;
        } else {
            Fail(j.At("align"), "expected \"left\", \"center\" or \"right\"");
        }
    }
    if (auto* v = j.Get("bold")) {
        text.bold = Bool(*v, j.At("bold"));
    }
}

void Builder::BuildButton(Object& obj, const json& c, const std::string& ptr) {
    const ComponentJson j{c, ptr};
    CheckKeys(c, ptr, {"type", "clickable", "onClick"});
    auto& button = obj.Add<Button>();
    if (auto* v = j.Get("clickable")) {
        button.clickable = Bool(*v, j.At("clickable"));
    }
    if (auto* v = j.Get("onClick")) {
        if (!v->is_array()) {
            Fail(j.At("onClick"), "expected a list");
        }
        // The steps that add the calls run at Resolve, so they hold a pointer to the component
        // instead of the local reference. The component must stay at this address until then.
        Button* target = &button;
        for (std::size_t i = 0; i < v->size(); ++i) {
            // With `input` false, "with": "text" is refused: a button has no text to pass on.
            ReadCall((*v)[i], Join(j.At("onClick"), i), false,
                     [target](PersistentCall call) { target->AddCall(std::move(call)); });
        }
    }
}

// Reads the plain settings at once and leaves the text objects and the initial text to a deferred
// step.
void Builder::BuildInputField(Object& obj, const json& c, const std::string& ptr) {
    const ComponentJson j{c, ptr};
    CheckKeys(
        c, ptr,
        {"type", "text", "characterLimit", "clickable", "placeholder", "textView", "onEndEdit"});
    auto& field = obj.Add<InputField>();
    if (auto* v = j.Get("characterLimit")) {
        field.characterLimit = Int(*v, j.At("characterLimit"));
        if (field.characterLimit < 0) {
            Fail(j.At("characterLimit"), "must be 0 (no limit) or more");
        }
    }
    if (auto* v = j.Get("clickable")) {
        field.clickable = Bool(*v, j.At("clickable"));
    }
    std::string initial;
    if (auto* v = j.Get("text")) {
        initial = String(*v, j.At("text"));
    }
    std::string placeholder;
    std::string textView;
    if (auto* v = j.Get("placeholder")) {
        placeholder = String(*v, j.At("placeholder"));
    }
    if (auto* v = j.Get("textView")) {
        textView = String(*v, j.At("textView"));
    }
    // Both pointers go into deferred steps and refer to parts of the tree being built, which the
    // caller of Resolve keeps alive.
    InputField* f = &field;
    Object* self = &obj;
    // Relative to the field's own object, once its children exist.
    Defer([this, f, self, placeholder, textView, initial, ptr] {
        // Finds one of the two optional text objects. An empty path means none; any other must
        // lead to an object with a Text component.
        auto child = [&](const std::string& path, const char* key) -> Object* {
            if (path.empty()) {
                return nullptr;
            }
            // Searched from the field's own object, not through Lookup, so objects elsewhere with
            // the same name do not matter.
            Object* o = self->Find(path);
            if (!o) {
                Fail(Join(ptr, key), "no child " + Quote(path));
            }
            if (!o->Get<Text>()) {
                Fail(Join(ptr, key), "object " + Quote(path) + " has no Text");
            }
            return o;
        };
        f->placeholderObject = ObjectRef(child(placeholder, "placeholder"));
        f->textObject = ObjectRef(child(textView, "textView"));
        // Runs when the character limit and both text objects are already in place.
        f->SetText(initial);
    });
    // These calls are queued behind the step above, so none is attached yet when the initial text
    // is set.
    if (auto* v = j.Get("onEndEdit")) {
        if (!v->is_array()) {
            Fail(j.At("onEndEdit"), "expected a list");
        }
        for (std::size_t i = 0; i < v->size(); ++i) {
            ReadCall((*v)[i], Join(j.At("onEndEdit"), i), true,
                     [f](PersistentCall call) { f->AddEndEditCall(std::move(call)); });
        }
    }
}

void Builder::BuildSlider(Object& obj, const json& c, const std::string& ptr) {
    const ComponentJson j{c, ptr};
    CheckKeys(c, ptr, {"type", "value", "fill", "background"});
    auto& slider = obj.Add<Slider>();
    if (auto* v = j.Get("value")) {
        const float value = Number(*v, j.At("value"));
        // Rejected here so that the message names the file and path; both ends, 0 and 1, are
        // allowed.
        if (value < 0.0f || value > 1.0f) {
            Fail(j.At("value"), "expected 0..1");
        }
        slider.SetValue(value);
    }
    if (auto* v = j.Get("fill")) {
        slider.fill = ReadColor(*v, j.At("fill"));
    }
    if (auto* v = j.Get("background")) {
        slider.background = ReadColor(*v, j.At("background"));
    }
}

void Builder::BuildScreenFit(Object& obj, const json& c, const std::string& ptr) {
    const ComponentJson j{c, ptr};
    CheckKeys(c, ptr, {"type", "referenceResolution", "match"});
    auto& scaler = obj.Add<ScreenFit>();
    if (auto* v = j.Get("referenceResolution")) {
        scaler.referenceResolution = ReadVec2(*v, j.At("referenceResolution"));
        // Both sides must be positive, so [720, 0] fails for the whole pair.
        if (scaler.referenceResolution.x <= 0.0f || scaler.referenceResolution.y <= 0.0f) {
            Fail(j.At("referenceResolution"), "must be above 0");
        }
    }
    if (auto* v = j.Get("match")) {
        scaler.match = Number(*v, j.At("match"));
        if (scaler.match < 0.0f || scaler.match > 1.0f) {
            Fail(j.At("match"), "expected 0..1");
        }
    }
}

void Builder::BuildCamera(Object& obj, const json& c, const std::string& ptr) {
    const ComponentJson j{c, ptr};
    CheckKeys(c, ptr, {"type", "viewport", "background"});
    auto& camera = obj.Add<Camera>();
    if (auto* v = j.Get("viewport")) {
        auto n = Numbers(*v, j.At("viewport"), 4);
        // The four numbers are taken in file order.
        camera.viewport = {n[0], n[1], n[2], n[3]};
    }
    if (auto* v = j.Get("background")) {
        camera.background = ReadColor(*v, j.At("background"));
    }
}

void Builder::BuildAudioSource(Object& obj, const json& c, const std::string& ptr) {
    const ComponentJson j{c, ptr};
    CheckKeys(c, ptr, {"type", "clip", "volume"});
    auto& source = obj.Add<AudioSource>();
    if (auto* v = j.Get("clip")) {
        source.clip = String(*v, j.At("clip"));
    }
    if (auto* v = j.Get("volume")) {
        source.volume = Number(*v, j.At("volume"));
    }
}

// Creates a behaviour from the registry and gives its fields their values in rising priority: its
// own defaults, then the layout's "fields", then `--set` overrides. It is attached to the object
// only after that.
void Builder::BuildBehaviour(Object& obj, const std::string& type, const json& c,
                             const std::string& ptr) {
    CheckKeys(c, ptr, {"type", "enabled", "fields"});
    std::unique_ptr<Behaviour> made = BehaviourRegistry::Create(type);
    // Refers to the behaviour itself, which stays where it is when its unique_ptr is moved into
    // the object, so slots captured by deferred steps go on pointing at the right fields.
    Behaviour& b = *made;
    if (auto it = c.find("enabled"); it != c.end()) {
        b.enabled = Bool(*it, Join(ptr, "enabled"));
    }
    if (auto it = c.find("fields"); it != c.end()) {
        const std::string p = Join(ptr, "fields");
        if (!it->is_object()) {
            Fail(p, "expected an object");
        }
        JsonFields reader(*this, *it, p, type);
        // Bind passes the behaviour's fields to the reader; only after that can CheckAllKnown tell
        // which layout names matched nothing.
        b.Bind(reader);
        reader.CheckAllKnown();
    }
    // Outside the test for "fields", so overrides also reach behaviours whose layout sets none.
    ApplyOverrides(b, type);
    obj.Attach(std::move(made));  // OnCreate waits for the caller's batch
}

// Applies every override meant for this type, so one `--set` changes all behaviours of that type
// that are built. For two overrides of the same field the later one is written last and wins.
void Builder::ApplyOverrides(Behaviour& b, const std::string& type) {
    if (!scenes_) {
        return;
    }
    for (const FieldOverride& o : scenes_->FieldOverrides()) {
        if (o.behaviour != type) {
            continue;
        }
        // A new writer for each override, because `found` speaks of a single field name.
        TextField writer(*this, o);
        b.Bind(writer);
        if (!writer.found) {
            Log::Error("--set " + o.behaviour + "." + o.field + ": " + o.behaviour +
                       " has no such field");
        }
    }
}

// Reads and parses a whole file. A file that cannot be opened and one with a syntax error both end
// in a LayoutError that starts with the file's path.
json ReadJsonFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw LayoutError(file.string() + ": cannot be read");
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        // The arguments mean no parser callback, exceptions on errors, and comments in the file
        // skipped.
        return json::parse(text.str(), nullptr, true, /*ignore_comments=*/true);
    } catch (const json::parse_error& e) {
        throw LayoutError(file.string() + ": invalid JSON: " + e.what());
    }
}

}  // namespace

// Returns the scene's roots without adding them to the host. Unlike the two functions below it
// opens no CreationBatch, so the caller has to hold one around this call. A document without
// "children" gives an empty list.
std::vector<std::shared_ptr<Object>> Layout::ReadScene(SceneHost& scenes,
                                                       const std::filesystem::path& file) {
    const json doc = ReadJsonFile(file);
    Builder builder(&scenes, file.string());
    if (!doc.is_object()) {
        builder.Fail("", "expected an object with \"children\"");
    }
    builder.CheckKeys(doc, "", {"children"});
    std::vector<std::shared_ptr<Object>> roots;
    if (auto it = doc.find("children"); it != doc.end()) {
        if (!it->is_array()) {
            builder.Fail("/children", "expected a list");
        }
        for (std::size_t i = 0; i < it->size(); ++i) {
            roots.push_back(builder.BuildObject((*it)[i], Join("/children", i)));
        }
    }
    // Plain pointers for the lookup; `roots` keeps the objects alive during Resolve and is then
    // returned.
    std::vector<Object*> local;
    for (const auto& r : roots) {
        local.push_back(r.get());
    }
    // The old scene is on its way out: only persistent objects may be referred to beside these.
    builder.Resolve(local, scenes.PersistentRoots());
    return roots;
}

// Builds a template and places it under parent, or as a new root when parent is null. The tree is
// resolved before it is placed, so a layout error throws with the scene's tree unchanged.
Object* Layout::BuildFromTemplate(SceneHost& scenes, std::string_view name, Object* parent) {
    const std::filesystem::path file = scenes.TemplateFile(name);
    // An empty path means the host knows no such template; the message then shows where the file
    // would be under the asset directory.
    if (file.empty()) {
        throw LayoutError(
            (scenes.AssetDir() / "layouts" / "templates" / (std::string(name) + ".json")).string() +
            ": no such template");
    }
    const json doc = ReadJsonFile(file);
    // Opened before the first behaviour is made and finished after placing, so OnCreate runs when
    // the object already has its references, fields and parent.
    Behaviour::CreationBatch batch;
    Builder builder(&scenes, file.string());
    std::shared_ptr<Object> root = builder.BuildObject(doc, "");
    // The new root is not among the scene's roots yet, so it is passed as the local one. Its own
    // objects win over scene objects with the same path.
    builder.Resolve({root.get()}, scenes.Roots());
    Object* placed = parent ? parent->Adopt(root) : scenes.AddRoot(root);
    batch.Finish();
    return placed;
}

// Builds a tree from text, with `source` taking the place of the file name in messages. The result
// is placed nowhere and belongs to the caller. scenes may be null: then no overrides apply and
// references can reach only objects in the text itself.
std::shared_ptr<Object> Layout::FromJson(SceneHost* scenes, std::string_view text,
                                         std::string_view source) {
    json doc;
    try {
        doc = json::parse(text, nullptr, true, /*ignore_comments=*/true);
    } catch (const json::parse_error& e) {
        throw LayoutError(std::string(source) + ": invalid JSON: " + e.what());
    }
    Behaviour::CreationBatch batch;
    Builder builder(scenes, std::string(source));
    std::shared_ptr<Object> root = builder.BuildObject(doc, "");
    builder.Resolve({root.get()}, scenes ? scenes->Roots() : std::vector<Object*>{});
    // Finished here, so OnCreate runs before the caller can place the returned object in a scene.
    batch.Finish();
    return root;
}

}  // namespace tetrad
