/*
 * Keeps one row of on/off flags per discrete branch; the setter throws on an index the shape
 * lacks, while the query answers false.
 */
#include "platform/agents/Actions.h"

#include <stdexcept>
#include <string>

namespace tetrad::agents {

DiscreteActionMask::DiscreteActionMask(const ActionShape& spec) {
    for (int n : spec.discreteBranches) {
        // Branches {3, 2} give one row of three flags and one of two, all on.
        enabled_.emplace_back(n, true);
    }
}

void DiscreteActionMask::SetActionEnabled(int branch, int action, bool enabled) {
    if (branch < 0 || branch >= static_cast<int>(enabled_.size()) || action < 0 ||
        action >= static_cast<int>(enabled_[branch].size())) {
        throw std::out_of_range("action mask: no action " + std::to_string(action) + " in branch " +
                                std::to_string(branch));
    }
    enabled_[branch][action] = enabled;
}

bool DiscreteActionMask::IsEnabled(int branch, int action) const {
    if (branch < 0 || branch >= static_cast<int>(enabled_.size()) || action < 0 ||
        action >= static_cast<int>(enabled_[branch].size())) {
        return false;
    }
    return enabled_[branch][action];
}

void DiscreteActionMask::Reset() {
    for (auto& b : enabled_) {
        // Refills the row at its present size, so the action shape survives a reset.
        b.assign(b.size(), true);
    }
}

}  // namespace tetrad::agents
