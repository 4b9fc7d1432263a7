#pragma once
// The model the benchmarks evaluate: TETRAD_POLICY_MODEL when set, else the shipped one.
#include <string>

#include "platform/engine/base/Environment.h"

namespace tetrad::bench {

inline std::string PolicyModelPath() {
    const char* env = EnvironmentValue("TETRAD_POLICY_MODEL");
    return env && *env ? env : std::string(TETRAD_DEFAULT_ASSET_DIR) + "/models/policy.onnx";
}

}  // namespace tetrad::bench
