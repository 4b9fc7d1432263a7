// The square-detector network: its shared weights land where they should, so that parameters
// meaning "the side to move has three corners of a square" answer exactly at those corners and
// leave every other cell at exactly the constant prior; and the match search's bad options.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "ai/onnx/OnnxReader.h"
#include "platform/inference/MlpRunner.h"
#include "support/TempDir.h"
#include "training/MatchSearch.h"
#include "training/SquareDetectors.h"

namespace tetrad::training {
namespace {

// corner, m own, m other, own colour to move, black's bias, white's bias, output weight
const std::vector<float> kCompletesForMover = {1.0f, -10.0f, -10.0f, 1.0f, -3.5f, -2.5f, 4.0f};

std::vector<float> Outputs(const SharedWeightNet& net, const std::array<int, 121>& data,
                           int lastMover) {
    inference::MlpRunner runner(net.Weights(kCompletesForMover));
    const auto input = OnnxReader::ChangeInputData(data, -1, lastMover);
    std::vector<float> out(121);
    runner.Run(input, out);
    return out;
}

TEST(SquareDetectors, ShapeCountsEverySquareForBothColours) {
    const auto net = SquareDetectors();
    EXPECT_EQ(net.inputs, 484);
    EXPECT_EQ(net.outputs, 121);
    EXPECT_EQ(net.hidden, 2 * 4 * 285);  // each square seen from each corner, for each colour
    EXPECT_EQ(net.Parameters(), 7);
    EXPECT_THROW(net.Weights(std::vector<float>(6)), std::invalid_argument);
}

TEST(SquareDetectors, AnswersOnlyWhereTheSideToMoveCompletesASquare) {
    const auto net = SquareDetectors();
    // Black holds three corners of the square 0, 2, 22, 24 (cells row * 11 + column); white
    // holds three of 60, 63, 93, 96.
    std::array<int, 121> data{};
    for (const int c : {0, 2, 22}) {
        data[c] = -1;
    }
    for (const int c : {60, 63, 93}) {
        data[c] = 1;
    }
    struct Case {
        int lastMover;  // -1: black moved last, white to move
        int answers;    // the one cell with a value above 0
    };
    for (const Case k : {Case{1, 24}, Case{-1, 96}}) {
        SCOPED_TRACE(k.lastMover);
        const auto out = Outputs(net, data, k.lastMover);
        for (int c = 0; c < 121; ++c) {
            if (c == k.answers) {
                EXPECT_GT(out[c], 0.9f);
            } else if (data[c] == 0) {
                EXPECT_EQ(out[c], 0.0f) << "cell " << c;  // exactly the constant prior
            }
        }
    }
    // The fourth corner taken: nothing left to answer for the side to move.
    data[24] = 1;
    const auto out = Outputs(net, data, 1);
    for (int c = 0; c < 121; ++c) {
        EXPECT_EQ(out[c], 0.0f) << "cell " << c;
    }
}

// own corner, other corner, own colour to move, black's bias, white's bias, the output weights
// of sides 2..10, the ring biases from the centre out. Units fire on two or three corners of
// their colour (three more for the mover's own), and the edge ring leans towards its cells.
std::vector<float> ThreatParams() {
    std::vector<float> p = {1.0f, -10.0f, 1.0f, -2.5f, -1.5f};
    for (int d = 2; d <= 10; ++d) {
        p.push_back(d == 2 ? 2.0f : 1.0f);
    }
    for (int ring = 0; ring <= 5; ++ring) {
        p.push_back(ring == 5 ? 0.25f : 0.0f);
    }
    return p;
}

TEST(ThreatDetectors, ShapeAndWhereEachPatternAnswers) {
    const auto net = ThreatDetectors();
    EXPECT_EQ(net.hidden, 2 * 4 * 285);
    EXPECT_EQ(net.Parameters(), 20);
    EXPECT_THROW(net.Weights(std::vector<float>(19)), std::invalid_argument);
    inference::MlpRunner runner(net.Weights(ThreatParams()));
    const auto outputs = [&](const std::array<int, 121>& data, int lastMover) {
        const auto input = OnnxReader::ChangeInputData(data, -1, lastMover);
        std::vector<float> out(121);
        runner.Run(input, out);
        return out;
    };
    // Black: three corners of 0, 2, 22, 24 (side 2). White: two corners of 60, 63, 93, 96
    // (side 3), and two of 48, 52, 92, 96 (side 4) whose third is black's.
    std::array<int, 121> data{};
    for (const int c : {0, 2, 22}) {
        data[c] = -1;
    }
    for (const int c : {60, 63, 48, 52}) {
        data[c] = 1;
    }
    data[92] = -1;
    const auto whiteToMove = outputs(data, -1);
    const auto blackToMove = outputs(data, 1);
    // Black's three corners at 24: 1.5 for black to move and 0.5 for white, to block, both
    // times side 2's weight.
    EXPECT_FLOAT_EQ(blackToMove[24], std::tanh(3.0f));
    EXPECT_FLOAT_EQ(whiteToMove[24], std::tanh(1.0f));
    // White's two corners of 60, 63, 93, 96 fire at 93 and 96 for white to move (0.5 x 1 for
    // side 3) and not for black (bias -2.5); 96's other square with two white corners is shut
    // by black's stone at 92.
    EXPECT_FLOAT_EQ(whiteToMove[93], std::tanh(0.5f));
    EXPECT_FLOAT_EQ(whiteToMove[96], std::tanh(0.5f));
    EXPECT_FLOAT_EQ(blackToMove[93], 0.0f);
    // A cell that no unit speaks for has its ring's bias: ring 1 0, the edge 0.25.
    EXPECT_FLOAT_EQ(whiteToMove[49], 0.0f);
    EXPECT_FLOAT_EQ(whiteToMove[120], std::tanh(0.25f));
}

TEST(SquareDetectors, ExportedModelLoadsAndTheMatchSearchRefusesBadOptions) {
    testing::TempDir dir;
    MatchSearchOptions o;
    o.outDir = dir.path();
    o.elite = o.candidates + 1;
    EXPECT_THROW(SearchByMatches(SquareDetectors(), o), MatchSearchError);
    o.elite = 1;
    o.candidates = 2;
    o.fitGenerations = 1;
    o.fitCandidates = 3;
    o.fitGames = 2;
    o.fitPlayouts = 5;
    o.generations = 1;
    o.games = 2;
    o.playouts = 5;
    o.threads = 2;
    const auto r = SearchByMatches(SquareDetectors(), o);
    ASSERT_EQ(r.generations.size(), 2u);
    EXPECT_EQ(r.generations[0].stage, "fit");
    EXPECT_EQ(r.generations[0].scores.size(), 3u);
    EXPECT_EQ(r.generations[1].stage, "match");
    EXPECT_EQ(r.generations[1].scores.size(), 2u);
    // The mean is candidate 0: a fit generation starts from every weight 0, the constant
    // prior, whose error is that of 0.5 against the targets.
    EXPECT_EQ(r.generations[0].candidates[0], std::vector<float>(7, 0.0f));
    EXPECT_LT(r.generations[0].scores[0], 1.0);
    EXPECT_NO_THROW(OnnxReader check(r.model));
}

TEST(ThreatDetectors, MatchSearchStartsFromTheStartAndWritesItWithoutGenerations) {
    testing::TempDir dir;
    const auto net = ThreatDetectors();
    MatchSearchOptions o;
    o.outDir = dir.path();
    o.generations = 0;
    o.fitGenerations = 0;
    o.fitTarget = Target::threats;
    EXPECT_THROW(SearchByMatches(net, o), MatchSearchError);  // nothing to do, nothing to write
    o.start = ThreatParams();
    o.start.pop_back();
    EXPECT_THROW(SearchByMatches(net, o), MatchSearchError);  // one parameter short
    o.start = ThreatParams();
    const auto written = SearchByMatches(net, o);
    EXPECT_TRUE(written.generations.empty());
    EXPECT_EQ(written.params, o.start);
    // The file answers as the parameters do.
    OnnxReader reader(written.model);
    inference::MlpRunner runner(net.Weights(o.start));
    std::array<int, 121> data{};
    data[0] = data[2] = data[22] = -1;
    const auto input = OnnxReader::ChangeInputData(data, 22, -1);
    std::vector<float> mine(121);
    runner.Run(input, mine);
    const auto theirs = reader.GetOnnxResult(data, 22, -1);
    for (int c = 0; c < 121; ++c) {
        EXPECT_NEAR(theirs[c], mine[c], 1e-5f) << "cell " << c;
    }

    // One match generation against two opponents: the start is its candidate 0.
    o.generations = 1;
    o.candidates = 2;
    o.elite = 1;
    o.games = 2;
    o.playouts = 5;
    o.opponents = {"graded:1", "extend"};
    const auto r = SearchByMatches(net, o);
    ASSERT_EQ(r.generations.size(), 1u);
    EXPECT_EQ(r.generations[0].candidates[0], o.start);

    o.opponents = {"mcts:5:some.onnx"};
    EXPECT_THROW(SearchByMatches(net, o), MatchSearchError);  // opponents take no model
    o.opponents = {"nobody"};
    EXPECT_THROW(SearchByMatches(net, o), MatchSearchError);
    o.opponents.clear();
    o.fitTarget = Target::scored;
    EXPECT_THROW(SearchByMatches(net, o), MatchSearchError);
}

}  // namespace
}  // namespace tetrad::training
