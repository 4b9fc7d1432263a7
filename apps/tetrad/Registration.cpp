#include "Registration.h"

#include "ads/AdRegistration.h"
#include "art/GameArt.h"
#include "game/GameRegistration.h"
#include "net/NetRegistration.h"
#include "shell/ShellRegistration.h"

namespace tetrad {

void RegisterAll() {
    // One line per area of the game, e.g. RegisterShellBehaviours();
    RegisterShellBehaviours();
    RegisterAdBehaviours();
    RegisterGameBehaviours();
    RegisterNetBehaviours();
    RegisterGameArt();
}

}  // namespace tetrad
