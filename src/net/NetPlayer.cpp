/*
 * Carries the messages of an online match between the devices and hands them to the loaded match
 * screen. The constructor registers the handlers, the methods at the end send the same messages,
 * and the codec turns a User record into bytes and back. OnNetworkSpawn works out the side, which
 * the handlers then pass to the screen as the origin of a message.
 */
#include "net/NetPlayer.h"

#include <cmath>
#include <memory>

#include "net/NetMatchScreen.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Utf8.h"

// Read takes the fields in this same order and with the same text limit, so a field added or moved
// here must change there too, or one value is read as another.
void tetrad::netlayer::NetCodec<tetrad::User>::Write(Writer& w, const User& u) {
    w.Text(u.name, FixedText::kMaxBytes);
    w.I32(u.level);
    w.I32(u.score);
    w.F32(u.winPer);
    w.I32(u.totalRound);
    w.Text(u.title, FixedText::kMaxBytes);
}

// Decodes into a local record and assigns it to u only after the checks have passed, so a false
// return leaves u as it was.
bool tetrad::netlayer::NetCodec<tetrad::User>::Read(Reader& r, User& u) {
    User in;
    if (!r.Text(in.name, FixedText::kMaxBytes) || !r.I32(in.level) || !r.I32(in.score) ||
        !r.F32(in.winPer) || !r.I32(in.totalRound) || !r.Text(in.title, FixedText::kMaxBytes)) {
        return false;
    }
    if (!Utf8Valid(in.name) || !Utf8Valid(in.title) || !std::isfinite(in.winPer)) {
        Log::Warning("net player: a record with a bad text or win rate refused");
        return false;
    }
    u = std::move(in);
    return true;
}

namespace tetrad {
namespace {

// Looked up anew for each message rather than kept, since the pointer is null while no match
// screen is loaded.
NetMatchScreen* Screen() {
    return NetMatchScreen::current.Get();
}

}  // namespace

NetPlayer::NetPlayer() {
    Handle(kSubmitUserName_ToHost, [this](const User& u) {
        // The record goes into user, not straight to the screen; the change handler added in
        // OnNetworkSpawn passes it on through SetPlayerName.
        user.Set(u);
        Log::Info("submit useName:=" + u.name);
    });
    Handle(kShowFirstChessText_ToClients, [this](std::int32_t first) {
        if (NetMatchScreen* s = Screen(); s && IsPlayerSide()) {
            s->NetFirstMover(id, first);
        }
    });
    Handle(kChangeChessTimer_ToClients, [this](std::int32_t to) {
        if (NetMatchScreen* s = Screen(); s && IsPlayerSide()) {
            s->NetTimerStart(id, to);
        }
    });
    // One handler serves both directions, the host's stone sent to clients and the client's
    // request to the host; id tells the screen which side played.
    const auto move = [this](std::int32_t index, std::int32_t col) {
        if (NetMatchScreen* s = Screen(); s && IsPlayerSide()) {
            s->NetMove(id, index, col);
        }
    };
    Handle(kChessAndChangeTimer_ToClients, move);
    Handle(kRequest_ChessAndChangeTimer_ToHost, move);
    Handle(kShowNetOverMenu_ToClients, [this](std::int32_t win) {
        if (NetMatchScreen* s = Screen(); s && IsPlayerSide()) {
            s->NetResult(id, win);
        }
    });
    Handle(kConnVsTrue_ToClients, [this] {
        // The host is a client of itself and ignores its own request.
        if (IsServer()) {
            return;
        }
        if (NetMatchScreen* s = Screen(); s && IsPlayerSide()) {
            s->NetRematchAsked(id);
        }
        Log::Info("set otherConn=true");
    });
    Handle(kConnVsTrue_ToHost, [this] {
        if (NetMatchScreen* s = Screen(); s && IsPlayerSide()) {
            s->NetRematchAsked(id);
        }
    });
}

void NetPlayer::OnNetworkSpawn() {
    // Object number 1 becomes side 0, the host, and number 2 becomes side 1, the client. This has
    // to come before the side check and the screen calls below, which rely on id.
    id = static_cast<std::int32_t>(ObjectNumber()) - 1;
    if (!IsPlayerSide()) {
        Log::Warning("spawn client id=" + std::to_string(id) + " refused: a match has two sides");
        return;
    }
    // Added before the record is submitted, so the change that follows finds the handler in place.
    user.AddChangeHandler([this](const User& pre, const User& next) { SetPlayerName(pre, next); });
    NetMatchScreen* screen = Screen();
    if (OwnedHere()) {
        const User own(0);
        if (screen) {
            screen->OwnPlayerSpawned(id, own);
        }
        SubmitUserName_ToHost(own);
    } else if (screen) {
        // shared_from_this needs a shared_ptr to own the object already, as with the default
        // factory's make_shared. The screen gets a weak_ptr, which does not keep the player alive.
        screen->OpponentSpawned(id, std::static_pointer_cast<NetPlayer>(shared_from_this()));
        // Shows the record user holds at this moment, because the change handler reports only
        // later changes.
        screen->SetPlayerName(id, user.Value().name, user.Value().title);
    }
    Log::Info("spawn client id=" + std::to_string(id) + ",name=" + user.Value().name);
}

void NetPlayer::SetPlayerName([[maybe_unused]] const User& pre, const User& next) {
    if (NetMatchScreen* s = Screen(); s && IsPlayerSide()) {
        s->SetPlayerName(id, next.name, next.title);
    }
}

// The arguments of each sender must match its handler in the constructor in type and order.
bool NetPlayer::SubmitUserName_ToHost(const User& u) {
    return Send(kSubmitUserName_ToHost, u);
}

bool NetPlayer::ShowFirstChessText_ToClients(std::int32_t firstId) {
    return Send(kShowFirstChessText_ToClients, firstId);
}

bool NetPlayer::ChangeChessTimer_ToClients(std::int32_t toId) {
    return Send(kChangeChessTimer_ToClients, toId);
}

bool NetPlayer::ChessAndChangeTimer_ToClients(std::int32_t index, std::int32_t col) {
    return Send(kChessAndChangeTimer_ToClients, index, col);
}

bool NetPlayer::Request_ChessAndChangeTimer_ToHost(std::int32_t index, std::int32_t col) {
    return Send(kRequest_ChessAndChangeTimer_ToHost, index, col);
}

bool NetPlayer::ShowNetOverMenu_ToClients(std::int32_t winId) {
    return Send(kShowNetOverMenu_ToClients, winId);
}

bool NetPlayer::ConnVsTrue_ToClients() {
    return Send(kConnVsTrue_ToClients);
}

bool NetPlayer::ConnVsTrue_ToHost() {
    return Send(kConnVsTrue_ToHost);
}

}  // namespace tetrad
