/*
 * Ties the shell's component classes, and two of their methods, to the names the registry knows
 * them by. These strings are separate from the C++ identifiers, so renaming a class in code does
 * not change its registered name.
 */
#include "shell/ShellRegistration.h"

#include "platform/engine/Registry.h"
#include "shell/Effects.h"
#include "shell/Flash.h"
#include "shell/GameStart.h"
#include "shell/MainMenu.h"
#include "shell/Sound.h"

namespace tetrad {

void RegisterShellBehaviours() {
    BehaviourRegistry::Register<GameStart>("GameStart");
    BehaviourRegistry::Register<MainMenu>("MainMenu");
    BehaviourRegistry::Register<Flash>("Flash");
    BehaviourRegistry::Register<Sound>("Sound");
    BehaviourRegistry::Register<CameraFix>("CameraFix");
    BehaviourRegistry::Register<Rotate>("Rotate");
    BehaviourRegistry::Register<SetMenu>("SetMenu");

    BehaviourRegistry::Method<MainMenu>("MainMenu", "OnButton", &MainMenu::OnButton);
    BehaviourRegistry::Method<Sound>("Sound", "SoundClick", &Sound::SoundClick);
}

}  // namespace tetrad
