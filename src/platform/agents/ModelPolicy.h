#pragma once
// Serves decisions from an exported policy without learning: agents play what was trained, in
// builds without the training libraries.
#include <memory>

#include "platform/agents/Trainer.h"
#include "platform/inference/OnnxModel.h"

namespace tetrad::agents {

class ModelPolicy : public Trainer {
  public:
    explicit ModelPolicy(std::unique_ptr<inference::OnnxModel> model);

    // The first outputs of the model become the continuous actions; throws
    // std::invalid_argument when an observation or an action buffer does not fit the model.
    void Decide(std::span<const DecisionRequest> requests,
                std::span<ActionValues> actions) override;
    void EpisodeEnded(const EpisodeEnd&) override {}

  private:
    std::unique_ptr<inference::OnnxModel> model_;
    std::vector<float> out_;
};

}  // namespace tetrad::agents
