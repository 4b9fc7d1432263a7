// A small fixed-seed run of the training harness: the policy learns to imitate the searches, the
// run is reproducible, and its model loads in the game.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ai/onnx/OnnxReader.h"
#include "game/GameMenu.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Scene.h"
#include "platform/inference/MlpOnnx.h"
#include "support/TempDir.h"
#include "training/MatchSearch.h"
#include "training/SquareDetectors.h"
#include "training/TrainingRun.h"

namespace tetrad::training {
namespace {

using tetrad::testing::TempDir;

// Options for a run short enough for a test. Two calls differ only in their output paths, so their
// results can be compared directly.
TrainingOptions SmallRun(const TempDir& dir, const std::string& name) {
    TrainingOptions o;
    o.assetDir = TETRAD_TEST_ASSET_DIR;
    // Two threads, so that the reproducibility check also covers work that is shared out.
    o.threads = 2;
    o.boards = 2;
    o.playouts = 60;
    o.generations = 3;
    // Counted per generation: three generations give 4800 rewards in all.
    o.decisions = 1600;
    o.seed = 7;
    o.outDir = dir / name;
    // The model lies beside the run's output folder, not inside it.
    o.model = dir / (name + ".onnx");
    return o;
}

std::string Bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The empty braces make the end-of-stream iterator. Stream buffer iterators keep whitespace,
    // which formatted reading would skip. A file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TrainerLearns, LastThousandDecisionsBeatTheFirstAndTheModelLoadsInTheGame) {
    TempDir dir;
    const TrainingOptions o = SmallRun(dir, "a");
    const TrainingResult r = Train(o);
    EXPECT_EQ(r.generations, 3);
    EXPECT_EQ(r.rewards.size(), 3u * 1600u);
    EXPECT_GT(r.games, 10);
    const auto searched = SearchedRewards(r);
    // With at least 2000 entries the first and last thousand cannot overlap, and the subtraction
    // below cannot wrap.
    ASSERT_GE(searched.size(), 2000u);
    const double first = MeanReward(searched, 0, 1000);
    const double last = MeanReward(searched, searched.size() - 1000, searched.size());
    // The margin asks for a clear gain, not just any difference between the two means.
    EXPECT_GT(last, first + 0.3) << "first 1000: " << first << ", last 1000: " << last;

    // The same options give the same run.
    const TrainingResult again = Train(SmallRun(dir, "b"));
    // Rewards are compared exactly, with no tolerance, and the model files byte for byte, so
    // nothing in a model may depend on its path or on the time.
    EXPECT_EQ(again.rewards, r.rewards);
    EXPECT_EQ(Bytes(dir / "b.onnx"), Bytes(o.model));

    // The game's controller takes the model as its search's prior.
    EngineOptions options;
    options.assetDir = TETRAD_TEST_ASSET_DIR;
    Engine engine(options);
    // The overrides go in before the load, because loading the scene is what brings the controller
    // in.
    engine.scenes().AddFieldOverride({"GameMenu", "self_play", "false"});
    engine.scenes().AddFieldOverride({"GameMenu", "onnx", o.model.string()});
    engine.scenes().LoadSceneNow("Training");
    auto* gm = engine.scenes().FindComponent<GameMenu>(true);
    ASSERT_NE(gm, nullptr);
    Policy& policy = gm->GetOnnxReader();
    // The cast gives null for any other kind of policy, so the assertion shows that the override
    // really led to an OnnxReader.
    auto* reader = dynamic_cast<OnnxReader*>(&policy);
    ASSERT_NE(reader, nullptr);
    std::array<int, 121> data{};
    // One stone on the middle cell of the 11 by 11 board: 60 = 5 * 11 + 5. The call below passes
    // the same cell and stone value.
    data[60] = -1;
    const auto out = reader->GetOnnxResult(data, 60, -1);
    ASSERT_GE(out.size(), 121u);
    for (const float v : out) {
        EXPECT_GE(v, -1.0f);
        EXPECT_LE(v, 1.0f);
    }
    // A constant output would pass the range checks above; a model that has learned must tell
    // cells apart.
    EXPECT_NE(*std::max_element(out.begin(), out.end()), *std::min_element(out.begin(), out.end()));
}

TEST(TrainerLearns, CurveFilesHoldEveryDecision) {
    TempDir dir;
    TrainingResult r;
    // The three vectors run in parallel, with one entry per decision.
    r.rewards = {0.5f, 1.5f, 2.5f};
    r.generationOf = {1, 1, 2};
    r.playouts = {10, 0, 12};
    WriteCurveCsv(r, dir / "c.csv");
    WriteCurveSvg(r, dir / "c.svg");
    // The last column averages whatever there is until 1000 rewards exist: 0.5, then (0.5 + 1.5) /
    // 2 = 1, then (0.5 + 1.5 + 2.5) / 3 = 1.5. The decision with 0 playouts counts as well.
    EXPECT_EQ(Bytes(dir / "c.csv"),
              "decision,generation,playouts,reward,mean_last_1000\n1,1,10,0.5,0.5\n2,1,0,1.5,1\n"
              "3,2,12,2.5,1.5\n");
    const std::string svg = Bytes(dir / "c.svg");
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    EXPECT_NE(svg.find("stroke-dasharray"), std::string::npos) << "the generation boundary";
    // The writer must not create a missing parent folder; it reports an error.
    EXPECT_THROW(WriteCurveCsv(r, dir.path() / "missing" / "c.csv"), TrainingError);
}

TEST(TrainerLearns, BadOptionsAreClearErrors) {
    TempDir dir;
    TrainingOptions o = SmallRun(dir, "x");
    o.initModel = dir / "nowhere.onnx";
    // Caught by hand, not with EXPECT_THROW, so that the message can be checked for the file name.
    try {
        Train(o);
        FAIL() << "a missing first prior must be refused";
    } catch (const TrainingError& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere.onnx"), std::string::npos) << e.what();
    }
    // Starts from fresh options, so the bad model path above cannot be what makes the next run
    // fail.
    o = SmallRun(dir, "y");
    o.scene = "NoSuchScene";
    EXPECT_THROW(Train(o), TrainingError);
}

TEST(TrainerLearns, AMisspeltSceneCreatesNoOutputFolder) {
    TempDir dir;
    TrainingOptions o = SmallRun(dir, "never");
    o.scene = "Nope";
    try {
        Train(o);
        FAIL() << "an unknown scene must be refused";
    } catch (const TrainingError& e) {
        EXPECT_NE(std::string(e.what()).find("\"Nope\""), std::string::npos) << e.what();
    }
    // The scene has to be checked before anything is written, or a typing error would leave an
    // empty folder behind.
    EXPECT_FALSE(std::filesystem::exists(o.outDir));
}

// A full disk shows only when the buffer is flushed or the file closed: every file the trainer
// writes must say so rather than report success.
TEST(TrainerOutputs, AFullDiskIsAnErrorForEveryFileTheRunWrites) {
    // This device opens normally but fails every write with "no space left", which imitates a full
    // disk without filling one.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    TempDir dir;
    TrainingResult r;
    r.rewards = {0.5f, 1.5f};
    r.generationOf = {1, 1};
    r.playouts = {10, 0};
    MatchSearchResult m;
    // The numbers do not matter, as only the failure of the write is checked.
    m.generations.push_back({"fit", {0.0f}, {1.0f}, {{0.0f}}, {0.5}, 0.5});
    const auto net = SquareDetectors();
    // The model is written beside and renamed over: its staging file is what meets the disk.
    std::filesystem::create_symlink("/dev/full", dir / "model.onnx.partial");
    struct Case {
        const char* what;
        std::function<void()> write;
    };
    const std::vector<Case> cases = {
        {"reward.csv", [&] { WriteCurveCsv(r, "/dev/full"); }},
        {"reward.svg", [&] { WriteCurveSvg(r, "/dev/full"); }},
        {"matches.csv", [&] { WriteMatchesCsv(m, net, "/dev/full"); }},
        {"model",
         [&] {
             // Saving to model.onnx goes through the staging name linked to /dev/full above, so
             // the write fails before the rename.
             inference::SaveMlpOnnx(net.Weights(std::vector<float>(7, 0.5f)), dir / "model.onnx");
         }},
    };
    for (const Case& c : cases) {
        // Accepts any exception type, since the model writer belongs to the inference code and
        // need not throw TrainingError.
        EXPECT_ANY_THROW(c.write()) << c.what;
    }
    // A failed write must not be renamed into place, where it would replace a good model.
    EXPECT_FALSE(std::filesystem::exists(dir / "model.onnx"));
}

}  // namespace
}  // namespace tetrad::training
