#pragma once
// The game's single point of contact with the online services and the networking layer: sign-in,
// the lobby this device hosts, the lobby query and join, the relay allocation, and the start and
// shutdown of host and client. Static only; its state is the current engine's and outlives screens.
//
// Networking can be closed at any moment (CloseServer) while match-making still waits for a
// service. Whatever answers after the close is dropped: no lobby stays behind and no host or client
// starts for an attempt that was closed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/Task.h"
#include "platform/netlayer/NetSession.h"
#include "platform/transport/RelayEndpoint.h"
#include "platform/wire/Wire.h"

namespace tetrad {

namespace services {
class ServicesClient;
}

class MyNet {
  public:
    MyNet() = delete;

    static constexpr std::int32_t m_MaxConnections = 2;
    static constexpr const char* kDefaultServicesUrl = "http://127.0.0.1:7770";

    // Settings of this engine's online play, given before the first sign-in.
    static void SetServicesUrl(std::string url);
    static std::string ServicesUrl();
    // The networked player object of each connection (the online match supplies its own).
    static void SetPlayerFactory(netlayer::NetSession::PlayerFactory factory);
    // Options of the relay endpoints this engine starts (tests shorten the timeouts).
    static void SetEndpointOptions(transport::EndpointOptions options);
    // What StartHost and StartClient start the layer on. By default a relay transport made from
    // the relay configuration of the last set-up; a maker replaces it (two engines in one process
    // then play through an in-process loopback, on the same path from the layer's start on) and
    // registers the connection handlers, which otherwise come with the first sign-in.
    using TransportMaker = std::function<std::shared_ptr<netlayer::MessageTransport>(bool host)>;
    static void SetTransportMaker(TransportMaker maker);
    // Whether the relay is reached through its WebSocket entry (the allocation's "wss" or "ws"
    // endpoint) instead of DTLS: always in the page, on the desktop when asked for.
    static void SetRelayBySocket(bool on);

    // The lobby this device created and has not yet seen deleted; the signed-in member.
    static const std::optional<wire::Lobby>& currentLobby();
    static const std::optional<wire::LobbyPlayer>& loggedInPlayer();

    // Sign-in and lobbies.
    static Task<bool> AuthenticatingAsync();
    static Task<std::optional<wire::Lobby>> CreateLobby(std::string jointCode);
    static Task<void> DeleteLobby();
    static Task<wire::QueryResponse> QueryAllLobbies();
    static Task<std::vector<std::string>> GetLobbysName();
    static Task<void> JoinLobby(std::string id);
    static Task<bool> IntoVs();

    // Match-making and the relay.
    static Task<void> StartNetGame();
    static Task<void> StartHost_Relay();
    static Task<void> SetHost_Relay();
    static Task<wire::Allocation> CreateRelayAllocation();
    static Task<std::string> GetJoinCode(wire::Allocation allocation);
    static Task<void> SetClient_Relay(std::string joinCode);
    static bool StartHost();
    // Throws when the layer cannot start as client (JoinLobby reports it).
    static void StartClient();
    static void CloseServer();

    // The networking layer's connection handlers. A disconnection tells the loaded match screen
    // which side has left.
    static void ConnectClientCallBack(std::uint64_t id);
    static void DisConnCallBack(std::uint64_t id);

    // Queries on the networking layer.
    static netlayer::NetSession& GetNetManager();
    static bool IsServer();
    static bool IsClient();
    static std::weak_ptr<netlayer::ReplicatedObject> GetLocalClient();
    static const netlayer::NetSession::ObjectMap& GetNetObjs();
    static std::uint64_t GetLocalClientId();

    // The transport's relay configuration as the last set-up left it, and whether a host's.
    static const std::optional<transport::RelayConfig>& RelayConfiguration();
    static bool RelayConfiguredAsHost();

    // Asynchronous operations begun and not yet ended (service calls on their way).
    static int OperationsInFlight();

    // The services client of this engine (made at first use), for the lobby list and tests.
    static services::ServicesClient& Services();
};

}  // namespace tetrad
