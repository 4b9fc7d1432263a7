/*
 * Runs the model once per request and copies its leading outputs into that request's continuous
 * actions, reusing one output buffer.
 */
#include "platform/agents/ModelPolicy.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tetrad::agents {

ModelPolicy::ModelPolicy(std::unique_ptr<inference::OnnxModel> model) : model_(std::move(model)) {
    if (!model_) {
        throw std::invalid_argument("model policy: no model");
    }
}

void ModelPolicy::Decide(std::span<const DecisionRequest> requests,
                         std::span<ActionValues> actions) {
    for (size_t i = 0; i < requests.size(); ++i) {
        auto& a = actions[i].continuous;
        // Fewer actions than outputs is fine, the rest being ignored: 2 actions from a model with
        // 5 outputs take the first 2. More would read past the output buffer.
        if (static_cast<int>(a.size()) > model_->OutputSize()) {
            throw std::invalid_argument("model policy: " + std::to_string(a.size()) +
                                        " continuous actions, the model gives " +
                                        std::to_string(model_->OutputSize()));
        }
        model_->Run(requests[i].observation, out_);
        std::copy_n(out_.begin(), a.size(), a.begin());
    }
}

}  // namespace tetrad::agents
