/*
 * Keeps the trees of live objects in two root lists, one replaced on a scene change and one that
 * survives it, and resolves slash paths and behaviour types by walking both. Scene changes and
 * destroys can be queued: a request only records a name or marks an object, and a later
 * ApplyPendingSceneChange or FlushDestroys carries it out. A marked object drops out of lookups at
 * once, although it still exists until the flush. Teardown may call back into the host, so the
 * lists are moved out before they are walked.
 */
#include "platform/engine/Scene.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/engine/Behaviour.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Layout.h"
#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

// The size test has to come first, because std::equal with three iterators would read past the end
// of a shorter b. The casts matter too: std::tolower is undefined for a negative char.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// <dir>/<name>.json, the exact spelling first, else the one file whose name differs only in case.
std::filesystem::path JsonFileIn(const std::filesystem::path& dir, std::string_view name) {
    // The name must be a single path component, so that joining it to dir cannot lead into another
    // directory. A refused name gives an empty path, just like a file that does not exist.
    if (name.empty() || name.find('/') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos || name == "." || name == "..") {
        return {};
    }
    std::error_code ec;
    const std::filesystem::path exact = dir / (std::string(name) + ".json");
    if (std::filesystem::is_regular_file(exact, ec)) {
        return exact;
    }
    std::filesystem::path found;
    // With the error code overload a directory that cannot be opened yields an empty range, so the
    // result is an empty path instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const auto& p = entry.path();
        if (p.extension() == ".json" && SameIgnoringCase(p.stem().string(), name) &&
            entry.is_regular_file(ec)) {
            // Directory order is unspecified, so the smallest path wins: asked for "menu" with
            // MENU.json and Menu.json present, this picks MENU.json, as 'E' sorts before 'e'.
            if (found.empty() || p < found) {
                found = p;  // stable choice should two spellings exist
            }
        }
    }
    return found;
}

// Pre-order walk that may stop early; returns true when fn asked to stop.
template <class Fn>
bool Walk(Object* obj, bool activeOnly, Fn& fn) {
    // Rejecting an object also prunes everything below it, so a child of an object awaiting
    // destruction is not visited even if the child itself is unmarked.
    if ((activeOnly && !obj->IsShown()) || obj->DestroyPending()) {
        return false;
    }
    if (fn(obj)) {
        return true;
    }
    for (std::size_t i = 0; i < obj->ChildCount(); ++i) {
        if (Walk(obj->Child(i), activeOnly, fn)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Splits at the first slash only: "a/b/c" gives first "a" and rest "b/c", and the rest is left to
// Object::Find. Returns null for an empty path, for "/" alone, for "//a" (empty first segment) and
// for "a/" (nothing after the slash).
Object* FindInRoots(const std::vector<Object*>& roots, std::string_view path, bool activeOnly) {
    bool rootsOnly = false;
    if (!path.empty() && path.front() == '/') {
        rootsOnly = true;
        path.remove_prefix(1);
    }
    if (path.empty()) {
        return nullptr;
    }
    const std::size_t slash = path.find('/');
    const std::string_view first = path.substr(0, slash);
    const std::string_view rest =
        slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (first.empty() || (slash != std::string_view::npos && rest.empty())) {
        return nullptr;
    }
    Object* result = nullptr;
    auto visit = [&](Object* candidate) {
        if (candidate->Name() != first) {
            return false;
        }
        // Returning false on a failed rest keeps the search going. With two objects named "Panel"
        // of which only the second holds "back", "Panel/back" skips the first and resolves under
        // the second. The activity test is repeated on the found object because the walk has only
        // checked the candidate, not what lies beneath it.
        Object* found = rest.empty() ? candidate : candidate->Find(rest);
        if (found && (!activeOnly || found->ActiveInHierarchy())) {
            result = found;
            return true;
        }
        return false;
    };
    for (Object* root : roots) {
        if (rootsOnly) {
            // Walk is bypassed here since it would descend into children, so its two conditions
            // for visiting an object are applied by hand.
            if ((!activeOnly || root->IsShown()) && !root->DestroyPending() && visit(root)) {
                break;
            }
        } else if (Walk(root, activeOnly, visit)) {
            break;
        }
    }
    return result;
}

SceneHost::SceneHost(std::filesystem::path assetDir) : assetDir_(std::move(assetDir)) {}

// Clearing here runs the teardown while the lists and the queue are still alive for any code that
// calls back into the host.
SceneHost::~SceneHost() {
    Clear();
}

// An empty name counts as no request, so passing one withdraws a change queued earlier.
void SceneHost::LoadScene(std::string_view name) {
    pendingScene_ = std::string(name);
}

std::filesystem::path SceneHost::SceneFile(std::string_view name) const {
    return JsonFileIn(assetDir_ / "layouts", name);
}

std::filesystem::path SceneHost::TemplateFile(std::string_view name) const {
    return JsonFileIn(assetDir_ / "layouts" / "templates", name);
}

void SceneHost::LoadSceneNow(std::string_view name) {
    const std::filesystem::path file = SceneFile(name);
    if (file.empty()) {
        throw LayoutError((assetDir_ / "layouts" / (std::string(name) + ".json")).string() +
                          ": no such scene");
    }
    // The new scene is read completely before the old one goes, so a broken file changes nothing.
    Behaviour::CreationBatch batch;
    std::vector<std::shared_ptr<Object>> roots = Layout::ReadScene(*this, file);

    // Moving the list out lets teardown add roots to sceneRoots_ without disturbing the loop
    // below. The shared pointers in old keep each root alive until the loop is over.
    std::vector<std::shared_ptr<Object>> old = std::move(sceneRoots_);
    sceneRoots_.clear();
    for (auto& root : old) {
        root->rootOwner_ = nullptr;
        DestroyNow(root.get());
    }
    old.clear();
    for (auto& root : roots) {
        root->rootOwner_ = this;
        sceneRoots_.push_back(std::move(root));
    }
    // Taken from the file found, not from the argument: "gamemenu" matched by the directory scan
    // to GameMenu.json is recorded as "GameMenu".
    current_ = file.stem().string();
    Log::Info("scene \"" + current_ + "\" loaded");
    // Finished only once the new roots are listed and current_ is set, so whatever runs here can
    // already look up the new scene.
    batch.Finish();
}

void SceneHost::ApplyPendingSceneChange() {
    if (pendingScene_.empty()) {
        return;
    }
    // The request is taken out before loading, so a LoadScene call made during the load stays
    // queued for the next call and is not wiped afterwards.
    const std::string name = std::move(pendingScene_);
    pendingScene_.clear();
    try {
        LoadSceneNow(name);
    } catch (const std::exception& e) {
        Log::Error(std::string("cannot load scene \"") + name + "\": " + e.what());
    }
}

Object* SceneHost::Find(std::string_view path) const {
    return FindImpl(path, true);
}

Object* SceneHost::FindIncludingInactive(std::string_view path) const {
    return FindImpl(path, false);
}

Object* SceneHost::FindLogged(std::string_view path) const {
    Object* found = Find(path);
    if (!found) {
        Log::Error("not found: \"" + std::string(path) + "\" (in scene \"" + current_ + "\")");
    }
    return found;
}

Object* SceneHost::FindImpl(std::string_view path, bool activeOnly) const {
    return FindInRoots(Roots(), path, activeOnly);
}

// Compares the registered type name exactly and returns the first match in tree order, scene roots
// before persistent ones, or null if there is none.
Behaviour* SceneHost::FindBehaviour(std::string_view type) const {
    Behaviour* result = nullptr;
    auto visit = [&](Object* obj) {
        for (Behaviour* b : obj->GetAll<Behaviour>()) {
            if (b->TypeName() == type) {
                result = b;
                return true;
            }
        }
        return false;
    };
    for (Object* root : Roots()) {
        if (Walk(root, true, visit)) {
            break;
        }
    }
    return result;
}

// Returns a snapshot, so the host's lists may change while a caller iterates. The raw pointers do
// not keep the objects alive.
std::vector<Object*> SceneHost::Roots() const {
    std::vector<Object*> roots;
    roots.reserve(sceneRoots_.size() + persistentRoots_.size());
    for (const auto& r : sceneRoots_) {
        roots.push_back(r.get());
    }
    for (const auto& r : persistentRoots_) {
        roots.push_back(r.get());
    }
    return roots;
}

std::vector<Object*> SceneHost::PersistentRoots() const {
    std::vector<Object*> roots;
    for (const auto& r : persistentRoots_) {
        roots.push_back(r.get());
    }
    return roots;
}

Object* SceneHost::CreateRoot(std::string name) {
    return AddRoot(Object::Create(std::move(name)));
}

Object* SceneHost::AddRoot(std::shared_ptr<Object> obj) {
    if (!obj) {
        return nullptr;
    }
    // An object that is already a root here keeps its place, including one in the persistent list.
    // Others leave their former owner first, so that no object sits in two places; the obj
    // parameter holds it alive in between.
    if (obj->rootOwner_ == this) {
        return obj.get();
    }
    obj->RemoveFromOwner();
    obj->rootOwner_ = this;
    sceneRoots_.push_back(obj);
    return obj.get();
}

void SceneHost::DontDestroyOnLoad(Object* obj) {
    if (!obj) {
        return;
    }
    // Works on whole trees: naming a child keeps its root and all its siblings as well. A root
    // that is already persistent is not found in sceneRoots_ and stays as it is.
    Object* root = obj->Root();
    if (root->rootOwner_ != this) {
        Log::Warning("DontDestroyOnLoad: \"" + root->Name() + "\" is not in a scene");
        return;
    }
    auto it = std::find_if(sceneRoots_.begin(), sceneRoots_.end(),
                           [root](const auto& r) { return r.get() == root; });
    if (it != sceneRoots_.end()) {
        persistentRoots_.push_back(*it);
        sceneRoots_.erase(it);
    }
}

bool SceneHost::IsPersistent(const Object* obj) const {
    if (!obj) {
        return false;
    }
    const Object* root = obj;
    while (root->Parent()) {
        root = root->Parent();
    }
    return std::any_of(persistentRoots_.begin(), persistentRoots_.end(),
                       [root](const auto& r) { return r.get() == root; });
}

void SceneHost::RemoveRoot(Object* obj) {
    auto drop = [obj](std::vector<std::shared_ptr<Object>>& list) {
        auto it =
            std::find_if(list.begin(), list.end(), [obj](const auto& r) { return r.get() == obj; });
        if (it != list.end()) {
            list.erase(it);
        }
    };
    drop(sceneRoots_);
    drop(persistentRoots_);
}

void SceneHost::Discard(Object* obj) {
    // The flag makes a repeated request a no-op, so an object is queued once however often it is
    // discarded.
    if (!obj || obj->Destroyed() || obj->destroyPending_) {
        return;
    }
    obj->destroyPending_ = true;
    pendingDestroys_.emplace_back(obj);
}

void SceneHost::FlushDestroys() {
    // OnTeardown may ask for more destroys; they go in the same flush.
    for (int round = 0; round < 64 && !pendingDestroys_.empty(); ++round) {
        // Swapping the queue out lets Discard append during the loop; those entries form the next
        // round. After 64 rounds the remainder waits for the next flush, which keeps teardowns
        // that go on queuing destroys from hanging the frame.
        std::vector<ObjectRef> batch = std::move(pendingDestroys_);
        pendingDestroys_.clear();
        for (const ObjectRef& ref : batch) {
            DestroyNow(ref.get());
        }
    }
}

void SceneHost::Clear() {
    pendingDestroys_.clear();
    // Repeats because a teardown may add new roots, which the next round collects. The limit of 64
    // ends the loop even if each round creates more.
    for (int round = 0; round < 64 && (!sceneRoots_.empty() || !persistentRoots_.empty());
         ++round) {
        std::vector<std::shared_ptr<Object>> all = std::move(sceneRoots_);
        sceneRoots_.clear();
        for (auto& r : persistentRoots_) {
            all.push_back(std::move(r));
        }
        persistentRoots_.clear();
        for (auto& root : all) {
            root->rootOwner_ = nullptr;
            DestroyNow(root.get());
        }
    }
    current_.clear();
    pendingScene_.clear();
}

// Only stores the entry, in call order; behaviours that already exist are not touched.
void SceneHost::AddFieldOverride(FieldOverride override) {
    overrides_.push_back(std::move(override));
}

SceneHost& Scenes::Get() {
    Engine* engine = Engine::Current();
    if (!engine) {
        throw std::logic_error("no engine is running");
    }
    return engine->scenes();
}

}  // namespace tetrad
