#pragma once
// The learning agent of a training board. In search imitation it observes the newest queued
// search root, answers with one value per cell and is rewarded by how closely those values, read
// as a distribution, match the share of playouts the search gave each cell. In the match driver
// it plays one colour of a training game.
#include <array>
#include <functional>
#include <memory>
#include <span>

#include "ai/MCTSNode.h"
#include "ai/training/TrainingHost.h"
#include "board/ChessBoard.h"
#include "platform/agents/Agent.h"
#include "platform/agents/DecisionScheduler.h"
#include "platform/engine/Behaviour.h"
#include "platform/engine/Object.h"
#include "platform/engine/base/Context.h"

namespace tetrad {

class FourAgent : public Behaviour, public agents::Agent {
  public:
    static constexpr const char* kTypeName = "FourAgent";
    static constexpr int kActions = ChessBoard::dataLenght;
    static constexpr int kObservations = ChessBoard::inputDataLenght;

    // The scheduler that agents of this engine join when they wake; none leaves them idle.
    inline static EngineLocal<agents::DecisionScheduler*> scheduler{nullptr};

    // One rewarded decision, for whoever learns from or records them.
    struct Imitation {
        const FourAgent* agent = nullptr;
        std::span<const float> observation;  // the model input vector of the root
        std::span<const float> shares;       // the visit share of every cell
        float reward = 0.0f;
    };
    inline static EngineLocal<std::function<void(const Imitation&)>> onImitation{};

    FourAgent();

    TrainingHost* gameMenu = nullptr;  // the controller on the parent object
    ComponentRef<FourAgent> opponent;  // the agent of the other colour (scene)
    int chessType = ChessBoard::whiteChess;
    std::shared_ptr<MCTSNode> collectNode;  // the root observed for the current decision

    void Bind(FieldBinder& b) override;
    void OnCreate() override;
    void OnTeardown() override;

    void Initialize() override;
    void WriteObservation(agents::ValueListSensor& sensor) override;
    void WriteDiscreteActionMask(agents::DiscreteActionMask& mask) override;
    void ApplyAction(agents::ActionValues& actions) override;

    // The match driver's turn of this agent, after the controller's chessInv seconds.
    void ActionDo();

    // Each child's share of the root's playouts at its cell; 0 for cells without a child.
    static std::array<float, kActions> VisitShares(const MCTSNode& root);
    // The imitation reward of actions a against visit shares p; a is rewritten to (a + 1) / 2.
    static float ImitationReward(std::span<const float, kActions> p, std::span<float> a);

  private:
    std::array<float, kObservations> observation_{};
};

}  // namespace tetrad
