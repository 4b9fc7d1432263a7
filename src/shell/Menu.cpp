/*
 * Gives the screens their common start, back key and overlay panels. OnCreate makes the menu the
 * current instance and finds the canvas before it calls Init, so a subclass can load panels from
 * Init on. Panels are loaded under that canvas and their texts filled in by path, with a missing
 * piece logged and skipped. Callbacks that outlast a call hold an ObjectRef rather than a pointer,
 * since the panel may be gone when they run.
 */
#include "shell/Menu.h"

#include <cmath>
#include <string>
#include <utility>

#include "platform/engine/Components.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Input.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Scene.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Utf8.h"
#include "profile/Rms.h"
#include "shell/Tool.h"

namespace tetrad {
namespace {

constexpr std::size_t kNameLimit = 10;

// A panel under the UI root; a missing or broken template is logged and gives nullptr, so a
// notice that cannot be shown never takes its caller down.
Object* LoadPanel(std::string_view name, Object* parent) {
    try {
        return Tool::LoadTr(name, parent);
    } catch (const std::exception& e) {
        Log::Error(std::string("cannot show \"") + std::string(name) + "\": " + e.what());
        return nullptr;
    }
}

}  // namespace

Text* Menu::TextAt(Object* panel, std::string_view path) {
    // A null panel is accepted, so the result of a failed load can be passed straight in.
    if (!panel) {
        return nullptr;
    }
    Object* obj = panel->FindLogged(path);
    if (!obj) {
        return nullptr;
    }
    Text* text = obj->Get<Text>();
    if (!text) {
        Log::Error("no text on \"" + obj->Path() + "\"");
    }
    return text;
}

void Menu::SetTextAt(Object* panel, std::string_view path, std::string value) {
    if (Text* text = TextAt(panel, path)) {
        text->text = std::move(value);
    }
}

void Menu::OnCreate() {
    instance = this;
    cav_tr = Scenes::FindLogged("Canvas");
    const int width = Screen::Width();
    const int height = Screen::Height();
    // Catches screens wider than about 9:16: 1536x2048 gives 1.33 and matches, 1080x1920 gives
    // 1.78 and does not. The width test comes first to keep the division from a zero.
    if (width > 0 && static_cast<float>(height) / static_cast<float>(width) < 1.75f) {
        if (ScreenFit* scaler = cav_tr ? cav_tr->Get<ScreenFit>() : nullptr) {
            scaler->match = 1.0f;
        }
        Log::Info("is ipad");
    }
    Log::Info("screen width=" + std::to_string(width));
    Init();
}

void Menu::OnTeardown() {
    // A newer menu may have taken over already; its registration must survive the old one's
    // teardown.
    if (instance == this) {
        instance = nullptr;
    }
}

void Menu::Update() {
    Engine* engine = Engine::Current();
    if (!engine || instance != this) {
        return;  // a screen kept alive under the current one leaves the keys to it
    }
    Input& input = engine->input();
    // Escape in a text field ended the edit at the start of this frame; it means no more than that.
    const bool wasEditing = editing_;
    // Stored before the returns below, so the state is kept up in frames without a key press too.
    editing_ = input.FocusedField() != nullptr;
    if (wasEditing || !(input.KeyDown("escape") || input.KeyDown("ac_back"))) {
        return;
    }
    Object* back = engine->scenes().Find("back");
    if (!back) {
        return;
    }
    // As a finger would: nothing happens while a panel or notice covers the button.
    if (HitTest(engine->scenes(), back->WorldRect().Centre()) == back) {
        back->Get<Button>()->Click();
    }
}

// Any earlier indicator goes first, so a repeated call replaces it instead of stacking a second
// one. With `an` false the text does not count.
void Menu::ShowWaiting(bool an) {
    HideWaiting();
    Object* waiting = LoadPanel("Waiting", cav_tr.get());
    if (an && waiting) {
        StartRoutine("WaitCount", WaitCount(ObjectRef(waiting)));
    }
}

void Menu::HideWaiting() {
    // The scene-wide lookup skips an indicator already on its way out this frame.
    Object* waiting = Engine::Current() ? Scenes::Find("Waiting") : nullptr;
    if (waiting) {
        // Stopped before the panel is discarded, because the routine writes to a text inside it.
        StopRoutine("WaitCount");
        Discard(waiting);
    }
}

// Adds a dot to wait_str each second, from none up to three, then starts again at none.
Routine Menu::WaitCount(ObjectRef tr) {
    Text* text = nullptr;
    if (Object* panel = tr.get(); panel && panel->Child(0) && panel->Child(0)->Child(0)) {
        text = panel->Child(0)->Child(0)->Get<Text>();
    }
    if (!text) {
        Log::Error("Waiting: no text in the first child of its first child");
        co_return;
    }
    co_await Wait(1.0f);
    const std::string base = wait_str;
    for (int step = 0;; step = (step + 1) % 4) {
        // `text` is a plain pointer into the panel, so the panel must be checked after each wait,
        // before the text is written.
        if (!tr) {
            co_return;
        }
        text->text = base + std::string(static_cast<std::size_t>(step), '.');
        co_await Wait(1.0f);
    }
}

void Menu::ShowErrInfo(std::string info, float t) {
    HideWaiting();
    Object* notice = LoadPanel("ErrInfo", cav_tr.get());
    if (!notice) {
        return;
    }
    SetTextAt(notice, "info_bc/info", std::move(info));
    // The notice may be removed before the delay ends; the reference then gives null and nothing
    // is discarded. Each notice has its own timer, and a new one does not remove an earlier one.
    ObjectRef ref(notice);
    Tool::Delay_do(
        [ref] {
            Log::Info("hide errinfo");
            if (Object* obj = ref.get()) {
                Discard(obj);
            }
        },
        t);
}

// Returns nullptr only when the card itself cannot be loaded. Its parts are looked up one by one,
// so a missing one leaves the rest filled in.
Object* Menu::ShowUserInfo(const User& u, bool canInputName) {
    Object* card = LoadPanel("userInfo", cav_tr.get());
    if (!card) {
        return nullptr;
    }
    ObjectRef ref(card);
    if (Object* exit = card->FindLogged("exit")) {
        Tool::SetButton(exit, [ref] {
            if (Object* obj = ref.get()) {
                Discard(obj);
            }
        });
    }

    Object* inputObj = card->FindLogged("bc/name/Input");
    InputField* input = inputObj ? inputObj->Get<InputField>() : nullptr;
    if (input) {
        input->characterLimit = static_cast<int>(kNameLimit);
        input->clickable = canInputName;
        if (!canInputName) {
            Log::Info("set input field false");
        }
        // The length is counted in characters, not bytes, so ten Chinese characters (30 bytes)
        // pass. An empty or longer name is ignored and the stored one stays. The handler captures
        // nothing, so it does not depend on the card or on `u`.
        input->AddEndEditHandler([](const std::string& name) {
            const std::size_t length = Utf8Length(name);
            if (length >= 1 && length <= kNameLimit) {
                Rms::UserName(name);
            }
        });
    } else if (inputObj) {
        Log::Error("no input field on \"" + inputObj->Path() + "\"");
    }

    SetTextAt(card, "bc/title/str", u.title);
    SetTextAt(card, "bc/items/score/data", std::to_string(u.score));
    // The rate is a fraction, rounded to a whole percentage: 0.667 shows as 67%.
    SetTextAt(card, "bc/items/winPer/data", std::to_string(std::lround(u.winPer * 100.0f)) + "%");
    SetTextAt(card, "bc/items/total/data", std::to_string(u.totalRound));
    if (Object* grade = card->FindLogged("bc/title/grade")) {
        Text* text = grade->Child(0) ? grade->Child(0)->Get<Text>() : nullptr;
        if (text) {
            text->text = std::to_string(u.level);
        } else {
            Log::Error("no text in the first child of \"" + grade->Path() + "\"");
        }
    }
    if (input) {
        // The current name is shown as the placeholder, not entered as the field's text, so it
        // does not count as typed input.
        if (Text* placeholder = input->Placeholder()) {
            placeholder->text = u.name;
        }
    }
    return card;
}

// The result is nullptr when the template cannot be loaded, so callers must check it.
Object* Menu::ShowInfo(const std::string& load_name) {
    HideWaiting();
    return LoadPanel(load_name, cav_tr.get());
}

void Menu::ApplicationQuit() {
    Log::Info("app close");
}

}  // namespace tetrad
