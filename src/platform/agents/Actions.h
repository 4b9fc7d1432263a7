#pragma once
// Actions: continuous values, and discrete branches whose choices a mask can rule out.
#include <span>
#include <vector>

namespace tetrad::agents {

struct ActionShape {
    int continuousSize = 0;
    std::vector<int> discreteBranches;  // choices per branch

    static ActionShape Continuous(int size) { return {size, {}}; }
};

struct ActionValues {
    std::vector<float> continuous;
    std::vector<int> discrete;

    explicit ActionValues(const ActionShape& spec = {})
        : continuous(spec.continuousSize, 0.0f), discrete(spec.discreteBranches.size(), 0) {}
    std::span<float> ContinuousActions() { return continuous; }
    std::span<const float> ContinuousActions() const { return continuous; }
    std::span<int> DiscreteActions() { return discrete; }
};

class DiscreteActionMask {
  public:
    explicit DiscreteActionMask(const ActionShape& spec = {});
    // Throws std::out_of_range for a branch or choice the action shape does not have.
    void SetActionEnabled(int branch, int action, bool enabled);
    bool IsEnabled(int branch, int action) const;
    void Reset();  // everything enabled

  private:
    std::vector<std::vector<bool>> enabled_;
};

}  // namespace tetrad::agents
