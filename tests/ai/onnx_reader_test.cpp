/*
 * Checks the policy reader against small networks built in memory, saved to a temporary folder and
 * read back. Both weight matrices are zero, so an output depends on its last bias alone and can be
 * worked out by hand. The same reader then serves a board host, where a short search shows its
 * outputs turning into child priors. The input encoding is checked without a model file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ai/BoardHost.h"
#include "ai/MCTSNode.h"
#include "ai/onnx/OnnxReader.h"
#include "platform/inference/MlpOnnx.h"
#include "support/TempDir.h"

namespace tetrad {
namespace {

// Gives an empty string when the model loads, so a search for the file name finds nothing and the
// expectation fails. An exception other than PolicyError escapes and fails the test.
std::string ErrorOf(const std::filesystem::path& file) {
    try {
        OnnxReader reader(file);
    } catch (const PolicyError& e) {
        return e.what();
    }
    return "";
}

// A network whose output ignores the input: tanh of its last bias, one value per cell.
inference::MlpWeights Fixed(int inputs, int outputs) {
    inference::MlpWeights w;
    w.inputs = inputs;
    w.hidden = 4;
    w.outputs = outputs;
    w.w1.assign(static_cast<std::size_t>(w.hidden) * static_cast<std::size_t>(inputs), 0.0f);
    w.b1.assign(static_cast<std::size_t>(w.hidden), 0.0f);
    w.w2.assign(static_cast<std::size_t>(outputs) * static_cast<std::size_t>(w.hidden), 0.0f);
    w.b2.resize(static_cast<std::size_t>(outputs));
    for (int c = 0; c < outputs; ++c) {
        w.b2[static_cast<std::size_t>(c)] = c == 7 ? -20.0f : 0.01f * static_cast<float>(c % 50);
    }
    return w;
}

TEST(OnnxReaderErrors, MissingBrokenOrMisshapenModelIsOneErrorNamingTheFile) {
    testing::TempDir dir;
    EXPECT_NE(ErrorOf(dir.path() / "no-such-model.onnx").find("no-such-model.onnx"),
              std::string::npos);

    const auto garbage = dir.path() / "garbage.onnx";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reader opens it.
    std::ofstream(garbage) << "this is not a network";
    EXPECT_NE(ErrorOf(garbage).find("garbage.onnx"), std::string::npos);

    const auto narrow = dir.path() / "narrow-input.onnx";
    inference::SaveMlpOnnx(Fixed(100, 121), narrow);
    EXPECT_NE(ErrorOf(narrow).find("narrow-input.onnx"), std::string::npos);

    const auto few = dir.path() / "few-outputs.onnx";
    inference::SaveMlpOnnx(Fixed(484, 60), few);
    EXPECT_NE(ErrorOf(few).find("few-outputs.onnx"), std::string::npos);
}

TEST(OnnxReaderPolicy, OutputsBecomeTheSearchsPriors) {
    testing::TempDir dir;
    const auto file = dir.path() / "policy.onnx";
    const auto weights = Fixed(484, 121);
    inference::SaveMlpOnnx(weights, file);
    auto reader = std::make_shared<OnnxReader>(file);

    std::array<int, 121> data{};
    data[60] = -1;
    const std::vector<float> out = reader->GetOnnxResult(data, 60, -1);
    ASSERT_GE(out.size(), 121u);
    for (std::size_t c = 0; c < 121; ++c) {
        EXPECT_NEAR(out[c], std::tanh(weights.b2[c]), 1e-5f) << c;
    }

    BoardHost host(1, reader);
    host.board.SetData_(60, -1);
    host.switches.MCTS_TIMES = 1;
    auto root = MCTSNode::NewRoot(host, -1);
    root->CopyData(host.board.data, host.board.chessedIndexs_list);
    MCTSRUN(root, host).GetAction();
    for (const MCTSNode& child : root->children()) {
        const std::size_t c = static_cast<unsigned char>(child.action_index);
        // Maps tanh's -1..1 onto 0..1: cell 8 has bias 0.08, output about 0.0798 and prior about
        // 0.54.
        EXPECT_NEAR(child.act_prob, (out[c] + 1.0f) * 0.5f, 1e-6f) << c;
    }
    EXPECT_NEAR(root->children()[7].act_prob, 0.0f, 1e-6f);
}

TEST(OnnxReaderInput, SameVectorAsTheBoardBuilds) {
    std::array<int, 121> data{};
    data[3] = -1;
    data[4] = 1;
    // The input is four blocks of 121: stones of -1, stones of 1, the last move, and a block that
    // is 1 here with last mover 1.
    const auto in = OnnxReader::ChangeInputData(data, 4, 1);
    EXPECT_EQ(in[3], 1.0f);
    EXPECT_EQ(in[121 + 4], 1.0f);
    EXPECT_EQ(in[242 + 4], 1.0f);
    EXPECT_EQ(in[363], 1.0f);
    EXPECT_EQ(in[0], 0.0f);
}

}  // namespace
}  // namespace tetrad
