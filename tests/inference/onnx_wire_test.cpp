// The protobuf-free reader must see in our files exactly what libonnx sees, and turn away
// anything else without reading past the end of its bytes.
#include <gtest/gtest.h>

#include <onnx/onnx_pb.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "inference/random_mlp.h"
#include "platform/inference/MlpOnnx.h"
#include "platform/inference/OnnxModel.h"
#include "platform/inference/OnnxWire.h"
#include "support/TempDir.h"

namespace tetrad::inference {
namespace {

// Reads the file whole and in binary mode, so no byte is translated. A file that cannot be opened
// gives an empty vector, not an error.
std::vector<std::uint8_t> Bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Floats are compared exactly, since both readers should only copy stored values. EXPECT is used
// throughout, so one run shows all the fields that differ.
void ExpectSameWeights(const MlpWeights& a, const MlpWeights& b) {
    EXPECT_EQ(a.inputs, b.inputs);
    EXPECT_EQ(a.hidden, b.hidden);
    EXPECT_EQ(a.outputs, b.outputs);
    EXPECT_EQ(a.w1, b.w1);
    EXPECT_EQ(a.b1, b.b1);
    EXPECT_EQ(a.w2, b.w2);
    EXPECT_EQ(a.b2, b.b2);
}

TEST(OnnxWire, ReadsOurExportAsLibonnxDoes) {
    testing::TempDir dir;
    const auto file = dir / "mlp.onnx";
    const MlpWeights w = RandomMlp(484, 24, 121, 11);
    SaveMlpOnnx(w, file);
    const auto graph = ParseOnnxGraph(Bytes(file));
    ASSERT_TRUE(graph);
    ASSERT_NE(graph->ModelInput(), nullptr);
    EXPECT_EQ(graph->ModelInput()->dims, (std::vector<std::int64_t>{1, 1, 1, 484}));
    const auto wire = RecogniseWireMlp(*graph, 484);
    const auto proto = OnnxModel::ReadMlpWeights(file, 484);
    ASSERT_TRUE(wire);
    ASSERT_TRUE(proto);
    // The two readers are compared with each other first and with the saved weights next, because
    // both could misread the file in the same way.
    ExpectSameWeights(*wire, *proto);
    ExpectSameWeights(*wire, w);
    EXPECT_FALSE(RecogniseWireMlp(*graph, 400)) << "another input size is not this model";
}

TEST(OnnxWire, ReadsTheShippedPolicy) {
    const std::filesystem::path file =
        std::filesystem::path(TETRAD_TEST_ASSET_DIR) / "models/policy.onnx";
    const auto graph = ParseOnnxGraph(Bytes(file));
    ASSERT_TRUE(graph);
    const auto wire = RecogniseWireMlp(*graph, 484);
    const auto proto = OnnxModel::ReadMlpWeights(file, 484);
    ASSERT_TRUE(wire);
    ASSERT_TRUE(proto);
    // There are no source weights to compare with here, so agreement between the two readers is
    // the whole check.
    ExpectSameWeights(*wire, *proto);
}

TEST(OnnxWire, OtherGraphsAndDamagedBytesAreTurnedAway) {
    testing::TempDir dir;
    const auto file = dir / "mlp.onnx";
    SaveMlpOnnx(RandomMlp(484, 8, 121, 12), file);
    const auto bytes = Bytes(file);

    onnx::ModelProto model;
    ASSERT_TRUE(model.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
    // Node 4 is the closing Tanh. The changed graph is still valid ONNX, so parsing must succeed
    // and only the recognition may refuse it.
    model.mutable_graph()->mutable_node(4)->set_op_type("Sigmoid");
    std::string other;
    ASSERT_TRUE(model.SerializeToString(&other));
    const auto otherGraph =
        ParseOnnxGraph({reinterpret_cast<const std::uint8_t*>(other.data()), other.size()});
    ASSERT_TRUE(otherGraph);
    EXPECT_FALSE(RecogniseWireMlp(*otherGraph, 484));

    // Every cut of the file is either refused or read as something that is not our model.
    for (std::size_t cut = 0; cut < bytes.size(); cut += 97) {
        // Cuts run from 0, the empty input, in steps of 97 and stay below the full size, so the
        // complete file is never among them. A cut may still parse, which is why recognition is
        // asked as well.
        const auto g = ParseOnnxGraph({bytes.data(), cut});
        EXPECT_FALSE(g && RecogniseWireMlp(*g, 484)) << "cut at " << cut;
    }
    const std::vector<std::uint8_t> junk{0x3A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01};
    EXPECT_FALSE(ParseOnnxGraph(junk));
}

}  // namespace
}  // namespace tetrad::inference
