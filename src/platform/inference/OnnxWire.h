#pragma once
// Our exported two-layer policy read straight from the ONNX file's protobuf encoding, without the
// protobuf library: what a build without OpenCV and libonnx (the page) needs to run the policy on
// the specialised runner. Only the fields the policy's graph uses are read; anything else in the
// file is skipped as protobuf allows.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/inference/MlpRunner.h"

namespace tetrad::inference {

struct WireTensor {
    std::string name;
    std::vector<std::int64_t> dims;
    int dataType = 0;  // 1 float, 7 int64
    std::vector<float> floats;
    std::vector<std::int64_t> ints;
};

struct WireNode {
    std::string op;
    std::vector<std::string> inputs, outputs;
    float alpha = 1.0f, beta = 1.0f;
    std::int64_t transA = 0, transB = 0;
};

struct WireValue {
    std::string name;
    bool tensor = false;
    std::vector<std::int64_t> dims;  // -1 for a named or missing dimension
};

struct WireGraph {
    std::vector<WireNode> nodes;
    std::vector<WireTensor> initializers;
    std::vector<WireValue> inputs, outputs;

    const WireTensor* Initializer(const std::string& name) const;
    // The real input: the first that is not also a weight.
    const WireValue* ModelInput() const;
};

// The graph of an ONNX model file's bytes; nothing when they are not a well-formed model.
std::optional<WireGraph> ParseOnnxGraph(std::span<const std::uint8_t> bytes);

// The weights when the graph is exactly our exported chain (Reshape, Gemm, Relu, Gemm, Tanh on an
// input of `inputSize` values), otherwise nothing.
std::optional<MlpWeights> RecogniseWireMlp(const WireGraph& graph, int inputSize);

}  // namespace tetrad::inference
