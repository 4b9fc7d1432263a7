/*
 * Checks that a saved network gives the same outputs through OnnxModel::Run, through OpenCV and
 * through a plain double-precision calculation, and that files which cannot serve are refused when
 * loaded. Weights come from RandomMlp with a fixed seed, go to disk through SaveMlpOnnx and come
 * back through OnnxModel::Load. Where a test needs a file the writer does not produce, it reads
 * the saved one back as protobuf, alters the graph and writes it again. A proto must therefore be
 * filled before it is altered, and written before it is loaded.
 */
#include <gtest/gtest.h>

#include <onnx/onnx_pb.h>
#include "inference/random_mlp.h"
#include "support/BoardLikeInput.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include "platform/inference/MlpOnnx.h"
#include "platform/inference/MlpRunner.h"
#include "platform/inference/OnnxModel.h"
#include "support/BoardLikeInput.h"
#include "support/TempDir.h"

namespace tetrad::inference {
namespace {

// The same network written out by hand in double precision.
std::vector<double> Reference(const MlpWeights& w, const std::vector<float>& x) {
    std::vector<double> h(w.hidden), out(w.outputs);
    for (int j = 0; j < w.hidden; ++j) {
        double s = w.b1[j];
        for (int i = 0; i < w.inputs; ++i) {
            // w1 holds one hidden unit's weights after another: with 484 inputs, unit 2 and input
            // 3 meet at 2 * 484 + 3 = 971. Widening to double before the product keeps float
            // rounding out of the sum.
            s += double(w.w1[size_t(j) * w.inputs + i]) * x[i];
        }
        // A unit with a negative sum passes on exactly 0, which the sparse test relies on to
        // recognise silent outputs.
        h[j] = std::max(0.0, s);
    }
    for (int o = 0; o < w.outputs; ++o) {
        double s = w.b2[o];
        for (int j = 0; j < w.hidden; ++j) {
            s += double(w.w2[size_t(o) * w.hidden + j]) * h[j];
        }
        out[o] = std::tanh(s);
    }
    return out;
}

// gtest builds a new fixture object for each test, so dir_ and the files in it are not carried
// from one test to the next.
class OnnxModelTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) { return dir_ / name; }

    // `w` as SaveMlpOnnx writes it, read back into `model` for a test to alter.
    void SavedAndReadBack(const MlpWeights& w, onnx::ModelProto& model) {
        // The ASSERT below only leaves this helper, not the test that called it, so callers wrap
        // the call in ASSERT_NO_FATAL_FAILURE to stop before altering an unread model.
        SaveMlpOnnx(w, Path("mlp.onnx"));
        std::ifstream in(Path("mlp.onnx"), std::ios::binary);
        ASSERT_TRUE(model.ParseFromIstream(&in));
    }

    void WriteProto(const onnx::ModelProto& model, const std::string& file) {
        // The stream closes when the helper returns, so the bytes are on disk before a following
        // Load opens the file.
        std::ofstream out(file, std::ios::binary);
        ASSERT_TRUE(model.SerializeToOstream(&out));
    }

    // Expects Load to fail with one ModelError that names the file and contains `what`.
    void ExpectError(const std::string& file, const std::string& what, int inputs = 484,
                     int minOutputs = 121) {
        // Only ModelError is caught: a different exception leaves the helper and gtest reports it
        // as a failure of the test. A Load that returns normally reaches ADD_FAILURE.
        try {
            OnnxModel::Load(file, inputs, minOutputs);
            ADD_FAILURE() << "no error for " << file;
        } catch (const ModelError& e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
        }
    }

    testing::TempDir dir_;
};

TEST_F(OnnxModelTest, BadModelsAreOneClearErrorEach) {
    ExpectError(Path("absent.onnx"), "file not found");

    { std::ofstream(Path("garbage.onnx")) << "this is not a model at all \x01\x02\x03"; }
    ExpectError(Path("garbage.onnx"), "unreadable model");
    { std::ofstream empty(Path("empty.onnx")); }
    ExpectError(Path("empty.onnx"), "unreadable model");
    // The path exists but is a directory, which must be told apart from a missing file.
    ExpectError(dir_.path().string(), "not a regular file");

    SaveMlpOnnx(RandomMlp(400, 16, 121, 1), Path("input400.onnx"));
    ExpectError(Path("input400.onnx"), "wrong input shape 1x1x1x400, expected 1x1x1x484");

    SaveMlpOnnx(RandomMlp(484, 16, 50, 2), Path("out50.onnx"));
    ExpectError(Path("out50.onnx"), "first output has 50 values, at least 121 needed");

    // A NaN bias survives the sum and tanh whatever the input is, so output 7 is NaN on any input
    // Load may try. The file itself is well formed; only running it shows the trouble.
    auto nan = RandomMlp(484, 16, 121, 3);
    nan.b2[7] = std::numeric_limits<float>::quiet_NaN();
    SaveMlpOnnx(nan, Path("nan.onnx"));
    ExpectError(Path("nan.onnx"), "outputs that are not numbers");
}

TEST_F(OnnxModelTest, InputOfAnotherRankIsRejected) {
    // The same MLP but declared with a flat 1x484 input.
    onnx::ModelProto model;
    ASSERT_NO_FATAL_FAILURE(SavedAndReadBack(RandomMlp(484, 8, 121, 3), model));
    // The pointer reaches into model, so the edits below change what WriteProto saves. It stays
    // valid for the second round, since serialising does not alter the message.
    auto* shape = model.mutable_graph()
                      ->mutable_input(0)
                      ->mutable_type()
                      ->mutable_tensor_type()
                      ->mutable_shape();
    shape->clear_dim();
    shape->add_dim()->set_dim_value(1);
    shape->add_dim()->set_dim_value(484);
    WriteProto(model, Path("flat.onnx"));
    ExpectError(Path("flat.onnx"), "wrong input shape 1x484, expected 1x1x1x484");

    // A named dimension has no number to compare, so it must be refused even though the other
    // three match, and the message shows its name in place of a number.
    shape->clear_dim();
    shape->add_dim()->set_dim_param("batch");
    for (int d : {1, 1, 484}) {
        shape->add_dim()->set_dim_value(d);
    }
    WriteProto(model, Path("batch.onnx"));
    ExpectError(Path("batch.onnx"), "wrong input shape batchx1x1x484");
}

TEST_F(OnnxModelTest, ModelOpenCvCannotBuildIsUnreadable) {
    onnx::ModelProto model;
    ASSERT_NO_FATAL_FAILURE(SavedAndReadBack(RandomMlp(484, 8, 121, 4), model));
    // Node 2 is the Relu of the chain Reshape, Gemm, Relu, Gemm, Tanh. The file still parses as
    // protobuf, so the refusal has to come from building the network.
    model.mutable_graph()->mutable_node(2)->set_op_type("NoSuchOperator");
    WriteProto(model, Path("unknown_op.onnx"));
    ExpectError(Path("unknown_op.onnx"), "unreadable model");
}

TEST_F(OnnxModelTest, SpecialisedRunnerAgreesWithOpenCvAndTheReference) {
    std::mt19937 gen(7);
    for (int hidden : {1, 5, 128, 256}) {
        SCOPED_TRACE(hidden);
        const auto w = RandomMlp(484, hidden, 121, 10u + unsigned(hidden));
        SaveMlpOnnx(w, Path("mlp.onnx"));
        auto model = OnnxModel::Load(Path("mlp.onnx"), 484, 121);
        // Were this false, Run would answer through OpenCV and the comparison below would only set
        // OpenCV against itself.
        ASSERT_TRUE(model->UsesSpecialisedRunner());
        EXPECT_EQ(model->OutputSize(), 121);
        EXPECT_EQ(model->InputSize(), 484);
        std::vector<float> fast, cv;
        for (int t = 0; t < 50; ++t) {
            auto x = testing::BoardLikeInput(gen);
            // The first round replaces the board-like values with dense ones from -2 to 2,
            // negative ones included, so a runner that only handles one-hot inputs correctly would
            // be caught.
            if (t == 0) {
                std::uniform_real_distribution<float> u(-2.0f, 2.0f);
                for (auto& v : x) {
                    v = u(gen);  // dense, not one-hot
                }
            }
            model->Run(x, fast);
            model->RunOpenCv(x, cv);
            const auto ref = Reference(w, x);
            ASSERT_EQ(fast.size(), 121u);
            ASSERT_EQ(cv.size(), 121u);
            for (int o = 0; o < 121; ++o) {
                ASSERT_NEAR(fast[o], cv[o], 1e-5) << "cell " << o;
                ASSERT_NEAR(fast[o], ref[o], 1e-5) << "cell " << o;
            }
        }
    }
}

// A network with a fixed connection pattern: each hidden unit reads a few inputs and feeds one
// output, and there is no output bias. Such layers are kept as lists of their weights, and an
// output whose units are all silent must come out exactly 0, as OpenCV computes it.
TEST_F(OnnxModelTest, SparseLayersAgreeAndSilentOutputsAreExactlyZero) {
    std::mt19937 gen(11);
    auto w = RandomMlp(484, 600, 121, 21u);
    std::uniform_int_distribution<int> input(0, 483);
    for (int j = 0; j < w.hidden; ++j) {
        std::vector<float> row(484, 0.0f);
        for (int k = 0; k < 6; ++k) {
            // The six draws may hit the same input twice; the later weight then replaces the
            // earlier, so a unit reads at most six of the 484 inputs.
            row[static_cast<size_t>(input(gen))] = w.w1[static_cast<size_t>(j) * 484 + k];
        }
        std::copy(row.begin(), row.end(), w.w1.begin() + static_cast<std::ptrdiff_t>(j) * 484);
        // A unit whose chosen inputs are all 0 sums to -0.3, and ReLU makes that 0.
        w.b1[j] = -0.3f;  // silent unless its inputs say otherwise
        // Unit j keeps only its weight to output j % 121, so unit 125 feeds output 4. With 600
        // units, outputs 0 to 115 get five units each and 116 to 120 get four.
        for (int o = 0; o < 121; ++o) {
            w.w2[static_cast<size_t>(o) * w.hidden + j] =
                o == j % 121 ? w.w2[static_cast<size_t>(o) * w.hidden + j] : 0.0f;
        }
    }
    // With no bias an output whose units are all 0 is tanh(0), which is exactly 0. This must be
    // done before the runner is built and the file is saved from w.
    std::fill(w.b2.begin(), w.b2.end(), 0.0f);
    MlpRunner runner(w);
    EXPECT_TRUE(runner.SparseFirstLayer());
    EXPECT_TRUE(runner.SparseSecondLayer());
    // The counter-check: a layer of random weights without the thinning above must not be taken
    // for a sparse one.
    EXPECT_FALSE(MlpRunner(RandomMlp(484, 16, 121, 3u)).SparseFirstLayer());

    SaveMlpOnnx(w, Path("sparse.onnx"));
    auto model = OnnxModel::Load(Path("sparse.onnx"), 484, 121);
    ASSERT_TRUE(model->UsesSpecialisedRunner());
    int silent = 0;
    std::vector<float> fast, cv, direct(121);
    for (int t = 0; t < 50; ++t) {
        const auto x = testing::BoardLikeInput(gen);
        model->Run(x, fast);
        model->RunOpenCv(x, cv);
        runner.Run(x, direct);
        const auto ref = Reference(w, x);
        for (int o = 0; o < 121; ++o) {
            ASSERT_NEAR(fast[o], ref[o], 1e-5) << "cell " << o;
            ASSERT_NEAR(cv[o], ref[o], 1e-5) << "cell " << o;
            // Exact equality, not a tolerance: the runner built from w and the one built from the
            // file must do the same arithmetic on the same floats, so saving and loading may not
            // change a weight.
            ASSERT_EQ(direct[o], fast[o]) << "cell " << o;
            // Comparing a double with 0.0 is sound here, because the sum of a silent output is
            // made of zeros only.
            if (ref[o] == 0.0) {
                ++silent;
                ASSERT_EQ(fast[o], 0.0f) << "cell " << o;
                ASSERT_EQ(cv[o], 0.0f) << "cell " << o;
            }
        }
    }
    // There are 50 * 121 = 6050 outputs in all; without this count the zero checks could pass by
    // never running.
    EXPECT_GT(silent, 500);  // the case the exact zero is about does occur
}

TEST_F(OnnxModelTest, OtherArchitecturesRunThroughOpenCv) {
    // Reshape → Gemm → Relu → Gemm → Sigmoid: not our chain, so OpenCV runs it.
    const auto w = RandomMlp(484, 16, 130, 5);
    onnx::ModelProto model;
    ASSERT_NO_FATAL_FAILURE(SavedAndReadBack(w, model));
    model.mutable_graph()->mutable_node(4)->set_op_type("Sigmoid");
    WriteProto(model, Path("sigmoid.onnx"));

    auto loaded = OnnxModel::Load(Path("sigmoid.onnx"), 484, 121);
    EXPECT_FALSE(loaded->UsesSpecialisedRunner());
    EXPECT_EQ(loaded->OutputSize(), 130);  // more than needed is fine
    std::mt19937 gen(9);
    const auto x = testing::BoardLikeInput(gen);
    std::vector<float> out;
    loaded->Run(x, out);
    const auto tanhRef = Reference(w, x);
    ASSERT_EQ(out.size(), 130u);
    for (int o = 0; o < 130; ++o) {
        // sigmoid(z) from tanh(z) = t: z = atanh(t).
        const double z = std::atanh(tanhRef[o]);
        EXPECT_NEAR(out[o], 1.0 / (1.0 + std::exp(-z)), 1e-5);
    }
}

// Gemm forms the runner reads itself: whichever runner Run picks, it answers as OpenCV does.
TEST_F(OnnxModelTest, RunAlwaysAnswersAsOpenCvDoes) {
    struct Variant {
        const char* name;
        bool transposeStored;
        float alpha, beta;
    };
    const Variant variants[] = {
        {"transB0", true, 1.0f, 1.0f}, {"alpha", false, 0.5f, 1.0f}, {"beta", false, 1.0f, 2.0f}};
    std::mt19937 gen(11);
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        const auto w = RandomMlp(484, 12, 121, 21);
        onnx::ModelProto model;
        ASSERT_NO_FATAL_FAILURE(SavedAndReadBack(w, model));
        auto& g = *model.mutable_graph();
        auto& gemm = *g.mutable_node(1);
        if (v.transposeStored) {
            gemm.mutable_attribute(0)->set_i(0);
            auto& init = *g.mutable_initializer(1);  // w1: stored inputs × hidden instead
            // The old values must go first, since add_float_data appends. The loops then write
            // input by input: the weight of unit 3 and input 2 moves from index 3 * 484 + 2 = 1454
            // to 2 * 12 + 3 = 27.
            init.clear_float_data();
            init.set_dims(0, 484);
            init.set_dims(1, 12);
            for (int i = 0; i < 484; ++i) {
                for (int j = 0; j < 12; ++j) {
                    init.add_float_data(w.w1[size_t(j) * 484 + i]);
                }
            }
        }
        for (auto [name, value] : {std::pair{"alpha", v.alpha}, std::pair{"beta", v.beta}}) {
            // 1 is the ONNX default for both attributes, so only a differing value is written.
            if (value != 1.0f) {
                auto* a = gemm.add_attribute();
                a->set_name(name);
                a->set_type(onnx::AttributeProto::FLOAT);
                a->set_f(value);
            }
        }
        WriteProto(model, Path("variant.onnx"));
        if (v.transposeStored) {
            // OpenCV 4.6 cannot build a Gemm whose weights are not in the transB = 1 form.
            ExpectError(Path("variant.onnx"), "unreadable model");
            continue;
        }
        auto loaded = OnnxModel::Load(Path("variant.onnx"), 484, 121);
        // What the ONNX operator means: alpha scales the weights' product, beta the bias.
        auto scaled = w;
        // Only the first Gemm was altered, so only w1 and b1 are scaled; the second layer stays as
        // it was.
        for (auto& x : scaled.w1) {
            x *= v.alpha;
        }
        for (auto& x : scaled.b1) {
            x *= v.beta;
        }
        // Turns false at the first output where OpenCV departs from the ONNX meaning and stays
        // false, so the expected choice of runner is measured rather than assumed.
        bool openCvAsOnnx = true;
        std::vector<float> out, cv;
        for (int t = 0; t < 10; ++t) {
            const auto x = testing::BoardLikeInput(gen);
            loaded->Run(x, out);
            loaded->RunOpenCv(x, cv);
            ASSERT_EQ(out.size(), cv.size());
            const auto ref = Reference(scaled, x);
            for (size_t o = 0; o < out.size(); ++o) {
                ASSERT_NEAR(out[o], cv[o], 1e-5);
                openCvAsOnnx = openCvAsOnnx && std::abs(cv[o] - ref[o]) <= 1e-5;
            }
        }
        // The runner reads the operator as ONNX defines it; where OpenCV reads it otherwise,
        // the two disagree at load and OpenCV's reading is kept.
        EXPECT_EQ(loaded->UsesSpecialisedRunner(), openCvAsOnnx);
    }
}

TEST_F(OnnxModelTest, WrongInputLengthIsRefused) {
    SaveMlpOnnx(RandomMlp(484, 4, 121, 6), Path("mlp.onnx"));
    auto model = OnnxModel::Load(Path("mlp.onnx"), 484, 121);
    std::vector<float> out;
    // One value short of 484; both ways of running must throw.
    std::vector<float> shortInput(483, 0.0f);
    EXPECT_THROW(model->Run(shortInput, out), std::invalid_argument);
    EXPECT_THROW(model->RunOpenCv(shortInput, out), std::invalid_argument);
}

TEST(MlpWeightsTest, MismatchedSizesAreRefused) {
    auto w = RandomMlp(10, 3, 2, 1);
    // Two outputs are declared but one bias is left. The runner and the writer report it with
    // different exception types, and the writer must leave no file behind.
    w.b2.pop_back();
    EXPECT_THROW(MlpRunner{w}, std::invalid_argument);
    testing::TempDir dir;
    EXPECT_THROW(SaveMlpOnnx(w, dir / "bad.onnx"), ModelError);
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.onnx"));
}

}  // namespace
}  // namespace tetrad::inference
