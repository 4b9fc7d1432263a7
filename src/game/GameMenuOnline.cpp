// The online match: the matching panel and poll, the start of each game, the moves between host
// and client, the move timer, and the departure and network-loss notices.
//
// Peers are not trusted: a received banner, timer start, move or result is applied only when the
// side it came from may send it now; anything else is dropped with a warning and changes nothing.
// The host decides every result of a game both devices play (a win, a time-out); the client
// decides alone only when the host has gone.
#include <string>

#include "game/GameMenu.h"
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
constexpr int kMoveSeconds = 30;
constexpr int kWarnFrom = 5;
constexpr float kTimerX = 140.0f;

int ColourOf(int side) {
    return side == 0 ? ChessBoard::blackChess : ChessBoard::whiteChess;
}

bool IsSide(int side) {
    return side == 0 || side == 1;
}

void Refused(const std::string& what, const std::string& why) {
    tetrad::Log::Warning("net: " + what + " refused: " + why);
}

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
    SetTextAt(panel, "info/player/name", Rms::UserName());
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
    MainMenu::gameMode = "net";
    isPlaying = true;
    netGame_ = NetGame::Playing;
    netBanner_ = false;
    netTurn_ = -1;
    const unsigned game = ++netGameNo_;
    HideWaiting();
    Reset();
    ShowPlayers();
    Rms::reduceScore();
    Rms::TotalRounds(Rms::TotalRounds() + 1);
    tetrad::Log::Info("total rounds=" + std::to_string(Rms::TotalRounds()));
    SetFirstChessType();
    id = firstChessType == ChessBoard::blackChess ? 0 : 1;
    if (!IsServer()) {
        return;
    }
    if (std::shared_ptr<NetPlayer> own = GetLocalPlayer()) {
        own->ShowFirstChessText_ToClients(id);
    }
    const int first = id;
    Later(2.0f, [game, first](GameMenu& gm) {
        if (gm.netGameNo_ != game || gm.netGame_ != NetGame::Playing) {
            return;
        }
        if (std::shared_ptr<NetPlayer> own = gm.GetLocalPlayer()) {
            own->ChangeChessTimer_ToClients(first);
        }
    });
}

void GameMenu::ApplyFirstMover(int firstSide) {
    tetrad::Log::Info("net: first mover side=" + std::to_string(firstSide));
    netBanner_ = true;
    netTurn_ = firstSide;
    firstChessType = ColourOf(firstSide);
    nextChessType = firstChessType;
    ShowFirstChess_text(firstSide);
}

void GameMenu::NetFirstMover(int fromSide, int firstSide) {
    const std::string what = "first mover " + std::to_string(firstSide);
    if (fromSide != 0) {
        Refused(what, "it came on the client's object");
        return;
    }
    if (!IsSide(firstSide)) {
        Refused(what, "no such side");
        return;
    }
    if (netGame_ == NetGame::Playing && !netBanner_) {
        ApplyFirstMover(firstSide);
        return;
    }
    // The host may start a game that this client has not started yet: the first, while it still
    // polls, or a rematch it asked for.
    const bool waiting = IsRoutineRunning("WaitNetGameStart") || IsRoutineRunning("ContinuseVs");
    if (IsServer() || !waiting) {
        Refused(what,
                netGame_ == NetGame::Playing ? "the game already has one" : "no game is starting");
        return;
    }
    StopRoutine("WaitNetGameStart");
    StopRoutine("ContinuseVs");
    IntoNetGame();
    ApplyFirstMover(firstSide);
}

void GameMenu::NetTimerStart(int fromSide, int timerSide) {
    const std::string what = "timer start for side " + std::to_string(timerSide);
    if (fromSide != 0 || !IsSide(timerSide)) {
        Refused(what, "not a side, or not from the host's object");
        return;
    }
    if (netGame_ != NetGame::Playing || !netBanner_ || timerSide != netTurn_) {
        // Also a client whose game has not started yet: it runs no timer for this move.
        Refused(what, "it is not that side's turn in a running game");
        return;
    }
    ChangeChessTimer(timerSide);
}

bool GameMenu::NetMoveAllowed(int side, int index, int col, const char* what) const {
    const std::string move =
        std::string(what) + " " + std::to_string(index) + " of side " + std::to_string(side);
    if (!IsSide(side) || col != ColourOf(side)) {
        Refused(move, "colour " + std::to_string(col) + " is not that side's");
        return false;
    }
    if (netGame_ != NetGame::Playing || !isPlaying || !netBanner_) {
        Refused(move, "no game is running");
        return false;
    }
    if (side != netTurn_) {
        Refused(move, "it is not that side's turn");
        return false;
    }
    if (index < 0 || index >= ChessBoard::dataLenght) {
        Refused(move, "off the board");
        return false;
    }
    if (board->data[static_cast<std::size_t>(index)] != ChessBoard::noChess) {
        Refused(move, "the cell is taken");
        return false;
    }
    return true;
}

void GameMenu::PlaceNetStone(int side, int index, int col) {
    netTurn_ = 1 - side;
    ChangeChessTimer(1 - side);
    Chess(index, col, false);
}

void GameMenu::NetMove(int fromSide, int index, int col) {
    GetBoard();
    if (!NetMoveAllowed(fromSide, index, col, "move")) {
        return;
    }
    canChess = true;
    PlaceNetStone(fromSide, index, col);
}

void GameMenu::NetRematchAsked(int fromSide) {
    if (fromSide != otherId) {
        Refused("rematch request", "it came on this device's own object");
        return;
    }
    otherConn = true;
}

void GameMenu::NetResult(int fromSide, int winSide) {
    const std::string what = "result " + std::to_string(winSide);
    if (fromSide != 0 || !IsSide(winSide)) {
        Refused(what, "not a side, or not from the host's object");
        return;
    }
    if ((netGame_ != NetGame::Playing && netGame_ != NetGame::Ended) || !netBanner_) {
        Refused(what, netGame_ == NetGame::Settled ? "the game is settled" : "no game to settle");
        return;
    }
    ShowNetOverMenu(winSide);
}

void GameMenu::DeclareNetResult(int winSide) {
    std::shared_ptr<NetPlayer> own = GetLocalPlayer();
    if (!own || !own->ShowNetOverMenu_ToClients(winSide)) {
        ShowNetOverMenu(winSide);
    }
}

void GameMenu::Notice(const std::string& text) {
    // Logged as well, so scripts and tests see which notice the player got.
    tetrad::Log::Info("net: notice " + text);
    ShowErrInfo(text, 3.0f);
}

void GameMenu::StopInput() {
    canChess = false;
    StopRoutine("BtChess");
    StopRoutine("ShowForbit_2");
    ShowForbit(false);
    if (Object* marker = ConfirmMarker()) {
        marker->SetShown(false);
    }
    StopChessTimer();
}

void GameMenu::EndNetGame() {
    if (netGame_ == NetGame::Playing) {
        netGame_ = NetGame::Ended;
    }
}

// ---- the move timer ----

void GameMenu::ChangeChessTimer(int toId) {
    if (!isPlaying) {
        return;
    }
    StopRoutine("NetChessTimer");
    StartRoutine("NetChessTimer", NetChessTimer(toId));
}

Routine GameMenu::NetChessTimer(int toId) {
    int n = kMoveSeconds;
    const ObjectRef timer = Child("timer");
    if (!timer) {
        tetrad::Log::Error("the game screen has no \"timer\"");
        co_return;
    }
    Object* first = timer->ChildCount() > 0 ? timer->Child(0) : nullptr;
    ComponentRef<Text> text;
    if (first) {
        text = first->Get<Text>();
    }
    timer->SetShown(true);
    const float x = toId != 0 ? kTimerX : -kTimerX;
    const float shade = toId != 0 ? 1.0f : 0.0f;
    MoveBy(*timer, x - timer->position.x, 0.0f, 0.1f);
    const Color colour{shade, shade, shade, 1.0f};
    if (text) {
        text->color = colour;
    }
    if (Image* image = timer->Get<Image>()) {
        image->color = colour;
    }
    ChessTimeColor(shade, shade, shade, 1.0f);
    if (text) {
        text->text = std::to_string(n);
    }
    const bool online = MainMenu::gameMode == "net";
    while (true) {
        co_await Wait{1.0f};
        // The network first: without it nobody can tell whether the opponent has left.
        if (!Platform::Reachable()) {
            StartRoutine("NetworkLost", NetworkLost());
            co_return;
        }
        const bool layerGone = online && !MyNet::GetNetManager().IsSessionUp();
        if (!PlayersOnline() || layerGone) {
            StartRoutine("OpponentGone", OpponentGone());
            co_return;
        }
        if (n <= 0) {
            // A client whose clock ran out waits for the host's word (a result, or the move that
            // beat the clock there); the checks above go on meanwhile.
            continue;
        }
        --n;
        if (text) {
            text->text = std::to_string(n);
        }
        if (n <= kWarnFrom && Sound::instance) {
            Sound::instance->SoundWarn();
        }
        if (n > 0) {
            continue;
        }
        if (!online) {
            // The simulated match: the side whose clock ran out loses.
            ShowNetOverMenu(toId == 0 ? 1 : 0);
            co_return;
        }
        const int winner = toId == ownerId ? otherId : ownerId;
        if (IsServer()) {
            EndNetGame();
            StopInput();
            DeclareNetResult(winner);
            co_return;
        }
        canChess = false;
        StopRoutine("BtChess");
        if (Object* marker = ConfirmMarker()) {
            marker->SetShown(false);
        }
    }
}

Routine GameMenu::OpponentGone() {
    const bool online = MainMenu::gameMode == "net";
    EndNetGame();
    StopInput();
    isPlaying = false;
    if (online) {
        MyNet::CloseServer();
    }
    Notice("对方跑路了！");
    co_await Wait{3.0f};
    ShowNetOverMenu(ownerId);
}

Routine GameMenu::NetworkLost() {
    StopInput();
    isPlaying = false;
    // Abandoned, not ended: nothing settles it now, the start charge stays.
    netGame_ = NetGame::None;
    MyNet::CloseServer();
    Notice("网络异常，退出游戏");
    co_await Wait{3.0f};
    Tool::LoadScene("mainMenu");
}

Routine GameMenu::AwaitNetResult(int winSide) {
    while (netGame_ == NetGame::Ended) {
        co_await Wait{1.0f};
        if (netGame_ != NetGame::Ended) {
            co_return;
        }
        if (!PlayersOnline() || !MyNet::GetNetManager().IsSessionUp()) {
            // The host has gone before it sent the result of the square on the board.
            MyNet::CloseServer();
            ShowNetOverMenu(winSide);
            co_return;
        }
    }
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
        }
    }
    HideWaiting();
}

void GameMenu::HidePlayer(int side) {
    if (IsSide(side) && static_cast<std::size_t>(side) < players.size() &&
        players[static_cast<std::size_t>(side)]) {
        players[static_cast<std::size_t>(side)]->SetShown(false);
    }
}

void GameMenu::SetPlayerName(int side, const std::string& name, const std::string& caption) {
    if (!IsSide(side) || static_cast<std::size_t>(side) >= players.size()) {
        return;
    }
    Object* panel = players[static_cast<std::size_t>(side)].get();
    if (!panel || panel->ChildCount() < 2) {
        return;
    }
    if (Text* t = panel->Child(0)->Get<Text>()) {
        t->text = name;
    }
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
    if (MainMenu::gameMode == "net_false") {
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
                const std::string& mode = MainMenu::gameMode;
                if (mode == "net" || mode == "net_false") {
                    ShowUserInfo(PlayerRecord(static_cast<int>(side)), false);
                }
            },
            this);
    }
}

}  // namespace tetrad
