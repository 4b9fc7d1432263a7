// A page cannot send datagrams, so the relay's DTLS link does not exist there: an endpoint asked
// for says so at once, and online play reports that it cannot reach the relay. The WebSocket
// link to the relay replaces this file in the page.
#include <stdexcept>

#include "platform/transport/RelayEndpoint.h"

namespace tetrad::transport {

struct RelayEndpoint::Impl {};

RelayEndpoint::RelayEndpoint(Role role, RelayConfig config, EndpointOptions options)
    : role_(role), config_(std::move(config)), options_(std::move(options)) {
    throw std::runtime_error("this page has no link to the relay (datagrams are not available)");
}

RelayEndpoint::~RelayEndpoint() = default;

bool RelayEndpoint::Send(std::uint16_t, std::span<const std::uint8_t>) {
    return false;
}

std::vector<EndpointEvent> RelayEndpoint::Poll() {
    return {};
}

bool RelayEndpoint::WaitForEvent(double) {
    return false;
}

void RelayEndpoint::Shutdown() {}

EndpointStats RelayEndpoint::stats() const {
    return {};
}

}  // namespace tetrad::transport
