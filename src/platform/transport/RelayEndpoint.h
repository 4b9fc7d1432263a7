#pragma once
// A host's or a client's end of a relay allocation: a DTLS session to the relay that carries one
// reliable ordered channel per peer (a host has one for every client that joins, a client one to
// its host). The socket work runs on the endpoint's own I/O thread; received messages and
// connection events wait in a thread-safe queue that the owner drains with Poll(), so a frame loop
// never blocks on the network.
//
//   RelayEndpoint host(RelayEndpoint::Role::Host, config);
//   ...each frame:
//   for (EndpointEvent& e : host.Poll()) { switch (e.type) { ... } }
//   host.Send(connection, bytes);
//
// Connection numbers: on a host, its clients are 1, 2, ... in the order they join (the relay's
// numbering); on a client, its host is 0.
//
// Send, Poll, WaitForEvent and Shutdown may be called from any thread. Messages sent in quick
// succession share datagrams. A client's messages sent before its host answers wait for it; a
// client whose host has not bound yet keeps trying for `hostWaitSeconds`.
//
// Events, in the order they happen:
//   Started       the relay accepted the bind (handshake done).
//   Connected     a peer is there: on a host, a client joined; on a client, the host answered.
//   Message       one message from `connection`, delivered once and in order.
//   Disconnected  a peer reported Connected has gone: it closed, the relay said so, or nothing
//                 came from it for `channel.timeoutSeconds`.
//   Stopped       the endpoint has ended (`reason` says why); nothing follows. A client stops when
//                 its host goes. A wrong key shows as a handshake that does not complete: DTLS
//                 drops records it cannot authenticate without a word.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/transport/FaultShim.h"
#include "platform/transport/ReliableChannel.h"

namespace tetrad::transport {

// What the relay service handed out for an allocation.
struct RelayConfig {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> allocationId;    // 16 bytes; for the owner's records
    std::vector<std::uint8_t> key;             // the pre-shared key, 32 bytes
    std::vector<std::uint8_t> relayToken;      // this allocation's token; the PSK identity
    std::vector<std::uint8_t> hostRelayToken;  // a client's host's token; unused by a host
    std::string socketUrl;  // the relay's socket entry (ws:// or wss://), for a SocketEndpoint
};

struct EndpointOptions {
    ChannelOptions channel;
    FaultOptions faults;  // outgoing datagrams of every channel, for tests
    int linkMtu = 1200;
    double relayPingSeconds = 1.0;      // keeps the allocation alive and checks on the relay
    double relayTimeoutSeconds = 10.0;  // silence from the relay that ends the endpoint
    double handshakeTimeoutSeconds = 10.0;
    // A client refused because its host is not bound yet tries again for this long: a host
    // publishes its join code before its own bind has completed.
    double hostWaitSeconds = 10.0;
};

// What the endpoint's channels and fault shims have done so far, summed over every peer it has had.
struct EndpointStats {
    FaultStats faults;
    ChannelStats channels;
};

struct EndpointEvent {
    enum class Type { Started, Connected, Message, Disconnected, Stopped };
    Type type;
    std::uint16_t connection = 0;
    std::vector<std::uint8_t> data;  // Message only
    std::string reason;              // Disconnected and Stopped
};

// What a relay transport needs of an endpoint, over DTLS (RelayEndpoint) or a message socket
// (SocketEndpoint): the same calls, events and numbering.
class PeerEndpoint {
  public:
    virtual ~PeerEndpoint() = default;
    virtual bool Send(std::uint16_t connection, std::span<const std::uint8_t> message) = 0;
    virtual std::vector<EndpointEvent> Poll() = 0;
    virtual void Shutdown() = 0;
    virtual EndpointStats stats() const = 0;
};

class RelayEndpoint : public PeerEndpoint {
  public:
    enum class Role { Host, Client };
    static constexpr std::uint16_t kHostConnection = 0;

    // Starts the I/O thread; the bind goes on in the background. Throws std::invalid_argument for a
    // configuration that cannot work (no host, no key, no token).
    RelayEndpoint(Role role, RelayConfig config, EndpointOptions options = {});
    // Shuts down.
    ~RelayEndpoint() override;
    RelayEndpoint(const RelayEndpoint&) = delete;
    RelayEndpoint& operator=(const RelayEndpoint&) = delete;

    // Queues one message for a connected peer (a client may send to its host before it answers).
    // False for an unknown connection, a message over `channel.maxMessageSize` or a stopped
    // endpoint. Any thread.
    bool Send(std::uint16_t connection, std::span<const std::uint8_t> message) override;
    // Every event since the last call, oldest first. Any thread; never blocks on the network.
    std::vector<EndpointEvent> Poll() override;
    // Waits up to `seconds` for an event to be queued; true if one is waiting.
    bool WaitForEvent(double seconds);
    // Tells the peers this end is going, drops every message not yet sent and stops the thread.
    // No Stopped event follows. Safe to call more than once.
    void Shutdown() override;

    // Updated by the I/O thread as it works. Any thread.
    EndpointStats stats() const override;

    Role role() const { return role_; }
    std::size_t maxMessageSize() const { return options_.channel.maxMessageSize; }

  private:
    struct Impl;
    void Run();

    Role role_;
    RelayConfig config_;
    EndpointOptions options_;
    std::unique_ptr<Impl> impl_;

    mutable std::mutex mutex_;
    std::condition_variable eventReady_;
    std::deque<EndpointEvent> events_;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> outbox_;
    std::set<std::uint16_t> sendable_;
    EndpointStats stats_;
    bool stopped_ = false;
    bool stopRequested_ = false;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace tetrad::transport
