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
    bool SparseFirstLayer() const { return !sparse1_.start.empty(); }
    bool SparseSecondLayer() const { return !sparse2_.start.empty(); }

  private:
    // The non-zero weights leaving each source unit: entries start[s] .. start[s + 1].
    struct SparseColumns {
        std::vector<int> start, target;
        std::vector<float> weight;
    };
    static bool WorthSparse(const std::vector<float>& w);
    static SparseColumns Columns(const std::vector<float>& w, int rows, int cols);

    int inputs_, hidden_, outputs_;
    std::vector<float> w1t_;  // inputs × hidden: the column of each input, contiguous
    std::vector<float> b1_;
    std::vector<float> w2t_;  // hidden × outputs
    std::vector<float> b2_;
    SparseColumns sparse1_, sparse2_;  // used instead of w1t_ / w2t_ when not empty
    std::vector<float> h_;
};

}  // namespace tetrad::inference
