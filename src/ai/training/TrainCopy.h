#pragma once
// Multiplies a training board: the first child of this object, controller and agents included,
// is copied so that several boards train side by side.
#include "platform/engine/Behaviour.h"

namespace tetrad {

class TrainCopy : public Behaviour {
  public:
    static constexpr const char* kTypeName = "TrainCopy";
    static constexpr float kSpacing = 650.0f;

    bool copyPlatform = false;
    int copyCount = 10;

    void Bind(FieldBinder& b) override;
    void OnCreate() override;
};

}  // namespace tetrad
