#include "shell/MainMenu.h"

#include <string>

#include "platform/engine/Platform.h"
#include "platform/engine/base/Log.h"
#include "profile/User.h"
#include "shell/Sound.h"
#include "shell/Tool.h"

namespace tetrad {
namespace {

// Stand-in until online services exist: the sign-in fails the way a real failure would.
Task<bool> SignInUnavailable() {
    Log::Warning("online services unavailable");
    if (Menu::instance) {
        Menu::instance->ShowErrInfo("登陆失败!请重试", 3.0f);
    }
    co_return false;
}

}  // namespace

Task<void> MainMenu::OnButton(Object* obj) {
    if (!obj) {
        co_return;
    }
    if (Sound::instance) {
        Sound::instance->SoundClick();
    }
    const std::string name = obj->Name();
    if (name == "single" || name == "self") {
        gameMode = name;
        Tool::LoadScene("GameMenu");
    } else if (name == "net") {
        if (!Platform::Reachable()) {
            ShowErrInfo("网络异常！", 3.0f);
            co_return;
        }
        ShowWaiting(false);
        Task<bool> signIn = SignIn ? SignIn() : SignInUnavailable();
        const bool ok = co_await signIn;
        // The task is the menu's: it resumes here only while the menu lives.
        if (ok) {
            gameMode = "net";
            Tool::LoadScene("GameMenu");
        }
    } else if (name == "userInfo") {
        ShowUserInfo(User(0), true);
    } else if (name == "help") {
        Tool::LoadScene("flash");
    }
}

}  // namespace tetrad
