#pragma once
// Drives a set of agents: each Step serves the decisions requested before it, so a request made
// during a step (inside a callback, a routine, a delayed action) is served by the next Step.
// One scheduler per thread; a trainer shared by schedulers on several threads must lock itself.
#include <map>
#include <string>
#include <vector>

#include "platform/agents/Agent.h"
#include "platform/agents/Trainer.h"

namespace tetrad::agents {

class DecisionScheduler {
  public:
    DecisionScheduler() = default;
    ~DecisionScheduler();
    DecisionScheduler(const DecisionScheduler&) = delete;
    DecisionScheduler& operator=(const DecisionScheduler&) = delete;

    // Initialises the agent on its first registration, creates its sensors and starts an episode.
    void Register(Agent& agent);
    void Unregister(Agent& agent);

    // The trainer or policy that serves a behaviour; none (or null) means the agent's
    // ScriptedAction.
    void SetTrainer(const std::string& behaviorName, Trainer* trainer);
    Trainer* GetTrainer(const std::string& behaviorName) const;

    void Step();
    int TotalStepCount() const { return steps_; }
    int DecisionsServed() const { return decisions_; }

  private:
    friend class Agent;
    // The agent's full observation: vector sensor, then its sensors.
    void Observe(Agent& agent, std::vector<float>& out);
    void NotifyEpisodeEnd(Agent& agent, bool interrupted);

    std::vector<Agent*> agents_;
    std::vector<Agent*> serving_;  // this step's deciding agents; removed ones become null
    std::map<std::string, Trainer*> trainers_;
    int steps_ = 0;
    int decisions_ = 0;
};

}  // namespace tetrad::agents
