#pragma once
// Our exported policy format: input 1×1×1×inputs → Reshape [1, inputs] → Gemm (transB = 1) → Relu
// → Gemm (transB = 1) → Tanh → output 1×outputs. OpenCV DNN wants the transB = 1 form.
#include <filesystem>

#include "platform/inference/MlpRunner.h"

namespace tetrad::inference {

// Writes the model after the ONNX checker has accepted it; throws ModelError otherwise or when
// the file cannot be written.
void SaveMlpOnnx(const MlpWeights& weights, const std::filesystem::path& file);

}  // namespace tetrad::inference
