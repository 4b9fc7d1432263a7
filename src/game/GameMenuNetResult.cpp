// The online result screen, its settlement, the rematch handshake and the continue button's watch.
#include <string>

#include "ads/Ad.h"
#include "game/GameMenu.h"
#include "net/MyNet.h"
#include "platform/engine/Components.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"
#include "profile/Rms.h"
#include "shell/MainMenu.h"
#include "shell/Sound.h"

namespace tetrad {
namespace {

// ContinuseVs counts before it tests and waits a second at the end of each pass, so 30 waits go by
// and the 31st pass gives up.
constexpr int kRematchChecks = 31;
constexpr Color kWinColour{0.0f, 1.0f, 0.0f, 1.0f};
constexpr Color kLossColour{1.0f, 0.0f, 0.0f, 1.0f};
constexpr Color kDrawColour{1.0f, 1.0f, 1.0f, 1.0f};

void Click() {
    if (Sound::instance) {
        Sound::instance->SoundClick();
    }
}

// A label missing from the layout is skipped, so the rest of the screen is still filled in.
void Colour(Text* text, const Color& c) {
    if (text) {
        text->color = c;
    }
}

}  // namespace

// win_id is a side or match::kNoSide. The draw is tested first, and any other value that isn't
// ownerId shows as a loss. The points here are fixed text and change no score.
void GameMenu::ShowNetOverMenu(int win_id) {
    tetrad::Log::Info("show netoverMenu");
    StopInput();
    isPlaying = false;
    Object* over = PanelOnce("overNetMenu", "result screen",
                             [this](Object* panel) { WireNetOverMenu(panel); });
    if (!over) {
        return;
    }
    // Must come before the watch below starts: SetConBtActive loops only while this panel is
    // shown.
    over->SetShown(true);

    if (Object* con = over->FindLogged("bc1/bts/con")) {
        // The watch of an earlier game may have left the button greyed, and nothing in that
        // routine turns it back on.
        ShowUsable(*con, true);
        StopRoutine("SetConBtActive");
        StartRoutine("SetConBtActive", SetConBtActive(ObjectRef(con)));
    }

    Text* result = TextAt(over, "bc1/info/result");
    Text* add = TextAt(over, "bc1/info/add");
    if (win_id == match::kNoSide) {
        SetTextAt(over, "bc1/info/result", "平局(+0)");
        SetTextAt(over, "bc1/info/add", "+0");
        Colour(result, kDrawColour);
        Colour(add, kDrawColour);
    } else if (win_id == ownerId) {
        SetTextAt(over, "bc1/info/result", "赢(+10)");
        SetTextAt(over, "bc1/info/add", "+10");
        Colour(result, kWinColour);
        Colour(add, kWinColour);
    } else {
        SetTextAt(over, "bc1/info/result", "输(-10)");
        SetTextAt(over, "bc1/info/add", "-10");
        Colour(result, kLossColour);
        Colour(add, kLossColour);
    }
    // Read after the settlement, which the match has made before the screen.
    SetTextAt(over, "bc1/info/grade/nob", std::to_string(Rms::GetGrade()));
    SetTextAt(over, "bc1/info/grade/title", Rms::GetTitle());
    SetTextAt(over, "bc1/info/score", std::to_string(Rms::Score()));
    if (Object* slider = over->FindLogged("bc1/info/Slider")) {
        if (Slider* s = slider->Get<Slider>()) {
            s->SetValue(Rms::GetScoreRate());
        }
    }
    // ad_timeInv is in minutes: a value of 3 asks for 180 seconds since startTime, which both
    // IntoNetGame and IntoNetGame_false set as a game begins.
    if (Ad::instance &&
        Tool::GetSubSeconds(startTime, Time::Now()) >= Ad::instance->ad_timeInv * 60) {
        Ad::instance->ShowAd();
    }
}

void GameMenu::WireNetOverMenu(Object* over) {
    Object* bc0 = over->FindLogged("bc0");
    Object* bc1 = over->FindLogged("bc1");
    if (!bc0 || !bc1) {
        return;
    }
    WireBoardLook(bc0, bc1);
    const ObjectRef overRef(over);
    // Holds a reference rather than the raw pointer, and checks it at the tap, when the panel may
    // be gone.
    const auto hide = [overRef] {
        if (Object* o = overRef.get()) {
            o->SetShown(false);
        }
    };
    if (Object* con = bc1->FindLogged("bts/con")) {
        Tool::SetButton(
            con,
            [this, hide] {
                // The mode is read at the tap, not when the button is wired. A simulated opponent
                // has nobody to ask, so a random pause stands in for the handshake.
                if (ModeKind() == match::Kind::Simulated) {
                    ShowWaiting(false);
                    const int pause = Random::Range(1, 5);
                    Later(static_cast<float>(pause), [](GameMenu& gm) {
                        gm.HideWaiting();
                        // False keeps the current opponent's name, so the rematch is against the
                        // same player.
                        gm.IntoNetGame_false(false);
                    });
                } else {
                    StopRoutine("ContinuseVs");
                    // NetFirstMover looks for this exact routine name to accept a host's banner
                    // during the handshake; change it in both places or not at all.
                    StartRoutine("ContinuseVs", ContinuseVs());
                }
                hide();
                Click();
            },
            this);
    }
    if (Object* again = bc1->FindLogged("bts/reMatch")) {
        Tool::SetButton(
            again,
            [this, hide] {
                hide();
                Click();
                ShowWaiting(true);
                MyNet::CloseServer();
                // This leaves the current opponent and matches afresh. The waiting panel is
                // already up, hence false.
                Later(3.0f, [](GameMenu& gm) { gm.StartNetGame(false); });
            },
            this);
    }
    if (Object* home = bc1->FindLogged("bts/home")) {
        Tool::SetButton(home, [] {
            Click();
            MyNet::CloseServer();
            Tool::LoadScene("mainMenu");
        });
    }
    if (Object* review = bc1->FindLogged("bts/review")) {
        Tool::SetButton(review, [] {
            Click();
            Tool::ToReview();
        });
    }
}

// Sends this device's request once, then polls each second for otherConn, which NetRematchAsked
// sets when the peer's request arrives. If it is already set, the first pass starts the game. On a
// client, the host's banner can end this routine earlier through NetFirstMover.
Routine GameMenu::ContinuseVs() {
    int count = 0;
    ShowWaiting(false);
    if (std::shared_ptr<NetPlayer> own = GetLocalPlayer()) {
        if (IsServer()) {
            own->ConnVsTrue_ToClients();
        } else {
            own->ConnVsTrue_ToHost();
        }
    }
    while (true) {
        ++count;
        if (count >= kRematchChecks) {
            MyNet::CloseServer();
            Notice("对方没回应！断开连接");
            co_await Wait{3.0f};
            ShowMatchMenu();
            co_return;
        }
        // Presence is read from the player panels: PlayerLeft hides one, and this check then
        // fails.
        if (!PlayersOnline()) {
            MyNet::CloseServer();
            StopRoutine("BtChess");
            Notice("对方跑路了！");
            co_await Wait{3.0f};
            ShowMatchMenu();
            co_return;
        }
        if (otherConn) {
            IntoNetGame();
            tetrad::Log::Info("exit wait connVs");
            co_return;
        }
        co_await Wait{1.0f};
    }
}

void GameMenu::ShowUsable(Object& button, bool usable) {
    if (Button* b = button.Get<Button>()) {
        b->clickable = usable;
    }
    Image* image = button.Get<Image>();
    if (!image) {
        return;
    }
    // Kept from the first call, before any greying; read again later, it could take the grey for
    // the normal colour.
    if (!usableColour_) {
        usableColour_ = image->color;
    }
    // Greyed and faded when it takes no tap.
    const Color c = *usableColour_;
    // For example, (0.9, 0.6, 0.3, 1) turns into 0.6 in all three channels with alpha 0.5.
    const float grey = (c.r + c.g + c.b) / 3.0f;
    image->color = usable ? c : Color{grey, grey, grey, c.a * 0.5f};
    if (Text* label = button.GetInChildren<Text>(true)) {
        label->color.a = usable ? 1.0f : 0.5f;
    }
}

Routine GameMenu::SetConBtActive(ObjectRef continue_bt) {
    // Hiding side 1 makes PlayersOnline fail on the first pass below, so the simulated opponent
    // seems to have left and the button greys.
    if (ModeKind() == match::Kind::Simulated && Random::Range(0, 3) == 1) {
        HidePlayer(1);
    }
    const ObjectRef panel = cav_tr ? cav_tr->Find("overNetMenu") : nullptr;
    while (panel && panel->IsShown()) {
        if (!PlayersOnline()) {
            // The button is looked up again because it may have gone during the waits.
            if (Object* bt = continue_bt.get()) {
                ShowUsable(*bt, false);
            }
            tetrad::Log::Info("conn off");
            co_return;
        }
        co_await Wait{0.2f};
    }
}

}  // namespace tetrad
