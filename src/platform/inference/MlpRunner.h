#pragma once
// A two-layer perceptron, tanh(W2 · relu(W1 · x + b1) + b2), evaluated for inputs that are mostly
// zeros and ones: the first layer adds up the weight columns of the non-zero inputs instead of
// multiplying the whole matrix, and the second skips hidden units that the rectifier zeroed.
// A layer whose weights are mostly exact zeros (a network with a fixed connection pattern) is
// kept as lists of its non-zero weights, so its cost follows the connections, not the width.
#include <span>
#include <vector>

namespace tetrad::inference {

// Weights as a linear layer stores them: w1 is hidden × inputs and w2 outputs × hidden, row-major.
struct MlpWeights {
    int inputs = 0;
    int hidden = 0;
    int outputs = 0;
    std::vector<float> w1, b1, w2, b2;
    // Throws std::invalid_argument when a size does not match the dimensions.
    void Validate() const;
};

class MlpRunner {
  public:
    explicit MlpRunner(const MlpWeights& weights);

    int Inputs() const { return inputs_; }
    int Outputs() const { return outputs_; }
    // input holds Inputs() values, output receives Outputs().
    void Run(std::span<const float> input, std::span<float> output);

    // Whether a layer is kept as lists of its non-zero weights.
    bool SparseFirstLayer() const { return first_.Sparse(); }
    bool SparseSecondLayer() const { return second_.Sparse(); }

  private:
    // One layer's weights by source unit: the weights leaving each source, as a contiguous dense
    // row over every target, or, when few are non-zero, as the list of those (entries
    // start[s] .. start[s + 1]).
    class Layer {
      public:
        Layer() = default;
        // w is targets × sources, row-major, as a linear layer stores it.
        Layer(const std::vector<float>& w, int targets, int sources);
        bool Sparse() const { return !start_.empty(); }
        // acc += values[s] × the weights leaving s, for every source s whose value `use` takes.
        template <typename Use>
        void AddWhere(float* acc, const float* values, Use use) const;

      private:
        int sources_ = 0, targets_ = 0;
        std::vector<float> rows_;  // sources × targets
        std::vector<int> start_, target_;
        std::vector<float> weight_;
    };

    int inputs_, hidden_, outputs_;
    Layer first_, second_;
    std::vector<float> b1_, b2_;
    std::vector<float> h_;
};

}  // namespace tetrad::inference
