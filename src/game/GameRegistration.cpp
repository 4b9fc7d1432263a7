#include "game/GameRegistration.h"

#include "ai/training/BoardSensor.h"
#include "ai/training/FourAgent.h"
#include "ai/training/TrainCopy.h"
#include "game/GameMenu.h"
#include "platform/engine/Registry.h"

namespace tetrad {

void RegisterGameBehaviours() {
    BehaviourRegistry::Register<GameMenu>("GameMenu");
    // Training boards: the agents, their grid observation and the board multiplier.
    BehaviourRegistry::Register<FourAgent>("FourAgent");
    BehaviourRegistry::Register<BoardSensorComponent>("BoardSensorComponent");
    BehaviourRegistry::Register<TrainCopy>("TrainCopy");
    // Every cell button hands itself over.
    BehaviourRegistry::Method<GameMenu>(
        "GameMenu", "ButtonChess",
        static_cast<void (GameMenu::*)(Object*)>(&GameMenu::ButtonChess));
}

}  // namespace tetrad
