#pragma once
// The networking layer's transport on a relay allocation: one RelayEndpoint (its own I/O thread,
// DTLS to the relay, a reliable channel per peer) seen as numbered connections carrying whole
// messages. On a host the clients are 1, 2, ... as the relay numbers them; on a client the host
// is 0. When the endpoint stops (the relay gone, the host gone, a bind that never completed), every
// peer still connected is reported gone, so the layer's departure handling runs once for each; a
// client that never reached its host is told Disconnected(0) all the same; then Stopped, so a
// host's layer stops too.
#include <cstdint>
#include <memory>
#include <set>

#include "platform/netlayer/Transport.h"
#include "platform/transport/RelayEndpoint.h"

namespace tetrad::netrelay {

class RelayMessageTransport : public netlayer::MessageTransport {
  public:
    using Role = transport::RelayEndpoint::Role;

    // Starts the endpoint's bind in the background; throws std::invalid_argument for a
    // configuration that cannot work.
    RelayMessageTransport(Role role, transport::RelayConfig config,
                          transport::EndpointOptions options = {});
    // On an endpoint of another kind (a SocketEndpoint, over a WebSocket), made for this role.
    RelayMessageTransport(Role role, std::unique_ptr<transport::PeerEndpoint> endpoint);
    ~RelayMessageTransport() override;
    RelayMessageTransport(const RelayMessageTransport&) = delete;
    RelayMessageTransport& operator=(const RelayMessageTransport&) = delete;

    bool IsHost() const override { return role_ == Role::Host; }
    void Send(std::uint64_t connection, std::span<const std::uint8_t> message) override;
    std::vector<netlayer::TransportEvent> Poll() override;
    void Shutdown() override;

    // Whether the relay has accepted the bind, and whether the endpoint has ended.
    bool Started() const { return started_; }
    bool Stopped() const { return stopped_; }
    transport::EndpointStats stats() const { return endpoint_->stats(); }

  private:
    Role role_;
    std::unique_ptr<transport::PeerEndpoint> endpoint_;
    std::set<std::uint64_t> connected_;
    bool started_ = false;
    bool stopped_ = false;
    bool hostGoneReported_ = false;  // client: Disconnected(0) has been given
};

}  // namespace tetrad::netrelay
