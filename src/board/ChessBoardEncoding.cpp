// The board as learned models see it: the model input vector and the integer sensor planes.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "board/ChessBoard.h"
#include "platform/engine/base/Log.h"

namespace tetrad {
namespace {

// Border width on each side of a padded plane; twice this must equal the 4 added to RAW and COL in
// ResnetSensorGrid.
constexpr int kPad = 2;

}  // namespace

// The planes follow one another, 121 floats each, starting at 0, 121, 242 and 363. A white stone
// on cell 60 sets out[181], and out[302] as well if it was the last move.
void ChessBoard::ChangeInputData(std::span<const int> data, int lastIndex, int type,
                                 std::span<float, inputDataLenght> out) {
    if (data.size() != static_cast<std::size_t>(dataLenght)) {
        Log::Error("err:" + std::to_string(data.size()));
    }
    std::fill(out.begin(), out.end(), 0.0f);
    // A board of the wrong size is logged but still encoded: missing cells stay 0 and extra ones
    // are ignored.
    const std::size_t cells = std::min(data.size(), static_cast<std::size_t>(dataLenght));
    for (std::size_t c = 0; c < cells; ++c) {
        if (data[c] == blackChess) {
            out[c] = 1.0f;
        } else if (data[c] == whiteChess) {
            out[dataLenght + c] = 1.0f;
        }
    }
    // An index off the board, such as -1 when there is no last move, leaves this plane all zero.
    if (InBoard(lastIndex)) {
        out[2 * std::size_t{dataLenght} + static_cast<std::size_t>(lastIndex)] = 1.0f;
    }
    const float mover = type == blackChess ? 0.0f : 1.0f;
    std::fill(out.begin() + 3 * std::ptrdiff_t{dataLenght}, out.end(), mover);
}

void ChessBoard::FillSensorData(int layerNo, int a) {
    // A negative layer becomes a huge unsigned value, so at() rejects it too.
    for (auto& row : sensorData.at(static_cast<std::size_t>(layerNo))) {
        row.fill(a);
    }
}

void ChessBoard::ClearSensorData() {
    for (int layer = 0; layer < static_cast<int>(sensorData.size()); ++layer) {
        FillSensorData(layer, 0);
    }
}

void ChessBoard::SetSensorDataOne(int layerNo, int index, int value) {
    if (!InBoard(index)) {
        throw std::out_of_range("ChessBoard::SetSensorDataOne: cell " + std::to_string(index) +
                                " is off the board");
    }
    const auto [r, c] = GetRC(index);
    sensorData.at(static_cast<std::size_t>(
        layerNo))[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = value;
}

// Copies each plane into the middle of its 15 x 15 counterpart: (0, 0) lands on (2, 2) and (10,
// 10) on (12, 12). The border is not written, so it keeps the zeros it was created with.
void ChessBoard::To_resnetSensorData() {
    for (std::size_t layer = 0; layer < sensorData.size() && layer < resnetSensorData.size();
         ++layer) {
        for (std::size_t r = 0; r < static_cast<std::size_t>(RAW); ++r) {
            for (std::size_t c = 0; c < static_cast<std::size_t>(COL); ++c) {
                resnetSensorData[layer][r + kPad][c + kPad] = sensorData[layer][r][c];
            }
        }
    }
}

std::string ChessBoard::SensorDataText() const {
    std::string text;
    // Generic because the plain and padded planes are different array types.
    const auto dump = [&text](const auto& grids) {
        for (std::size_t layer = 0; layer < grids.size(); ++layer) {
            text += "\n\n---" + std::to_string(layer) + "----";
            for (const auto& row : grids[layer]) {
                text += '\n';
                for (const int v : row) {
                    text += std::to_string(v);
                }
            }
        }
    };
    if (usedResNet) {
        dump(resnetSensorData);
    } else {
        dump(sensorData);
    }
    return text;
}

}  // namespace tetrad
