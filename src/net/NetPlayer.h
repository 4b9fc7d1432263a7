#pragma once
// The networked player object: one per connected device, spawned on both devices (the host's own
// first, as side 0, then the client's, as side 1). It carries its player's public record in the
// replicated `user`, which only the host writes, and it is the end point of the peer protocol
// between host and client: eight remote calls, each named on the wire by its identifier.
//
// Received calls are handed to the match screen (NetMatchScreen) with the side of the object they
// came on; the screen checks each against the state of its game.
#include <cstdint>
#include <string>

#include "platform/netlayer/ReplicatedObject.h"
#include "profile/User.h"

// The network form of a record: name, level, score, win rate, games, title, each text at most
// FixedText::kMaxBytes bytes cut at a whole character. A received record must be sound (whole
// UTF-8 texts within the limit, a finite win rate), or it is not taken.
template <>
struct tetrad::netlayer::NetCodec<tetrad::User> {
    static void Write(Writer& w, const User& u);
    static bool Read(Reader& r, User& u);
};

namespace tetrad {

class NetPlayer : public netlayer::ReplicatedObject {
  public:
    // The peer protocol: each call's number on the wire, where it runs, its arguments.
    using Target = netlayer::RpcTarget;
    static constexpr netlayer::RemoteCall<User> kSubmitUserName_ToHost{664122013u, Target::Host};
    static constexpr netlayer::RemoteCall<std::int32_t> kShowFirstChessText_ToClients{
        810353922u, Target::Clients};
    static constexpr netlayer::RemoteCall<std::int32_t> kChangeChessTimer_ToClients{
        2190318416u, Target::Clients};
    static constexpr netlayer::RemoteCall<std::int32_t, std::int32_t>
        kChessAndChangeTimer_ToClients{4181347919u, Target::Clients};
    static constexpr netlayer::RemoteCall<std::int32_t, std::int32_t>
        kRequest_ChessAndChangeTimer_ToHost{3826064545u, Target::Host};
    static constexpr netlayer::RemoteCall<std::int32_t> kShowNetOverMenu_ToClients{2563397974u,
                                                                                   Target::Clients};
    static constexpr netlayer::RemoteCall<> kConnVsTrue_ToClients{3787474561u, Target::Clients};
    static constexpr netlayer::RemoteCall<> kConnVsTrue_ToHost{3380390527u, Target::Host};

    NetPlayer();

    // The record of the player who owns this object; read everywhere, written by the host.
    netlayer::ReplicatedValue<User> user{*this};
    // The owner's side: the object's number minus 1; -1 until spawned.
    std::int32_t id = -1;

    std::string TypeName() const override { return "NetPlayer"; }
    void OnNetworkSpawn() override;
    // The change handler of `user`: shows the new name and title on this side's panel.
    void SetPlayerName(const User& pre, const User& next);

    // Each sends its call (or, where this device is the target, carries it out); false when it
    // was neither sent nor run.
    bool SubmitUserName_ToHost(const User& u);
    bool ShowFirstChessText_ToClients(std::int32_t firstId);
    bool ChangeChessTimer_ToClients(std::int32_t toId);
    bool ChessAndChangeTimer_ToClients(std::int32_t index, std::int32_t col);
    bool Request_ChessAndChangeTimer_ToHost(std::int32_t index, std::int32_t col);
    bool ShowNetOverMenu_ToClients(std::int32_t winId);
    bool ConnVsTrue_ToClients();
    bool ConnVsTrue_ToHost();

  private:
    // True when this object is one of the two players (side 0 or 1); a third is refused.
    bool IsPlayerSide() const { return id == 0 || id == 1; }
};

}  // namespace tetrad
