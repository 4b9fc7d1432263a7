/*
 * Hooks online play into the engine: it registers the lobby behaviour, routes the main menu's
 * sign-in to MyNet, and drains pending service calls before shutdown.
 */
#include "net/NetRegistration.h"

#include <chrono>
#include <thread>
#include <utility>

#include "net/LobbyMenu.h"
#include "net/MyNet.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Registry.h"
#include "shell/MainMenu.h"

namespace tetrad {

void RegisterNetBehaviours() {
    BehaviourRegistry::Register<LobbyMenu>("LobbyMenu");
    BehaviourRegistry::Method<LobbyMenu>("LobbyMenu", "OnButton", &LobbyMenu::OnButton);
}

void InstallOnlinePlay(std::string servicesUrl) {
    MyNet::SetServicesUrl(std::move(servicesUrl));
    MainMenu::SignIn = [] { return MyNet::AuthenticatingAsync(); };
}

void SettleOnlinePlay(Engine& engine, double seconds) {
    // MyNet keeps its state per current engine, so this scope makes the counter below that of
    // `engine`.
    EngineScope scope(engine);
    using WallClock = std::chrono::steady_clock;
    const WallClock::time_point end =
        WallClock::now() +
        std::chrono::duration_cast<WallClock::duration>(std::chrono::duration<double>(seconds));
    const auto frame = std::chrono::duration_cast<WallClock::duration>(
        std::chrono::duration<double>(Engine::kFrame));
    // With nothing in flight no frame runs, and the deadline keeps a silent backend from holding
    // up the exit.
    while (MyNet::OperationsInFlight() > 0 && WallClock::now() < end) {
        engine.Frame(Engine::kFrame);
        std::this_thread::sleep_for(frame);
    }
}

}  // namespace tetrad
