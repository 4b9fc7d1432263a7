// The hand prior's tiers: each empty cell lands in the first tier it meets, from the side to
// move's view, and a bad tier text is refused with its key named.
#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <string>

#include "ai/onnx/OnnxReader.h"
#include "training/HandPrior.h"

namespace tetrad::training {
namespace {

float PriorAt(HandPrior& prior, const std::array<int, 121>& data, int lastMover, int cell) {
    const auto input = OnnxReader::ChangeInputData(data, -1, lastMover);
    std::array<float, 121> out{};
    prior.Evaluate(input, out);
    return (out[static_cast<size_t>(cell)] + 1.0f) * 0.5f;
}

TEST(HandPrior, EachCellTakesTheFirstTierItMeetsForTheSideToMove) {
    // Cells are row * 11 + column. Black: three corners of 0, 2, 22, 24; two of 44, 46, 66, 68
    // and two of 68, 70, 90, 92, so 68 makes two three-corner squares and 66 one. White: three
    // corners of 60, 63, 93, 96.
    std::array<int, 121> data{};
    for (const int c : {0, 2, 22, 44, 46, 90, 92}) {
        data[static_cast<size_t>(c)] = -1;
    }
    for (const int c : {60, 63, 93}) {
        data[static_cast<size_t>(c)] = 1;
    }
    HandPrior prior(
        HandPriorTiers::Parse("win=1,block=0.9,fork=0.8,make=0.7,stop=0.6,stopEach=0.05,rest=0.1"));
    struct Case {
        int lastMover;  // 1: white moved last, black to move
        int cell;
        float prior;
    };
    for (const Case k :
         {Case{1, 24, 1.0f}, Case{1, 96, 0.9f}, Case{1, 68, 0.8f}, Case{1, 66, 0.7f},
          Case{1, 110, 0.1f}, Case{1, 0, 0.5f}, Case{-1, 96, 1.0f}, Case{-1, 24, 0.9f},
          Case{-1, 66, 0.6f}, Case{-1, 68, 0.65f}, Case{-1, 110, 0.1f}}) {
        SCOPED_TRACE(std::to_string(k.lastMover) + " " + std::to_string(k.cell));
        EXPECT_NEAR(PriorAt(prior, data, k.lastMover, k.cell), k.prior, 1e-5f);
    }
    // Given a guard tier, the other side's two-square cell takes it ahead of the stops.
    HandPrior guarded(HandPriorTiers::Parse("stop=0.6,guard=0.3"));
    EXPECT_NEAR(PriorAt(guarded, data, -1, 68), 0.3f, 1e-5f);
    EXPECT_NEAR(PriorAt(guarded, data, -1, 66), 0.6f, 1e-5f);
}

TEST(HandPrior, TierTextsOverDefaultsAndTheirErrors) {
    const HandPriorTiers t = HandPriorTiers::Parse("make=0.2,rest=0.3");
    EXPECT_FLOAT_EQ(t.make, 0.2f);
    EXPECT_FLOAT_EQ(t.rest, 0.3f);
    EXPECT_FLOAT_EQ(t.win, HandPriorTiers{}.win);
    struct Bad {
        const char* text;
        const char* says;
    };
    for (const Bad& b : {Bad{"make", "KEY=VALUE"}, Bad{"make=2", "make"}, Bad{"make=x", "make"},
                         Bad{"nope=0.1", "nope"}, Bad{"rest=0.5,", "KEY=VALUE"}}) {
        try {
            HandPriorTiers::Parse(b.text);
            ADD_FAILURE() << b.text << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tetrad::training
