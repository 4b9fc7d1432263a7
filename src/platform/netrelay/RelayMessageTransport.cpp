/*
 * Turns the events of a peer endpoint into the numbered connection events the networking layer
 * drains each frame, and passes its messages the other way. The set of connected peers pairs each
 * reported arrival with one departure, even when the endpoint ends abruptly. Once stopped, by the
 * endpoint or by Shutdown, it sends and reports nothing more.
 */
#include "platform/netrelay/RelayMessageTransport.h"

#include <limits>
#include <string>

#include "platform/engine/base/Log.h"

namespace tetrad::netrelay {

using netlayer::TransportEvent;
using transport::EndpointEvent;

RelayMessageTransport::RelayMessageTransport(Role role, transport::RelayConfig config,
                                             transport::EndpointOptions options)
    : role_(role),
      endpoint_(std::make_unique<transport::RelayEndpoint>(role, std::move(config),
                                                           std::move(options))) {}

// Takes sole ownership of the endpoint, whose role must match the one given: role_ alone decides
// IsHost and the client's host-gone notice.
RelayMessageTransport::RelayMessageTransport(Role role,
                                             std::unique_ptr<transport::PeerEndpoint> endpoint)
    : role_(role), endpoint_(std::move(endpoint)) {}

RelayMessageTransport::~RelayMessageTransport() {
    Shutdown();
}

void RelayMessageTransport::Send(std::uint64_t connection, std::span<const std::uint8_t> message) {
    // The endpoint numbers connections in 16 bits; without the range check 65536 would wrap to 0
    // and 65537 to 1, reaching the wrong peer.
    if (stopped_ || connection > std::numeric_limits<std::uint16_t>::max()) {
        return;
    }
    if (!endpoint_->Send(static_cast<std::uint16_t>(connection), message)) {
        Log::Warning("relay transport: message of " + std::to_string(message.size()) +
                     " bytes to connection " + std::to_string(connection) + " not sent");
    }
}

std::vector<TransportEvent> RelayMessageTransport::Poll() {
    std::vector<TransportEvent> out;
    if (stopped_) {
        return out;
    }
    for (EndpointEvent& e : endpoint_->Poll()) {
        switch (e.type) {
            case EndpointEvent::Type::Started:
                started_ = true;
                break;
            case EndpointEvent::Type::Connected:
                // A repeated Connected for the same peer inserts nothing and is not reported
                // again.
                if (connected_.insert(e.connection).second) {
                    out.push_back({TransportEvent::Kind::Connected, e.connection, {}});
                }
                break;
            case EndpointEvent::Type::Message:
                out.push_back({TransportEvent::Kind::Message, e.connection, std::move(e.data)});
                break;
            case EndpointEvent::Type::Disconnected:
                // A peer that was never reported connected leaves silently here; on a client the
                // Stopped case makes up for it.
                if (connected_.erase(e.connection) > 0) {
                    out.push_back({TransportEvent::Kind::Disconnected, e.connection, {}});
                    hostGoneReported_ = hostGoneReported_ || role_ == Role::Client;
                }
                break;
            case EndpointEvent::Type::Stopped:
                Log::Warning("relay transport stopped: " + e.reason);
                stopped_ = true;
                // Departures go out before Stopped, in ascending order: a host with clients 1 and
                // 3 yields Disconnected(1), Disconnected(3), Stopped.
                for (std::uint64_t connection : connected_) {
                    out.push_back({TransportEvent::Kind::Disconnected, connection, {}});
                    hostGoneReported_ = hostGoneReported_ || connection == 0;
                }
                connected_.clear();
                // A client that never got through is told too, or its layer would wait for ever.
                if (role_ == Role::Client && !hostGoneReported_) {
                    out.push_back({TransportEvent::Kind::Disconnected, 0, {}});
                    hostGoneReported_ = true;
                }
                out.push_back({TransportEvent::Kind::Stopped, 0, {}});
                // Events behind Stopped in the same batch are discarded, and later polls return
                // empty.
                return out;
        }
    }
    return out;
}

void RelayMessageTransport::Shutdown() {
    if (endpoint_) {
        endpoint_->Shutdown();
    }
    // Set here so that Poll stays empty: a local stop reports no departures. The destructor comes
    // through here again after an explicit call, so the endpoint must accept a second Shutdown.
    stopped_ = true;
    connected_.clear();
}

}  // namespace tetrad::netrelay
