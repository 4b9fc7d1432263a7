// The online match: the matching panel and poll, the start of each game, the moves between host
// and client, the move timer, and the departure and network-loss notices.
//
// Peers are not trusted: a received banner, timer start, move or result is applied only when the
// side it came from may send it now; anything else is dropped with a warning and changes nothing.
// The host decides every result of a game both devices play (a win, a time-out); the client
// decides alone only when the host has gone.
#include <string>

#include "game/GameMenu.h"
#include "game/NameFit.h"
#include "net/MyNet.h"
#include "platform/engine/Animate.h"
#include "platform/engine/Platform.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Log.h"
#include "profile/Rms.h"
#include "shell/MainMenu.h"
#include "shell/Sound.h"

namespace tetrad {
namespace {

constexpr int kMatchPolls = 21;

}  // namespace

// ---- matching ----

void GameMenu::ShowMatchMenu() {
    StopChessTimer();
    Object* panel = PanelOnce("matchMenu", "matching panel", [this](Object* made) {
        tetrad::Log::Info("load matchMenu=" + made->Name());
        if (Object* match = made->FindLogged("match_bt")) {
            Tool::SetButton(
                match,
                [this] {
                    HideMatchMenu();
                    StartNetGame(true);
                },
                this);
        }
        if (Object* home = made->FindLogged("home")) {
            Tool::SetButton(home, [] { Tool::LoadScene("mainMenu"); });
        }
    });
    if (!panel) {
        return;
    }
    panel->SetShown(true);
    if (Object* name = panel->FindLogged("info/player/name")) {
        ShowName(*name, Rms::UserName());
    }
}

void GameMenu::HideMatchMenu() {
    if (Object* panel = cav_tr ? cav_tr->Find("matchMenu") : nullptr) {
        panel->SetShown(false);
    }
}

void GameMenu::StartNetGame(bool showWaiting) {
    tetrad::Log::Info("tap toMatch");
    if (showWaiting) {
        ShowWaiting(true);
    }
    StopRoutine("WaitNetGameStart");
    StartRoutine("WaitNetGameStart", WaitNetGameStart());
    MyNet::StartNetGame().Detach();
}

Routine GameMenu::WaitNetGameStart() {
    int count = 0;
    while (true) {
        co_await Wait{1.0f};
        ++count;
        if (MyNet::GetNetObjs().size() == 2) {
            if (Sound::instance) {
                Sound::instance->MatchOk();
            }
            IntoNetGame();
            co_return;
        }
        if (count >= kMatchPolls) {
            MyNet::CloseServer();
            if (Sound::instance) {
                Sound::instance->MatchOk();
            }
            IntoNetGame_false(true);
            co_return;
        }
    }
}

// ---- a game ----

void GameMenu::IntoNetGame() {
    startTime = Time::Now();
    MainMenu::gameMode = std::string(match::mode::kOnline);
    isPlaying = true;
    HideWaiting();
    Reset();
    ShowPlayers();
    // Drawn on both devices; only the host's draw decides, through its banner.
    SetFirstChessType();
    const int first = firstChessType == ChessBoard::blackChess ? 0 : 1;
    const bool host = IsServer();
    BeginMatch(match::Kind::Online, ownerId, host, host ? first : match::kNoSide);
}

void GameMenu::NetFirstMover(int fromSide, int firstSide) {
    // The host may start a game that this client has not started yet: the first, while it still
    // polls, or a rematch it asked for.
    const bool waiting = IsRoutineRunning("WaitNetGameStart") || IsRoutineRunning("ContinuseVs");
    if (fromSide == 0 && match::IsSide(firstSide) && waiting && !IsServer()) {
        StopRoutine("WaitNetGameStart");
        StopRoutine("ContinuseVs");
        IntoNetGame();
    }
    Apply(match_.Banner(fromSide, firstSide));
}

void GameMenu::NetTimerStart(int fromSide, int timerSide) {
    Apply(match_.ClockStart(fromSide, timerSide));
}

void GameMenu::NetMove(int fromSide, int index, int col) {
    GetBoard();
    Apply(match_.Move(fromSide, index, col));
}

void GameMenu::NetRematchAsked(int fromSide) {
    if (fromSide != otherId) {
        tetrad::Log::Warning("net: rematch request refused: it came on this device's own object");
        return;
    }
    otherConn = true;
}

void GameMenu::NetResult(int fromSide, int winSide) {
    Apply(match_.PeerResult(fromSide, winSide));
}

void GameMenu::PlayerLeft(int side) {
    HidePlayer(side);
}

// ---- player panels and objects ----

bool GameMenu::PlayersOnline() const {
    for (std::size_t side = 0; side < 2; ++side) {
        if (side >= players.size() || !players[side] || !players[side]->IsShown()) {
            return false;
        }
    }
    return true;
}

void GameMenu::ShowPlayers() {
    for (std::size_t side = 0; side < players.size() && side < 2; ++side) {
        if (players[side]) {
            players[side]->SetShown(true);
            // Which of the two is the player's own: a tag on that panel only.
            const bool own = static_cast<int>(side) == ownerId;
            SetTextAt(players[side].get(), "me", own ? "我" : "");
            if (Object* me = players[side]->Find("me")) {
                me->SetShown(own);
            }
        }
    }
    HideWaiting();
}

void GameMenu::ShowName(Object& line, const std::string& name) {
    Text* text = line.Get<Text>();
    if (!text) {
        return;
    }
    // The layout's size, read once: a shrunk name must not shrink the next one.
    auto [at, fresh] = nameFonts_.try_emplace(line.Path(), text->fontSize);
    (void)fresh;
    const FittedName fitted = FitName(name, line.size.x, at->second);
    text->text = fitted.text;
    text->fontSize = fitted.fontSize;
}

void GameMenu::HidePlayer(int side) {
    if (match::IsSide(side) && static_cast<std::size_t>(side) < players.size() &&
        players[static_cast<std::size_t>(side)]) {
        players[static_cast<std::size_t>(side)]->SetShown(false);
    }
}

void GameMenu::SetPlayerName(int side, const std::string& name, const std::string& caption) {
    if (!match::IsSide(side) || static_cast<std::size_t>(side) >= players.size()) {
        return;
    }
    Object* panel = players[static_cast<std::size_t>(side)].get();
    if (!panel || panel->ChildCount() < 2) {
        return;
    }
    ShowName(*panel->Child(0), name);
    if (Text* t = panel->Child(1)->Get<Text>()) {
        t->text = caption;
    }
}

std::shared_ptr<NetPlayer> GameMenu::GetLocalPlayer() const {
    return std::dynamic_pointer_cast<NetPlayer>(MyNet::GetLocalClient().lock());
}

bool GameMenu::IsServer() {
    return MyNet::IsServer();
}

void GameMenu::OwnPlayerSpawned(int side, const User& own) {
    ownerId = side;
    ownUserInfo = own;
}

void GameMenu::OpponentSpawned(int side, std::weak_ptr<NetPlayer> player) {
    vsPlayer = std::move(player);
    otherId = side;
}

User GameMenu::PlayerRecord(int side) const {
    if (ModeKind() == match::Kind::Simulated) {
        return side == 0 ? User(0) : User::FromNetFalseUser();
    }
    if (side == ownerId) {
        return ownUserInfo;
    }
    if (std::shared_ptr<NetPlayer> other = vsPlayer.lock()) {
        return other->user.Value();
    }
    return User();
}

void GameMenu::WirePlayerCards() {
    for (std::size_t side = 0; side < players.size() && side < 2; ++side) {
        if (!players[side]) {
            continue;
        }
        Tool::SetButton(
            players[side].get(),
            [this, side] {
                if (!match_.Staked()) {
                    return;
                }
                // Nobody renames a player from the game screen: no hint, no field to type in.
                if (Object* card = ShowUserInfo(PlayerRecord(static_cast<int>(side)), false)) {
                    if (Object* hint = card->Find("bc/hint")) {
                        hint->SetShown(false);
                    }
                    if (Object* field = card->Find("bc/name/Input")) {
                        // Nor the look of one: no box, no frame, the name in the card's ink.
                        if (Image* box = field->Get<Image>()) {
                            box->color.a = 0.0f;
                            box->outline.reset();
                        }
                        const Object* typed = field->Find("Text");
                        Object* shown = field->Find("Placeholder");
                        if (shown && shown->Get<Text>()) {
                            if (typed && typed->Get<Text>()) {
                                shown->Get<Text>()->color = typed->Get<Text>()->color;
                            }
                            ShowName(*shown, shown->Get<Text>()->text);
                        }
                    }
                }
            },
            this);
    }
}

}  // namespace tetrad
