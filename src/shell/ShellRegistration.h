#pragma once

namespace tetrad {

// Registers the shell's and the advertising component's behaviours and layout methods.
void RegisterShellBehaviours();

}  // namespace tetrad
