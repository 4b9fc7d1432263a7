/*
 * Trains an agent to imitate a tree search, and lets it take turns in a training match. For
 * imitation, WriteObservation picks the newest queued root and encodes it, then ApplyAction
 * rewards the answer against that root's visit shares and removes the root from the queue.
 * collectNode and observation_ carry the root and its encoding from one step to the next, so
 * observing has to come first. ActionDo is the separate entry for match turns and picks between a
 * decision, the scripted black player and a random stone.
 */
#include "ai/training/FourAgent.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "ai/training/BoardSensor.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"

namespace tetrad {
namespace {

agents::AgentSpec FourAgentBehaviour() {
    agents::AgentSpec b;
    b.behaviorName = "FourAgent";
    b.vectorObservationSize = FourAgent::kObservations;
    b.actionShape = agents::ActionShape::Continuous(FourAgent::kActions);
    return b;
}

// The framework holds sensor components by shared ownership, the object holds its behaviours:
// this hands the framework a view that goes quiet once the behaviour is gone.
class SensorComponentView : public agents::SensorComponent {
  public:
    explicit SensorComponentView(BoardSensorComponent* c) : c_(c) {}
    std::vector<std::shared_ptr<agents::Sensor>> CreateSensors() override {
        return c_ ? c_->CreateSensors() : std::vector<std::shared_ptr<agents::Sensor>>{};
    }
    void Dispose() override {
        if (c_) {
            c_->Dispose();
        }
    }

  private:
    ComponentRef<BoardSensorComponent> c_;
};

}  // namespace

FourAgent::FourAgent() : agents::Agent(FourAgentBehaviour()) {}

void FourAgent::Bind(FieldBinder& b) {
    b.Field("opponent", opponent);
    b.Field("chessType", chessType);
}

void FourAgent::OnCreate() {
    for (BoardSensorComponent* c : object().GetAll<BoardSensorComponent>()) {
        AddSensorComponent(std::make_shared<SensorComponentView>(c));
    }
    if (agents::DecisionScheduler* a = scheduler) {
        a->Register(*this);
    } else {
        // The controller is still needed by the match driver.
        Initialize();
    }
}

void FourAgent::OnTeardown() {
    if (agents::DecisionScheduler* a = GetScheduler()) {
        a->Unregister(*this);
    }
    collectNode.reset();
}

void FourAgent::Initialize() {
    // Cleared first so that a repeated call cannot keep a controller that is no longer on the
    // parent.
    gameMenu = nullptr;
    if (Object* parent = object().Parent()) {
        for (const auto& c : parent->Components()) {
            if (auto* host = dynamic_cast<TrainingHost*>(c.get())) {
                gameMenu = host;
                break;
            }
        }
    }
    if (!gameMenu) {
        Log::Error("FourAgent on \"" + object().Path() + "\": no controller on the parent object");
    }
}

void FourAgent::WriteObservation(agents::ValueListSensor& sensor) {
    if (!gameMenu || gameMenu->Training().usedResNet) {
        return;
    }
    auto& queue = gameMenu->OutPutData();
    // An empty queue also clears the previous root, so a following ApplyAction warns and gives no
    // reward instead of scoring a stale one.
    collectNode = queue.empty() ? nullptr : queue.back();
    if (!collectNode) {
        return;
    }
    const auto data = collectNode->data();
    // The encoding goes into a member because ApplyAction later hands the same values to
    // onImitation.
    ChessBoard::ChangeInputData(data, collectNode->GetLastIndex(), collectNode->chessType,
                                observation_);
    sensor.AddObservation(std::span<const float>(observation_));
}

void FourAgent::WriteDiscreteActionMask(agents::DiscreteActionMask& /*mask*/) {}

std::array<float, FourAgent::kActions> FourAgent::VisitShares(const MCTSNode& root) {
    std::array<float, kActions> p{};
    for (const MCTSNode& child : root.children()) {
        if (child.action_index >= 0 && child.action_index < kActions) {
            // Checked non-negative above; through unsigned char so no sign is carried into the
            // index.
            p[static_cast<unsigned char>(child.action_index)] = child.GetP();
        }
    }
    return p;
}

// The reward is 5 minus the cross-entropy of the normalised actions q against the shares p. With
// shares that sum to 1, putting all weight on the one visited cell gives 5, while an even spread
// over 121 cells gives 5 - ln 121, about 0.2.
float FourAgent::ImitationReward(std::span<const float, kActions> p, std::span<float> a) {
    const std::size_t n = std::min<std::size_t>(a.size(), kActions);
    float s = 0.0f;
    for (std::size_t c = 0; c < n; ++c) {
        // Continuous actions arrive clipped to -1..1, as the framework delivers them.
        a[c] = (std::clamp(a[c], -1.0f, 1.0f) + 1.0f) * 0.5f;
        s += a[c];
    }
    std::array<float, kActions> q{};
    if (s > 0.0f) {
        for (std::size_t c = 0; c < n; ++c) {
            q[c] = a[c] / s;
        }
    } else {
        // Every action at its lowest says nothing about the cells: read it as no preference
        // rather than dividing by zero.
        q.fill(1.0f / static_cast<float>(kActions));
    }
    float t = 0.0f;
    for (const float v : q) {
        t += v;
    }
    if (1.0f - t > 0.0001f) {
        Log::Error("err:" + std::to_string(t));
    }
    // Keeps the logarithm finite when q is 0: the term becomes about -103 times the share, and a
    // cell with share 0 adds 0 instead of NaN.
    constexpr float eps = std::numeric_limits<float>::denorm_min();
    float h = 0.0f;
    for (std::size_t c = 0; c < kActions; ++c) {
        h -= p[c] * std::log(q[c] + eps);
    }
    return 5.0f - h;
}

void FourAgent::ApplyAction(agents::ActionValues& actions) {
    if (!collectNode) {
        Log::Warning("FourAgent: no search root to imitate");
        return;
    }
    const auto p = VisitShares(*collectNode);
    const float reward = ImitationReward(p, actions.ContinuousActions());
    SetPayoff(reward);
    FinishRound();
    if (const auto& hook = onImitation.Get()) {
        // Both spans point at storage owned here, and p is a local, so a hook that keeps the data
        // past the call must copy it.
        hook(Imitation{this, observation_, p, reward});
    }

    // The callback holds its own share of the root, so it can still identify that root if
    // collectNode has moved on by then.
    std::shared_ptr<MCTSNode> node = collectNode;
    Tweens::Delay(
        0.0f,
        [this, node] {
            if (!gameMenu) {
                return;
            }
            auto& queue = gameMenu->OutPutData();
            // Removes by identity, not from the back, since newer roots may have been queued
            // behind this one.
            queue.erase(std::remove(queue.begin(), queue.end(), node), queue.end());
            if (collectNode == node) {
                collectNode.reset();
            }
            if (!queue.empty()) {
                QueueDecision();
                Log::Error("err");
            }
        },
        &object());
}

void FourAgent::ActionDo() {
    if (!gameMenu) {
        Log::Error("FourAgent on \"" + object().Path() + "\": no controller to act on");
        return;
    }
    const TrainingSwitches s = gameMenu->Training();
    enum class Step { decide, black, random };
    Step step = Step::random;
    // A positive MCTS_TIMES outranks playrDo. With playrDo alone, black follows the script and the
    // other colour asks for a decision.
    if (s.MCTS_TIMES > 0) {
        step = Step::decide;
    } else if (s.playrDo) {
        step = chessType == ChessBoard::blackChess ? Step::black : Step::decide;
    }
    Tweens::Delay(
        s.chessInv,
        [this, step] {
            if (step == Step::decide) {
                QueueDecision();
                return;
            }
            if (step == Step::black) {
                gameMenu->BlackChess();
                return;
            }
            // The switches are read again after the pause, so a changed randamRate or self_play
            // applies to this turn, while step stays as chosen before it.
            const TrainingSwitches now = gameMenu->Training();
            // With randamRate 4 the draw is 0 to 3 and one value in four matches. With 1 the draw
            // can only be 0, so no random move follows, and 0 skips the draw.
            if (now.randamRate >= 1 && Random::Range(0, now.randamRate) == 1) {
                // The stone is placed whatever self_play says. The opponent is called only after a
                // successful placement, which ends the exchange on a full board.
                if (gameMenu->RandomChess(chessType) == 1 && now.self_play && opponent) {
                    opponent->ActionDo();
                }
                return;
            }
            QueueDecision();
        },
        &object());
}

}  // namespace tetrad
