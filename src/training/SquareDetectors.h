#pragma once
// A policy network built around the squares, the way a convolution is built around a pattern
// that may sit anywhere: each hidden unit watches one square for one colour and speaks only for
// that square's missing corner, and all units share a handful of parameters, so that what holds
// at one square, for one colour, holds at every square for both. A cell that no unit speaks for
// gets exactly the constant prior.
#include <span>
#include <vector>

#include "platform/inference/MlpRunner.h"

namespace tetrad::training {

// A two-layer perceptron whose weights are a few shared parameters: every weight names the
// parameter it takes (-1: no connection, exactly 0) and a factor applied to it. Parameters are
// numbered first-layer weights, then hidden biases, then output weights, then output biases;
// an output without a bias whose hidden units are all silent is exactly 0.
struct SharedWeightNet {
    int inputs = 0, hidden = 0, outputs = 0;
    int firstLayer = 0, biases = 0, secondLayer = 0, outputBiases = 0;  // parameters of each kind
    std::vector<int> inputTies;                                         // hidden × inputs
    std::vector<float> inputFactors;                                    // hidden × inputs
    std::vector<int> biasTies;                                          // hidden, 0 .. biases - 1
    std::vector<int> outputTies;                                        // outputs × hidden
    std::vector<int> outputBiasTies;  // outputs, -1 for none; empty: none at all

    int Parameters() const { return firstLayer + biases + secondLayer + outputBiases; }
    // The full weights for the given parameters; throws std::invalid_argument for a wrong count.
    inference::MlpWeights Weights(std::span<const float> params) const;
};

// Unit (cell m, square through m, colour) sees the square's three other corners in the colour's
// stone plane, both stone planes at m and the side-to-move plane at m, and feeds output m only.
// Units in cell order, then the board's square order, black before white. Parameters: the
// three corners' weight, m holding the unit's colour, m holding the other, "the unit's colour
// is to move" (the plane says "black to move", so white's units take it with the opposite
// sign); black's bias, white's bias (white to move is the plane's absence); the output weight.
SharedWeightNet SquareDetectors();

// Unit (cell m, square through m, colour) counts the square's three other corners: its colour's
// stones raise it, the other colour's lower it (a large negative weight shuts a square that both
// colours touch), and the side-to-move plane at m shifts it, so that the same pattern can weigh
// differently for the side to move (a win, a threat made) and for the other side (a win or a
// threat to block). It feeds output m with a weight that depends on the square's side. Units in
// cell order, then the board's square order, black before white. Parameters: own corner, other
// corner, "the unit's colour is to move"; black's bias, white's bias; the output weight for each
// side 2..10; an output bias for each ring of cells around the centre (0, the centre, to 5, the
// edge), the prior of a cell no unit speaks for.
SharedWeightNet ThreatDetectors();

}  // namespace tetrad::training
