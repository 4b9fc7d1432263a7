#pragma once
// Learners on libtorch for agents with continuous actions, and the policy they share: an MLP
// inputs → hidden (ReLU) → outputs (tanh), exportable as our ONNX policy. Nothing here needs the
// torch headers; every trainer locks itself, so schedulers on several threads may share one.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/agents/Trainer.h"
#include "platform/inference/MlpRunner.h"

namespace tetrad::agents {

struct CheckpointError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct PolicyShape {
    int inputs = 484;
    int hidden = 128;
    int outputs = 121;
};

// Proximal policy optimisation with a Gaussian policy around the MLP's output, a separate value
// network, clipped objective and generalised advantage estimation.
struct PpoSettings {
    int bufferSize = 2048;  // finished transitions gathered before each update
    int batchSize = 256;
    int epochs = 3;
    float learningRate = 3e-4f;
    float clip = 0.2f;
    float gamma = 0.99f;
    float lambda = 0.95f;
    float valueCoef = 0.5f;
    float entropyCoef = 0.005f;
    float initialStd = 0.5f;
    float maxGradNorm = 0.5f;
    std::uint64_t seed = 1;
    int threads = 0;  // torch's intra-op threads; 0 leaves torch's own choice
};

struct PpoUpdateStats {
    float policyLoss = 0, valueLoss = 0, entropy = 0;
    int transitions = 0;
};

class PpoTrainer : public Trainer {
  public:
    explicit PpoTrainer(PolicyShape shape, PpoSettings settings = {});
    ~PpoTrainer() override;

    void Decide(std::span<const DecisionRequest> requests,
                std::span<ActionValues> actions) override;
    void EpisodeEnded(const EpisodeEnd& end) override;
    void EndStep() override;
    bool WantsInterruptedObservation() const override { return true; }

    // Serve the policy's mean without noise and learn nothing (evaluation).
    void SetDeterministic(bool deterministic);
    int Updates() const;
    PpoUpdateStats LastUpdate() const;

    // The policy's mean for one observation, computed by libtorch.
    std::vector<float> PolicyOutput(std::span<const float> observation) const;
    inference::MlpWeights PolicyWeights() const;
    // Writes the policy as ONNX, loads it back through the inference library and compares it
    // with libtorch within 1e-5 before it replaces `file`; throws inference::ModelError.
    void ExportOnnx(const std::filesystem::path& file) const;
    // Networks, optimiser and counters; Load throws CheckpointError for a missing, damaged or
    // differently shaped checkpoint and then leaves the trainer as it was.
    void SaveCheckpoint(const std::filesystem::path& file) const;
    void LoadCheckpoint(const std::filesystem::path& file);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Where imitation targets live: Prior compares them with (output + 1) / 2, the prior the search
// takes from a policy value (visit shares are such targets); Output with the output itself.
enum class TargetSpace { Prior, Output };

struct ImitationSettings {
    int batchSize = 256;
    int capacity = 100000;  // examples kept; the oldest are replaced
    int minExamples = 256;  // before EndStep starts learning
    int updatesPerStep = 1;
    float learningRate = 1e-3f;
    TargetSpace targetSpace = TargetSpace::Prior;
    std::uint64_t seed = 1;
    int threads = 0;
};

// Fits the policy's outputs to given targets by least squares, taken before the output tanh
// against the targets carried back through it (held 1e-3 inside tanh's bounds): targets near a
// bound, as most visit shares are, would otherwise sit where tanh is flat and stall the fit. As an
// scheduler's trainer it serves the policy's output and remembers each agent's last observation,
// so the agent can hand in the target for the decision it was just served.
class ImitationTrainer : public Trainer {
  public:
    explicit ImitationTrainer(PolicyShape shape, ImitationSettings settings = {});
    ~ImitationTrainer() override;

    void Decide(std::span<const DecisionRequest> requests,
                std::span<ActionValues> actions) override;
    void EpisodeEnded(const EpisodeEnd& end) override;
    void EndStep() override;

    // Throws std::invalid_argument for sizes other than the policy's or values that are not
    // numbers.
    void AddExample(std::span<const float> observation, std::span<const float> target);
    // The target of this agent's last served decision; false when it has none.
    bool AddTarget(int agentId, std::span<const float> target);
    // One step on a random batch of the kept examples; its loss (NaN with no examples).
    float TrainStep();
    // The mean squared error (before the tanh) over every kept example, without learning.
    float Loss() const;
    int Examples() const;
    int Updates() const;

    std::vector<float> PolicyOutput(std::span<const float> observation) const;
    inference::MlpWeights PolicyWeights() const;
    void ExportOnnx(const std::filesystem::path& file) const;
    // The policy, optimiser and counters (not the examples).
    void SaveCheckpoint(const std::filesystem::path& file) const;
    void LoadCheckpoint(const std::filesystem::path& file);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tetrad::agents
