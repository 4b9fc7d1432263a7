#pragma once

namespace tetrad {

// Registers every behaviour and layout method the game's scenes use, and the game's look for the
// renderer. Called once, before the first scene loads.
void RegisterAll();

}  // namespace tetrad
