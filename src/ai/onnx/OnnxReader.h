#pragma once
// The neural move policy: an ONNX network with input 1 x 1 x 1 x 484 whose first output holds
// at least one value per cell. The network is loaded and checked when the reader is made.
#include <array>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "ai/Policy.h"

namespace tetrad {

namespace inference {
class OnnxModel;
}

class OnnxReader final : public Policy {
  public:
    // Throws PolicyError naming the file and what is wrong with it.
    explicit OnnxReader(std::filesystem::path onnx);
    ~OnnxReader() override;
    OnnxReader(const OnnxReader&) = delete;
    OnnxReader& operator=(const OnnxReader&) = delete;

    static std::array<float, kPolicyInput> ChangeInputData(std::span<const int> data, int lastIndex,
                                                           int type);
    // The network's first output for one position; entry c is the value of cell c.
    std::vector<float> GetOnnxResult(std::span<const int> data, int lastIndex, int type);
    void Evaluate(std::span<const float, kPolicyInput> input,
                  std::span<float, kPolicyOutput> out) override;

    const std::filesystem::path& onnx() const { return onnx_; }

  private:
    void Run(std::span<const float> input);

    std::filesystem::path onnx_;
    std::unique_ptr<inference::OnnxModel> worker_;
    std::vector<float> output_;
};

}  // namespace tetrad
