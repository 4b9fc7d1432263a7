#include "game/GameRegistration.h"

#include "game/GameMenu.h"
#include "platform/engine/Registry.h"

namespace tetrad {

void RegisterGameBehaviours() {
    BehaviourRegistry::Register<GameMenu>("GameMenu");
    // Every cell button hands itself over.
    BehaviourRegistry::Method<GameMenu>(
        "GameMenu", "ButtonChess",
        static_cast<void (GameMenu::*)(Object*)>(&GameMenu::ButtonChess));
}

}  // namespace tetrad
