#pragma once
// The main menu: sets the process-wide game mode and opens the game screen for it.
#include <functional>
#include <string>

#include "platform/engine/Object.h"
#include "platform/engine/Task.h"
#include "shell/Menu.h"

namespace tetrad {

class MainMenu : public Menu {
  public:
    // "single", "self", "net" or "net_false"; empty at launch. Survives scene changes.
    inline static std::string gameMode;

    // The online sign-in. Until online services exist it fails (logging why); the online code
    // replaces it.
    inline static std::function<Task<bool>()> SignIn;

    // Wired by the layout to every main-menu button, with the button's own object.
    Task<void> OnButton(Object* obj);
};

}  // namespace tetrad
