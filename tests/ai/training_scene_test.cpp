// The training scene: boards copied by TrainCopy, agents that find their own board's controller,
// search imitation served by an scheduler on the virtual clock, and the match driver's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "ai/Policy.h"
#include "ai/training/BoardSensor.h"
#include "ai/training/FourAgent.h"
#include "ai/training/TrainCopy.h"
#include "game/GameMenu.h"
#include "game/GameRegistration.h"
#include "platform/agents/DecisionScheduler.h"
#include "platform/engine/EngineFixture.h"
#include "platform/engine/Scene.h"
#include "platform/engine/base/Random.h"
#include "shell/shell_fixture.h"

namespace tetrad::testing {
namespace {

// Records what the scheduler tells a trainer and answers every decision with fixed actions.
class RecordingTrainer : public agents::Trainer {
  public:
    float answer = 0.0f;
    int decisions = 0;
    std::vector<agents::EpisodeEnd> ends;
    void Decide(std::span<const agents::DecisionRequest> requests,
                std::span<agents::ActionValues> actions) override {
        decisions += static_cast<int>(requests.size());
        for (auto& a : actions) {
            std::fill(a.continuous.begin(), a.continuous.end(), answer);
        }
    }
    void EpisodeEnded(const agents::EpisodeEnd& end) override { ends.push_back(end); }
};

class TrainingScene : protected ShellState, public test::EngineFixture {
  protected:
    explicit TrainingScene(int copies = 2) {
        RegisterGameBehaviours();
        FourAgent::scheduler = &scheduler;
        scheduler.SetTrainer("FourAgent", &trainer);
        scenes().AddFieldOverride({"TrainCopy", "copyCount", std::to_string(copies)});
    }
    ~TrainingScene() override { FourAgent::scheduler = nullptr; }

    void Open() {
        LoadScene("Training");
        for (Object* root : scenes().Roots()) {
            root->ForEach([&](Object& o) {
                if (auto* gm = o.Get<GameMenu>()) {
                    boards.push_back(gm);
                }
            });
        }
        for (GameMenu* gm : boards) {
            gm->onnx_reader = std::make_shared<ConstantPolicy>();
        }
    }

    void Step(int frames) {
        for (int i = 0; i < frames; ++i) {
            Frames(1);
            scheduler.Step();
        }
    }

    GameMenu& Board(int i) { return *boards.at(static_cast<std::size_t>(i)); }

    agents::DecisionScheduler scheduler;
    RecordingTrainer trainer;
    std::vector<GameMenu*> boards;
};

class TenBoards : public TrainingScene {
  protected:
    TenBoards() : TrainingScene(10) {}
};

TEST_F(TenBoards, TrainCopyMakesNineNumberedCopies650Apart) {
    Open();
    Object* holder = scenes().FindIncludingInactive("boards");
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(holder->ChildCount(), 10u);
    for (int i = 1; i < 10; ++i) {
        const Object* copy = holder->Child(static_cast<std::size_t>(i));
        EXPECT_EQ(copy->Name(), std::to_string(i));
        EXPECT_EQ(copy->position.x, 650.0f * static_cast<float>(i));
        EXPECT_EQ(copy->position.y, 0.0f);
    }
    EXPECT_EQ(boards.size(), 10u);
}

TEST_F(TrainingScene, EveryBoardsAgentsBelongToThatBoard) {
    Open();
    ASSERT_EQ(boards.size(), 2u);
    std::set<const FourAgent*> agents;
    for (GameMenu* gm : boards) {
        ASSERT_TRUE(gm->agent0 && gm->agent1);
        EXPECT_EQ(gm->agent0->gameMenu, static_cast<TrainingHost*>(gm));
        EXPECT_EQ(gm->agent1->gameMenu, static_cast<TrainingHost*>(gm));
        EXPECT_EQ(gm->agent0->opponent.get(), gm->agent1.get());
        EXPECT_EQ(gm->agent1->opponent.get(), gm->agent0.get());
        EXPECT_EQ(gm->agent0->chessType, -1);
        EXPECT_EQ(gm->agent0->GetScheduler(), &scheduler);
        // The grid observation covers the plain planes: none past the first two.
        ASSERT_EQ(gm->agent0->Sensors().size(), 1u);
        const auto spec = gm->agent0->Sensors()[0]->GetObservationShape();
        EXPECT_EQ(spec.shape, (std::vector<int>{11, 11, 0}));
        EXPECT_EQ(gm->agent0->Sensors()[0]->GetName(), "BoardSensor");
        agents.insert(gm->agent0.get());
        agents.insert(gm->agent1.get());
    }
    EXPECT_EQ(agents.size(), 4u);
}

TEST_F(TrainingScene, SelfPlayRootsAreImitatedOnceEachAndRewarded) {
    scenes().AddFieldOverride({"GameMenu", "MCTS_TIMES", "40"});
    Open();
    std::vector<FourAgent::Imitation> seen;
    std::vector<std::vector<float>> shares;
    FourAgent::onImitation = [&](const FourAgent::Imitation& im) {
        seen.push_back(im);
        shares.emplace_back(im.shares.begin(), im.shares.end());
        // The root taken is the newest queued one, still in the queue while it is rewarded.
        EXPECT_EQ(im.agent->gameMenu->OutPutData().back(), im.agent->collectNode);
    };
    trainer.answer = 0.0f;
    Step(60 * 4);
    ASSERT_GT(seen.size(), 20u);
    EXPECT_EQ(trainer.decisions, static_cast<int>(seen.size()));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const float sum = std::accumulate(shares[i].begin(), shares[i].end(), 0.0f);
        // Actions all 0 read as 1/121 for every cell.
        EXPECT_NEAR(seen[i].reward, 5.0f - std::log(121.0f) * sum, 1e-4f);
    }
    // Every decision is an episode of its own, ended with its reward.
    ASSERT_FALSE(trainer.ends.empty());
    for (const auto& end : trainer.ends) {
        EXPECT_FALSE(end.interrupted);
    }
    EXPECT_FALSE(log().Contains("err", LogLevel::Error));
    for (GameMenu* gm : boards) {
        EXPECT_LE(gm->outPut_data.size(), 1u);
    }
    FourAgent::onImitation = nullptr;
}

TEST_F(TrainingScene, RandamRateIsNeverZeroOrOne) {
    scenes().AddFieldOverride({"GameMenu", "self_play", "false"});
    Open();
    std::set<int> drawn;
    for (int k = 0; k < 400; ++k) {
        Board(0).selfPlayBegin();
        drawn.insert(Board(0).randamRate);
    }
    EXPECT_EQ(drawn, (std::set<int>{-1, 2, 3, 4, 5, 6}));
}

TEST_F(TrainingScene, MinusOneNeverPlaysARandomMove) {
    scenes().AddFieldOverride({"GameMenu", "self_play", "false"});
    scenes().AddFieldOverride({"GameMenu", "MCTS_TIMES", "0"});
    Open();
    GameMenu& gm = Board(0);
    gm.randamRate = -1;
    for (int k = 0; k < 200; ++k) {
        gm.agent0->ActionDo();
        Step(2);
    }
    EXPECT_TRUE(gm.board->chessedIndexs_list.empty());
    EXPECT_EQ(trainer.decisions, 200);

    // The same driver with a rate of 2 does play random stones, about every other time.
    gm.randamRate = 2;
    for (int k = 0; k < 40; ++k) {
        gm.agent0->ActionDo();
        Step(2);
    }
    const int stones = static_cast<int>(gm.board->chessedIndexs_list.size());
    EXPECT_GT(stones, 5);
    EXPECT_EQ(trainer.decisions, 200 + 40 - stones);
}

TEST_F(TrainingScene, RandomMoveOnAFullBoardInterruptsBothEpisodes) {
    scenes().AddFieldOverride({"GameMenu", "self_play", "false"});
    scenes().AddFieldOverride({"GameMenu", "MCTS_TIMES", "0"});
    Open();
    GameMenu& gm = Board(0);
    // Both agents act once, so the scheduler reports their episodes' ends.
    gm.agent0->QueueDecision();
    gm.agent1->QueueDecision();
    Step(1);
    trainer.ends.clear();
    for (int cell = 0; cell < 121; ++cell) {
        gm.board->SetData_(cell, (cell / 11 + cell) % 2 == 0 ? -1 : 1);
    }
    gm.board->chessedIndexs_list.resize(121);
    const int before0 = gm.agent0->CompletedEpisodes();
    const int before1 = gm.agent1->CompletedEpisodes();

    EXPECT_EQ(gm.RandomChess(1), 0);
    EXPECT_EQ(gm.agent0->CompletedEpisodes(), before0 + 1);
    EXPECT_EQ(gm.agent1->CompletedEpisodes(), before1 + 1);
    ASSERT_EQ(trainer.ends.size(), 2u);
    EXPECT_TRUE(trainer.ends[0].interrupted);
    EXPECT_TRUE(trainer.ends[1].interrupted);
    EXPECT_TRUE(log().ContainsExact("random chess over step", LogLevel::Info));
    EXPECT_TRUE(gm.board->chessedIndexs_list.empty()) << "a new training game started";
    EXPECT_NE(gm.randamRate, 0);

    // On a board with room, the random stone is placed and drawn faintly.
    EXPECT_EQ(gm.RandomChess(1), 1);
    ASSERT_EQ(gm.board->chessedIndexs_list.size(), 1u);
    const int cell = gm.board->chessedIndexs_list[0];
    EXPECT_EQ(gm.CellAt(cell)->Get<Image>()->color.a, gm.randomChess_aph);
}

TEST_F(TrainingScene, ScriptedBlackWinEndsTheWhiteAgentsEpisode) {
    scenes().AddFieldOverride({"GameMenu", "self_play", "false"});
    scenes().AddFieldOverride({"GameMenu", "MCTS_TIMES", "0"});
    Open();
    GameMenu& gm = Board(0);
    gm.agent1->QueueDecision();
    Step(1);
    gm.agent1->AddPayoff(0.25f);
    for (const int c : {0, 2, 22}) {
        gm.BlackChessWin(c);
    }
    const int episodes = gm.agent1->CompletedEpisodes();
    trainer.ends.clear();
    gm.BlackChessWin(24);  // completes (0,0)-(2,2)
    EXPECT_EQ(gm.agent1->CompletedEpisodes(), episodes + 1);
    ASSERT_EQ(trainer.ends.size(), 1u);
    EXPECT_FALSE(trainer.ends[0].interrupted);
    EXPECT_FLOAT_EQ(trainer.ends[0].reward, -1.25f);
    // An occupied cell is refused and logged.
    gm.BlackChessWin(0);
    EXPECT_TRUE(log().ContainsExact("repeat index=0", LogLevel::Error));
    // A tenth of a second later the next training game starts: the board is cleared, the rate
    // drawn, and at most the first (random) move of the new game is on it.
    Step(12);
    EXPECT_LE(gm.board->chessedIndexs_list.size(), 1u);
    EXPECT_NE(gm.randamRate, 0);
}

}  // namespace
}  // namespace tetrad::testing
