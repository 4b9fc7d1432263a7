/*
 * Starts a services process for a test, obtains relay allocations through its HTTP API and runs
 * transport endpoints against the result. A test builds a SocketBackend, passes its port to
 * MakePair to get a host and a client configuration, and turns each into an endpoint with
 * MakeEndpoint. The endpoints sit in Side objects, and DriveUntil moves their polled events into
 * those objects, where the test's condition can look them up. Failed API steps are recorded as
 * gtest expectations and do not stop the test by themselves.
 */
#pragma once
// A tetrad-services process with its relay's WebSocket entry, allocations made through its API
// as the game makes them, and a loop that drives endpoints of either kind until a test's condition
// holds.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/transport/RelayEndpoint.h"
#include "platform/transport/SocketEndpoint.h"
#include "platform/transport/WsLink.h"
#include "platform/wire/Wire.h"
#include "server/server_support.h"
#include "support/TempDir.h"

namespace tetrad::testing {

class SocketBackend {
  public:
    explicit SocketBackend(std::vector<std::string> extra = {}) {
        // Port 0 lets the system choose a free port for each listener, so processes running side
        // by side do not collide.
        std::vector<std::string> args{"--relay-listen",
                                      "127.0.0.1:0",
                                      "--relay-socket-listen",
                                      "127.0.0.1:0",
                                      "--data-dir",
                                      dir_ / "data",
                                      "--rate",
                                      "0"};
        // Extra arguments follow the defaults, so a test adds to this list and cannot remove
        // anything from it.
        args.insert(args.end(), extra.begin(), extra.end());
        node_ = std::make_unique<ServiceNode>(TETRAD_SERVICES_BINARY, args, dir_ / "services.log");
    }
    bool Ready() const { return node_->Ready(); }
    std::uint16_t Port() const { return node_->Port(); }
    std::string Log() const {
        // The file is read afresh on each call, so the result is a snapshot; a file that cannot be
        // opened gives an empty string.
        std::ifstream in(dir_ / "services.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ServiceNode& Node() { return *node_; }

  private:
    // Declared before node_ so that it is built first, since the constructor takes paths from it,
    // and destroyed last, after the ServiceNode that was given those paths.
    TempDir dir_;
    std::unique_ptr<ServiceNode> node_;
};

// What the game takes from an allocation: the DTLS address and the socket entry's.
inline transport::RelayConfig ConfigOf(const wire::Allocation& a) {
    transport::RelayConfig config;
    for (const wire::RelayServer& s : a.servers) {
        // The empty checks make the first entry of each type win: with dtls, ws, dtls the third is
        // ignored. A type missing from the list leaves its fields at their defaults.
        if (s.connectionType == "dtls" && config.host.empty()) {
            config.host = s.host;
            config.port = static_cast<std::uint16_t>(s.port);
        } else if (s.connectionType == "ws" && config.socketUrl.empty()) {
            config.socketUrl = transport::RelaySocketUrl(s.connectionType, s.host, s.port);
        }
    }
    config.allocationId = a.allocationTag;
    config.key = a.key;
    config.relayToken = a.relayToken;
    config.hostRelayToken = a.hostRelayToken;
    return config;
}

struct AllocationPair {
    transport::RelayConfig host;
    transport::RelayConfig client;
};

// A host's allocation, its join code in a lobby, a client that joins the lobby and the allocation:
// the game's calls, each checked.
inline AllocationPair MakePair(std::uint16_t apiPort) {
    // Both configurations stay default until the two decodes have succeeded, so an early return
    // never hands back a half-filled pair.
    AllocationPair pair;
    ApiClient host(apiPort);
    ApiClient client(apiPort);
    // EXPECT is used because gtest's ASSERT macros need a function returning void; a failure here
    // is recorded and the sequence goes on.
    EXPECT_TRUE(host.SignIn());
    EXPECT_TRUE(client.SignIn());
    const Answer allocation =
        host.Post("/v1/relay/allocations", {{"maxConnections", 2}, {"region", "local"}});
    EXPECT_EQ(allocation.status, 200) << allocation.raw;
    const auto hostAllocation = wire::Decode<wire::Allocation>(allocation.raw);
    EXPECT_TRUE(hostAllocation) << hostAllocation.error;
    // The value is dereferenced below, so a failed decode has to leave here.
    if (!hostAllocation) {
        return pair;
    }
    const Answer code = host.Call(
        "POST", "/v1/relay/allocations/" + hostAllocation.value->allocationId + "/joincode");
    EXPECT_EQ(code.status, 200) << code.raw;
    const std::string joinCode = code.body.value("joinCode", "");
    const Answer lobby = host.CreateLobby(
        "host", 2, false, {{"RelayJoinCode", {{"value", joinCode}, {"visibility", "public"}}}});
    EXPECT_EQ(lobby.status, 201) << lobby.raw;
    EXPECT_EQ(client.Join(lobby.body.value("id", "")).status, 200);
    const Answer joined = client.Post("/v1/relay/join", {{"joinCode", joinCode}});
    EXPECT_EQ(joined.status, 200) << joined.raw;
    const auto clientAllocation = wire::Decode<wire::Allocation>(joined.raw);
    EXPECT_TRUE(clientAllocation) << clientAllocation.error;
    if (!clientAllocation) {
        return pair;
    }
    pair.host = ConfigOf(*hostAllocation.value);
    pair.client = ConfigOf(*clientAllocation.value);
    return pair;
}

// Short timeouts, so a peer that has gone is noticed within a test's patience.
inline transport::EndpointOptions QuickOptions() {
    transport::EndpointOptions options;
    options.channel.timeoutSeconds = 3;
    options.relayTimeoutSeconds = 5;
    options.handshakeTimeoutSeconds = 5;
    options.hostWaitSeconds = 5;
    return options;
}

// An endpoint of either kind and the events it has had.
struct Side {
    std::unique_ptr<transport::PeerEndpoint> endpoint;
    std::vector<transport::EndpointEvent> events;

    // A negative connection matches any connection. Events are kept after a match, so an old one
    // still answers true; to detect a second occurrence, a test has to clear or count events.
    bool Has(transport::EndpointEvent::Type type, int connection = -1) const {
        for (const auto& e : events) {
            if (e.type == type && (connection < 0 || e.connection == connection)) {
                return true;
            }
        }
        return false;
    }
    // Payloads are copied in arrival order, with those of different connections mixed together.
    std::vector<std::vector<std::uint8_t>> Messages() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& e : events) {
            if (e.type == transport::EndpointEvent::Type::Message) {
                out.push_back(e.data);
            }
        }
        return out;
    }
};

inline std::unique_ptr<transport::PeerEndpoint> MakeEndpoint(bool socket, bool host,
                                                             const transport::RelayConfig& config) {
    using Role = transport::RelayEndpoint::Role;
    // Both endpoint kinds take the role type declared in RelayEndpoint.
    const Role role = host ? Role::Host : Role::Client;
    if (socket) {
        return std::make_unique<transport::SocketEndpoint>(role, config, QuickOptions());
    }
    return std::make_unique<transport::RelayEndpoint>(role, config, QuickOptions());
}

// Polls every side (a socket endpoint does its work in Poll) until `done` or `seconds` pass.
inline bool DriveUntil(std::vector<Side*> sides, const std::function<bool()>& done,
                       double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        for (Side* side : sides) {
            for (auto& e : side->endpoint->Poll()) {
                side->events.push_back(std::move(e));
            }
        }
        // The condition is tested after every side has been polled and before the deadline, so
        // events from the last pass still count. With seconds at 0, each side is polled once and
        // done runs once before false is returned. A slow done delays the next poll and can
        // overrun the limit, as the clock is read only between passes.
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        // The short pause keeps the loop from taking a whole core while it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace tetrad::testing
