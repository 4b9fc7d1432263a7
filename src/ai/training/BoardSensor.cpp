/*
 * Feeds a training board to the learning framework as a grid of floats. The component looks up the
 * board's controller on the object gm names and wraps its board in a sensor. The sensor keeps a
 * plain pointer and reads the board anew on each Write, so the board must outlive it.
 */
#include "ai/training/BoardSensor.h"

#include "ai/training/TrainingHost.h"
#include "platform/engine/base/Log.h"

namespace tetrad {

// spec_ is built from raw, col and m_OneHotSize, so those must stay declared before it. The clamp
// turns a board with fewer than two planes into zero channels instead of a negative count.
BoardSensor::BoardSensor(ChessBoard& b)
    : board(&b),
      raw(b.usedResNet ? ChessBoard::RAW + 4 : ChessBoard::RAW),
      col(b.usedResNet ? ChessBoard::COL + 4 : ChessBoard::COL),
      m_OneHotSize(std::max(0, static_cast<int>(b.sensorData.size()) - 2)),
      padded_(b.usedResNet),
      spec_(agents::ObservationShape::Visual(raw, col, m_OneHotSize)) {}

int BoardSensor::Value(int grid, int i, int j) const {
    const auto g = static_cast<std::size_t>(grid);
    const auto r = static_cast<std::size_t>(i);
    const auto c = static_cast<std::size_t>(j);
    return padded_ ? board->resnetSensorData[g][r][c] : board->sensorData[g][r][c];
}

int BoardSensor::Write(agents::ObservationWriter& writer) {
    for (int i = 0; i < raw; ++i) {
        for (int j = 0; j < col; ++j) {
            for (int k = 0; k < m_OneHotSize; ++k) {
                writer.Set(i, j, k, static_cast<float>(Value(k, i, j)));
            }
        }
    }
    return raw * col * m_OneHotSize;
}

void BoardSensorComponent::Bind(FieldBinder& b) {
    b.Field("active", active);
    b.Field("gm", gm);
}

std::vector<std::shared_ptr<agents::Sensor>> BoardSensorComponent::CreateSensors() {
    if (!active) {
        return {};
    }
    TrainingHost* host = nullptr;
    if (Object* o = gm.get()) {
        for (const auto& c : o->Components()) {
            if ((host = dynamic_cast<TrainingHost*>(c.get())) != nullptr) {
                break;
            }
        }
    }
    if (!host) {
        Log::Error("BoardSensorComponent on \"" + object().Path() + "\": no training board");
        return {};
    }
    // A repeated call replaces the sensor held here.
    m_Sensors = {std::make_shared<BoardSensor>(host->GetBoard())};
    return m_Sensors;
}

}  // namespace tetrad
