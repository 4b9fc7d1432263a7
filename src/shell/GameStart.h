#pragma once
// The start-up component: shows the help animation on the very first launch, else the main menu.
#include "platform/engine/Behaviour.h"

namespace tetrad {

class GameStart : public Behaviour {
  public:
    // Scene switch: delete every stored setting at each start-up.
    bool clearRms = false;

    void Bind(FieldBinder& b) override;
    void Start() override;
    void OnTeardown() override;
};

}  // namespace tetrad
