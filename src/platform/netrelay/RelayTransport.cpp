/*
 * Hands the relay endpoint's events up to the layer one for one, keeping no list of who is
 * connected. Two flags end its work: stopped_, set when the endpoint reports its end, blocks Send
 * but lets Poll go on draining events, while shutdown_, set by the owner's Shutdown, silences
 * both. On a client a stop is also turned into the host's departure, unless a Disconnected has
 * already said so.
 */
#include "platform/netrelay/RelayTransport.h"

#include <limits>
#include <string>
#include <utility>

#include "platform/engine/base/Log.h"

namespace tetrad::netrelay {

using netlayer::TransportEvent;
using transport::EndpointEvent;

RelayTransport::RelayTransport(Role role, transport::RelayConfig config,
                               transport::EndpointOptions options)
    : role_(role),
      endpoint_(std::make_unique<transport::RelayEndpoint>(role, std::move(config), options)) {}

RelayTransport::~RelayTransport() {
    Shutdown();
}

void RelayTransport::Send(std::uint64_t connection, std::span<const std::uint8_t> message) {
    // Numbers above 65535 do not fit the endpoint's 16 bits; the cast would wrap 65536 to 0, the
    // host's number on a client.
    if (shutdown_ || stopped_ || connection > std::numeric_limits<std::uint16_t>::max()) {
        return;
    }
    if (!endpoint_->Send(static_cast<std::uint16_t>(connection), message)) {
        Log::Warning("relay transport: message of " + std::to_string(message.size()) +
                     " bytes to connection " + std::to_string(connection) + " not sent");
    }
}

std::vector<TransportEvent> RelayTransport::Poll() {
    std::vector<TransportEvent> out;
    if (shutdown_) {
        return out;
    }
    for (EndpointEvent& e : endpoint_->Poll()) {
        switch (e.type) {
            case EndpointEvent::Type::Started:
                Log::Info("relay transport: bound to the relay");
                break;
            case EndpointEvent::Type::Connected:
                out.push_back({TransportEvent::Kind::Connected, e.connection, {}});
                break;
            case EndpointEvent::Type::Message:
                out.push_back({TransportEvent::Kind::Message, e.connection, std::move(e.data)});
                break;
            case EndpointEvent::Type::Disconnected:
                Log::Info("relay transport: connection " + std::to_string(e.connection) +
                          " gone: " + e.reason);
                if (!IsHost()) {
                    // Remembered so that a Stopped arriving later, in this poll or another, does
                    // not report the host again.
                    hostGoneReported_ = true;
                }
                out.push_back({TransportEvent::Kind::Disconnected, e.connection, {}});
                break;
            case EndpointEvent::Type::Stopped:
                // The loop goes on after this, so events queued behind the stop still reach the
                // layer.
                stopped_ = true;
                Log::Warning("relay transport: stopped: " + e.reason);
                // A client without a live host has nothing left to wait for.
                if (!IsHost() && !hostGoneReported_) {
                    hostGoneReported_ = true;
                    out.push_back({TransportEvent::Kind::Disconnected,
                                   transport::RelayEndpoint::kHostConnection,
                                   {}});
                }
                break;
        }
    }
    return out;
}

void RelayTransport::Shutdown() {
    // The destructor calls this again after an explicit Shutdown; the flag lets the endpoint be
    // shut down only once.
    if (shutdown_) {
        return;
    }
    shutdown_ = true;
    endpoint_->Shutdown();
}

}  // namespace tetrad::netrelay
