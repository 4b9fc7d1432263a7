/*
 * Steps a scheduler by hand and checks what reaches the trainer and what comes back as actions. An
 * agent queues a decision, the next Step gathers its observation, mask and the reward since its
 * last decision, the trainer fills in the actions, and the agent applies them. A recording trainer
 * and a scripted agent stand at the two ends, so a test can compare both sides of one step. The
 * behaviour name "Tiny" ties the agents to the trainer set for it. The last tests put an exported
 * network in the trainer's place and check the bounds of the observation writer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "platform/agents/Agent.h"
#include "platform/agents/DecisionScheduler.h"
#include "platform/agents/ModelPolicy.h"
#include "platform/engine/base/Log.h"
#include "platform/inference/MlpOnnx.h"
#include "support/TempDir.h"

namespace tetrad::agents {
namespace {

// Answers every request with its agent's id in the first action and keeps what it was told.
class RecordingTrainer : public Trainer {
  public:
    struct Seen {
        int agent;
        std::vector<float> observation;
        bool hasPrevious;
        float reward;
        bool firstEnabled;
    };
    void Decide(std::span<const DecisionRequest> requests,
                std::span<ActionValues> actions) override {
        ++batches;
        for (size_t i = 0; i < requests.size(); ++i) {
            const auto& r = requests[i];
            // The observation is copied into a vector of its own, so a test can still compare it
            // after later steps. A behaviour without discrete branches counts as having its first
            // action enabled.
            decisions.push_back(
                {r.agentId,
                 {r.observation.begin(), r.observation.end()},
                 r.hasPrevious,
                 r.reward,
                 r.mask->IsEnabled(0, 0) || r.behavior->actionShape.discreteBranches.empty()});
            EXPECT_EQ(static_cast<int>(actions[i].continuous.size()),
                      r.behavior->actionShape.continuousSize);
            // Writing the agent's id lets a test see that each agent got its own row of the batch
            // and not a neighbour's.
            if (!actions[i].continuous.empty()) {
                actions[i].continuous[0] = static_cast<float>(r.agentId);
            }
        }
    }
    void EpisodeEnded(const EpisodeEnd& end) override {
        ends.push_back({end.agentId,
                        end.reward,
                        end.interrupted,
                        {end.observation.begin(), end.observation.end()}});
    }
    void EndStep() override { ++steps; }
    // Decides whether an interrupted episode is reported with a final observation; tests switch it
    // through the field below.
    bool WantsInterruptedObservation() const override { return wantsObservation; }
    bool wantsObservation = true;

    struct End {
        int agent;
        float reward;
        bool interrupted;
        std::vector<float> observation;
    };
    std::vector<Seen> decisions;
    std::vector<End> ends;
    int batches = 0;
    int steps = 0;
};

// Observes a counter; acts by running a script of what to do on each action.
class TinyAgent : public Agent {
  public:
    // One continuous action and one discrete branch of two choices. A maxStep of 0 sets no step
    // limit. A vectorSize other than 2 makes the declared size disagree with the two values that
    // are written.
    explicit TinyAgent(int maxStep = 0, int vectorSize = 2)
        : Agent({"Tiny", vectorSize, ActionShape{1, {2}}, maxStep}) {}

    void Initialize() override { ++initialised; }
    void OnRoundStart() override { ++episodesBegun; }
    void WriteObservation(ValueListSensor& sensor) override {
        sensor.AddObservation(value);
        sensor.AddObservation(value * 10.0f);
    }
    void WriteDiscreteActionMask(DiscreteActionMask& mask) override {
        mask.SetActionEnabled(0, 0, !maskFirst);
    }
    void ApplyAction(ActionValues& actions) override {
        // The action is recorded before the script runs, so it is kept even when the script ends
        // the round or removes another agent.
        received.push_back(actions.continuous[0]);
        if (onAction) {
            onAction(*this);
        }
    }
    // A fixed value that shows the heuristic, and not the trainer, chose the action.
    void ScriptedAction(ActionValues& actions) override { actions.continuous[0] = -7.0f; }

    float value = 0.0f;
    bool maskFirst = false;
    int initialised = 0;
    int episodesBegun = 0;
    std::vector<float> received;
    std::function<void(TinyAgent&)> onAction;
};

class GridSensor : public Sensor {
  public:
    ObservationShape GetObservationShape() const override {
        return ObservationShape::Visual(2, 3, 2);
    }
    int Write(ObservationWriter& w) override {
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 2; ++k) {
                    // The value spells out its own position, so a wrong write order shows at once:
                    // row 1, column 2, channel 1 gives 121.
                    w.Set(r, c, k, static_cast<float>(100 * r + 10 * c + k));
                }
            }
        }
        // The number of values written, 2 * 3 * 2, the same as the declared shape holds.
        return 12;
    }
    std::string GetName() const override { return "Grid"; }
    void Reset() override { ++resets; }
    int resets = 0;
};

class GridComponent : public SensorComponent {
  public:
    std::vector<std::shared_ptr<Sensor>> CreateSensors() override {
        // The component keeps a shared pointer to the sensor it hands out, so a test can read the
        // reset count while the agent uses it.
        sensor = std::make_shared<GridSensor>();
        ++created;
        return {sensor};
    }
    void Dispose() override { ++disposed; }
    std::shared_ptr<GridSensor> sensor;
    int created = 0, disposed = 0;
};

class SchedulerTest : public ::testing::Test {
  protected:
    SchedulerTest() { scheduler.SetTrainer("Tiny", &trainer); }
    // Declared before the scheduler and so destroyed after it: the scheduler's pointer to the
    // trainer stays valid for the scheduler's whole life.
    RecordingTrainer trainer;
    DecisionScheduler scheduler;
};

TEST_F(SchedulerTest, DecisionRequestedIsServedAtTheNextStep) {
    TinyAgent agent;
    scheduler.Register(agent);
    EXPECT_EQ(agent.initialised, 1);
    EXPECT_EQ(agent.episodesBegun, 1);

    scheduler.Step();  // nothing asked yet
    EXPECT_TRUE(agent.received.empty());

    agent.QueueDecision();
    agent.QueueDecision();  // twice before a step is still one decision
    EXPECT_TRUE(agent.DecisionPending());
    EXPECT_TRUE(agent.received.empty());
    scheduler.Step();
    // Two requests before the step gave one action, because a pending request is a state and not a
    // queue.
    ASSERT_EQ(agent.received.size(), 1u);
    EXPECT_EQ(agent.received[0], static_cast<float>(agent.Id()));
    EXPECT_FALSE(agent.DecisionPending());

    // A request made while acting is served by the following step, not this one.
    agent.onAction = [](TinyAgent& a) { a.QueueDecision(); };
    agent.QueueDecision();
    scheduler.Step();
    EXPECT_EQ(agent.received.size(), 2u);
    EXPECT_TRUE(agent.DecisionPending());
    agent.onAction = nullptr;
    scheduler.Step();
    EXPECT_EQ(agent.received.size(), 3u);
    scheduler.Step();
    EXPECT_EQ(agent.received.size(), 3u);
    EXPECT_EQ(agent.StepCount(), 3);
    EXPECT_EQ(scheduler.DecisionsServed(), 3);
    // EndStep is called on every step, including the first and the last, in which no agent had
    // asked for anything: five steps, three decisions.
    EXPECT_EQ(trainer.steps, 5);
}

TEST_F(SchedulerTest, AgentsOfOneBehaviourAreDecidedTogether) {
    TinyAgent a, b, c;
    for (auto* x : {&a, &b, &c}) {
        scheduler.Register(*x);
    }
    a.QueueDecision();
    c.QueueDecision();
    scheduler.Step();
    // Two requests arrive in a single Decide call, in the order of registration; b is registered
    // but did not ask, so it is left out.
    EXPECT_EQ(trainer.batches, 1);
    ASSERT_EQ(trainer.decisions.size(), 2u);
    EXPECT_EQ(trainer.decisions[0].agent, a.Id());
    EXPECT_EQ(trainer.decisions[1].agent, c.Id());
    EXPECT_EQ(a.received, std::vector<float>{float(a.Id())});
    EXPECT_TRUE(b.received.empty());
}

TEST_F(SchedulerTest, WithoutATrainerTheHeuristicActs) {
    // A null trainer undoes the fixture's setting for this behaviour, so the scheduler falls back
    // to ScriptedAction.
    scheduler.SetTrainer("Tiny", nullptr);
    TinyAgent agent;
    scheduler.Register(agent);
    agent.QueueDecision();
    scheduler.Step();
    EXPECT_EQ(agent.received, std::vector<float>{-7.0f});
    EXPECT_TRUE(trainer.decisions.empty());
}

TEST_F(SchedulerTest, ObservationIsTheVectorThenEachSensorRowMajorChannelsInnermost) {
    TinyAgent agent;
    auto component = std::make_shared<GridComponent>();
    agent.AddSensorComponent(component);
    scheduler.Register(agent);
    EXPECT_EQ(component->created, 1);
    agent.value = 1.5f;
    agent.maskFirst = true;
    agent.QueueDecision();
    scheduler.Step();
    ASSERT_EQ(trainer.decisions.size(), 1u);
    // 14 values: the two vector observations, 1.5 and 10 * 1.5, then the grid's 12 with the
    // channel changing fastest and the row slowest.
    const std::vector<float> expected = {1.5f, 15.0f, 0,   1,   10,  11,  20,
                                         21,   100,   101, 110, 111, 120, 121};
    EXPECT_EQ(trainer.decisions[0].observation, expected);
    EXPECT_FALSE(trainer.decisions[0].firstEnabled);

    // Unregistering disposes the component and drops the sensors that registration had created.
    scheduler.Unregister(agent);
    EXPECT_EQ(component->disposed, 1);
    EXPECT_TRUE(agent.Sensors().empty());
}

TEST_F(SchedulerTest, MissingVectorValuesAreZeroAndReported) {
    auto capture = std::make_shared<CaptureSink>();
    Log::AddSink(capture);
    TinyAgent agent(0, 3);  // adds two values, declares three
    scheduler.Register(agent);
    agent.value = 2.0f;
    agent.QueueDecision();
    scheduler.Step();
    // The sink is taken out again so that it does not go on collecting the log of later tests.
    Log::RemoveSink(capture);
    EXPECT_EQ(trainer.decisions.at(0).observation, (std::vector<float>{2.0f, 20.0f, 0.0f}));
    EXPECT_TRUE(capture->Contains("2 vector observations added, 3 expected", LogLevel::Warning));
}

TEST_F(SchedulerTest, RewardsReachTheTrainerWithTheNextDecisionOrTheEpisodeEnd) {
    TinyAgent agent;
    scheduler.Register(agent);
    agent.onAction = [](TinyAgent& a) {
        a.SetPayoff(5.0f);
        a.SetPayoff(2.0f);  // replaces
        a.AddPayoff(0.5f);  // adds
    };
    agent.QueueDecision();
    scheduler.Step();
    // 5 is replaced by 2, then 0.5 is added: 2.5 for each action. After two actions the cumulative
    // reward is 5.0, yet the second decision carries just the 2.5 earned since the first.
    EXPECT_FLOAT_EQ(agent.GetCumulativeReward(), 2.5f);
    agent.QueueDecision();
    scheduler.Step();
    EXPECT_FLOAT_EQ(agent.GetCumulativeReward(), 5.0f);
    ASSERT_EQ(trainer.decisions.size(), 2u);
    EXPECT_FALSE(trainer.decisions[0].hasPrevious);
    EXPECT_TRUE(trainer.decisions[1].hasPrevious);
    EXPECT_FLOAT_EQ(trainer.decisions[1].reward, 2.5f);

    agent.AddPayoff(1.0f);  // after the action, before the end: still the last action's
    agent.FinishRound();
    ASSERT_EQ(trainer.ends.size(), 1u);
    // The second action's 2.5 plus the 1.0 added afterwards. The end reports what no decision has
    // delivered yet, not the episode's total of 6.0.
    EXPECT_FLOAT_EQ(trainer.ends[0].reward, 3.5f);
    EXPECT_EQ(agent.GetCumulativeReward(), 0.0f);
    EXPECT_EQ(agent.StepCount(), 0);
    EXPECT_EQ(agent.CompletedEpisodes(), 1);
    // One episode began at registration and the next as soon as FinishRound closed the first,
    // without another step.
    EXPECT_EQ(agent.episodesBegun, 2);
}

TEST_F(SchedulerTest, EndedAndInterruptedEpisodesDiffer) {
    TinyAgent agent;
    auto component = std::make_shared<GridComponent>();
    agent.AddSensorComponent(component);
    scheduler.Register(agent);

    // One decision, one reward, ended inside the action: the imitation shape.
    agent.onAction = [](TinyAgent& a) {
        a.SetPayoff(4.0f);
        a.FinishRound();
    };
    agent.QueueDecision();
    scheduler.Step();
    ASSERT_EQ(trainer.ends.size(), 1u);
    EXPECT_FALSE(trainer.ends[0].interrupted);
    EXPECT_FLOAT_EQ(trainer.ends[0].reward, 4.0f);
    EXPECT_TRUE(trainer.ends[0].observation.empty());  // nothing follows an end
    EXPECT_EQ(component->sensor->resets, 1);

    // Cut short: the trainer gets the state it was cut in, to estimate what was left.
    agent.onAction = nullptr;
    agent.QueueDecision();
    scheduler.Step();
    agent.value = 3.0f;
    agent.InterruptRound();
    ASSERT_EQ(trainer.ends.size(), 2u);
    EXPECT_TRUE(trainer.ends[1].interrupted);
    // Two vector values and the grid's 12. The first is 3.0, set after the last action, so the
    // observation is taken at the interruption and not reused from the decision.
    ASSERT_EQ(trainer.ends[1].observation.size(), 14u);
    EXPECT_EQ(trainer.ends[1].observation[0], 3.0f);
    EXPECT_EQ(agent.CompletedEpisodes(), 2);

    // A trainer that does not bootstrap is spared the extra observation.
    trainer.wantsObservation = false;
    agent.QueueDecision();
    scheduler.Step();
    agent.value = 4.0f;
    agent.InterruptRound();
    ASSERT_EQ(trainer.ends.size(), 3u);
    EXPECT_TRUE(trainer.ends[2].interrupted);
    EXPECT_TRUE(trainer.ends[2].observation.empty());
    EXPECT_EQ(agent.CompletedEpisodes(), 3);

    // An episode in which the agent never acted teaches nothing and is not reported.
    agent.InterruptRound();
    agent.FinishRound();
    EXPECT_EQ(trainer.ends.size(), 3u);
    // Both calls still count as completed episodes, 3 to 5, while the trainer's list stays at
    // three.
    EXPECT_EQ(agent.CompletedEpisodes(), 5);
}

TEST_F(SchedulerTest, StepLimitInterruptsTheEpisode) {
    // With a limit of two steps, the second action of an episode interrupts it without any call
    // from the agent.
    TinyAgent agent(2);
    scheduler.Register(agent);
    for (int i = 0; i < 5; ++i) {
        agent.QueueDecision();
        scheduler.Step();
    }
    // Decisions 1-2, 3-4 and 5 so far: two interrupted episodes.
    ASSERT_EQ(trainer.ends.size(), 2u);
    EXPECT_TRUE(trainer.ends[0].interrupted);
    EXPECT_TRUE(trainer.ends[1].interrupted);
    EXPECT_EQ(agent.StepCount(), 1);
    EXPECT_FALSE(trainer.decisions[2].hasPrevious);  // first of its episode
    EXPECT_TRUE(trainer.decisions[3].hasPrevious);
}

TEST_F(SchedulerTest, AgentRemovedByAnotherDuringAStepIsSkipped) {
    auto victim = std::make_unique<TinyAgent>();
    TinyAgent killer;
    scheduler.Register(killer);
    scheduler.Register(*victim);
    // The killer is registered first and so acts first; it destroys the victim while the victim's
    // own request is still pending in the same step.
    killer.onAction = [&victim](TinyAgent&) { victim.reset(); };
    killer.QueueDecision();
    victim->QueueDecision();
    scheduler.Step();
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(killer.received.size(), 1u);
    // A further step shows that nothing of the destroyed agent is left for the scheduler to visit;
    // one decision was served in all.
    scheduler.Step();
    EXPECT_EQ(scheduler.DecisionsServed(), 1);
}

TEST_F(SchedulerTest, AnExportedModelServesDecisions) {
    // A 2-input, 1-hidden, 3-output MLP: out = tanh(w2 * relu(x0 - x1) + b2).
    inference::MlpWeights w{
        2, 1, 3, {1.0f, -1.0f}, {0.0f}, {0.5f, -0.5f, 0.0f}, {0.0f, 0.1f, 0.2f}};
    testing::TempDir dir;
    inference::SaveMlpOnnx(w, dir / "policy.onnx");
    // The model takes 1x1x1x2: two vector observations and no sensors.
    ModelPolicy policy(inference::OnnxModel::Load(dir / "policy.onnx", 2, 1));
    scheduler.SetTrainer("Tiny", &policy);
    TinyAgent agent;  // observes value and 10 × value; one continuous action
    scheduler.Register(agent);
    agent.value = 0.1f;
    agent.QueueDecision();
    scheduler.Step();
    ASSERT_EQ(agent.received.size(), 1u);
    // The inputs are 0.1 and 1.0, so the hidden unit sees -0.9, relu makes it 0 and the action is
    // tanh(0) = 0. The next case, -0.2 and -2.0, passes 1.8 on and gives tanh(0.9), about 0.72.
    // The agent has one action, so it gets the first of the three outputs.
    EXPECT_NEAR(agent.received[0], std::tanh(0.5f * std::max(0.1f - 1.0f, 0.0f)), 1e-6);
    agent.value = -0.2f;  // x0 - x1 = 1.8
    agent.QueueDecision();
    scheduler.Step();
    EXPECT_NEAR(agent.received[1], std::tanh(0.5f * 1.8f), 1e-6);
}

TEST(ObservationWriterTest, WritesOutsideTheGridAreRefused) {
    std::vector<float> values(12);
    const auto spec = ObservationShape::Visual(2, 3, 2);
    ObservationWriter w(values, spec);
    // Each of the three indices is put one past its end in turn, with the others valid, so each
    // bound is tested alone.
    EXPECT_THROW(w.Set(2, 0, 0, 1.0f), std::out_of_range);
    EXPECT_THROW(w.Set(0, 3, 0, 1.0f), std::out_of_range);
    EXPECT_THROW(w.Set(0, 0, 2, 1.0f), std::out_of_range);
    w.Set(1, 2, 1, 9.0f);
    // The last cell lands at (1 * 3 + 2) * 2 + 1 = 11, the last of the 12 values.
    EXPECT_EQ(values[11], 9.0f);
    // A buffer of 5 values cannot hold the 12 of the shape; the constructor refuses it before
    // anything is written.
    EXPECT_THROW(ObservationWriter(std::span<float>(values).first(5), spec), std::invalid_argument);
    // A grid with no channels holds nothing.
    EXPECT_EQ(ObservationShape::Visual(15, 15, 0).Size(), 0);
}

}  // namespace
}  // namespace tetrad::agents
