/*
 * Runs one end of a networking session, host or client, over a MessageTransport. Update polls the
 * transport and passes each event to the host or client side, which decodes frames, checks who may
 * send what, and then spawns, despawns, applies a variable or invokes a call. Outgoing messages
 * pass through SendTo or SendToClients, which encode them before the transport gets them. The
 * factory, the connection handlers, the spawn and despawn hooks and the call handlers run inside
 * Guarded and may stop or restart the session. Start and Shutdown therefore both raise epoch_, and
 * code that goes on after such a callback first compares it with the value it saved.
 */
#include "platform/netlayer/NetSession.h"

#include <exception>

#include "platform/engine/base/Log.h"

namespace tetrad::netlayer {
namespace {

std::string N(std::uint64_t v) {
    return std::to_string(v);
}

std::string CallName(std::uint32_t rpcId, std::uint64_t objectId) {
    return "call " + std::to_string(rpcId) + " on object " + N(objectId);
}

}  // namespace

// Ends a running session first, so that objects which outlive this one are told and no longer
// point to it through manager_.
NetSession::~NetSession() {
    Shutdown();
}

// Report works on a copy of its list, so clearing from inside a handler does not stop the round
// under way.
void NetSession::ClearHandlers() {
    connected_.clear();
    disconnected_.clear();
}

// Makes all its checks before it changes anything, so a refused start leaves a running session as
// it was.
bool NetSession::Start(Role role, std::shared_ptr<MessageTransport> transport) {
    const char* what = role == Role::Host ? "host" : "client";
    if (role_ != Role::None) {
        Log::Error(std::string("netlayer: start as ") + what + " refused: already running");
        return false;
    }
    if (!transport) {
        Log::Error(std::string("netlayer: start as ") + what + " refused: no transport");
        return false;
    }
    if (!factory_) {
        Log::Error(std::string("netlayer: start as ") + what + " refused: no player factory");
        return false;
    }
    if (transport->IsHost() != (role == Role::Host)) {
        Log::Error(std::string("netlayer: start as ") + what +
                   " refused: the transport is set up for the other role");
        return false;
    }
    role_ = role;
    transport_ = std::move(transport);
    // Lets an Update still working through the old session's events see that they are no longer
    // its own.
    ++epoch_;
    // Final for the host. A client holds this number only until its welcome brings the real one.
    localClientId_ = kHostClientId;
    welcomed_ = false;
    // Object numbers start at 1 because 0 means "no object": Peer::playerObject uses it so, and
    // ApplySpawn refuses it.
    nextObjectId_ = 1;
    objects_.clear();
    peers_.clear();
    return true;
}

bool NetSession::StartHost(std::shared_ptr<MessageTransport> transport) {
    if (!Start(Role::Host, std::move(transport))) {
        return false;
    }
    Log::Info("netlayer: host started");
    std::uint64_t epoch = epoch_;
    // The host's own player comes before the report, so a connected handler can already find it
    // through LocalPlayer().
    SpawnPlayer(kHostClientId);
    if (epoch_ == epoch) {
        Report(connected_, kHostClientId);
    }
    // True means that the session started; a callback may have stopped it again by now.
    return true;
}

// Sends nothing yet. The hello goes out when a later Update sees the transport's Connected event.
bool NetSession::StartClient(std::shared_ptr<MessageTransport> transport) {
    if (!Start(Role::Client, std::move(transport))) {
        return false;
    }
    Log::Info("netlayer: client started");
    return true;
}

void NetSession::Shutdown() {
    if (role_ == Role::None) {
        return;
    }
    // Set before any callback runs, so a Shutdown called from one of them returns at once.
    role_ = Role::None;
    ++epoch_;
    // Taken out of the member first: whatever callbacks try to send from here on finds no
    // transport and fails in SendTo or SendToClients.
    auto transport = std::move(transport_);
    transport_.reset();
    transport->Shutdown();
    peers_.clear();
    welcomed_ = false;
    // The loop runs over a local map, because a hook may start a new session, which clears and
    // refills objects_.
    ObjectMap objects = std::move(objects_);
    objects_.clear();
    for (auto& entry : objects) {
        ReplicatedObject* object = entry.second.get();
        Guarded("despawn", [&] { object->OnNetworkGone(); });
        // Cleared after the hook, so manager_ is still set while OnNetworkGone runs. Afterwards
        // the object counts as fresh again, and the factory may hand it out once more.
        object->manager_ = nullptr;
    }
    Log::Info("netlayer: stopped");
}

void NetSession::Update() {
    if (role_ == Role::None) {
        return;
    }
    // The role alone would not show a restart. If this session has epoch 5, a handler that shuts
    // down and hosts again leaves the role the same but the epoch at 7.
    std::uint64_t epoch = epoch_;
    std::vector<TransportEvent> events = transport_->Poll();
    for (TransportEvent& event : events) {
        // A callback stopped (or restarted) the layer: the rest belongs to the old session.
        if (epoch_ != epoch) {
            return;
        }
        if (role_ == Role::Host) {
            HandleHostEvent(event);
        } else {
            HandleClientEvent(event);
        }
    }
}

bool NetSession::IsJoinedClient() const {
    // The host counts as joined from its start, a client only once the welcome has given it its
    // number.
    return role_ == Role::Host || (role_ == Role::Client && welcomed_);
}

// Gives the host's own number and then the welcomed connections; connections that have not said
// hello are left out. On a client the list is empty.
std::vector<std::uint64_t> NetSession::ClientNumbers() const {
    std::vector<std::uint64_t> ids;
    if (role_ != Role::Host) {
        return ids;
    }
    ids.push_back(kHostClientId);
    for (const auto& [connection, peer] : peers_) {
        if (peer.welcomed) {
            ids.push_back(connection);
        }
    }
    return ids;
}

// Looks for an object owned by the local number and returns a weak pointer, as the session keeps
// the ownership. On a client it is still empty inside the connected handler, because spawns are
// accepted only after the welcome.
std::weak_ptr<ReplicatedObject> NetSession::LocalPlayer() const {
    if (!IsJoinedClient()) {
        return {};
    }
    for (const auto& [id, object] : objects_) {
        if (object->ownerNumber_ == localClientId_) {
            return object;
        }
    }
    return {};
}

std::weak_ptr<ReplicatedObject> NetSession::Find(std::uint64_t objectId) const {
    auto it = objects_.find(objectId);
    if (it == objects_.end()) {
        return {};
    }
    return it->second;
}

// ---- host ----

void NetSession::HandleHostEvent(TransportEvent& event) {
    const std::uint64_t c = event.connection;
    switch (event.kind) {
        case TransportEvent::Kind::Connected:
            // The host's number is reserved for itself. A repeated event must not replace an
            // existing Peer, which would forget its welcome and its player object.
            if (c == kHostClientId || peers_.count(c)) {
                Log::Warning("netlayer: connection " + N(c) + " reported twice or misnumbered");
                return;
            }
            // The new peer starts without a welcome, so SendToClients passes it over until its
            // hello is accepted.
            peers_[c] = Peer{};
            Log::Info("netlayer: connection " + N(c) + " opened");
            return;
        case TransportEvent::Kind::Disconnected:
            ClientLeft(c);
            return;
        case TransportEvent::Kind::Stopped:
            TransportStopped();
            return;
        case TransportEvent::Kind::Message: {
            // HostMessage looks the peer up with operator[], which would create an entry for an
            // unknown connection; this check prevents that.
            if (!peers_.count(c)) {
                Log::Warning("netlayer: frame from unknown connection " + N(c) + " dropped");
                return;
            }
            std::string error;
            std::optional<WireMessage> message = Decode(event.payload, &error);
            // Only the frame is dropped; the connection stays open and later frames are handled as
            // usual.
            if (!message) {
                Log::Warning("netlayer: frame from client " + N(c) + " dropped: " + error);
                return;
            }
            HostMessage(c, *message);
            return;
        }
    }
}

// Accepts two kinds of message from a client: a hello, and a call to the host on an object that
// client owns. The checks run from the message kind to the object, the call and the owner, and
// each refusal is logged with its reason.
void NetSession::HostMessage(std::uint64_t c, WireMessage& message) {
    Peer& peer = peers_[c];
    if (std::holds_alternative<HelloMsg>(message)) {
        if (peer.welcomed) {
            Log::Warning("netlayer: second hello from client " + N(c) + " ignored");
            return;
        }
        // The count leaves out the host itself: with a limit of 3, three remote clients are
        // welcomed and a fourth hello is refused. The refused connection stays open, and a later
        // hello can succeed once a place is free.
        if (WelcomedClients() >= clientLimit_) {
            Log::Warning("netlayer: hello from client " + N(c) + " refused: already " +
                         N(WelcomedClients()) + " of " + N(clientLimit_) + " clients");
            return;
        }
        Welcome(c);
        return;
    }
    auto* rpc = std::get_if<RpcMsg>(&message);
    if (!rpc) {
        Log::Warning(std::string("netlayer: ") + MessageTypeName(TypeOf(message)) +
                     " from client " + N(c) + " dropped: only the host sends it");
        return;
    }
    const std::string call = CallName(rpc->rpcId, rpc->objectId);
    if (!peer.welcomed) {
        Log::Warning("netlayer: " + call + " from client " + N(c) + " dropped: no hello yet");
        return;
    }
    auto it = objects_.find(rpc->objectId);
    if (it == objects_.end()) {
        Log::Warning("netlayer: " + call + " from client " + N(c) + " dropped: no such object");
        return;
    }
    // Holds the object for the length of the call, whose handler may despawn it or stop the
    // session.
    std::shared_ptr<ReplicatedObject> object = it->second;
    auto entry = object->rpcs_.find(rpc->rpcId);
    if (entry == object->rpcs_.end()) {
        Log::Warning("netlayer: " + call + " from client " + N(c) + " dropped: unknown call");
        return;
    }
    if (entry->second.target != RpcTarget::Host) {
        Log::Warning("netlayer: " + call + " from client " + N(c) +
                     " refused: only the host calls clients");
        return;
    }
    // The sender is the number the transport gave the connection, not something the message says.
    // If object 4 belongs to client 2, a call on it from client 3 ends here.
    if (object->ownerNumber_ != c) {
        Log::Warning("netlayer: " + call + " from client " + N(c) +
                     " refused: the object belongs to client " + N(object->ownerNumber_));
        return;
    }
    InvokeRpc(object, rpc->rpcId, rpc->args, c);
}

// The order matters to the receiver, which drops everything before its welcome. If client 2 joins
// a host that has only its own player, object 1, it gets the welcome, the spawn of 1 and then the
// spawn of its own object.
void NetSession::Welcome(std::uint64_t c) {
    // Set before SpawnPlayer, whose spawn message goes to welcomed peers and must reach this
    // client too. The new object is not in objects_ during the loop below, so it is sent just
    // once.
    peers_[c].welcomed = true;
    Log::Info("netlayer: client " + N(c) + " connected");
    SendTo(c, WelcomeMsg{c});
    for (const auto& [id, object] : objects_) {
        if (auto spawn = SpawnMessage(*object)) {
            SendTo(c, *spawn);
        }
    }
    std::uint64_t epoch = epoch_;
    SpawnPlayer(c);
    if (epoch_ == epoch) {
        Report(connected_, c);
    }
}

void NetSession::ClientLeft(std::uint64_t c) {
    auto it = peers_.find(c);
    if (it == peers_.end()) {
        return;
    }
    // A copy, since the erase below destroys the entry. Erasing before the despawn keeps the
    // despawn message from being sent to the connection that has gone.
    Peer peer = it->second;
    peers_.erase(it);
    // No connected handler ran for such a peer, so no disconnected handler runs either.
    if (!peer.welcomed) {
        Log::Info("netlayer: connection " + N(c) + " closed before its hello");
        return;
    }
    Log::Info("netlayer: client " + N(c) + " disconnected");
    std::uint64_t epoch = epoch_;
    // Still 0 if the factory gave no usable object for this client.
    if (peer.playerObject != 0) {
        Despawn(peer.playerObject);
    }
    if (epoch_ == epoch) {
        Report(disconnected_, c);
    }
}

void NetSession::SpawnPlayer(std::uint64_t owner) {
    const std::uint64_t epoch = epoch_;
    std::shared_ptr<ReplicatedObject> object;
    // If the factory throws, object stays null and the check below logs it. The client then stays
    // connected without a player.
    Guarded("player factory", [&] { object = factory_(); });
    if (epoch_ != epoch) {
        return;  // the factory stopped the layer
    }
    // A set manager_ means that the object is already live in a session; spawning it again would
    // put one object under two numbers.
    if (!object || object->manager_) {
        Log::Error("netlayer: the player factory gave no fresh object for client " + N(owner));
        return;
    }
    // Numbers only go up within a session, so a late message about a despawned object cannot hit a
    // newer one.
    const std::uint64_t id = nextObjectId_++;
    object->objectId_ = id;
    object->ownerNumber_ = owner;
    object->manager_ = this;
    objects_[id] = object;
    // The host has no entry in peers_, and indexing with its number would create one.
    if (owner != kHostClientId) {
        peers_[owner].playerObject = id;
    }
    // Clients learn of the object before anything OnNetworkSpawn sends about it.
    if (auto spawn = SpawnMessage(*object)) {
        SendToClients(*spawn);
    }
    Log::Info("netlayer: spawned object " + N(id) + " of client " + N(owner));
    // Comes last, when the number, the owner and the manager are set and the object can be found.
    // If the hook throws, the object stays spawned.
    Guarded("spawn", [&] { object->OnNetworkSpawn(); });
}

// Takes the current values in the order of variables_, which is how the client matches them up.
std::optional<SpawnMsg> NetSession::SpawnMessage(const ReplicatedObject& object) const {
    SpawnMsg spawn{object.objectId_, object.ownerNumber_, object.TypeName(), {}};
    for (const ReplicatedValueBase* v : object.variables_) {
        spawn.variables.push_back(v->Serialize());
    }
    std::string error;
    // A trial run that only checks the limits; its bytes are dropped, and the send encodes again.
    // A 6-letter type name with two 4-byte values takes 27 + 2 × (2 + 4) = 39 bytes of the 1024.
    if (!Encode(spawn, &error)) {
        Log::Error("netlayer: object " + N(object.objectId_) + " cannot be sent: " + error);
        return std::nullopt;
    }
    return spawn;
}

// ---- client ----

void NetSession::HandleClientEvent(TransportEvent& event) {
    const std::uint64_t c = event.connection;
    if (c != kHostClientId) {
        Log::Warning("netlayer: event for connection " + N(c) +
                     " ignored: a client has only the host");
        return;
    }
    switch (event.kind) {
        case TransportEvent::Kind::Connected:
            Log::Info("netlayer: connected to the host");
            // The client's opening move: the host answers a hello it accepts with the welcome, and
            // until that arrives the client drops other messages.
            SendTo(kHostClientId, HelloMsg{});
            return;
        case TransportEvent::Kind::Disconnected:
            HostGone();
            return;
        case TransportEvent::Kind::Stopped:
            TransportStopped();
            return;
        case TransportEvent::Kind::Message: {
            std::string error;
            std::optional<WireMessage> message = Decode(event.payload, &error);
            if (!message) {
                Log::Warning("netlayer: frame from the host dropped: " + error);
                return;
            }
            ClientMessage(*message);
            return;
        }
    }
}

// Handles the welcome first, then turns away whatever comes before it, then spawns, and last the
// messages about an object that must already exist.
void NetSession::ClientMessage(WireMessage& message) {
    const char* type = MessageTypeName(TypeOf(message));
    if (auto* welcome = std::get_if<WelcomeMsg>(&message)) {
        // A second welcome would change localClientId_ under objects already matched to it, and
        // the host's number would make this client pass for the host in the owner checks.
        if (welcomed_ || welcome->clientId == kHostClientId) {
            Log::Warning("netlayer: welcome as client " + N(welcome->clientId) + " ignored");
            return;
        }
        welcomed_ = true;
        localClientId_ = welcome->clientId;
        Log::Info("netlayer: welcomed as client " + N(localClientId_));
        Report(connected_, localClientId_);
        return;
    }
    if (!welcomed_ || std::holds_alternative<HelloMsg>(message)) {
        Log::Warning(std::string("netlayer: ") + type + " from the host dropped: " +
                     (welcomed_ ? "only clients send it" : "not welcomed yet"));
        return;
    }
    if (auto* spawn = std::get_if<SpawnMsg>(&message)) {
        ApplySpawn(*spawn);
        return;
    }
    std::uint64_t objectId = 0;
    std::visit(
        [&](const auto& m) {
            // Hello and Welcome have no objectId, so the test at compile time lets the visitor
            // build for them; at run time both have already returned above.
            if constexpr (requires { m.objectId; }) {
                objectId = m.objectId;
            }
        },
        message);
    auto it = objects_.find(objectId);
    if (it == objects_.end()) {
        Log::Warning(std::string("netlayer: ") + type + " for unknown object " + N(objectId) +
                     " dropped");
        return;
    }
    std::shared_ptr<ReplicatedObject> object = it->second;
    if (std::holds_alternative<DespawnMsg>(message)) {
        // On a client this only removes the local object; Despawn sends its message in the host
        // role alone.
        Despawn(objectId);
        return;
    }
    if (auto* rpc = std::get_if<RpcMsg>(&message)) {
        const std::string call = CallName(rpc->rpcId, objectId);
        auto entry = object->rpcs_.find(rpc->rpcId);
        if (entry == object->rpcs_.end()) {
            Log::Warning("netlayer: " + call + " from the host dropped: unknown call");
            return;
        }
        // Each call runs in one direction, so a call meant for the host is not run here even
        // though its number is registered.
        if (entry->second.target != RpcTarget::Clients) {
            Log::Warning("netlayer: " + call + " from the host dropped: it is a call to the host");
            return;
        }
        InvokeRpc(object, rpc->rpcId, rpc->args, kHostClientId);
        return;
    }
    auto& update = std::get<VariableMsg>(message);
    // Indexes count from 0: an object with 3 variables accepts 0 to 2.
    if (update.index >= object->variables_.size()) {
        Log::Warning("netlayer: variable " + std::to_string(update.index) + " of object " +
                     N(objectId) + " dropped: no such variable");
        return;
    }
    // Apply runs the change handlers, which may stop the layer: keep the object alive meanwhile.
    if (!object->variables_[update.index]->Apply(update.value, true)) {
        Log::Warning("netlayer: variable " + std::to_string(update.index) + " of object " +
                     N(objectId) + " dropped: the value does not decode");
    }
}

// Builds the object completely before it becomes visible. Until every variable has decoded it is
// held only by this function's pointer and has no number or manager, so a refused spawn leaves no
// entry in objects_ and runs no hook.
void NetSession::ApplySpawn(SpawnMsg& spawn) {
    const std::string what = "spawn of object " + N(spawn.objectId);
    // A number already in use would replace a live object without its OnNetworkGone being run.
    if (spawn.objectId == 0 || objects_.count(spawn.objectId)) {
        Log::Warning("netlayer: " + what + " dropped: number 0 or already taken");
        return;
    }
    if (objects_.size() >= kMaxLiveObjects) {
        Log::Warning("netlayer: " + what + " dropped: too many objects");
        return;
    }
    const std::uint64_t epoch = epoch_;
    std::shared_ptr<ReplicatedObject> object;
    Guarded("player factory", [&] { object = factory_(); });
    if (epoch_ != epoch) {
        return;
    }
    if (!object || object->manager_) {
        Log::Error("netlayer: " + what + " dropped: the player factory gave no fresh object");
        return;
    }
    // Both ends build players with their own factory, so the names have to agree before the values
    // are read into the object.
    if (object->TypeName() != spawn.typeName) {
        Log::Warning("netlayer: " + what + " dropped: it is a \"" + spawn.typeName +
                     "\", this device makes \"" + object->TypeName() + "\"");
        return;
    }
    // The values carry no names and are matched by position alone, so the counts must be equal.
    if (spawn.variables.size() != object->variables_.size()) {
        Log::Warning("netlayer: " + what + " dropped: " + std::to_string(spawn.variables.size()) +
                     " variables, expected " + std::to_string(object->variables_.size()));
        return;
    }
    for (std::size_t i = 0; i < spawn.variables.size(); ++i) {
        if (!object->variables_[i]->Apply(spawn.variables[i], false)) {
            Log::Warning("netlayer: " + what + " dropped: variable " + std::to_string(i) +
                         " does not decode");
            return;
        }
    }
    object->objectId_ = spawn.objectId;
    object->ownerNumber_ = spawn.ownerNumber;
    object->manager_ = this;
    objects_[spawn.objectId] = object;
    Log::Info("netlayer: spawned object " + N(spawn.objectId) + " of client " +
              N(spawn.ownerNumber));
    // The hook sees the host's values, since they were applied before it.
    Guarded("spawn", [&] { object->OnNetworkSpawn(); });
}

// Counts remote clients only; the host has no entry in peers_.
std::size_t NetSession::WelcomedClients() const {
    std::size_t n = 0;
    for (const auto& [connection, peer] : peers_) {
        n += peer.welcomed ? 1 : 0;
    }
    return n;
}

void NetSession::TransportStopped() {
    Log::Warning("netlayer: the transport stopped");
    if (role_ == Role::Client) {
        HostGone();
        return;
    }
    const std::uint64_t epoch = epoch_;
    // The numbers are copied first because ClientLeft erases from peers_, which would break a loop
    // over the map itself.
    std::vector<std::uint64_t> left;
    for (const auto& [connection, peer] : peers_) {
        left.push_back(connection);
    }
    for (const std::uint64_t c : left) {
        if (epoch_ != epoch) {
            return;
        }
        // Each welcomed client gets the usual despawn and disconnected report, and Shutdown
        // follows only after the last one. A connection already gone by then is ignored.
        ClientLeft(c);
    }
    if (epoch_ == epoch) {
        Shutdown();
    }
}

void NetSession::HostGone() {
    Log::Info("netlayer: the host has gone");
    // Stops before reporting, so a disconnected handler finds the layer idle and may start a new
    // session at once. The handlers get the host's number, not this client's, and run even if no
    // welcome ever came.
    Shutdown();
    Report(disconnected_, kHostClientId);
}

// ---- both ----

void NetSession::Despawn(std::uint64_t objectId) {
    auto it = objects_.find(objectId);
    if (it == objects_.end()) {
        return;
    }
    std::shared_ptr<ReplicatedObject> object = it->second;
    // Taken out of the map before the hook, so Find no longer returns it and a second Despawn from
    // inside the hook does nothing. The local pointer keeps the object alive to the end.
    objects_.erase(it);
    if (role_ == Role::Host) {
        SendToClients(DespawnMsg{objectId});
    }
    Log::Info("netlayer: despawned object " + N(objectId));
    Guarded("despawn", [&] { object->OnNetworkGone(); });
    object->manager_ = nullptr;
}

// Runs a handler for calls from the wire and for the host's own calls alike; both pass encoded
// arguments, so a local call is decoded just as a remote one is.
void NetSession::InvokeRpc(const std::shared_ptr<ReplicatedObject>& object, std::uint32_t rpcId,
                           std::span<const std::uint8_t> args, std::uint64_t sender) {
    auto entry = object->rpcs_.find(rpcId);
    if (entry == object->rpcs_.end()) {
        return;
    }
    // A copy: the handler may register calls again, or stop the layer.
    auto invoke = entry->second.invoke;
    // Starts as true so that a handler that throws is logged once, by Guarded, and not also as
    // arguments that do not decode.
    bool decoded = true;
    Guarded("call", [&] { decoded = invoke(args); });
    if (!decoded) {
        Log::Warning("netlayer: " + CallName(rpcId, object->objectId_) + " from client " +
                     N(sender) + " dropped: its arguments do not decode");
    }
}

// Sends a call towards its target, or runs it here when the host is the target or one of the
// targets. False means that the call was neither sent nor run.
bool NetSession::SendRpc(ReplicatedObject& object, std::uint32_t rpcId, Bytes args) {
    const std::string call = CallName(rpcId, object.objectId_);
    auto entry = object.rpcs_.find(rpcId);
    if (entry == object.rpcs_.end()) {
        return false;
    }
    // Keeps the object alive while a local handler runs, which may despawn it. The object must be
    // owned by a shared_ptr, or shared_from_this throws.
    std::shared_ptr<ReplicatedObject> self = object.shared_from_this();
    RpcMsg message{object.objectId_, rpcId, std::move(args)};
    if (entry->second.target == RpcTarget::Host) {
        // The same rule HostMessage applies on arrival. The host's own number is kHostClientId, so
        // the host too makes such calls only on its own object.
        if (object.ownerNumber_ != localClientId_) {
            Log::Warning("netlayer: " + call + " not sent: only its owner, client " +
                         N(object.ownerNumber_) + ", calls the host on it");
            return false;
        }
        if (role_ == Role::Host) {
            InvokeRpc(self, rpcId, message.args, kHostClientId);
            return true;
        }
        if (!welcomed_) {
            Log::Warning("netlayer: " + call + " not sent: not connected yet");
            return false;
        }
        return SendTo(kHostClientId, message);
    }
    if (role_ != Role::Host) {
        Log::Warning("netlayer: " + call + " not sent: only the host calls clients");
        return false;
    }
    // Fails when the message cannot be encoded, and then the host does not run its part either, so
    // no side acts alone. Having no clients is not a failure.
    if (!SendToClients(message)) {
        return false;
    }
    // The host is a client too: its own part runs now, before the caller goes on.
    InvokeRpc(self, rpcId, message.args, kHostClientId);
    return true;
}

// Values flow from the host to the clients; in any other role the change stays local and nothing
// is logged.
void NetSession::PublishVariable(const ReplicatedObject& object, std::uint16_t index,
                                 const Bytes& value) {
    if (role_ == Role::Host) {
        SendToClients(VariableMsg{object.objectId_, index, value});
    }
}

namespace {

std::optional<Bytes> EncodeOrLog(const WireMessage& message) {
    std::string error;
    std::optional<Bytes> bytes = Encode(message, &error);
    if (!bytes) {
        Log::Error(std::string("netlayer: ") + MessageTypeName(TypeOf(message)) +
                   " not sent: " + error);
    }
    return bytes;
}

}  // namespace

// True means handed to the transport, not delivered. Without a transport, as during and after
// Shutdown, it returns false without a log entry.
bool NetSession::SendTo(std::uint64_t connection, const WireMessage& message) {
    if (!transport_) {
        return false;
    }
    std::optional<Bytes> bytes = EncodeOrLog(message);
    if (!bytes) {
        return false;
    }
    transport_->Send(connection, *bytes);
    return true;
}

bool NetSession::SendToClients(const WireMessage& message) {
    if (!transport_) {
        return false;
    }
    // Encoded once, and the same bytes go to every welcomed client. Other connections are passed
    // over, because a client drops what reaches it before its welcome.
    std::optional<Bytes> bytes = EncodeOrLog(message);
    if (!bytes) {
        return false;
    }
    for (const auto& [connection, peer] : peers_) {
        if (peer.welcomed) {
            transport_->Send(connection, *bytes);
        }
    }
    return true;
}

void NetSession::Report(const std::vector<ClientHandler>& handlers, std::uint64_t clientId) {
    // A copy: a handler may add handlers or stop the layer.
    auto copy = handlers;
    // Each handler is guarded by itself, so one that throws does not keep the next from running.
    // The round also goes on if a handler stops the session.
    for (const auto& handler : copy) {
        Guarded("connection handler", [&] { handler(clientId); });
    }
}

// Keeps exceptions from callbacks out of the session's own steps: they are logged and the caller
// carries on. A caller that needs to know of a failure must see it in what the call left behind,
// as SpawnPlayer does with a null object.
void NetSession::Guarded(const char* what, const std::function<void()>& call) const {
    try {
        call();
    } catch (const std::exception& e) {
        Log::Error(std::string("netlayer: ") + what + " failed: " + e.what());
    } catch (...) {
        Log::Error(std::string("netlayer: ") + what + " failed");
    }
}

}  // namespace tetrad::netlayer
