#pragma once
// The move policy behind the search's priors: one value per cell, nominally in -1..1, from the
// model input vector of the position being expanded.
#include <span>
#include <stdexcept>

#include "board/ChessBoard.h"

namespace tetrad {

inline constexpr int kPolicyInput = ChessBoard::inputDataLenght;
inline constexpr int kPolicyOutput = ChessBoard::dataLenght;

// A policy that cannot run (a missing or broken model); the message names the file and the fault.
struct PolicyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Policy {
  public:
    virtual ~Policy() = default;
    // Writes one value per cell into out; may throw PolicyError.
    virtual void Evaluate(std::span<const float, kPolicyInput> input,
                          std::span<float, kPolicyOutput> out) = 0;
};

// Every cell gets the same value; 0 gives every child the prior 0.5.
class ConstantPolicy final : public Policy {
  public:
    explicit ConstantPolicy(float value = 0.0f) : value_(value) {}
    void Evaluate(std::span<const float, kPolicyInput> /*input*/,
                  std::span<float, kPolicyOutput> out) override {
        std::fill(out.begin(), out.end(), value_);
    }

  private:
    float value_;
};

}  // namespace tetrad
