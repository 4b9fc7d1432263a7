// The imitation reward of the learning agent, on the roots of real searches.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "ai/BoardHost.h"
#include "ai/MCTSNode.h"
#include "ai/training/FourAgent.h"

namespace tetrad {
namespace {

constexpr int kCells = FourAgent::kActions;
using Shares = std::array<float, kCells>;

std::shared_ptr<MCTSNode> SearchedRoot(int budget, std::uint64_t seed = 3) {
    BoardHost host(seed);
    host.switches.MCTS_TIMES = budget;
    host.switches.train = true;
    // A quiet opening: no three-corner square anywhere, so no shortcut ends the search early.
    host.Chess(0, ChessBoard::blackChess, false);
    host.Chess(60, ChessBoard::whiteChess, false);
    return host.SearchMove(ChessBoard::whiteChess).root;
}

float Reward(const Shares& p, std::vector<float> actions) {
    return FourAgent::ImitationReward(p, actions);
}

float Sum(const Shares& p) {
    return std::accumulate(p.begin(), p.end(), 0.0f);
}

TEST(ImitationReward, VisitSharesOfARootSumToNOverNPlusOne) {
    for (const int budget : {1, 7, 120}) {
        const auto root = SearchedRoot(budget);
        // A double threat met in a playout may end the search before its budget.
        const int n = root->simulate_times - 1;
        ASSERT_GT(n, 0);
        ASSERT_LE(n, budget);
        EXPECT_NEAR(Sum(FourAgent::VisitShares(*root)), float(n) / float(n + 1), 1e-5f);
    }
}

TEST(ImitationReward, ActionsAllZeroReadAsUniform) {
    const Shares p = FourAgent::VisitShares(*SearchedRoot(60));
    std::vector<float> a(kCells, 0.0f);
    const float r = FourAgent::ImitationReward(p, a);
    EXPECT_NEAR(r, 5.0f - std::log(121.0f) * Sum(p), 1e-4f);
    for (const float v : a) {
        EXPECT_EQ(v, 0.5f) << "the actions are rewritten as (a + 1) / 2";
    }
}

TEST(ImitationReward, ProportionalActionsGiveTheLargestReward) {
    const Shares p = FourAgent::VisitShares(*SearchedRoot(200));
    const float top = *std::max_element(p.begin(), p.end());
    // (a + 1) / 2 = p / top: proportional to the shares.
    std::vector<float> best(kCells);
    for (int c = 0; c < kCells; ++c) {
        best[c] = 2.0f * p[c] / top - 1.0f;
    }
    const float bestReward = Reward(p, best);
    std::mt19937 gen(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int k = 0; k < 50; ++k) {
        std::vector<float> other = best;
        for (float& v : other) {
            v = std::clamp(v + noise(gen), -1.0f, 1.0f);
        }
        EXPECT_LT(Reward(p, other), bestReward);
    }
    std::vector<float> uniform(kCells, 0.0f);
    EXPECT_LT(Reward(p, uniform), bestReward);
    // Scaling does not change the distribution, so a half-height copy earns the same.
    std::vector<float> half(kCells);
    for (int c = 0; c < kCells; ++c) {
        half[c] = p[c] / top - 1.0f;
    }
    EXPECT_NEAR(Reward(p, half), bestReward, 1e-4f);
}

TEST(ImitationReward, AllPlayoutsThroughOneChild) {
    // One playout: the lowest empty cell's child takes it.
    const auto root = SearchedRoot(1);
    const Shares p = FourAgent::VisitShares(*root);
    ASSERT_EQ(p[1], 0.5f);
    ASSERT_EQ(Sum(p), 0.5f);
    std::vector<float> a(kCells);
    std::mt19937 gen(9);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (float& v : a) {
        v = u(gen);
    }
    std::vector<float> q = a;
    float s = 0;
    for (float& v : q) {
        v = (v + 1.0f) * 0.5f;
        s += v;
    }
    const int n = 1;
    EXPECT_NEAR(Reward(p, a), 5.0f + float(n) / float(n + 1) * std::log(q[1] / s), 1e-5f);
}

TEST(ImitationReward, DegenerateActionsGiveFiniteRewards) {
    const Shares p = FourAgent::VisitShares(*SearchedRoot(60));
    // Every action at its lowest sums to 0: read as no preference, not as 0 / 0.
    EXPECT_NEAR(Reward(p, std::vector<float>(kCells, -1.0f)), 5.0f - std::log(121.0f) * Sum(p),
                1e-4f);
    // Values outside -1..1 are clipped, as the framework delivers them.
    std::vector<float> wild(kCells, 0.0f);
    wild[3] = -7.0f;
    wild[4] = 9.0f;
    std::vector<float> clipped(kCells, 0.0f);
    clipped[3] = -1.0f;
    clipped[4] = 1.0f;
    EXPECT_EQ(Reward(p, wild), Reward(p, clipped));
    EXPECT_TRUE(std::isfinite(Reward(p, wild)));
}

TEST(ImitationReward, ARootWithoutPlayoutsHasNoShares) {
    BoardHost host(3);
    host.switches.MCTS_TIMES = 50;
    // Black holds three corners of a square: the search blocks at once.
    for (const int cell : {0, 2, 22}) {
        host.Chess(cell, ChessBoard::blackChess, false);
    }
    host.Chess(60, ChessBoard::whiteChess, false);
    host.Chess(70, ChessBoard::whiteChess, false);
    const auto root = host.SearchMove(ChessBoard::blackChess).root;
    EXPECT_EQ(root->simulate_times, 1);
    EXPECT_EQ(Sum(FourAgent::VisitShares(*root)), 0.0f);
}

}  // namespace
}  // namespace tetrad
