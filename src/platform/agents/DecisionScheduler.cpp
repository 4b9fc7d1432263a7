/*
 * Turns pending decision requests into actions, one batch per trainer. A step first collects
 * observations and masks, then has the trainers or the scripted fallback fill in the actions, and
 * finally applies them, so no ApplyAction runs before the whole step is decided. Callbacks may
 * remove agents meanwhile; arrays that share one index and null entries in serving_ keep that
 * workable. Agents and trainers are held by raw pointer and not owned.
 */
#include "platform/agents/DecisionScheduler.h"

#include <algorithm>
#include <set>
#include <string>

#include "platform/engine/base/Log.h"

namespace tetrad::agents {

// Detaches the agents still registered, so that their own destructors do not call Unregister on a
// scheduler that is gone.
DecisionScheduler::~DecisionScheduler() {
    for (Agent* a : agents_) {
        for (auto& c : a->components_) {
            c->Dispose();
        }
        a->sensors_.clear();
        a->scheduler_ = nullptr;
    }
}

void DecisionScheduler::Register(Agent& agent) {
    if (agent.scheduler_ == this) {
        return;
    }
    if (agent.scheduler_ != nullptr) {
        agent.scheduler_->Unregister(agent);
    }
    agent.scheduler_ = this;
    agents_.push_back(&agent);
    if (!agent.initialised_) {
        agent.initialised_ = true;
        agent.Initialize();
    }
    for (auto& c : agent.components_) {
        for (auto& s : c->CreateSensors()) {
            agent.sensors_.push_back(std::move(s));
        }
    }
    agent.OnRoundStart();
}

void DecisionScheduler::Unregister(Agent& agent) {
    if (agent.scheduler_ != this) {
        return;
    }
    agents_.erase(std::remove(agents_.begin(), agents_.end(), &agent), agents_.end());
    // Nulled instead of erased, because a running Step uses the same index for serving_,
    // observations, masks, actions and requests.
    std::replace(serving_.begin(), serving_.end(), &agent, static_cast<Agent*>(nullptr));
    for (auto& c : agent.components_) {
        c->Dispose();
    }
    agent.sensors_.clear();
    agent.scheduler_ = nullptr;
}

void DecisionScheduler::SetTrainer(const std::string& behaviorName, Trainer* trainer) {
    // Null takes the entry away, so lookups give null again and the behaviour falls back to
    // ScriptedAction.
    if (trainer == nullptr) {
        trainers_.erase(behaviorName);
    } else {
        trainers_[behaviorName] = trainer;
    }
}

Trainer* DecisionScheduler::GetTrainer(const std::string& behaviorName) const {
    auto it = trainers_.find(behaviorName);
    return it == trainers_.end() ? nullptr : it->second;
}

void DecisionScheduler::Observe(Agent& agent, std::vector<float>& out) {
    const auto& behavior = agent.behavior_;
    ValueListSensor& vs = agent.vectorSensor_;
    vs.Clear();
    agent.WriteObservation(vs);
    if (vs.Added() != behavior.vectorObservationSize) {
        Log::Warning("agent " + behavior.behaviorName + ": " + std::to_string(vs.Added()) +
                     " vector observations added, " +
                     std::to_string(behavior.vectorObservationSize) + " expected");
    }
    int size = behavior.vectorObservationSize;
    for (auto& s : agent.sensors_) {
        size += s->GetObservationShape().Size();
    }
    // Sized once before writing, as the writers hold spans into it, and zeroed so that skipped
    // values read 0. A vector of 3 with a 2×2×1 grid gives 7 floats, the grid starting at 3.
    out.assign(size, 0.0f);
    ObservationWriter vw(std::span<float>(out).first(behavior.vectorObservationSize),
                         vs.GetObservationShape());
    vs.Write(vw);
    int at = behavior.vectorObservationSize;
    for (auto& s : agent.sensors_) {
        const auto spec = s->GetObservationShape();
        s->Update();
        ObservationWriter w(std::span<float>(out).subspan(at, spec.Size()), spec);
        const int written = s->Write(w);
        if (written != spec.Size()) {
            Log::Warning("sensor " + s->GetName() + ": wrote " + std::to_string(written) +
                         " values, its spec has " + std::to_string(spec.Size()));
        }
        at += spec.Size();
    }
}

void DecisionScheduler::NotifyEpisodeEnd(Agent& agent, bool interrupted) {
    Trainer* trainer = GetTrainer(agent.behavior_.behaviorName);
    // An episode without an action has no decision to credit, so the trainer hears nothing of it.
    if (trainer == nullptr || !agent.actedThisEpisode_) {
        return;
    }
    std::vector<float> observation;
    if (interrupted && trainer->WantsInterruptedObservation()) {
        Observe(agent, observation);
    }
    EpisodeEnd end;
    end.agentId = agent.id_;
    end.behavior = &agent.behavior_;
    end.reward = agent.stepReward_;
    end.interrupted = interrupted;
    // A view of the local vector above: it is valid until EpisodeEnded returns, so a trainer that
    // keeps the values must copy them.
    end.observation = observation;
    trainer->EpisodeEnded(end);
}

void DecisionScheduler::Step() {
    ++steps_;
    serving_.clear();
    // A throwing callback or trainer leaves the requests pending for the next step.
    struct ClearServing {
        std::vector<Agent*>& serving;
        ~ClearServing() { serving.clear(); }
    } clearServing{serving_};
    // Requests are collected before a callback of this step runs, so one raised by an agent not
    // listed here waits for the next step.
    for (Agent* a : agents_) {
        if (a->decisionPending_) {
            serving_.push_back(a);
        }
    }
    const size_t n = serving_.size();
    std::vector<std::vector<float>> observations(n);
    std::vector<DiscreteActionMask> masks;
    std::vector<ActionValues> actions;
    std::vector<DecisionRequest> requests(n);
    // Requests point at masks[i]; reserving up front keeps those addresses valid while the vector
    // grows.
    masks.reserve(n);
    actions.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        masks.emplace_back();
        actions.emplace_back();
        Agent* a = serving_[i];
        if (a == nullptr) {
            continue;  // left the scheduler during an earlier callback of this step
        }
        Observe(*a, observations[i]);
        // The agent's observation callback may have taken it out of the scheduler.
        if (serving_[i] == nullptr) {
            continue;
        }
        masks[i] = DiscreteActionMask(a->behavior_.actionShape);
        a->WriteDiscreteActionMask(masks[i]);
        actions[i] = ActionValues(a->behavior_.actionShape);
        requests[i] = {a->id_,    &a->behavior_,        observations[i],
                       &masks[i], a->actedThisEpisode_, a->stepReward_};
        a->stepReward_ = 0.0f;  // reported with this request
    }

    // One call per trainer with all of its agents.
    std::map<Trainer*, std::vector<size_t>> groups;
    for (size_t i = 0; i < n; ++i) {
        if (serving_[i] != nullptr) {
            groups[GetTrainer(serving_[i]->behavior_.behaviorName)].push_back(i);
        }
    }
    for (auto& [trainer, members] : groups) {
        if (trainer == nullptr) {
            for (size_t i : members) {
                if (serving_[i] != nullptr) {
                    serving_[i]->ScriptedAction(actions[i]);
                }
            }
            continue;
        }
        std::vector<DecisionRequest> batch;
        std::vector<ActionValues> out;
        for (size_t i : members) {
            batch.push_back(requests[i]);
            out.push_back(actions[i]);
        }
        // The batch is dense, so members maps its positions back: with members 0 and 2, out[1]
        // becomes actions[2].
        trainer->Decide(batch, out);
        for (size_t k = 0; k < members.size(); ++k) {
            actions[members[k]] = std::move(out[k]);
        }
    }

    for (size_t i = 0; i < n; ++i) {
        Agent* a = serving_[i];
        if (a == nullptr) {
            continue;
        }
        a->decisionPending_ = false;  // a request made in the callback waits for the next step
        a->actedThisEpisode_ = true;
        ++a->stepCount_;
        ++decisions_;
        const int episode = a->completedEpisodes_;
        a->ApplyAction(actions[i]);
        // serving_[i] is tested first because an agent destroyed in ApplyAction unregisters
        // itself, after which a must not be touched. With maxStep 5 the fifth decision interrupts
        // the episode, unless the callback already ended it.
        if (serving_[i] != nullptr && a->completedEpisodes_ == episode &&
            a->behavior_.maxStep > 0 && a->stepCount_ >= a->behavior_.maxStep) {
            a->InterruptRound();
        }
    }

    std::set<Trainer*> seen;
    for (auto& [name, trainer] : trainers_) {
        // A trainer registered for several behaviours gets one EndStep per step.
        if (seen.insert(trainer).second) {
            trainer->EndStep();
        }
    }
}

}  // namespace tetrad::agents
