#include "shell/GameStart.h"

#include "platform/engine/Object.h"
#include "platform/engine/base/Settings.h"
#include "shell/Menu.h"
#include "shell/Tool.h"

namespace tetrad {

void GameStart::Bind(FieldBinder& b) {
    b.Field("clearRms", clearRms);
}

void GameStart::Start() {
    if (clearRms) {
        Settings::DeleteAll();
    }
    DontDestroyOnLoad(&object());
    if (Settings::GetInt("flash", 0) != 0) {
        Tool::LoadScene("MainMenu");
    } else {
        Settings::SetInt("flash", 1);
        Tool::LoadScene("Flash");
    }
}

void GameStart::OnTeardown() {
    // Once started it is kept alive, so only the app's end takes it.
    if (Started()) {
        Menu::ApplicationQuit();
    }
}

}  // namespace tetrad
