#pragma once

namespace tetrad {

// Registers the advertising component and the methods its layout wires to buttons.
void RegisterAdBehaviours();

}  // namespace tetrad
