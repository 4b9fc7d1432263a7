/*
 * Turns a validated weight set into two layers and evaluates them with one hidden activation
 * between. Each layer is regrouped by source unit at construction, as dense rows or as lists of
 * non-zero weights, so that evaluation can pass over a source whose value contributes nothing. Run
 * starts each accumulator from its bias, adds the selected sources through AddWhere, and applies
 * tanh last. Dense rows go through kernels picked once per process by CPU support. The hidden
 * values live in a buffer the runner reuses, so calls to Run on one runner must not overlap.
 */
#include "platform/inference/MlpRunner.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tetrad::inference {

// Dimensions are tested before sizes, so the products below are formed from positive numbers. With
// inputs 3, hidden 2 and outputs 1 the vectors must hold 6, 2, 2 and 1 values.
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
    // The cast comes before the multiplication, so the product is computed as long rather than
    // int.
    check(w1, static_cast<long>(hidden) * inputs, "w1");
    check(b1, hidden, "b1");
    check(w2, static_cast<long>(outputs) * hidden, "w2");
    check(b2, outputs, "b2");
}

namespace {

// Both kernels are element-wise over a contiguous row, so they vectorise without reassociating
// any sum. The AVX2 build is chosen once at run time by hand rather than through an ifunc: a
// resolver runs while the program is being relocated, before a sanitizer's runtime is up.
// `attributes` is a list of function attributes, which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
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
// NOLINTEND(bugprone-macro-parentheses)

TETRAD_ROW_KERNELS(Plain, )
#if defined(__x86_64__) || defined(__i386__)
TETRAD_ROW_KERNELS(Avx2, __attribute__((target("avx2"))))
#endif
#undef TETRAD_ROW_KERNELS

struct RowKernels {
    // The pointer types don't carry the kernels' __restrict, but the promise still binds callers:
    // acc and row must not overlap.
    void (*addRow)(float*, const float*, int);
    void (*addScaledRow)(float*, const float*, float, int);
};

// The function-local static makes the CPU check run on the first call only, and the language
// guarantees that concurrent first calls see one finished table.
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

// Expects w to hold targets × sources values already, since at() indexes it unchecked. With 64
// weights, 9 non-zero ones give 72 > 64 and dense rows, while 8 give 64 and lists.
MlpRunner::Layer::Layer(const std::vector<float>& w, int targets, int sources)
    : sources_(sources), targets_(targets) {
    const auto at = [&](int t, int s) { return w[static_cast<size_t>(t) * sources + s]; };
    const auto nonZero = std::count_if(w.begin(), w.end(), [](float v) { return v != 0.0f; });
    // Below one weight in eight the lists beat the vectorised dense rows.
    if (nonZero * 8 > static_cast<long>(w.size())) {
        rows_.resize(w.size());
        for (int s = 0; s < sources; ++s) {
            for (int t = 0; t < targets; ++t) {
                // Transposes the matrix so that one source's weights lie side by side. With 2
                // targets and 3 sources, the weight for target 1 and source 0 moves from w[3] to
                // rows_[1].
                rows_[static_cast<size_t>(s) * targets + t] = at(t, s);
            }
        }
        return;
    }
    start_.reserve(static_cast<size_t>(sources) + 1);
    for (int s = 0; s < sources; ++s) {
        // Records where this source's entries begin, even if it has none. Lists of 0, 2 and 1
        // entries give start_ = 0, 0, 2, 3.
        start_.push_back(static_cast<int>(target_.size()));
        for (int t = 0; t < targets; ++t) {
            if (at(t, s) != 0.0f) {
                target_.push_back(t);
                weight_.push_back(at(t, s));
            }
        }
    }
    // The closing entry lets the last source use start_[s + 1] too. It also keeps start_ non-empty
    // when every weight is zero, which is how Sparse() tells the forms apart.
    start_.push_back(static_cast<int>(target_.size()));
}

// The layer's form is decided once per call, not once per source: this is the hot path.
template <typename Use>
void MlpRunner::Layer::AddWhere(float* acc, const float* values, Use use) const {
    if (Sparse()) {
        for (int s = 0; s < sources_; ++s) {
            if (use(values[s])) {
                for (int k = start_[s]; k < start_[s + 1]; ++k) {
                    acc[target_[k]] += values[s] * weight_[k];
                }
            }
        }
        return;
    }
    for (int s = 0; s < sources_; ++s) {
        if (use(values[s])) {
            const float* row = rows_.data() + static_cast<size_t>(s) * targets_;
            // Inputs are mostly zeros and ones, so a value of exactly one takes the kernel without
            // the multiplication.
            if (values[s] == 1.0f) {
                AddRow(acc, row, targets_);
            } else {
                AddScaledRow(acc, row, values[s], targets_);
            }
        }
    }
}

MlpRunner::MlpRunner(const MlpWeights& w)
    : inputs_(w.inputs), hidden_(w.hidden), outputs_(w.outputs), b1_(w.b1), b2_(w.b2) {
    // Must precede the layers, whose constructors index the vectors by these dimensions.
    w.Validate();
    first_ = Layer(w.w1, hidden_, inputs_);
    second_ = Layer(w.w2, outputs_, hidden_);
    h_.resize(hidden_);
}

void MlpRunner::Run(std::span<const float> input, std::span<float> output) {
    if (static_cast<int>(input.size()) != inputs_ || static_cast<int>(output.size()) != outputs_) {
        throw std::invalid_argument("MLP runner: expected " + std::to_string(inputs_) +
                                    " inputs and room for " + std::to_string(outputs_) +
                                    " outputs, got " + std::to_string(input.size()) + " and " +
                                    std::to_string(output.size()));
    }
    float* h = h_.data();
    // Copying the bias overwrites what the previous call left in the buffer, so no separate
    // clearing is needed.
    std::copy(b1_.begin(), b1_.end(), h);
    first_.AddWhere(h, input.data(), [](float x) { return x != 0.0f; });
    float* out = output.data();
    std::copy(b2_.begin(), b2_.end(), out);
    // Units the rectifier zeroed add nothing.
    second_.AddWhere(out, h, [](float v) { return v > 0.0f; });
    for (int o = 0; o < outputs_; ++o) {
        out[o] = std::tanh(out[o]);
    }
}

}  // namespace tetrad::inference
