#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ai/onnx/OnnxReader.h"
#include "support/TempDir.h"

namespace tetrad {
namespace {

std::string ErrorOf(const std::filesystem::path& file) {
    try {
        OnnxReader reader(file);
    } catch (const PolicyError& e) {
        return e.what();
    }
    return "";
}

TEST(OnnxReaderErrors, MissingOrBrokenModelIsOneErrorNamingTheFile) {
    testing::TempDir dir;
    const auto missing = dir.path() / "no-such-model.onnx";
    EXPECT_NE(ErrorOf(missing).find("no-such-model.onnx"), std::string::npos);

    const auto garbage = dir.path() / "garbage.onnx";
    std::ofstream(garbage) << "this is not a network";
    EXPECT_NE(ErrorOf(garbage).find("garbage.onnx"), std::string::npos);
}

TEST(OnnxReaderInput, SameVectorAsTheBoardBuilds) {
    std::array<int, 121> data{};
    data[3] = -1;
    data[4] = 1;
    const auto in = OnnxReader::ChangeInputData(data, 4, 1);
    EXPECT_EQ(in[3], 1.0f);
    EXPECT_EQ(in[121 + 4], 1.0f);
    EXPECT_EQ(in[242 + 4], 1.0f);
    EXPECT_EQ(in[363], 1.0f);
    EXPECT_EQ(in[0], 0.0f);
}

}  // namespace
}  // namespace tetrad
