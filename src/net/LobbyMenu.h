#pragma once
// The lobby list: the codes of the open lobbies, newest first. It only shows them; a row cannot
// be chosen.
#include "platform/engine/Object.h"
#include "platform/engine/Task.h"
#include "shell/Menu.h"

namespace tetrad {

class FieldBinder;

class LobbyMenu : public Menu {
  public:
    // The rows, one text each; at least 10 (the most a query returns).
    ObjectRef lobby_items;

    void Bind(FieldBinder& b) override;
    // Signs in, then fills the list once.
    void Init() override;
    void SetLobbyUi();
    // Wired by the layout to every button, with the button's own object.
    Task<void> OnButton(Object* obj);

  private:
    Task<void> SignInAndFill();
    Task<void> FillList();
};

}  // namespace tetrad
