#pragma once
// Scenes and templates as JSON files under <assets>/layouts (format: docs/layouts.md). Errors name
// the file and the JSON path of the fault.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Object.h"

namespace tetrad {

class SceneHost;

class LayoutError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Layout {
  public:
    // A new instance of <assets>/layouts/templates/<name>.json as the last child of `parent`
    // (nullptr: a root of the current scene). References inside the template resolve within the
    // instance first, then in the loaded scenes. Its behaviours are awake on return.
    static Object* BuildFromTemplate(SceneHost& scenes, std::string_view name, Object* parent);

    // The roots of a scene file. References resolve among these roots first, then among the
    // persistent objects. Behaviours wait for the caller's Behaviour::CreationBatch.
    static std::vector<std::shared_ptr<Object>> ReadScene(SceneHost& scenes,
                                                          const std::filesystem::path& file);

    // One object tree from JSON text; `source` names it in errors. References resolve inside
    // the tree, then in `scenes` when given. Behaviours are awake on return.
    static std::shared_ptr<Object> FromJson(SceneHost* scenes, std::string_view json,
                                            std::string_view source);
};

}  // namespace tetrad
