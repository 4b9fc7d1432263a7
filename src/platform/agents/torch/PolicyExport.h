#pragma once
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "platform/inference/MlpRunner.h"

namespace tetrad::agents {

// Writes the policy beside `file`, loads it back through the inference library, compares both
// of its runners with `reference` (the training framework's own output) within 1e-5 on board-like
// and dense inputs, and only then renames it over `file`. Throws inference::ModelError.
void ExportCheckedPolicy(const inference::MlpWeights& weights,
                         const std::function<std::vector<float>(std::span<const float>)>& reference,
                         const std::filesystem::path& file);

}  // namespace tetrad::agents
