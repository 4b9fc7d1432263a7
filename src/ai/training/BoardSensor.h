#pragma once
// The grid observation of a training board: the board's sensor planes, one channel per plane
// past the first two, in the padded form when the board uses it.
#include <memory>
#include <string>
#include <vector>

#include "board/ChessBoard.h"
#include "platform/agents/Sensors.h"
#include "platform/engine/Behaviour.h"
#include "platform/engine/Object.h"

namespace tetrad {

class BoardSensor : public agents::Sensor {
  public:
    explicit BoardSensor(ChessBoard& board);

    ChessBoard* board;
    int raw;
    int col;
    int m_OneHotSize;

    agents::ObservationShape GetObservationShape() const override { return spec_; }
    int Write(agents::ObservationWriter& writer) override;
    std::string GetName() const override { return "BoardSensor"; }

  private:
    int Value(int grid, int i, int j) const;

    bool padded_;
    agents::ObservationShape spec_;
};

// Creates the board sensor of the agent on the same object, over the controller's board.
class BoardSensorComponent : public Behaviour {
  public:
    static constexpr const char* kTypeName = "BoardSensorComponent";

    bool active = true;
    ObjectRef gm;  // the object of the training board's controller (scene)
    std::vector<std::shared_ptr<agents::Sensor>> m_Sensors;

    void Bind(FieldBinder& b) override;
    std::vector<std::shared_ptr<agents::Sensor>> CreateSensors();
    void Dispose() { m_Sensors.clear(); }
};

}  // namespace tetrad
