#pragma once
#include <string>

namespace tetrad {

// Registers the lobby list's behaviour and the method its layout wires to buttons.
void RegisterNetBehaviours();

// For the current engine: online play talks to the backend at `servicesUrl`, and the main menu's
// online button signs in through it.
void InstallOnlinePlay(std::string servicesUrl);

}  // namespace tetrad
