#pragma once
// What the scheduler tells a policy or a learner about its agents. Learners build their experience
// from these calls alone: a decision's reward arrives with the agent's next decision, or with the
// end of its episode.
#include <span>
#include <string>

#include "platform/agents/Actions.h"
#include "platform/agents/Sensors.h"

namespace tetrad::agents {

struct AgentSpec {
    std::string behaviorName = "Agent";
    int vectorObservationSize = 0;
    ActionShape actionShape;
    int maxStep = 0;  // decisions before the episode is interrupted; 0 for no limit
};

struct DecisionRequest {
    int agentId = 0;
    const AgentSpec* behavior = nullptr;
    // The vector observation followed by every sensor's values, in the order the sensors were
    // created.
    std::span<const float> observation;
    const DiscreteActionMask* mask = nullptr;
    // True when this agent already acted in this episode; reward is what that action earned.
    bool hasPrevious = false;
    float reward = 0.0f;
};

struct EpisodeEnd {
    int agentId = 0;
    const AgentSpec* behavior = nullptr;
    float reward = 0.0f;  // earned by the last action since it was taken
    // Interrupted: cut short (a limit, a game that cannot go on), so the last state still has a
    // future worth estimating; observation then holds that state when the trainer wants it.
    // Ended: nothing follows.
    bool interrupted = false;
    std::span<const float> observation;
};

class Trainer {
  public:
    virtual ~Trainer() = default;
    // Chooses the actions of every request; actions[i] is already sized for requests[i].
    virtual void Decide(std::span<const DecisionRequest> requests,
                        std::span<ActionValues> actions) = 0;
    // An episode of an agent that has acted at least once is over.
    virtual void EpisodeEnded(const EpisodeEnd& end) = 0;
    // Whether an interrupted episode's end should carry the state it was cut in; the agent's
    // observation callbacks then run once more, outside a decision.
    virtual bool WantsInterruptedObservation() const { return false; }
    // The scheduler's step is over: a good moment to learn, outside every agent callback.
    virtual void EndStep() {}
};

}  // namespace tetrad::agents
