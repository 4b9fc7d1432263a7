#pragma once
// A policy network read from an ONNX file and run on the CPU. OpenCV DNN runs any model it can
// read; our own two-layer MLP is run by a specialised runner instead, but only after the runner has
// been shown to agree with OpenCV on the loaded model. One model serves one thread at a time.
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/inference/MlpRunner.h"

namespace tetrad::inference {

struct ModelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class OnnxModel {
  public:
    // Loads through OpenCV DNN; checks input 1x1x1xinputSize and a first output of at least
    // minOutputs values; throws ModelError naming the file and what is wrong.
    static std::unique_ptr<OnnxModel> Load(const std::filesystem::path& file, int inputSize,
                                           int minOutputs);
    // The weights of a file that holds our two-layer MLP (the specialised runner's form);
    // nothing for any other model or a file that cannot be read. No OpenCV involved.
    static std::optional<MlpWeights> ReadMlpWeights(const std::filesystem::path& file,
                                                    int inputSize);
    ~OnnxModel();
    OnnxModel(const OnnxModel&) = delete;
    OnnxModel& operator=(const OnnxModel&) = delete;

    // output = first output. The input must hold InputSize() values (std::invalid_argument).
    void Run(std::span<const float> input, std::vector<float>& output);
    int OutputSize() const;

    int InputSize() const;
    const std::filesystem::path& File() const;
    // True when Run goes through the specialised runner rather than OpenCV.
    bool UsesSpecialisedRunner() const;
    // Always through OpenCV, whichever runner Run uses (comparisons and benchmarks).
    void RunOpenCv(std::span<const float> input, std::vector<float>& output);

  private:
    struct Impl;
    explicit OnnxModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tetrad::inference
