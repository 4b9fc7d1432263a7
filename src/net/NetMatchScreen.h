#pragma once
// What a networked player acts on: the screen that plays the online match (the game screen). The
// networked player lives below the game in the layering, so it reaches the screen through this
// seam; the game screen registers itself while it is loaded.
//
// The screen decides what to accept: the calls hand it the side the message came from (the side
// number of the player object it arrived on), and it refuses what that side may not do now.
#include <memory>
#include <string>

#include "platform/engine/base/Context.h"
#include "profile/User.h"

namespace tetrad {

class NetPlayer;

class NetMatchScreen {
  public:
    // The loaded screen of this engine, or nothing.
    inline static EngineLocal<NetMatchScreen*> current{nullptr};  // per engine

    virtual ~NetMatchScreen() = default;

    // This device's own player object spawned as `side`, with the record it submits.
    virtual void OwnPlayerSpawned(int side, const User& own) = 0;
    // The opponent's object spawned as `side`.
    virtual void OpponentSpawned(int side, std::weak_ptr<NetPlayer> player) = 0;
    virtual void SetPlayerName(int side, const std::string& name, const std::string& title) = 0;

    // The host's calls, each with the side of the object it came on.
    virtual void NetFirstMover(int fromSide, int firstSide) = 0;
    virtual void NetTimerStart(int fromSide, int timerSide) = 0;
    virtual void NetResult(int fromSide, int winSide) = 0;
    // A stone of the player of `fromSide` (the host's on its object, the client's on its own).
    virtual void NetMove(int fromSide, int index, int col) = 0;
    // The opponent asks for a rematch.
    virtual void NetRematchAsked(int fromSide) = 0;
    // The player of `side` (0 host, 1 client) has left: the networking layer lost its connection.
    virtual void PlayerLeft(int side) = 0;
};

}  // namespace tetrad
