// The square-detector network: its shared weights land where they should, so that parameters
// meaning "the side to move has three corners of a square" answer exactly at those corners and
// leave every other cell at exactly the constant prior; and the match search's bad options.
#include <gtest/gtest.h>

#include <array>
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

}  // namespace
}  // namespace tetrad::training
