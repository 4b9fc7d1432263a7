#pragma once
// The networking layer: a host or a client over a MessageTransport. It knows nothing of the game.
//
// Client numbers: the host is client 0; clients are numbered by the host's transport connection,
// from 1. On every start the host spawns its own player object (number 1, owner 0), then one per
// client that introduces itself, numbered on in spawn order; a client receives every object with
// the host's numbers, so both devices agree. Everything runs on the thread that calls Update()
// once a frame; callbacks, spawns and received calls all run inside Update() or inside the
// caller's own operation, never elsewhere.
//
// Handshake: a client's transport reports Connected(0); the client sends Hello; the host answers
// Welcome(clientId), then a Spawn for every object it has, then spawns the client's player (on
// itself and on every client) and reports the connection. A connection that never says Hello gets
// no object and no callback.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/netlayer/ReplicatedObject.h"
#include "platform/netlayer/Transport.h"

namespace tetrad::netlayer {

inline constexpr std::uint64_t kHostClientId = 0;
// A client refuses spawns beyond this many objects, whatever the host sends.
inline constexpr std::size_t kMaxLiveObjects = 256;

class NetSession {
  public:
    using PlayerFactory = std::function<std::shared_ptr<ReplicatedObject>()>;
    using ClientHandler = std::function<void(std::uint64_t clientId)>;
    using ObjectMap = std::map<std::uint64_t, std::shared_ptr<ReplicatedObject>>;

    NetSession() = default;
    ~NetSession();
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    // Makes the player object of each connection, on the host and on clients alike.
    void SetPlayerFactory(PlayerFactory factory) { factory_ = std::move(factory); }
    // Host: at most this many clients at once; a further one is never welcomed (no number, no
    // object, no callback). Unlimited by default.
    void SetClientLimit(std::size_t limit) { clientLimit_ = limit; }

    // Connected: on the host, 0 at its start and then each client that joined; on a client, its
    // own number once the host has welcomed it. Disconnected: on the host, each client that left;
    // on a client, 0 when the host has gone (the layer has then stopped). A local Shutdown()
    // reports nothing.
    void AddConnectedHandler(ClientHandler handler) { connected_.push_back(std::move(handler)); }
    void AddDisconnectedHandler(ClientHandler handler) {
        disconnected_.push_back(std::move(handler));
    }
    void ClearHandlers();

    // False (logged) when already running, without a player factory, or on a transport of the
    // other role. The host's own player object exists when StartHost returns.
    bool StartHost(std::shared_ptr<MessageTransport> transport);
    bool StartClient(std::shared_ptr<MessageTransport> transport);
    // Stops at once: the transport drops what it has not sent, every object is despawned on this
    // device. Does nothing when not running.
    void Shutdown();

    // Drains the transport and acts on what arrived. Call once a frame.
    void Update();

    bool IsSessionUp() const { return role_ != Role::None; }
    // This device hosts the session (the one name for it; the transport has its own).
    bool IsServer() const { return role_ == Role::Host; }
    // True on the host too: the host is a client of itself.
    bool IsClient() const { return role_ != Role::None; }
    // The host, or a client the host has welcomed.
    bool IsJoinedClient() const;
    std::uint64_t LocalClientId() const { return localClientId_; }
    std::vector<std::uint64_t> ClientNumbers() const;

    std::weak_ptr<ReplicatedObject> LocalPlayer() const;
    std::weak_ptr<ReplicatedObject> Find(std::uint64_t objectId) const;
    // By network object number. Keep weak_ptr to what you take from it.
    const ObjectMap& LiveObjects() const { return objects_; }
    std::size_t SpawnedCount() const { return objects_.size(); }

  private:
    friend class ReplicatedObject;
    friend class ReplicatedValueBase;
    enum class Role { None, Host, Client };
    struct Peer {
        bool welcomed = false;
        std::uint64_t playerObject = 0;
    };

    bool Start(Role role, std::shared_ptr<MessageTransport> transport);
    void HandleHostEvent(TransportEvent& event);
    void HandleClientEvent(TransportEvent& event);
    void HostMessage(std::uint64_t connection, WireMessage& message);
    void ClientMessage(WireMessage& message);
    void Welcome(std::uint64_t connection);
    void ClientLeft(std::uint64_t connection);
    void HostGone();
    // The transport ended: every client it still had has left, and the layer stops.
    void TransportStopped();
    std::size_t WelcomedClients() const;

    // Host: makes, numbers and spawns a player object for `owner` everywhere.
    void SpawnPlayer(std::uint64_t owner);
    // Client: takes an object the host spawned.
    void ApplySpawn(SpawnMsg& spawn);
    void Despawn(std::uint64_t objectId);
    std::optional<SpawnMsg> SpawnMessage(const ReplicatedObject& object) const;
    void InvokeRpc(const std::shared_ptr<ReplicatedObject>& object, std::uint32_t rpcId,
                   std::span<const std::uint8_t> args, std::uint64_t sender);

    // From behaviours and variables.
    bool SendRpc(ReplicatedObject& object, std::uint32_t rpcId, Bytes args);
    void PublishVariable(const ReplicatedObject& object, std::uint16_t index, const Bytes& value);

    // False (logged) when the message does not fit the wire form.
    bool SendTo(std::uint64_t connection, const WireMessage& message);
    bool SendToClients(const WireMessage& message);
    void Report(const std::vector<ClientHandler>& handlers, std::uint64_t clientId);
    // Runs a callback of the game; a failure in it is logged, never thrown through the layer.
    void Guarded(const char* what, const std::function<void()>& call) const;

    Role role_ = Role::None;
    std::shared_ptr<MessageTransport> transport_;
    std::uint64_t epoch_ = 0;  // changes with every start and stop
    std::uint64_t localClientId_ = 0;
    bool welcomed_ = false;  // client: the host has given us our number
    std::uint64_t nextObjectId_ = 1;
    ObjectMap objects_;
    std::map<std::uint64_t, Peer> peers_;  // host: by connection (= client number)
    PlayerFactory factory_;
    std::size_t clientLimit_ = SIZE_MAX;
    std::vector<ClientHandler> connected_;
    std::vector<ClientHandler> disconnected_;
};

}  // namespace tetrad::netlayer
