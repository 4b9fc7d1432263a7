#pragma once

namespace tetrad {

// Registers the shell's behaviours and the methods its layouts wire to buttons.
void RegisterShellBehaviours();

}  // namespace tetrad
