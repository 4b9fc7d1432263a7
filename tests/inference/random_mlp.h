#pragma once
// A small network with seeded random weights, for the tests that write, read and run models.
#include <cstddef>
#include <random>
#include <vector>

#include "platform/inference/MlpOnnx.h"
#include "platform/inference/MlpRunner.h"

namespace tetrad::inference {

inline MlpWeights RandomMlp(int inputs, int hidden, int outputs, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> n(0.0f, 0.15f);
    MlpWeights w{inputs, hidden, outputs, {}, {}, {}, {}};
    auto fill = [&](std::vector<float>& v, std::size_t count) {
        v.resize(count);
        for (auto& x : v) {
            x = n(gen);
        }
    };
    fill(w.w1, static_cast<std::size_t>(hidden) * inputs);
    fill(w.b1, hidden);
    fill(w.w2, static_cast<std::size_t>(outputs) * hidden);
    fill(w.b2, outputs);
    return w;
}

}  // namespace tetrad::inference
