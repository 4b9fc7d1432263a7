#include "net/NetRegistration.h"

#include <utility>

#include "net/LobbyMenu.h"
#include "net/MyNet.h"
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

}  // namespace tetrad
