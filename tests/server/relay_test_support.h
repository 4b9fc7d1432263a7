/*
 * Builds what a peer needs to bind to a relay and watches what its endpoint then reports.
 * MakeAllocation fills a token and derives its key from a secret, ConfigFor turns the two into an
 * endpoint's configuration, and CollectUntil gathers events that Has can search.
 */
#pragma once
// A relay on loopback and the tokens, keys and endpoint configurations its tests bind with.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/transport/RelayEndpoint.h"
#include "relay/RelayServer.h"
#include "relay/RelayToken.h"

namespace tetrad::relay::testing {

inline std::uint64_t UnixSeconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

struct Allocation {
    RelayToken token;
    Key key;
};

// The default expiry is worked out afresh at each call, so it is an hour from then.
inline Allocation MakeAllocation(const std::vector<std::uint8_t>& secret, Role role,
                                 const AllocationTag& host, std::uint16_t node = 0,
                                 std::uint64_t expiresAt = UnixSeconds() + 3600,
                                 std::uint16_t maxClients = 2) {
    Allocation a;
    a.token.role = role;
    a.token.maxClients = role == Role::Host ? maxClients : 0;
    // A host's own id is the tag its clients name, while each client draws a random id and points
    // to the host through hostAllocationTag.
    a.token.allocationId = role == Role::Host ? host : RandomAllocationTag();
    a.token.hostAllocationTag = host;
    a.token.expiresAt = expiresAt;
    a.token.relayNode = node;
    // Derived last, because the key depends on every encoded byte: a token field changed after
    // this needs a new key.
    a.key = DeriveKey(secret, a.token.Encode());
    return a;
}

inline transport::RelayConfig ConfigFor(std::uint16_t port, const Allocation& a) {
    const auto bytes = a.token.Encode();
    transport::RelayConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    config.allocationId.assign(a.token.allocationId.begin(), a.token.allocationId.end());
    config.key.assign(a.key.begin(), a.key.end());
    config.relayToken.assign(bytes.begin(), bytes.end());
    return config;
}

// Collects an endpoint's events until `done` holds or `seconds` pass; true if it held.
inline bool CollectUntil(
    transport::RelayEndpoint& endpoint, std::vector<transport::EndpointEvent>& events,
    const std::function<bool(const std::vector<transport::EndpointEvent>&)>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so events that already satisfy it give true even
    // with no time left.
    while (!done(events)) {
        const double left =
            std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        // Waits at most 50 ms at a time, then polls and tests again.
        endpoint.WaitForEvent(std::min(left, 0.05));
        for (auto& e : endpoint.Poll()) {
            events.push_back(std::move(e));
        }
    }
    return true;
}

// A negative connection matches any connection number.
inline bool Has(const std::vector<transport::EndpointEvent>& events,
                transport::EndpointEvent::Type type, int connection = -1) {
    for (const auto& e : events) {
        if (e.type == type && (connection < 0 || e.connection == connection)) {
            return true;
        }
    }
    return false;
}

}  // namespace tetrad::relay::testing
