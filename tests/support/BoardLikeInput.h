#pragma once
// A board-like model input for tests of policies: some stones on the first two planes, one last
// move, and the side plane either all 0 or all 1.
#include <algorithm>
#include <random>
#include <vector>

namespace tetrad::testing {

inline std::vector<float> BoardLikeInput(std::mt19937& gen) {
    std::vector<float> x(484, 0.0f);
    std::uniform_int_distribution<int> cell(0, 120), coin(0, 1), stones(0, 60);
    for (int k = stones(gen); k > 0; --k) {
        x[121 * coin(gen) + cell(gen)] = 1.0f;
    }
    x[242 + cell(gen)] = 1.0f;
    if (coin(gen)) {
        std::fill(x.begin() + 363, x.end(), 1.0f);
    }
    return x;
}

}  // namespace tetrad::testing
