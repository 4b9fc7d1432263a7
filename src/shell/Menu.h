#pragma once
// Base of every screen controller. On creation it finds the UI root "Canvas", adapts the scaling
// to wide screens and runs the screen's own Init(). It offers the overlay panels every screen
// shares: the waiting indicator, the self-removing error notice and the player card.
#include <string>
#include <string_view>

#include "platform/engine/Behaviour.h"
#include "platform/engine/Object.h"
#include "platform/engine/Routine.h"
#include "platform/engine/base/Context.h"
#include "profile/User.h"

namespace tetrad {

class Text;

class Menu : public Behaviour {
  public:
    // The menu of the scene created last; cleared when that menu is destroyed.
    inline static EngineLocal<Menu*> instance{nullptr};  // per engine

    ObjectRef cav_tr;
    std::string wait_str = "等待中";

    // Subclasses that need OnCreate/OnTeardown/Update of their own call these first.
    void OnCreate() override;
    void OnTeardown() override;
    // Escape and the Android back key do what the screen's "back" button does.
    void Update() override;

    // Once, after the UI root is known.
    virtual void Init() {}

    void ShowWaiting(bool an);
    void HideWaiting();
    Routine WaitCount(ObjectRef tr);
    // Removes the waiting indicator; shows `info` in a notice that removes itself after t seconds.
    void ShowErrInfo(std::string info, float t);
    // A new player card showing u; the player may rename themself when canInputName. Returns it.
    Object* ShowUserInfo(const User& u, bool canInputName);
    // Removes the waiting indicator and returns a new panel from the template load_name.
    Object* ShowInfo(const std::string& load_name);

    // The app is quitting. The start-up object, which lives exactly as long as the app, reports
    // it when it goes.
    static void ApplicationQuit();

  protected:
    // The text of the object at `path` under panel; a missing object or text is logged.
    static Text* TextAt(Object* panel, std::string_view path);
    static void SetTextAt(Object* panel, std::string_view path, std::string value);

  private:
    bool editing_ = false;  // a text field had the keys when the last frame ended
};

}  // namespace tetrad
