#pragma once
// The main menu: sets the game mode (one per engine) and opens the game screen for it.
#include <functional>
#include <string>

#include "platform/engine/Object.h"
#include "platform/engine/Task.h"
#include "platform/engine/base/Context.h"
#include "shell/Menu.h"

namespace tetrad {

class MainMenu : public Menu {
  public:
    // "single", "self", "net" or "net_false"; empty at launch. Survives scene changes.
    inline static EngineLocal<std::string> gameMode;  // per engine

    // The online sign-in. Until online services exist it fails (logging why); the online code
    // replaces it.
    inline static EngineLocal<std::function<Task<bool>()>> SignIn;  // per engine

    // Wired by the layout to every main-menu button, with the button's own object.
    Task<void> OnButton(Object* obj);
};

}  // namespace tetrad
