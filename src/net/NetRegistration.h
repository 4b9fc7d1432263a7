#pragma once
#include <string>

namespace tetrad {

class Engine;

// Registers the lobby list's behaviour and the method its layout wires to buttons.
void RegisterNetBehaviours();

// For the current engine: online play talks to the backend at `servicesUrl`, and the main menu's
// online button signs in through it.
void InstallOnlinePlay(std::string servicesUrl);

// Before the engine goes: frames in step with the wall clock, for at most `seconds`, while online
// play still has service calls on their way (the lobby deletion of a close just before the end
// reaches the backend instead of being dropped with the engine).
void SettleOnlinePlay(Engine& engine, double seconds);

}  // namespace tetrad
