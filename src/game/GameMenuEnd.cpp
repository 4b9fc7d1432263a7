// The end of a game: the blinking square and the local result screen.
#include <ctime>
#include <string>

#include "ads/Ad.h"
#include "game/GameMenu.h"
#include "platform/engine/Animate.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Settings.h"
#include "shell/MainMenu.h"
#include "shell/Sound.h"

namespace tetrad {
namespace {

// Formats a moment in the device's local time zone, such as 2031/04/09 08:05:07. With a four-digit
// year that is 19 characters and the terminator, well inside the 32 bytes. localtime_r fills the
// caller's own struct, so no static buffer is shared with other callers.
std::string DateTimeText(DateTime t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm parts{};
    localtime_r(&secs, &parts);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &parts);
    return buf;
}

}  // namespace

// What follows (a result, four seconds later) is the match's: a training board or self-play, which
// plays no match, shows none.
void GameMenu::WinAn(std::array<int, 4> indexs, [[maybe_unused]] int chessType) {
    // From here ChangeChessTimer returns at once, so a clock start that arrives late cannot bring
    // the timer back.
    isPlaying = false;
    // No late stone may follow, nor win a second time: the countdown and the timer stop too.
    StopInput();

    // The cells are captured by value because the parameter is gone when the delay fires a second
    // later.
    Later(1.0f, [indexs](GameMenu& gm) {
        if (!gm.winRecs) {
            return;
        }
        // Marker k goes onto the k-th cell of the square. A pair with a missing half is skipped
        // and the others still blink.
        for (std::size_t k = 0; k < indexs.size(); ++k) {
            Object* cell = gm.CellAt(indexs[k]);
            Object* mark = gm.winRecs->Child(k);
            if (!cell || !mark) {
                continue;
            }
            const Image* cellImage = cell->Get<Image>();
            // The markers' parent is shown only once a complete pair exists.
            gm.winRecs->SetShown(true);
            mark->SetWorldPosition(cell->WorldPosition());
            if (Image* image = mark->Get<Image>()) {
                if (cellImage) {
                    image->color = cellImage->color;
                }
                Fade(*image, 0.0f, 0.2f).Loops(6, LoopType::Yoyo);
            }
        }
        if (Sound::instance) {
            Sound::instance->SoundWin();
        }
    });
}

// In the two-player mode win means that black won. In a single game it is the local player's win,
// since that player is side 0, black.
void GameMenu::ShowOverMenu(bool win) {
    if (match_.kind() == match::Kind::TwoPlayer) {
        ShowOverMenuText(win ? "黑赢(^o^)" : "白赢(^o^)");
    } else {
        ShowOverMenuText(win ? "赢(^o^)" : "输(._.)");
    }
}

void GameMenu::ShowDrawnOverMenu() {
    ShowOverMenuText("平局");
}

// The panel is built once and reused, so every text that depends on the game has to be written
// again on each call.
void GameMenu::ShowOverMenuText(const std::string& result) {
    tetrad::Log::Info("show over menu");
    Object* over =
        PanelOnce("overMenu", "result screen", [this](Object* panel) { WireOverMenu(panel); });
    if (!over) {
        return;
    }
    over->SetShown(true);

    SetTextAt(over, "bc1/info/result", result);

    const DateTime now = Time::Now();
    tetrad::Log::Info("end time=" + DateTimeText(now));
    const int s = Tool::GetSubSeconds(startTime, now);
    // Whole minutes and the seconds left over: 135 seconds give m = 2 and rest = 15.
    const int m = s / 60;
    const int rest = s % 60;
    tetrad::Log::Info("s===" + std::to_string(s));

    SetTextAt(over, "bc1/info/step", "步数：" + std::to_string(step));
    SetTextAt(over, "bc1/info/time",
              "用时：" + std::to_string(m) + "分" + std::to_string(rest) + "秒");

    // The comparison uses whole minutes. If ad_timeInv is 3, a game of 179 seconds (m = 2) shows
    // no ad and one of 180 seconds does.
    if (Ad::instance && m >= Ad::instance->ad_timeInv) {
        Ad::instance->ShowAd();
    }

    // The flag is set before the tip is looked up, so the tip gets a single chance to blink, even
    // if the panel lacks it.
    if (Settings::GetInt("order", 0) == 0) {
        Settings::SetInt("order", 1);
        if (Text* tip = TextAt(over, "bc1/tip")) {
            Fade(*tip, 1.0f, 0.5f).Loops(8, LoopType::Yoyo);
        }
    }
}

// PanelOnce calls this only when it creates the panel. The handlers therefore outlive the game
// that first showed it and must read the current state when clicked.
void GameMenu::WireOverMenu(Object* over) {
    Object* bc0 = over->FindLogged("bc0");
    Object* bc1 = over->FindLogged("bc1");
    if (!bc0 || !bc1) {
        return;
    }
    const ObjectRef overRef(over);

    WireBoardLook(bc0, bc1);

    if (Object* home = bc1->FindLogged("home")) {
        Tool::SetButton(home, [] { Tool::LoadScene("mainMenu"); });
    }
    if (Object* next = bc1->FindLogged("continue")) {
        Tool::SetButton(
            next,
            [this, overRef] {
                // Hidden, not destroyed, so the next PanelOnce finds this panel with its buttons
                // already wired.
                if (Object* o = overRef.get()) {
                    o->SetShown(false);
                }
                // The mode is asked at the click, because one panel serves both local modes. Any
                // answer other than TwoPlayer starts a single game.
                if (ModeKind() == match::Kind::TwoPlayer) {
                    IntoSelfPlayGame();
                } else {
                    IntoSingleGame();
                }
            },
            this);
    }
    if (Object* review = bc1->FindLogged("review")) {
        Tool::SetButton(review, [] {
            if (Sound::instance) {
                Sound::instance->SoundClick();
            }
            Tool::ToReview();
        });
    }
}

}  // namespace tetrad

namespace tetrad {

void GameMenu::WireBoardLook(Object* bc0, Object* bc1) {
    const ObjectRef bc0Ref(bc0);
    const ObjectRef bc1Ref(bc1);
    // The background toggles between the result and a look at the finished board.
    Tool::SetButton(
        bc0,
        [this, bc0Ref, bc1Ref] {
            Object* panel = bc1Ref.get();
            Object* back = bc0Ref.get();
            if (!panel || !back) {
                return;
            }
            Image* dim = back->Get<Image>();
            const bool show = !panel->IsShown();
            panel->SetShown(show);
            if (dim) {
                // Only the colour of bc0 changes: 0.6 opacity behind the result, 0 for the look at
                // the board. The object itself stays shown, so another click on it can bring the
                // panel back.
                dim->color = {0.0f, 0.0f, 0.0f, show ? 0.6f : 0.0f};
            }
            ShowOrderText();
        },
        this);
}

}  // namespace tetrad
