/*
 * Runs an ONNX model as the search's move policy. Evaluate and GetOnnxResult both go through Run,
 * which leaves the model's values in output_. That buffer is reused without a lock, so calls on
 * one reader must not overlap. Standard exceptions from loading or running come out as
 * PolicyError.
 */
#include "ai/onnx/OnnxReader.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "platform/inference/OnnxModel.h"

namespace tetrad {

OnnxReader::OnnxReader(std::filesystem::path onnx) : onnx_(std::move(onnx)) {
    // The text of a ModelError is passed on unchanged, while other exceptions get the model's path
    // put in front.
    try {
        worker_ = inference::OnnxModel::Load(onnx_, kPolicyInput, kPolicyOutput);
    } catch (const inference::ModelError& e) {
        throw PolicyError(e.what());
    } catch (const std::exception& e) {
        throw PolicyError("model " + onnx_.string() + ": " + e.what());
    }
    if (!worker_) {
        throw PolicyError("model " + onnx_.string() + ": could not be loaded");
    }
    output_.reserve(static_cast<std::size_t>(worker_->OutputSize()));
}

OnnxReader::~OnnxReader() = default;

std::array<float, kPolicyInput> OnnxReader::ChangeInputData(std::span<const int> data,
                                                            int lastIndex, int type) {
    std::array<float, kPolicyInput> input;
    ChessBoard::ChangeInputData(data, lastIndex, type, input);
    return input;
}

void OnnxReader::Run(std::span<const float> input) {
    try {
        worker_->Run(input, output_);
    } catch (const std::exception& e) {
        throw PolicyError("model " + onnx_.string() + ": " + e.what());
    }
    // A longer output is accepted, but a shorter one must stop here, or the copy in Evaluate would
    // read past its end.
    if (output_.size() < static_cast<std::size_t>(kPolicyOutput)) {
        throw PolicyError("model " + onnx_.string() + ": first output has " +
                          std::to_string(output_.size()) + " values, fewer than " +
                          std::to_string(kPolicyOutput));
    }
}

std::vector<float> OnnxReader::GetOnnxResult(std::span<const int> data, int lastIndex, int type) {
    const auto input = ChangeInputData(data, lastIndex, type);
    Run(input);
    // Hands back a copy of the whole output, which may hold more than kPolicyOutput values.
    return output_;
}

void OnnxReader::Evaluate(std::span<const float, kPolicyInput> input,
                          std::span<float, kPolicyOutput> out) {
    Run(input);
    std::copy(output_.begin(), output_.begin() + kPolicyOutput, out.begin());
}

}  // namespace tetrad
