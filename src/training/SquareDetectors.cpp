#include "training/SquareDetectors.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "board/BoardSquares.h"
#include "board/ChessBoard.h"

namespace tetrad::training {

inference::MlpWeights SharedWeightNet::Weights(std::span<const float> params) const {
    if (static_cast<int>(params.size()) != Parameters()) {
        throw std::invalid_argument("shared-weight net: " + std::to_string(params.size()) +
                                    " parameters given, it has " + std::to_string(Parameters()));
    }
    inference::MlpWeights w;
    w.inputs = inputs;
    w.hidden = hidden;
    w.outputs = outputs;
    w.w1.assign(inputTies.size(), 0.0f);
    for (size_t k = 0; k < inputTies.size(); ++k) {
        if (inputTies[k] >= 0) {
            w.w1[k] = inputFactors[k] * params[static_cast<size_t>(inputTies[k])];
        }
    }
    w.b1.resize(static_cast<size_t>(hidden));
    for (int j = 0; j < hidden; ++j) {
        w.b1[static_cast<size_t>(j)] =
            params[static_cast<size_t>(firstLayer) + static_cast<size_t>(biasTies[j])];
    }
    w.w2.assign(outputTies.size(), 0.0f);
    for (size_t k = 0; k < outputTies.size(); ++k) {
        if (outputTies[k] >= 0) {
            w.w2[k] = params[static_cast<size_t>(firstLayer) + static_cast<size_t>(biases) +
                             static_cast<size_t>(outputTies[k])];
        }
    }
    w.b2.assign(static_cast<size_t>(outputs), 0.0f);
    const size_t firstOutputBias = static_cast<size_t>(firstLayer) + static_cast<size_t>(biases) +
                                   static_cast<size_t>(secondLayer);
    for (size_t o = 0; o < outputBiasTies.size(); ++o) {
        if (outputBiasTies[o] >= 0) {
            w.b2[o] = params[firstOutputBias + static_cast<size_t>(outputBiasTies[o])];
        }
    }
    return w;
}

SharedWeightNet SquareDetectors() {
    constexpr int kCells = ChessBoard::dataLenght;
    // The model input's planes: black stones, white stones, last move, black to move.
    constexpr int kBlack = 0, kWhite = kCells, kBlackToMove = 3 * kCells;
    enum : int { kCorner, kMissingOwn, kMissingOther, kOwnToMove, kFirstLayer };
    struct Colour {
        int own, other;
        float toMove;  // the factor of the "black to move" input
        int bias;
    };
    constexpr Colour kColours[] = {{kBlack, kWhite, 1.0f, 0}, {kWhite, kBlack, -1.0f, 1}};

    SharedWeightNet n;
    n.inputs = ChessBoard::inputDataLenght;
    n.outputs = kCells;
    for (int m = 0; m < kCells; ++m) {
        n.hidden += 2 * static_cast<int>(BoardSquares::Through(m).size());
    }
    n.firstLayer = kFirstLayer;
    n.biases = 2;
    n.secondLayer = 1;
    n.inputTies.assign(static_cast<size_t>(n.hidden) * n.inputs, -1);
    n.inputFactors.assign(n.inputTies.size(), 1.0f);
    n.biasTies.assign(static_cast<size_t>(n.hidden), 0);
    n.outputTies.assign(static_cast<size_t>(n.outputs) * n.hidden, -1);
    int unit = 0;
    for (int m = 0; m < kCells; ++m) {
        for (const BoardSquare& sq : BoardSquares::Through(m)) {
            for (const Colour& colour : kColours) {
                const auto tie = [&](int input, int param, float factor = 1.0f) {
                    const auto at = static_cast<size_t>(unit) * n.inputs + input;
                    n.inputTies[at] = param;
                    n.inputFactors[at] = factor;
                };
                for (const int corner : {sq.opposite, sq.rowCorner, sq.colCorner}) {
                    tie(colour.own + corner, kCorner);
                }
                tie(colour.own + m, kMissingOwn);
                tie(colour.other + m, kMissingOther);
                tie(kBlackToMove + m, kOwnToMove, colour.toMove);
                n.biasTies[static_cast<size_t>(unit)] = colour.bias;
                n.outputTies[static_cast<size_t>(m) * n.hidden + unit] = 0;
                ++unit;
            }
        }
    }
    return n;
}

SharedWeightNet ThreatDetectors() {
    constexpr int kCells = ChessBoard::dataLenght;
    constexpr int kBlack = 0, kWhite = kCells, kBlackToMove = 3 * kCells;
    constexpr int kSides = 9;  // 2..10
    enum : int { kOwnCorner, kOtherCorner, kOwnToMove, kFirstLayer };
    struct Colour {
        int own, other;
        float toMove;
        int bias;
    };
    constexpr Colour kColours[] = {{kBlack, kWhite, 1.0f, 0}, {kWhite, kBlack, -1.0f, 1}};

    SharedWeightNet n;
    n.inputs = ChessBoard::inputDataLenght;
    n.outputs = kCells;
    for (int m = 0; m < kCells; ++m) {
        n.hidden += 2 * static_cast<int>(BoardSquares::Through(m).size());
    }
    n.firstLayer = kFirstLayer;
    n.biases = 2;
    n.secondLayer = kSides;
    constexpr int kCentre = 5;
    n.outputBiases = kCentre + 1;
    for (int m = 0; m < kCells; ++m) {
        n.outputBiasTies.push_back(
            std::max(std::abs(m / 11 - kCentre), std::abs(m % 11 - kCentre)));
    }
    n.inputTies.assign(static_cast<size_t>(n.hidden) * n.inputs, -1);
    n.inputFactors.assign(n.inputTies.size(), 1.0f);
    n.biasTies.assign(static_cast<size_t>(n.hidden), 0);
    n.outputTies.assign(static_cast<size_t>(n.outputs) * n.hidden, -1);
    int unit = 0;
    for (int m = 0; m < kCells; ++m) {
        for (const BoardSquare& sq : BoardSquares::Through(m)) {
            for (const Colour& colour : kColours) {
                const auto tie = [&](int input, int param, float factor = 1.0f) {
                    const auto at = static_cast<size_t>(unit) * n.inputs + input;
                    n.inputTies[at] = param;
                    n.inputFactors[at] = factor;
                };
                for (const int corner : {sq.opposite, sq.rowCorner, sq.colCorner}) {
                    tie(colour.own + corner, kOwnCorner);
                    tie(colour.other + corner, kOtherCorner);
                }
                tie(kBlackToMove + m, kOwnToMove, colour.toMove);
                n.biasTies[static_cast<size_t>(unit)] = colour.bias;
                n.outputTies[static_cast<size_t>(m) * n.hidden + unit] = sq.dis - 2;
                ++unit;
            }
        }
    }
    return n;
}

}  // namespace tetrad::training
