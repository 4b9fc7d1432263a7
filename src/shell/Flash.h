#pragma once
// The help animation: four stones of a square appear one by one, blink, the lines and the rule
// show, then the main menu opens.
#include <vector>

#include "platform/engine/Components.h"
#include "platform/engine/Routine.h"
#include "shell/Menu.h"

namespace tetrad {

class Flash : public Menu {
  public:
    std::vector<ComponentRef<Image>> tiles;
    ObjectRef lines;
    ObjectRef info;

    void Bind(FieldBinder& b) override;
    void Start() override;

  private:
    Routine Play();
};

}  // namespace tetrad
