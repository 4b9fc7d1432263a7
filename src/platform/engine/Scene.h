#pragma once
// Scenes: the objects of the loaded scene plus those kept alive across scene changes, the deferred
// destroys and the deferred scene change, and the scene-wide lookup.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Object.h"

namespace tetrad {

class Behaviour;

// The scene-wide lookup over any list of roots (see SceneHost::Find).
Object* FindInRoots(const std::vector<Object*>& roots, std::string_view path, bool activeOnly);

struct FieldOverride {
    std::string behaviour;  // registered type name
    std::string field;
    std::string value;  // text, parsed by the field's kind
};

class SceneHost {
  public:
    explicit SceneHost(std::filesystem::path assetDir);
    ~SceneHost();
    SceneHost(const SceneHost&) = delete;
    SceneHost& operator=(const SceneHost&) = delete;

    const std::filesystem::path& AssetDir() const { return assetDir_; }

    // Queues a scene change for the end of the frame. The name is matched to a file under
    // layouts/ without regard to case. The last request of a frame wins.
    void LoadScene(std::string_view name);
    // Replaces the scene now; throws LayoutError (the old scene stays) when the file is missing or
    // malformed.
    void LoadSceneNow(std::string_view name);
    // The loaded scene's name as its file spells it; empty before the first load.
    const std::string& CurrentScene() const { return current_; }
    bool SceneChangePending() const { return !pendingScene_.empty(); }

    // Scene-wide lookup by name or slash path. The first segment is found by name anywhere in the
    // loaded scenes (scene objects, then persistent ones, depth-first pre-order); where several
    // objects bear it, the path resolves under the first one under which the rest exists. A
    // leading '/' limits the first segment to roots. Objects whose destruction was asked for are
    // skipped, so a panel destroyed earlier in the frame is never mistaken for its successor.
    Object* Find(std::string_view path) const;  // active in hierarchy only
    Object* FindIncludingInactive(std::string_view path) const;
    // Find, logging `not found: "back" (in scene "GameMenu")` at error level.
    Object* FindLogged(std::string_view path) const;
    // The first behaviour registered as `type`, on an active object.
    Behaviour* FindBehaviour(std::string_view type) const;

    template <class T>
    T* FindComponent(bool includeInactive = false) const {
        for (Object* root : Roots()) {
            if (T* found = root->GetInChildren<T>(includeInactive)) {
                return found;
            }
        }
        return nullptr;
    }

    // Scene roots, then persistent roots: tree order and draw order.
    std::vector<Object*> Roots() const;
    std::vector<Object*> PersistentRoots() const;
    Object* CreateRoot(std::string name);
    Object* AddRoot(std::shared_ptr<Object> obj);
    void DontDestroyOnLoad(Object* obj);
    bool IsPersistent(const Object* obj) const;

    // Deferred destroy; carried out by FlushDestroys at the end of the frame.
    void Discard(Object* obj);
    void FlushDestroys();
    // Carries out a queued scene change; a failing load is logged and the old scene stays.
    void ApplyPendingSceneChange();
    // Destroys every object, persistent ones included (engine shutdown).
    void Clear();

    // `--set Type.field=value`: applied to every behaviour of that type a layout creates, after
    // the layout's own values and before OnCreate.
    void AddFieldOverride(FieldOverride override);
    const std::vector<FieldOverride>& FieldOverrides() const { return overrides_; }

    // The file a scene name opens (case-insensitive), or empty when there is none.
    std::filesystem::path SceneFile(std::string_view name) const;
    std::filesystem::path TemplateFile(std::string_view name) const;

  private:
    friend class Object;
    void RemoveRoot(Object* obj);
    Object* FindImpl(std::string_view path, bool activeOnly) const;

    std::filesystem::path assetDir_;
    std::string current_;
    std::string pendingScene_;
    std::vector<std::shared_ptr<Object>> sceneRoots_;
    std::vector<std::shared_ptr<Object>> persistentRoots_;
    std::vector<ObjectRef> pendingDestroys_;
    std::vector<FieldOverride> overrides_;
};

// The current engine's scenes, for game code.
class Scenes {
  public:
    static SceneHost& Get();  // throws std::logic_error without a running engine
    static void Load(std::string_view name) { Get().LoadScene(name); }
    static const std::string& Current() { return Get().CurrentScene(); }
    static Object* Find(std::string_view path) { return Get().Find(path); }
    static Object* FindIncludingInactive(std::string_view path) {
        return Get().FindIncludingInactive(path);
    }
    static Object* FindLogged(std::string_view path) { return Get().FindLogged(path); }
};

}  // namespace tetrad
