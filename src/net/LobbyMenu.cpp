/*
 * Signs in, asks for the codes of the open lobbies and writes them into the rows of the list, and
 * handles the screen's buttons. Init starts one task that awaits the sign-in and then, through
 * SetLobbyUi, starts a second one that queries and fills, so Init itself awaits neither answer.
 */
#include "net/LobbyMenu.h"

#include <string>
#include <vector>

#include "net/MyNet.h"
#include "platform/engine/Components.h"
#include "platform/engine/Fields.h"
#include "platform/engine/base/Log.h"
#include "profile/User.h"
#include "shell/Tool.h"

namespace tetrad {

void LobbyMenu::Bind(FieldBinder& b) {
    b.Field("lobby_items", lobby_items);
}

void LobbyMenu::Init() {
    StartTask(SignInAndFill());
}

Task<void> LobbyMenu::SignInAndFill() {
    // A failed sign-in has shown its notice; the query then fails and the list stays as it is.
    co_await MyNet::AuthenticatingAsync();
    SetLobbyUi();
}

void LobbyMenu::SetLobbyUi() {
    StartTask(FillList());
}

Task<void> LobbyMenu::FillList() {
    std::vector<std::string> codes;
    try {
        codes = co_await MyNet::GetLobbysName();
    } catch (const std::exception& e) {
        Log::Info(std::string("lobby list not filled: ") + e.what());
        co_return;
    }
    Log::Info("lobby nob=" + std::to_string(codes.size()));
    // Without a list, the count logged above is all that comes of the query.
    if (!lobby_items) {
        co_return;
    }
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // With 10 codes and 8 rows, codes 0 to 7 are shown; at i = 8 row is null, and the loop
        // ends because higher indexes have no child either.
        Object* row = i < lobby_items->ChildCount() ? lobby_items->Child(i) : nullptr;
        if (!row) {
            Log::Warning("lobby list has no row " + std::to_string(i));
            break;
        }
        row->SetShown(true);
        if (Text* text = row->GetInChildren<Text>(true)) {
            text->text = codes[i];
        } else {
            Log::Error("no text on \"" + row->Path() + "\"");
        }
    }
}

Task<void> LobbyMenu::OnButton(Object* obj) {
    if (!obj) {
        co_return;
    }
    const std::string name = obj->Name();
    if (name == "back") {
        Tool::LoadScene("MainMenu");
    } else if (name == "user") {
        ShowUserInfo(User(), false);
    }
    // "lobby_item" and anything else: nothing.
    co_return;
}

}  // namespace tetrad
