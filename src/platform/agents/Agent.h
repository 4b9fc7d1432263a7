#pragma once
// An agent: a thing that observes, acts on request and collects rewards in episodes. Subclasses
// override the callbacks; the scheduler calls them from its Step.
#include <memory>
#include <vector>

#include "platform/agents/Actions.h"
#include "platform/agents/Sensors.h"
#include "platform/agents/Trainer.h"

namespace tetrad::agents {

class DecisionScheduler;

class Agent {
  public:
    explicit Agent(AgentSpec behavior);
    virtual ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Callbacks.
    virtual void Initialize() {}
    virtual void OnRoundStart() {}
    virtual void WriteObservation(ValueListSensor& sensor) { (void)sensor; }
    virtual void WriteDiscreteActionMask(DiscreteActionMask& mask) { (void)mask; }
    virtual void ApplyAction(ActionValues& actions) { (void)actions; }
    // The actions when no trainer serves the agent's behaviour.
    virtual void ScriptedAction(ActionValues& actions) { (void)actions; }

    // Served at the scheduler's next Step; requesting again before then changes nothing.
    void QueueDecision();
    bool DecisionPending() const { return decisionPending_; }

    // The reward of the current action: Set replaces what was given since the last decision,
    // Add adds to it. Both count towards the episode's cumulative reward.
    void SetPayoff(float reward);
    void AddPayoff(float reward);
    float GetCumulativeReward() const { return cumulativeReward_; }

    // End the episode (it reached its end) or interrupt it (cut short); either starts the next.
    void FinishRound();
    void InterruptRound();

    // Sensors are created from the components when the agent joins an scheduler.
    void AddSensorComponent(std::shared_ptr<SensorComponent> component);
    const std::vector<std::shared_ptr<Sensor>>& Sensors() const { return sensors_; }

    int Id() const { return id_; }
    const AgentSpec& Behavior() const { return behavior_; }
    int StepCount() const { return stepCount_; }  // decisions served in this episode
    int CompletedEpisodes() const { return completedEpisodes_; }
    DecisionScheduler* GetScheduler() const { return scheduler_; }

  private:
    friend class DecisionScheduler;
    void Finish(bool interrupted);

    AgentSpec behavior_;
    int id_;
    DecisionScheduler* scheduler_ = nullptr;
    std::vector<std::shared_ptr<SensorComponent>> components_;
    std::vector<std::shared_ptr<Sensor>> sensors_;
    ValueListSensor vectorSensor_;
    bool initialised_ = false;
    bool decisionPending_ = false;
    bool actedThisEpisode_ = false;
    float stepReward_ = 0.0f;
    float cumulativeReward_ = 0.0f;
    int stepCount_ = 0;
    int completedEpisodes_ = 0;
};

}  // namespace tetrad::agents
