/*
 * Builds two policy networks whose full weight matrices are expanded from a handful of parameters.
 * SquareDetectors and ThreatDetectors set the parameter counts and pass FillDetectors a callback
 * that wires one unit at a time, recording parameter numbers rather than values. Weights later
 * turns those numbers and a flat parameter vector into the matrices of a two-layer perceptron.
 * Numbers in the tie tables count from 0 within their own kind, so Weights adds the offset of the
 * kinds that come before.
 */
#include "training/SquareDetectors.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "board/BoardSquares.h"
#include "board/ChessBoard.h"

namespace tetrad::training {

inference::MlpWeights SharedWeightNet::Weights(std::span<const float> params) const {
    // The lookups below index params without a bounds check, so the count has to match exactly: 4
    // + 2 + 1 = 7 for SquareDetectors, 3 + 2 + 9 + 6 = 20 for ThreatDetectors.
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
    // Stays all zero when outputBiasTies is empty, as it is for SquareDetectors.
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

namespace {

constexpr int kCells = ChessBoard::dataLenght;
// The model input's planes: black stones, white stones, last move, black to move.
constexpr int kBlack = 0, kWhite = kCells, kBlackToMove = 3 * kCells;

struct Colour {
    int own, other;
    float toMove;  // the factor of the "black to move" input
    int bias;
};
constexpr Colour kColours[] = {{kBlack, kWhite, 1.0f, 0}, {kWhite, kBlack, -1.0f, 1}};

// Ties one input of the current unit to a parameter.
struct UnitWiring {
    SharedWeightNet& net;
    int unit;
    void operator()(int input, int param, float factor = 1.0f) const {
        // Row-major by unit. The cast comes first so that the product is computed in size_t, not
        // int.
        const auto at = static_cast<size_t>(unit) * net.inputs + input;
        net.inputTies[at] = param;
        net.inputFactors[at] = factor;
    }
};

// One unit per cell m, square through m and colour, in that order, each feeding output m with
// the output weight `wire` returns after tying the unit's inputs; the parameter counts are set.
template <class Wire>
void FillDetectors(SharedWeightNet& n, Wire wire) {
    n.inputs = ChessBoard::inputDataLenght;
    n.outputs = kCells;
    n.hidden = 0;
    // The tie tables are sized by the number of units, so the squares are counted before any unit
    // is wired.
    for (int m = 0; m < kCells; ++m) {
        n.hidden += 2 * static_cast<int>(BoardSquares::Through(m).size());
    }
    // Starting from -1 leaves an input unconnected unless the callback ties it.
    n.inputTies.assign(static_cast<size_t>(n.hidden) * n.inputs, -1);
    n.inputFactors.assign(n.inputTies.size(), 1.0f);
    n.biasTies.assign(static_cast<size_t>(n.hidden), 0);
    n.outputTies.assign(static_cast<size_t>(n.outputs) * n.hidden, -1);
    int unit = 0;
    for (int m = 0; m < kCells; ++m) {
        for (const BoardSquare& sq : BoardSquares::Through(m)) {
            for (const Colour& colour : kColours) {
                const int output = wire(UnitWiring{n, unit}, m, sq, colour);
                n.biasTies[static_cast<size_t>(unit)] = colour.bias;
                // Only row m is set for this unit; its entries for the other outputs keep -1, so
                // it cannot affect another cell.
                n.outputTies[static_cast<size_t>(m) * n.hidden + unit] = output;
                ++unit;
            }
        }
    }
}

}  // namespace

SharedWeightNet SquareDetectors() {
    enum : int { kCorner, kMissingOwn, kMissingOther, kOwnToMove, kFirstLayer };
    SharedWeightNet n;
    n.firstLayer = kFirstLayer;
    n.biases = 2;
    n.secondLayer = 1;
    FillDetectors(n, [](const UnitWiring& tie, int m, const BoardSquare& sq, const Colour& colour) {
        for (const int corner : {sq.opposite, sq.rowCorner, sq.colCorner}) {
            tie(colour.own + corner, kCorner);
        }
        tie(colour.own + m, kMissingOwn);
        tie(colour.other + m, kMissingOther);
        tie(kBlackToMove + m, kOwnToMove, colour.toMove);
        return 0;
    });
    return n;
}

SharedWeightNet ThreatDetectors() {
    constexpr int kSides = 9;  // 2..10
    enum : int { kOwnCorner, kOtherCorner, kOwnToMove, kFirstLayer };
    SharedWeightNet n;
    n.firstLayer = kFirstLayer;
    n.biases = 2;
    n.secondLayer = kSides;
    constexpr int kCentre = 5;
    n.outputBiases = kCentre + 1;
    for (int m = 0; m < kCells; ++m) {
        // The larger of the row and column distances from the centre gives the ring. Cell 13 is
        // row 1, column 2, so max(4, 3) = 4; cell 60 is the centre and gives 0.
        n.outputBiasTies.push_back(
            std::max(std::abs(m / 11 - kCentre), std::abs(m % 11 - kCentre)));
    }
    FillDetectors(n, [](const UnitWiring& tie, int m, const BoardSquare& sq, const Colour& colour) {
        for (const int corner : {sq.opposite, sq.rowCorner, sq.colCorner}) {
            tie(colour.own + corner, kOwnCorner);
            tie(colour.other + corner, kOtherCorner);
        }
        tie(kBlackToMove + m, kOwnToMove, colour.toMove);
        // Sides start at 2 and the output weights at 0: side 2 takes weight 0, side 10 takes
        // weight 8.
        return sq.dis - 2;
    });
    return n;
}

}  // namespace tetrad::training
