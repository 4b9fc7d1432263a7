#include "platform/inference/MlpRunner.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tetrad::inference {

void MlpWeights::Validate() const {
    auto check = [](const std::vector<float>& v, long want, const char* name) {
        if (static_cast<long>(v.size()) != want) {
            throw std::invalid_argument(std::string("MLP weights: ") + name + " holds " +
                                        std::to_string(v.size()) + " values, expected " +
                                        std::to_string(want));
        }
    };
    if (inputs <= 0 || hidden <= 0 || outputs <= 0) {
        throw std::invalid_argument("MLP weights: every layer needs at least one unit");
    }
    check(w1, static_cast<long>(hidden) * inputs, "w1");
    check(b1, hidden, "b1");
    check(w2, static_cast<long>(outputs) * hidden, "w2");
    check(b2, outputs, "b2");
}

bool MlpRunner::WorthSparse(const std::vector<float>& w) {
    // Below one weight in eight the lists beat the vectorised dense rows.
    const auto nonZero = std::count_if(w.begin(), w.end(), [](float v) { return v != 0.0f; });
    return nonZero * 8 <= static_cast<long>(w.size());
}

// w is rows × cols, row-major (a linear layer's targets × sources); the result lists, for each
// source, its non-zero weights in target order.
MlpRunner::SparseColumns MlpRunner::Columns(const std::vector<float>& w, int rows, int cols) {
    SparseColumns s;
    s.start.assign(static_cast<size_t>(cols) + 1, 0);
    for (int c = 0; c < cols; ++c) {
        s.start[c] = static_cast<int>(s.target.size());
        for (int r = 0; r < rows; ++r) {
            const float v = w[static_cast<size_t>(r) * cols + c];
            if (v != 0.0f) {
                s.target.push_back(r);
                s.weight.push_back(v);
            }
        }
    }
    s.start[cols] = static_cast<int>(s.target.size());
    return s;
}

MlpRunner::MlpRunner(const MlpWeights& w)
    : inputs_(w.inputs), hidden_(w.hidden), outputs_(w.outputs), b1_(w.b1), b2_(w.b2) {
    w.Validate();
    if (WorthSparse(w.w1)) {
        sparse1_ = Columns(w.w1, hidden_, inputs_);
    } else {
        w1t_.resize(static_cast<size_t>(inputs_) * hidden_);
        for (int j = 0; j < hidden_; ++j) {
            for (int i = 0; i < inputs_; ++i) {
                w1t_[static_cast<size_t>(i) * hidden_ + j] =
                    w.w1[static_cast<size_t>(j) * inputs_ + i];
            }
        }
    }
    if (WorthSparse(w.w2)) {
        sparse2_ = Columns(w.w2, outputs_, hidden_);
    } else {
        w2t_.resize(static_cast<size_t>(hidden_) * outputs_);
        for (int o = 0; o < outputs_; ++o) {
            for (int j = 0; j < hidden_; ++j) {
                w2t_[static_cast<size_t>(j) * outputs_ + o] =
                    w.w2[static_cast<size_t>(o) * hidden_ + j];
            }
        }
    }
    h_.resize(hidden_);
}

namespace {

// Both kernels are element-wise over a contiguous row, so they vectorise without reassociating
// any sum. The AVX2 build is chosen once at run time by hand rather than through an ifunc: a
// resolver runs while the program is being relocated, before a sanitizer's runtime is up.
#define TETRAD_ROW_KERNELS(suffix, attributes)                                                  \
    attributes void AddRow##suffix(float* __restrict acc, const float* __restrict row, int n) { \
        for (int k = 0; k < n; ++k) {                                                           \
            acc[k] += row[k];                                                                   \
        }                                                                                       \
    }                                                                                           \
    attributes void AddScaledRow##suffix(float* __restrict acc, const float* __restrict row,    \
                                         float scale, int n) {                                  \
        for (int k = 0; k < n; ++k) {                                                           \
            acc[k] += scale * row[k];                                                           \
        }                                                                                       \
    }

TETRAD_ROW_KERNELS(Plain, )
#if defined(__x86_64__) || defined(__i386__)
TETRAD_ROW_KERNELS(Avx2, __attribute__((target("avx2"))))
#endif
#undef TETRAD_ROW_KERNELS

struct RowKernels {
    void (*addRow)(float*, const float*, int);
    void (*addScaledRow)(float*, const float*, float, int);
};

const RowKernels& Kernels() {
    static const RowKernels kernels = [] {
#if defined(__x86_64__) || defined(__i386__)
        if (__builtin_cpu_supports("avx2")) {
            return RowKernels{AddRowAvx2, AddScaledRowAvx2};
        }
#endif
        return RowKernels{AddRowPlain, AddScaledRowPlain};
    }();
    return kernels;
}

void AddRow(float* acc, const float* row, int n) {
    Kernels().addRow(acc, row, n);
}

void AddScaledRow(float* acc, const float* row, float scale, int n) {
    Kernels().addScaledRow(acc, row, scale, n);
}

}  // namespace

void MlpRunner::Run(std::span<const float> input, std::span<float> output) {
    if (static_cast<int>(input.size()) != inputs_ || static_cast<int>(output.size()) != outputs_) {
        throw std::invalid_argument("MLP runner: expected " + std::to_string(inputs_) +
                                    " inputs and room for " + std::to_string(outputs_) +
                                    " outputs, got " + std::to_string(input.size()) + " and " +
                                    std::to_string(output.size()));
    }
    float* h = h_.data();
    std::copy(b1_.begin(), b1_.end(), h);
    for (int i = 0; i < inputs_; ++i) {
        const float x = input[i];
        if (x == 0.0f) {
            continue;
        }
        if (SparseFirstLayer()) {
            for (int k = sparse1_.start[i]; k < sparse1_.start[i + 1]; ++k) {
                h[sparse1_.target[k]] += x * sparse1_.weight[k];
            }
            continue;
        }
        const float* col = w1t_.data() + static_cast<size_t>(i) * hidden_;
        if (x == 1.0f) {
            AddRow(h, col, hidden_);
        } else {
            AddScaledRow(h, col, x, hidden_);
        }
    }
    float* out = output.data();
    std::copy(b2_.begin(), b2_.end(), out);
    for (int j = 0; j < hidden_; ++j) {
        if (!(h[j] > 0.0f)) {
            continue;
        }
        if (SparseSecondLayer()) {
            for (int k = sparse2_.start[j]; k < sparse2_.start[j + 1]; ++k) {
                out[sparse2_.target[k]] += h[j] * sparse2_.weight[k];
            }
        } else {
            AddScaledRow(out, w2t_.data() + static_cast<size_t>(j) * outputs_, h[j], outputs_);
        }
    }
    for (int o = 0; o < outputs_; ++o) {
        out[o] = std::tanh(out[o]);
    }
}

}  // namespace tetrad::inference
