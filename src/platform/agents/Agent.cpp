/*
 * Keeps an agent's reward and episode bookkeeping between the steps of the scheduler it is
 * registered with. A decision request just raises a flag, which the scheduler's Step reads;
 * rewards collect in a per-decision and a per-episode total. Ending an episode first reports to
 * the scheduler and then resets, since the report reads the values being reset.
 */
#include "platform/agents/Agent.h"

#include <atomic>

#include "platform/agents/DecisionScheduler.h"

namespace tetrad::agents {

namespace {
std::atomic<int> nextAgentId{1};
}

Agent::Agent(AgentSpec behavior)
    : behavior_(std::move(behavior)),
      id_(nextAgentId++),
      vectorSensor_(behavior_.vectorObservationSize) {}

Agent::~Agent() {
    if (scheduler_ != nullptr) {
        scheduler_->Unregister(*this);
    }
}

void Agent::QueueDecision() {
    decisionPending_ = true;
}

void Agent::SetPayoff(float reward) {
    // Swaps the old step reward for the new one: with a cumulative 5 and a step reward of 2,
    // setting 3 gives 6.
    cumulativeReward_ += reward - stepReward_;
    stepReward_ = reward;
}

void Agent::AddPayoff(float reward) {
    cumulativeReward_ += reward;
    stepReward_ += reward;
}

void Agent::FinishRound() {
    Finish(false);
}

void Agent::InterruptRound() {
    Finish(true);
}

void Agent::AddSensorComponent(std::shared_ptr<SensorComponent> component) {
    components_.push_back(std::move(component));
    if (scheduler_ != nullptr) {
        for (auto& s : components_.back()->CreateSensors()) {
            sensors_.push_back(std::move(s));
        }
    }
}

void Agent::Finish(bool interrupted) {
    if (scheduler_ != nullptr) {
        scheduler_->NotifyEpisodeEnd(*this, interrupted);
    }
    ++completedEpisodes_;
    stepReward_ = 0.0f;
    cumulativeReward_ = 0.0f;
    stepCount_ = 0;
    actedThisEpisode_ = false;
    for (auto& s : sensors_) {
        s->Reset();
    }
    vectorSensor_.Clear();
    OnRoundStart();
}

}  // namespace tetrad::agents
