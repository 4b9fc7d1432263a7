#pragma once
// Priors worked out by hand from the stones on the board, for measuring in matches what a
// policy could reach before a network is fitted to it. Every empty cell falls in the first tier
// it meets: it wins for the side to move, it blocks the other side's win, it makes two
// three-corner squares at once, the other side would make two there, it makes one, it stops the
// other side's, or none of these.
#include <span>
#include <string>
#include <string_view>

#include "ai/Policy.h"

namespace tetrad::training {

struct HandPriorTiers {
    float win = 1.0f;
    float block = 0.9f;
    float fork = 0.5f;
    float guard = -1.0f;  // the other side would make two three-corner squares here; < 0: off
    float make = 0.5f;
    float stop = 0.5f;
    float stopEach = 0.0f;  // added for every further square the cell stops
    float rest = 0.5f;
    // With scale > 0 every cell that neither wins nor blocks a win takes its prior from the
    // scorer instead: low + (high - low) * exp((score - best score) / scale), at most makeCap
    // where the cell makes a three-corner square.
    float scale = 0.0f;
    float low = 0.0f;
    float high = 1.0f;
    float makeCap = 1.0f;
    // 1: the tiers of the imitation's threats target instead (wins, blocks, threes made or
    // stopped ranked by the scorer's score), 0.5 elsewhere.
    float threatView = 0.0f;

    // "win=1,make=0.1,..." over the defaults; throws std::invalid_argument naming a bad key.
    static HandPriorTiers Parse(std::string_view text);
};

class HandPrior final : public Policy {
  public:
    explicit HandPrior(HandPriorTiers tiers) : tiers_(tiers) {}
    void Evaluate(std::span<const float, kPolicyInput> input,
                  std::span<float, kPolicyOutput> out) override;

  private:
    HandPriorTiers tiers_;
};

}  // namespace tetrad::training
