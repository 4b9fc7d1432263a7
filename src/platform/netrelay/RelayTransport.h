#pragma once
// The networking layer's transport on a relay allocation: a transport::RelayEndpoint seen through
// netlayer::MessageTransport. Connection numbers pass through unchanged (a host's clients 1, 2, …;
// a client's host 0).
//
// An endpoint that stops on a client (the relay went away, the bind never completed) is reported
// to the layer as the host's departure, so a client never waits on a dead transport. On a host the
// clients' departures are reported one by one and the stop is logged.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/netlayer/Transport.h"
#include "platform/transport/RelayEndpoint.h"

namespace tetrad::netrelay {

class RelayTransport : public netlayer::MessageTransport {
  public:
    using Role = transport::RelayEndpoint::Role;

    // Starts binding at once. Throws std::invalid_argument for a configuration that cannot work.
    RelayTransport(Role role, transport::RelayConfig config,
                   transport::EndpointOptions options = {});
    ~RelayTransport() override;
    RelayTransport(const RelayTransport&) = delete;
    RelayTransport& operator=(const RelayTransport&) = delete;

    bool IsHost() const override { return role_ == Role::Host; }
    void Send(std::uint64_t connection, std::span<const std::uint8_t> message) override;
    std::vector<netlayer::TransportEvent> Poll() override;
    void Shutdown() override;

  private:
    Role role_;
    std::unique_ptr<transport::RelayEndpoint> endpoint_;
    bool shutdown_ = false;
    bool stopped_ = false;
    bool hostGoneReported_ = false;  // client: Disconnected(0) has gone up
};

}  // namespace tetrad::netrelay
