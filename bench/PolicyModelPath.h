#pragma once
// The model the benchmarks evaluate: TETRAD_POLICY_MODEL when set, else the shipped one.
#include <cstdlib>
#include <string>

namespace tetrad::bench {

inline std::string PolicyModelPath() {
    const char* env = std::getenv("TETRAD_POLICY_MODEL");
    return env && *env ? env : std::string(TETRAD_DEFAULT_ASSET_DIR) + "/models/policy.onnx";
}

}  // namespace tetrad::bench
