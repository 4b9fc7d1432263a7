/*
 * Checks the two numeric views of a board: the flat model input and the sensor layers with their
 * padded copy. The input is four planes of 121 entries: black stones from 0, white stones from
 * 121, the last move from 242, and from 363 a plane filled with ones when the type is 1. Sensor
 * layers are written first and then copied into the padded grids, and a flag selects which of the
 * two the text dump prints.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/ChessBoard.h"
#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

using Input = std::array<float, ChessBoard::inputDataLenght>;

Input Encode(const std::array<int, 121>& data, int lastIndex, int type) {
    Input out;
    out.fill(-7.0f);  // every entry must be written
    ChessBoard::ChangeInputData(data, lastIndex, type, out);
    return out;
}

// The positions that read 1.0; every other one must read exactly 0.0.
void ExpectOnes(const Input& in, const std::set<int>& ones) {
    for (int i = 0; i < ChessBoard::inputDataLenght; ++i) {
        EXPECT_EQ(in[static_cast<std::size_t>(i)], ones.count(i) ? 1.0f : 0.0f) << "position " << i;
    }
}

// Both ends are included, so Range(363, 483) is the whole fourth plane of 121 entries.
std::set<int> Range(int from, int to) {
    std::set<int> s;
    for (int i = from; i <= to; ++i) {
        s.insert(i);
    }
    return s;
}

TEST(ModelInput, WorkedExamples) {
    std::array<int, 121> data{};
    ExpectOnes(Encode(data, -1, 1), Range(363, 483));

    data[0] = -1;
    ExpectOnes(Encode(data, 0, -1), {0, 242});

    data = {};
    data[120] = 1;
    std::set<int> ones = Range(363, 483);
    // White at cell 120 lands at 121 + 120 = 241, and the last move at 242 + 120 = 362.
    ones.insert({241, 362});
    ExpectOnes(Encode(data, 120, 1), ones);
}

TEST(ModelInput, PlanesFollowTheCellsAndIgnoreAnOffBoardLastMove) {
    std::array<int, 121> data{};
    data[5] = -1;
    data[60] = 1;
    data[61] = -1;
    // An unguarded write for last move 121 would land at 242 + 121 = 363, the first entry of the
    // type plane. Type -1 keeps that plane at zero, so such a spill would show.
    ExpectOnes(Encode(data, 121, -1), {5, 61, 121 + 60});
}

TEST(ModelInput, ShortPositionIsLoggedAndEncodedAsFarAsItGoes) {
    ScopedLogCapture log;
    const std::vector<int> data{1, -1, 0};
    Input out;
    ChessBoard::ChangeInputData(data, 1, 1, out);
    EXPECT_TRUE(log->ContainsExact("err:3", LogLevel::Error));
    std::set<int> ones = Range(363, 483);
    // Black at cell 1 gives 1, white at cell 0 gives 121, and last move 1 gives 243. The cells
    // that the short position lacks must still be written as zeros.
    ones.insert({1, 121, 243});
    ExpectOnes(out, ones);
}

TEST(SensorPlanes, PaddedCopyKeepsItsBorderAndTheDumpShowsIt) {
    ChessBoard board;
    ASSERT_EQ(board.sensorLayerNo, 2);
    board.SetSensorDataOne(0, 0, 7);
    board.To_resnetSensorData();
    const auto& grid = board.resnetSensorData[0];
    // Padding adds two cells on each side, turning 11 by 11 into 15 by 15, so cell (0, 0) moves to
    // [2][2].
    EXPECT_EQ(grid[2][2], 7);
    for (std::size_t k = 0; k < 15; ++k) {
        for (const std::size_t edge : {0u, 1u, 13u, 14u}) {
            EXPECT_EQ(grid[edge][k], 0);
            EXPECT_EQ(grid[k][edge], 0);
        }
    }

    const std::string row0 = "\n7" + std::string(10, '0');
    const std::string zeros = "\n" + std::string(11, '0');
    std::string plain = "\n\n---0----" + row0;
    for (int r = 1; r < 11; ++r) {
        plain += zeros;
    }
    plain += "\n\n---1----";
    for (int r = 0; r < 11; ++r) {
        plain += zeros;
    }
    EXPECT_EQ(board.SensorDataText(), plain);

    board.usedResNet = true;
    const std::string text = board.SensorDataText();
    EXPECT_EQ(text.substr(0, 10 + 16 * 3), "\n\n---0----\n" + std::string(15, '0') + "\n" +
                                               std::string(15, '0') + "\n007" +
                                               std::string(12, '0'));
    // Each of the two layers has a 10-character heading and 15 rows of 16 characters, newline
    // included, which makes 500 in total.
    EXPECT_EQ(text.size(), 2 * (10 + 15 * 16));
}

TEST(SensorPlanes, FillClearAndBadArguments) {
    ChessBoard board;
    board.FillSensorData(1, 3);
    EXPECT_EQ(board.sensorData[1][10][10], 3);
    EXPECT_EQ(board.sensorData[0][10][10], 0);
    board.ClearSensorData();
    EXPECT_EQ(board.sensorData[1][4][7], 0);
    EXPECT_THROW(board.FillSensorData(2, 1), std::out_of_range);
    EXPECT_THROW(board.SetSensorDataOne(0, 121, 1), std::out_of_range);
    EXPECT_THROW(board.SetSensorDataOne(-1, 3, 1), std::out_of_range);
}

}  // namespace
}  // namespace tetrad
