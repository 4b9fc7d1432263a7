// The relay's round trip for a client on its WebSocket entry against a client on DTLS, with the
// same relay, host and message: what the page's path adds. A client sends one small message to
// its host, which echoes it. Socket endpoints have no thread of their own, so each side polls its
// endpoint in a loop, as a frame loop would at an unbounded frame rate; DTLS endpoints wait on
// their events. In the game a socket endpoint is polled once a frame, which adds up to a frame
// on each side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/transport/RelayEndpoint.h"
#include "platform/transport/SocketEndpoint.h"
#include "platform/transport/WsLink.h"
#include "relay/RelayServer.h"
#include "relay/RelayToken.h"
#include "relay/WsRelayEntry.h"

namespace {

using namespace tetrad;
using transport::EndpointEvent;
using transport::PeerEndpoint;
using transport::RelayEndpoint;
using Role = RelayEndpoint::Role;

constexpr std::size_t kMessage = 64;

struct Relay {
    std::vector<std::uint8_t> secret = relay::RandomBytes(32);
    std::unique_ptr<relay::RelayServer> server;
    std::unique_ptr<relay::WsRelayEntry> entry;

    Relay() {
        relay::RelayOptions options;
        options.secret = secret;
        server = std::make_unique<relay::RelayServer>(options);
        server->Start();
        relay::SocketEntryOptions socket;
        socket.secret = secret;
        entry = std::make_unique<relay::WsRelayEntry>(socket, *server);
        entry->Start();
    }
    ~Relay() {
        entry->Stop();
        server->Stop();
    }

    std::unique_ptr<PeerEndpoint> Bind(bool onSocket, Role role, const relay::AllocationTag& host) {
        relay::RelayToken token;
        token.role = role == Role::Host ? relay::Role::Host : relay::Role::Client;
        token.allocationId = role == Role::Host ? host : relay::RandomAllocationTag();
        token.hostAllocationTag = host;
        token.maxClients = role == Role::Host ? 1 : 0;
        token.expiresAt = static_cast<std::uint64_t>(time(nullptr)) + 3600;
        const auto bytes = token.Encode();
        const auto key = relay::DeriveKey(secret, bytes);
        transport::RelayConfig config;
        config.host = "127.0.0.1";
        config.port = server->Port();
        config.socketUrl = transport::RelaySocketUrl("ws", "127.0.0.1", entry->Port());
        config.key.assign(key.begin(), key.end());
        config.relayToken.assign(bytes.begin(), bytes.end());
        if (onSocket) {
            return std::make_unique<transport::SocketEndpoint>(role, config);
        }
        return std::make_unique<RelayEndpoint>(role, config);
    }
};

// Polls until an event of `type`; a socket endpoint spins, a DTLS one waits for its thread.
bool Next(PeerEndpoint& endpoint, EndpointEvent::Type type, std::vector<std::uint8_t>* data,
          double seconds) {
    auto* dtls = dynamic_cast<RelayEndpoint*>(&endpoint);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        if (dtls != nullptr) {
            dtls->WaitForEvent(std::min(seconds, 0.05));
        }
        for (auto& e : endpoint.Poll()) {
            if (e.type == EndpointEvent::Type::Stopped) {
                throw std::runtime_error("relay socket bench: " + e.reason);
            }
            if (e.type == type) {
                if (data != nullptr) {
                    *data = std::move(e.data);
                }
                return true;
            }
        }
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

void RoundTrip(benchmark::State& state, bool hostOnSocket, bool clientOnSocket) {
    Relay relay;
    const relay::AllocationTag id = relay::RandomAllocationTag();
    auto host = relay.Bind(hostOnSocket, Role::Host, id);
    if (!Next(*host, EndpointEvent::Type::Started, nullptr, 10)) {
        state.SkipWithError("the host did not bind");
        return;
    }
    auto client = relay.Bind(clientOnSocket, Role::Client, id);
    // Both sides polled together: a socket endpoint only works while it is polled.
    bool hostSees = false;
    bool clientSees = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(hostSees && clientSees) && std::chrono::steady_clock::now() < end) {
        hostSees = hostSees || Next(*host, EndpointEvent::Type::Connected, nullptr, 0.001);
        clientSees = clientSees || Next(*client, EndpointEvent::Type::Connected, nullptr, 0.001);
    }
    if (!(hostSees && clientSees)) {
        state.SkipWithError("the client did not connect");
        return;
    }
    std::atomic<bool> done{false};
    std::thread echo([&] {
        std::vector<std::uint8_t> data;
        while (!done.load()) {
            if (Next(*host, EndpointEvent::Type::Message, &data, 0.05)) {
                host->Send(1, data);
            }
        }
    });
    const std::vector<std::uint8_t> message(kMessage, 1);
    for (auto _ : state) {
        client->Send(RelayEndpoint::kHostConnection, message);
        if (!Next(*client, EndpointEvent::Type::Message, nullptr, 5)) {
            state.SkipWithError("a message did not come back");
            break;
        }
    }
    done = true;
    echo.join();
}

void BM_DtlsClientDtlsHost(benchmark::State& state) {
    RoundTrip(state, false, false);
}
void BM_SocketClientDtlsHost(benchmark::State& state) {
    RoundTrip(state, false, true);
}
void BM_DtlsClientSocketHost(benchmark::State& state) {
    RoundTrip(state, true, false);
}
void BM_SocketClientSocketHost(benchmark::State& state) {
    RoundTrip(state, true, true);
}
BENCHMARK(BM_DtlsClientDtlsHost)->UseRealTime();
BENCHMARK(BM_SocketClientDtlsHost)->UseRealTime();
BENCHMARK(BM_DtlsClientSocketHost)->UseRealTime();
BENCHMARK(BM_SocketClientSocketHost)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
