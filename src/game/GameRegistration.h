#pragma once

namespace tetrad {

// Registers the game screen's behaviours and the methods its layout wires to buttons.
void RegisterGameBehaviours();

}  // namespace tetrad
