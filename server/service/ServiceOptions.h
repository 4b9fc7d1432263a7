#pragma once
// The command line and environment of tetrad-services. Every flag has an environment variable of
// the same meaning; a flag given on the command line wins.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/ApiServer.h"
#include "relay/RelayToken.h"

namespace tetrad::service {

struct HostPort {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const HostPort&) const = default;
};

// A relay node's WebSocket entry as clients reach it: "ws" or "wss", host and port.
struct SocketAddress {
    std::string type;
    HostPort at;
    bool operator==(const SocketAddress&) const = default;
};

struct ServiceOptions {
    bool help = false;
    bool version = false;
    HostPort listen{"127.0.0.1", 7770};
    std::string store;  // "" until resolved: sqlite under the data directory
    std::filesystem::path dataDir;
    api::ApiOptions api;
    bool relay = true;
    HostPort relayListen{"127.0.0.1", 7771};
    std::uint16_t relayNode = 0;
    double relayIdleTimeoutSeconds = 60;
    int relayMaxHandshakes = 1024;         // half-finished, in all
    int relayMaxHandshakesPerAddress = 8;  // half-finished, from one IP address
    int relayMaxHandshakesPerPrefix = 64;  // half-finished, from one IPv4 /24 or IPv6 /64
    // What one relay session, and one IP address's sessions together, may send: so many a
    // second with a burst (0 a second: no limit). Unset: the relay's own defaults.
    struct RelayBudget {
        double perSecond = 0;
        double burst = 0;
        bool operator==(const RelayBudget&) const = default;
    };
    std::optional<RelayBudget> relaySessionDatagrams, relaySessionBytes;
    std::optional<RelayBudget> relayAddressDatagrams, relayAddressBytes;
    std::vector<HostPort> relayEndpoints;  // empty: the local relay
    std::string relaySecretFile;
    // The relay's WebSocket entry, for the game in a browser; off unless given.
    std::optional<HostPort> relaySocketListen;
    std::vector<SocketAddress> relaySocketEndpoints;  // by relay node; empty: the local entry
    int relaySocketMaxPerAddress = 64;                // open sockets from one IP address
    // Pages of these origins may call the API and open relay sockets; none: only the page this
    // process serves.
    std::vector<std::string> corsOrigins;
    // Read into api.signInKeys when the command line is parsed; the first signs.
    std::vector<std::string> signInKeyFiles;
    std::filesystem::path webRoot;  // the game's page, served beside the API; empty: none
};

// ws://HOST[:PORT] or wss://HOST[:PORT] (no path); nothing when malformed.
std::optional<SocketAddress> ParseSocketAddress(const std::string& text);

struct ParseResult {
    ServiceOptions options;
    std::string error;  // empty when the command line and environment are good
};

// `environment` looks a variable up (null when unset); tests pass their own.
using Environment = std::function<const char*(const char*)>;
ParseResult ParseServiceOptions(const std::vector<std::string>& args,
                                const Environment& environment);

// "HOST:PORT" (an IPv6 host in brackets); nothing when malformed or the port is out of range.
std::optional<HostPort> ParseHostPort(const std::string& text, bool allowPortZero);

std::string ServiceUsage();
std::string ServiceVersion();

// The relay secret: read from `file` when given (exactly 32 bytes), else read from or created in
// `dataDir` as relay.secret with mode 0600. Throws std::runtime_error with a clear text.
std::vector<std::uint8_t> LoadRelaySecret(const std::string& file,
                                          const std::filesystem::path& dataDir);

// What the relay calls when a host's allocation ends: drops the lobbies hosted on it, logging what
// it did; a store failure is logged, never thrown into the relay's thread.
std::function<void(const relay::AllocationTag&)> AllocationClosedHandler(store::Store& store,
                                                                         api::LogSink log);

}  // namespace tetrad::service
