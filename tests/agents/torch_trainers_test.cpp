/*
 * Trains small networks on tasks with known answers and checks that they learn, export and reload
 * correctly. The PPO tests run agents through schedulers, where rewards come back with later
 * decisions or at an episode's end, and compare early rewards with late ones. The imitation tests
 * feed pairs of board input and target shares, either directly or through an agent that hands in
 * the target for the decision it was just served. Inputs, noise and starting weights come from
 * seeded generators, and the learning thresholds leave a margin around the expected result. The
 * last tests compare an exported policy with the trainer's own output and check that a checkpoint
 * is either restored whole or refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <numeric>
#include <random>
#include <thread>

#include "platform/agents/Agent.h"
#include "platform/agents/DecisionScheduler.h"
#include "platform/agents/torch/TorchTrainers.h"
#include "platform/inference/OnnxModel.h"
#include "support/BoardLikeInput.h"
#include "support/TempDir.h"

namespace tetrad::agents {
namespace {

// Observes a target point and is paid by how close its two actions land to it; a new target
// after every decision, episodes cut short after five decisions.
class ReachAgent : public Agent {
  public:
    // The generator and the reward list are held by reference and may be shared by several agents,
    // so both must outlive the agent. The 5 is the step limit that cuts its episodes short.
    ReachAgent(std::mt19937& gen, std::vector<float>& rewards)
        : Agent({"Reach", 3, ActionShape::Continuous(2), 5}), gen_(gen), rewards_(rewards) {
        Draw();
    }
    void WriteObservation(ValueListSensor& sensor) override {
        sensor.AddObservation(target_[0]);
        sensor.AddObservation(target_[1]);
        // A constant that fills the third declared input; a probe of the policy has to supply it
        // as well.
        sensor.AddObservation(1.0f);
    }
    void ApplyAction(ActionValues& actions) override {
        const float dx = actions.continuous[0] - target_[0];
        const float dy = actions.continuous[1] - target_[1];
        // 0 is the best possible reward. For the target (0.5, -0.3) and the action (0, 0) it is
        // -(0.25 + 0.09) = -0.34.
        const float r = -(dx * dx + dy * dy);
        SetPayoff(r);
        rewards_.push_back(r);
        // The new target is drawn only after the reward is worked out, so an action is paid
        // against the target it observed.
        Draw();
    }

  private:
    void Draw() {
        std::uniform_real_distribution<float> u(-0.8f, 0.8f);
        target_[0] = u(gen_);
        target_[1] = u(gen_);
    }
    std::mt19937& gen_;
    std::vector<float>& rewards_;
    float target_[2] = {0, 0};
};

// Needs count above 0 and from + count within the vector; neither is checked.
float Mean(const std::vector<float>& v, size_t from, size_t count) {
    const auto first = v.begin() + static_cast<std::ptrdiff_t>(from);
    return std::accumulate(first, first + static_cast<std::ptrdiff_t>(count), 0.0f) /
           static_cast<float>(count);
}

// Visit-share-like targets: a fixed teacher's preference over the empty cells, summing to 1.
std::vector<float> Shares(const std::vector<float>& x) {
    // The input is four planes of an 11 x 11 board, 484 values. A cell counts as empty when the
    // first two planes are both 0 there. At least one cell must be empty, or the sum stays 0 and
    // the division below yields NaN.
    std::vector<float> p(121, 0.0f);
    float sum = 0;
    for (int c = 0; c < 121; ++c) {
        if (x[c] == 0.0f && x[121 + c] == 0.0f) {
            const int r = c / 11, col = c % 11;
            // The weight falls with the distance from the centre: cell (5, 5) gets exp(0) = 1, a
            // corner exp(-7.5), about 0.0006. When the first value of the fourth plane is 1, cells
            // on the main diagonal get 0.5 more, so the targets depend on more than which cells
            // are empty.
            p[c] = std::exp(-0.15f * float((r - 5) * (r - 5) + (col - 5) * (col - 5))) +
                   (x[363] == 1.0f && r == col ? 0.5f : 0.0f);
            sum += p[c];
        }
    }
    for (auto& v : p) {
        v /= sum;
    }
    return p;
}

// Settings under which the small tasks below are learnt in a few hundred decisions: no
// exploration bonus, so what is learnt shows in the policy alone.
PpoSettings LearningSettings(int bufferSize, float gamma, std::uint64_t seed) {
    PpoSettings s;
    s.bufferSize = bufferSize;
    s.batchSize = 128;
    s.epochs = 4;
    s.learningRate = 3e-3f;
    s.gamma = gamma;
    s.entropyCoef = 0.0f;
    s.seed = seed;
    s.threads = 2;
    return s;
}

TEST(PpoTrainerTest, LearnsToReachTheObservedTarget) {
    const PpoSettings s = LearningSettings(512, 0.9f, 3);
    PpoTrainer ppo({3, 32, 2}, s);
    DecisionScheduler scheduler;
    scheduler.SetTrainer("Reach", &ppo);
    std::mt19937 gen(17);
    std::vector<float> rewards;
    std::vector<std::unique_ptr<ReachAgent>> agents;
    for (int i = 0; i < 8; ++i) {
        agents.push_back(std::make_unique<ReachAgent>(gen, rewards));
        scheduler.Register(*agents.back());
    }
    // Each step adds eight rewards, so the loop ends after 3000 steps.
    while (rewards.size() < 24000) {
        for (auto& a : agents) {
            a->QueueDecision();
        }
        scheduler.Step();
    }
    const float first = Mean(rewards, 0, 1000);
    const float last = Mean(rewards, rewards.size() - 1000, 1000);
    std::cout << "PPO reach: mean reward of the first 1000 decisions " << first
              << ", of the last 1000 " << last << " (" << ppo.Updates() << " updates)\n";
    // 24000 decisions in buffers of 512 make at most 46 updates; the bound leaves room for buffers
    // that take a few more.
    EXPECT_GE(ppo.Updates(), 40);
    EXPECT_GT(last, first + 0.4f);
    // Answering (0, 0) to every target would average -2 * 0.64 / 3, about -0.43, so this bound
    // cannot be met by ignoring the observation.
    EXPECT_GT(last, -0.15f);

    // The mean itself has learnt the task.
    const auto out = ppo.PolicyOutput(std::vector<float>{0.5f, -0.3f, 1.0f});
    EXPECT_NEAR(out[0], 0.5f, 0.15f);
    EXPECT_NEAR(out[1], -0.3f, 0.15f);

    // Deterministic: the mean is served, and nothing more is learnt.
    ppo.SetDeterministic(true);
    const int updates = ppo.Updates();
    // Cleared so that the mean below covers only the 1600 decisions served deterministically.
    // Without exploration noise the bound can be tighter than the one during training.
    rewards.clear();
    for (int step = 0; step < 200; ++step) {
        for (auto& a : agents) {
            a->QueueDecision();
        }
        scheduler.Step();
    }
    EXPECT_EQ(ppo.Updates(), updates);
    EXPECT_GT(Mean(rewards, 0, rewards.size()), -0.05f);
}

// Paid only at the end of a three-decision episode, for what it did at the first: learning it
// needs the returns carried back through the episode.
class DelayedAgent : public Agent {
  public:
    explicit DelayedAgent(std::vector<float>& finals)
        : Agent({"Delayed", 3, ActionShape::Continuous(1)}), finals_(finals) {}
    void WriteObservation(ValueListSensor& sensor) override {
        for (int k = 0; k < 3; ++k) {
            // Marks the step within the episode: (1, 0, 0), (0, 1, 0), then (0, 0, 1). The policy
            // can tell the first decision from the others only by this.
            sensor.AddObservation(k == StepCount() ? 1.0f : 0.0f);
        }
    }
    void ApplyAction(ActionValues& actions) override {
        // The step is already counted when the action is applied, so the first action sees 1 here
        // although its observation was written at 0.
        if (StepCount() == 1) {
            first_ = actions.continuous[0];
        }
        if (StepCount() == 3) {
            // A first action of 0 pays -1.44, one of 0.6 pays 0. The second and third actions have
            // no influence on it.
            const float r = -4.0f * (first_ - 0.6f) * (first_ - 0.6f);
            SetPayoff(r);
            finals_.push_back(r);
            // Ending the round sets the step count back to 0, so the next observation is (1, 0, 0)
            // again.
            FinishRound();
        }
    }

  private:
    std::vector<float>& finals_;
    float first_ = 0;
};

TEST(PpoTrainerTest, CarriesALateRewardBackToTheFirstDecision) {
    const PpoSettings s = LearningSettings(384, 0.95f, 5);
    PpoTrainer ppo({3, 16, 1}, s);
    DecisionScheduler scheduler;
    scheduler.SetTrainer("Delayed", &ppo);
    std::vector<float> finals;
    std::vector<std::unique_ptr<DelayedAgent>> agents;
    for (int i = 0; i < 8; ++i) {
        agents.push_back(std::make_unique<DelayedAgent>(finals));
        scheduler.Register(*agents.back());
    }
    // An episode takes three steps, so eight agents add eight results every third step.
    while (finals.size() < 5000) {
        for (auto& a : agents) {
            a->QueueDecision();
        }
        scheduler.Step();
    }
    const float first = Mean(finals, 0, 500);
    const float last = Mean(finals, finals.size() - 500, 500);
    std::cout << "PPO late reward: mean of the first 500 episodes " << first << ", of the last 500 "
              << last << "\n";
    EXPECT_GT(last, first + 0.5f);
    // The probe is the observation of an episode's first step, the one decision whose action is
    // paid for.
    EXPECT_NEAR(ppo.PolicyOutput(std::vector<float>{1, 0, 0})[0], 0.6f, 0.15f);
}

// Boards train on several threads, each with its own scheduler, all feeding one learner.
TEST(PpoTrainerTest, SchedulersOnSeveralThreadsShareOneTrainer) {
    PpoSettings s;
    s.bufferSize = 128;
    s.batchSize = 64;
    s.epochs = 1;
    s.threads = 2;
    PpoTrainer ppo({3, 8, 2}, s);
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread can append to its own inner
    // vector without a lock. The trainer is the one object they share.
    std::vector<std::vector<float>> rewards(3);
    for (int t = 0; t < 3; ++t) {
        // The index is captured by value because the loop goes on changing its own t while the
        // thread runs.
        threads.emplace_back([&ppo, &rewards, t] {
            DecisionScheduler scheduler;
            scheduler.SetTrainer("Reach", &ppo);
            std::mt19937 gen(static_cast<unsigned>(t));
            ReachAgent a(gen, rewards[t]), b(gen, rewards[t]);
            scheduler.Register(a);
            scheduler.Register(b);
            for (int step = 0; step < 300; ++step) {
                a.QueueDecision();
                b.QueueDecision();
                scheduler.Step();
            }
        });
    }
    for (auto& th : threads) {
        // The threads use the trainer and the reward vectors of this scope, so they must end
        // before either is read or destroyed.
        th.join();
    }
    for (const auto& r : rewards) {
        EXPECT_EQ(r.size(), 600u);
    }
    // 1800 decisions, each a finished transition once its reward is known; an update takes the
    // 128 or a few more that are ready when a step ends, whichever thread ends it.
    EXPECT_GE(ppo.Updates(), 13);
    // Fifteen updates would need 1920 transitions. Fourteen need 1792, so a few extra taken by
    // earlier updates can bring the count down to 13.
    EXPECT_LE(ppo.Updates(), 14);
}

// How well outputs read as priors match visit shares: 5 minus the cross-entropy of the shares
// against the normalised priors (the harness's imitation reward).
float ImitationReward(const std::vector<float>& shares, const std::vector<float>& outputs) {
    float sum = 0;
    for (float a : outputs) {
        // Outputs lie in -1..1 and are read as priors in 0..1: -1 becomes 0 and 0 becomes 0.5.
        sum += (a + 1.0f) * 0.5f;
    }
    float h = 0;
    for (size_t c = 0; c < shares.size(); ++c) {
        const float q = (outputs[c] + 1.0f) * 0.5f / sum;
        // The tiny addend keeps the logarithm finite when a prior is 0; otherwise an occupied cell
        // with share 0 would add 0 times infinity, which is NaN. With all outputs 0, every prior
        // is 1/121, the cross-entropy ln 121, about 4.80, and the reward about 0.20.
        h -= shares[c] * std::log(q + std::numeric_limits<float>::denorm_min());
    }
    return 5.0f - h;
}

TEST(ImitationTrainerTest, FitsVisitShares) {
    ImitationSettings s;
    s.batchSize = 64;
    s.learningRate = 1e-3f;
    s.threads = 2;
    ImitationTrainer imitation({484, 64, 121}, s);
    std::mt19937 gen(5);
    for (int i = 0; i < 400; ++i) {
        const auto x = testing::BoardLikeInput(gen);
        imitation.AddExample(x, Shares(x));
    }
    // A generator with another seed, so the probes are not a replay of the boards trained on.
    std::mt19937 heldOut(6);
    std::vector<std::vector<float>> probes;
    for (int i = 0; i < 100; ++i) {
        probes.push_back(testing::BoardLikeInput(heldOut));
    }
    auto meanReward = [&](bool best) {
        float total = 0;
        for (const auto& x : probes) {
            auto p = Shares(x);
            std::vector<float> perfect(121);
            // 2v - 1 undoes the mapping from output to prior. Cross-entropy is smallest when the
            // priors equal the shares, so this case gives the ceiling that the trained policy is
            // printed against.
            std::transform(p.begin(), p.end(), perfect.begin(), [](float v) { return 2 * v - 1; });
            total += ImitationReward(p, best ? perfect : imitation.PolicyOutput(x));
        }
        return total / static_cast<float>(probes.size());
    };
    const float before = imitation.Loss();
    const float rewardBefore = meanReward(false);
    std::vector<float> curve;
    for (int k = 0; k < 400; ++k) {
        curve.push_back(imitation.TrainStep());
    }
    const float after = imitation.Loss();
    std::cout << "imitation: loss " << before << " before, " << after << " after "
              << imitation.Updates() << " steps (batch loss " << curve.front() << " -> "
              << curve.back() << ")\n";
    EXPECT_LT(after, before * 0.2f);
    // On positions it never saw, the priors now match the shares far better.
    const float rewardAfter = meanReward(false);
    std::cout << "imitation reward on held-out positions: " << rewardBefore << " before, "
              << rewardAfter << " after, " << meanReward(true)
              << " for priors equal to the shares\n";
    EXPECT_GT(rewardAfter, rewardBefore + 0.5f);

    // Targets live in prior space: a cell the teacher likes gets a higher prior than a corner.
    std::vector<float> empty(484, 0.0f);
    const auto out = imitation.PolicyOutput(empty);
    // Cell 60 is row 5, column 5, the centre. On the empty board the teacher weights it 1 against
    // 0.0006 for corner 0.
    EXPECT_GT(out[60], out[0]);

    // Each refused call has one wrong part: a target one cell short, an input of the wrong length,
    // then a share that is not a number.
    EXPECT_THROW(imitation.AddExample(empty, std::vector<float>(120)), std::invalid_argument);
    EXPECT_THROW(imitation.AddExample(std::vector<float>(10), Shares(empty)),
                 std::invalid_argument);
    auto broken = Shares(empty);
    broken[3] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(imitation.AddExample(empty, broken), std::invalid_argument);
}

// Serves its decision through the trainer and hands in the target for it, as the harness does.
class ImitatingAgent : public Agent {
  public:
    ImitatingAgent(ImitationTrainer& trainer, std::mt19937& gen)
        : Agent({"Imitate", 484, ActionShape::Continuous(121)}), trainer_(trainer), gen_(gen) {}
    void WriteObservation(ValueListSensor& sensor) override {
        // Kept so that ApplyAction can recompute the policy's output and the teacher's shares for
        // exactly the board that was observed.
        x_ = testing::BoardLikeInput(gen_);
        sensor.AddObservation(x_);
    }
    void ApplyAction(ActionValues& actions) override {
        // What it is served is the policy's output for what it observed.
        EXPECT_EQ(actions.continuous, trainer_.PolicyOutput(x_));
        ++served;
        // The target goes in under the agent's id alone; the trainer pairs it with the observation
        // of the decision it has just served that agent.
        EXPECT_TRUE(trainer_.AddTarget(Id(), Shares(x_)));
        SetPayoff(1.0f);
        FinishRound();
    }
    int served = 0;
    std::vector<float> x_;

  private:
    ImitationTrainer& trainer_;
    std::mt19937& gen_;
};

TEST(ImitationTrainerTest, LearnsFromAgentsOfAScheduler) {
    ImitationSettings s;
    s.batchSize = 32;
    s.minExamples = 32;
    s.threads = 2;
    ImitationTrainer imitation({484, 16, 121}, s);
    // No decision was served to this id, so there is no observation to pair the target with, and
    // the call answers false.
    EXPECT_FALSE(imitation.AddTarget(12345, std::vector<float>(121)));
    DecisionScheduler scheduler;
    scheduler.SetTrainer("Imitate", &imitation);
    std::mt19937 gen(8);
    ImitatingAgent a(imitation, gen), b(imitation, gen);
    scheduler.Register(a);
    scheduler.Register(b);
    for (int step = 0; step < 40; ++step) {
        a.QueueDecision();
        b.QueueDecision();
        scheduler.Step();
    }
    EXPECT_EQ(imitation.Examples(), 80);
    // Two examples arrive per step, so the 32nd comes in step 16. One update in each of steps 16
    // to 40 makes 25.
    EXPECT_EQ(imitation.Updates(), 40 - 15);  // from the step that brought 32 examples
    EXPECT_EQ(a.served, 40);
    EXPECT_EQ(a.CompletedEpisodes(), 40);
}

TEST(PolicyExportTest, ExportedPolicyLoadsAndAgreesWithLibtorch) {
    testing::TempDir dir;
    std::mt19937 gen(2);
    ImitationSettings is;
    is.threads = 2;
    is.batchSize = 32;
    ImitationTrainer imitation({484, 128, 121}, is);
    for (int i = 0; i < 64; ++i) {
        const auto x = testing::BoardLikeInput(gen);
        imitation.AddExample(x, Shares(x));
    }
    for (int k = 0; k < 20; ++k) {
        imitation.TrainStep();
    }
    PpoSettings ps;
    ps.threads = 2;
    // Exported with its starting weights; agreement between the two runtimes does not depend on
    // training.
    PpoTrainer ppo({484, 256, 121}, ps);

    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> exportTo;
        std::function<std::vector<float>(std::span<const float>)> torchOutput;
    };
    const Case cases[] = {
        {"imitation 484-128-121", [&](const auto& f) { imitation.ExportOnnx(f); },
         [&](auto x) { return imitation.PolicyOutput(x); }},
        {"ppo 484-256-121", [&](const auto& f) { ppo.ExportOnnx(f); },
         [&](auto x) { return ppo.PolicyOutput(x); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same name, so the second export also has to replace an existing file.
        const auto file = dir.path() / "policy.onnx";
        c.exportTo(file);
        auto model = inference::OnnxModel::Load(file, 484, 121);
        EXPECT_TRUE(model->UsesSpecialisedRunner());
        EXPECT_EQ(model->OutputSize(), 121);
        float worst = 0;
        std::vector<float> fast, cv;
        for (int t = 0; t < 40; ++t) {
            const auto x = testing::BoardLikeInput(gen);
            const auto want = c.torchOutput(x);
            model->Run(x, fast);
            model->RunOpenCv(x, cv);
            for (int o = 0; o < 121; ++o) {
                // The worst difference over both ways of running the model, the specialised runner
                // and OpenCV, each against the trainer's output.
                worst = std::max({worst, std::abs(fast[o] - want[o]), std::abs(cv[o] - want[o])});
            }
        }
        std::cout << c.name << ": largest difference from libtorch " << worst << "\n";
        EXPECT_LE(worst, 1e-5f);
        // A finished export must leave no staging file beside the model.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "policy.onnx.staged"));
    }
}

TEST(CheckpointTest, RoundTripAndRefusals) {
    testing::TempDir dir;
    std::mt19937 gen(4);
    ImitationSettings is;
    is.threads = 2;
    is.batchSize = 16;
    ImitationTrainer trained({484, 16, 121}, is);
    for (int i = 0; i < 32; ++i) {
        const auto x = testing::BoardLikeInput(gen);
        trained.AddExample(x, Shares(x));
    }
    for (int k = 0; k < 10; ++k) {
        trained.TrainStep();
    }
    const auto file = dir.path() / "imitation.pt";
    trained.SaveCheckpoint(file);

    // Another seed gives other starting weights. The check before the load proves that the two
    // policies differ, so their equality afterwards can come only from the checkpoint.
    is.seed = 99;
    ImitationTrainer restored({484, 16, 121}, is);
    const auto probe = testing::BoardLikeInput(gen);
    ASSERT_NE(restored.PolicyOutput(probe), trained.PolicyOutput(probe));
    restored.LoadCheckpoint(file);
    EXPECT_EQ(restored.PolicyOutput(probe), trained.PolicyOutput(probe));
    // The update count is restored with the weights; this trainer has made no step itself.
    EXPECT_EQ(restored.Updates(), 10);

    PpoSettings ps;
    ps.threads = 2;
    PpoTrainer ppo({484, 16, 121}, ps);
    const auto ppoFile = dir.path() / "ppo.pt";
    ppo.SaveCheckpoint(ppoFile);
    PpoSettings other = ps;
    other.seed = 7;
    PpoTrainer ppo2({484, 16, 121}, other);
    ppo2.LoadCheckpoint(ppoFile);
    EXPECT_EQ(ppo2.PolicyOutput(probe), ppo.PolicyOutput(probe));

    { std::ofstream(dir.path() / "garbage.pt") << "not a checkpoint"; }
    // Differs from the saved policy only in the width of its hidden layer, 32 instead of 16.
    ImitationTrainer wider({484, 32, 121}, is);
    const auto keep = restored.PolicyOutput(probe);
    struct Refusal {
        std::function<void()> load;
        const char* says;
    };
    // Each entry pairs a load that must fail with a part of the message naming the reason, so a
    // refusal on the wrong ground fails the test too.
    const Refusal refusals[] = {
        {[&] { restored.LoadCheckpoint(dir.path() / "absent.pt"); }, "file not found"},
        {[&] { restored.LoadCheckpoint(dir.path() / "garbage.pt"); }, "unreadable"},
        {[&] { restored.LoadCheckpoint(ppoFile); }, "made by another trainer"},
        {[&] { wider.LoadCheckpoint(file); },
         "made for a 484-16-121 policy, this one is 484-32-121"},
    };
    for (const auto& r : refusals) {
        try {
            r.load();
            // Reached only when the load returned normally. An exception of a type other than
            // CheckpointError is not caught here and fails the test as well.
            ADD_FAILURE() << "loaded: " << r.says;
        } catch (const CheckpointError& e) {
            EXPECT_NE(std::string(e.what()).find(r.says), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(restored.PolicyOutput(probe), keep);  // a refused load changes nothing
}

}  // namespace
}  // namespace tetrad::agents
