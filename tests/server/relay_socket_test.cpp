// The relay's WebSocket entry in a real tetrad-services: a socket peer and a DTLS peer share one
// allocation made through the API, in either role; and hostile sockets (a wrong token, a wrong
// Origin, oversized or forged frames, thousands of idle sockets) change nothing for a pair that
// plays beside them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/transport/RelayFrame.h"
#include "platform/transport/SocketBind.h"
#include "server/relay_socket_support.h"

namespace tetrad::testing {
namespace {

using transport::EndpointEvent;
using Type = EndpointEvent::Type;

// A move as the game would send it: a call id, a cell and a colour.
std::vector<std::uint8_t> Move(int n, int from) {
    return {0x2d, static_cast<std::uint8_t>(from), static_cast<std::uint8_t>(n % 121),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

struct Pair {
    Side host;
    Side client;
};

class RelaySocket : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(backend_.Ready()) << backend_.Log(); }

    // A host and its client through one allocation, both connected.
    void Connect(Pair& pair, bool hostOnSocket, bool clientOnSocket) {
        const AllocationPair configs = MakePair(backend_.Port());
        ASSERT_FALSE(configs.host.socketUrl.empty()) << "no ws entry in the allocation";
        pair.host.endpoint = MakeEndpoint(hostOnSocket, true, configs.host);
        pair.client.endpoint = MakeEndpoint(clientOnSocket, false, configs.client);
        ASSERT_TRUE(DriveUntil(
            {&pair.host, &pair.client},
            [&] {
                return pair.host.Has(Type::Connected, 1) && pair.client.Has(Type::Connected, 0);
            },
            15))
            << backend_.Log();
    }

    // `count` moves each way, every one delivered once and in order, and nobody gone.
    void Play(Pair& pair, int count) {
        const std::size_t hostHad = pair.host.Messages().size();
        const std::size_t clientHad = pair.client.Messages().size();
        for (int n = 0; n < count; ++n) {
            ASSERT_TRUE(pair.host.endpoint->Send(1, Move(n, 0)));
            ASSERT_TRUE(pair.client.endpoint->Send(0, Move(n, 1)));
            DriveUntil(
                {&pair.host, &pair.client}, [] { return true; }, 0);
        }
        ASSERT_TRUE(DriveUntil(
            {&pair.host, &pair.client},
            [&] {
                return pair.host.Messages().size() >= hostHad + count &&
                       pair.client.Messages().size() >= clientHad + count;
            },
            15));
        const auto atHost = pair.host.Messages();
        const auto atClient = pair.client.Messages();
        ASSERT_EQ(atHost.size(), hostHad + count);
        ASSERT_EQ(atClient.size(), clientHad + count);
        for (int n = 0; n < count; ++n) {
            EXPECT_EQ(atHost[hostHad + n], Move(n, 1));
            EXPECT_EQ(atClient[clientHad + n], Move(n, 0));
        }
        for (const Side* side : {&pair.host, &pair.client}) {
            EXPECT_FALSE(side->Has(Type::Disconnected));
            EXPECT_FALSE(side->Has(Type::Stopped));
        }
    }

    // A bare socket to the entry, driven until it is open or closed.
    std::unique_ptr<transport::WsLink> Open(const std::string& url, const std::string& origin,
                                            std::vector<transport::SocketEvent>& events) {
        auto link = std::make_unique<transport::WsLink>(transport::WsLinkOptions{url, origin});
        Until(*link, events, transport::SocketEvent::Type::Open, 5);
        return link;
    }

    // Collects a link's events until one of `type` (or a close) comes; true if `type` came.
    static bool Until(transport::SocketLink& link, std::vector<transport::SocketEvent>& events,
                      transport::SocketEvent::Type type, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            for (auto& e : link.Poll()) {
                events.push_back(std::move(e));
            }
            for (const auto& e : events) {
                if (e.type == type) {
                    return true;
                }
                if (e.type == transport::SocketEvent::Type::Closed) {
                    return false;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    static std::vector<std::uint8_t> Bind(const transport::RelayConfig& config) {
        transport::SocketBind bind;
        std::copy_n(config.relayToken.begin(), bind.token.size(), bind.token.begin());
        std::copy_n(config.key.begin(), bind.key.size(), bind.key.begin());
        return bind.Encode();
    }

    // A socket bound as `config`'s peer: its accepted answer has come.
    std::unique_ptr<transport::WsLink> Bound(const transport::RelayConfig& config) {
        std::vector<transport::SocketEvent> events;
        auto link = Open(config.socketUrl, "", events);
        link->Send(Bind(config));
        EXPECT_TRUE(Until(*link, events, transport::SocketEvent::Type::Message, 5));
        return link;
    }

    double Metric(const std::string& name) {
        ApiClient api(backend_.Port());
        const Answer a = api.Call("GET", "/metrics", "", false);
        const std::string line = "\n" + name + " ";
        const auto at = a.raw.find(line);
        return at == std::string::npos ? -1 : std::stod(a.raw.substr(at + line.size()));
    }

    SocketBackend backend_;
};

struct Roles {
    bool hostOnSocket;
    bool clientOnSocket;
};

class RelaySocketRoles : public RelaySocket, public ::testing::WithParamInterface<Roles> {};

// Moves both ways through one allocation, then the host leaves and the client hears of it.
TEST_P(RelaySocketRoles, PeersOfEitherKindShareOneAllocation) {
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(pair, GetParam().hostOnSocket, GetParam().clientOnSocket));
    ASSERT_NO_FATAL_FAILURE(Play(pair, 200));
    pair.host.endpoint->Shutdown();
    EXPECT_TRUE(DriveUntil(
        {&pair.client}, [&] { return pair.client.Has(Type::Stopped); }, 10));
    EXPECT_TRUE(pair.client.Has(Type::Disconnected, 0));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RelaySocketRoles,
                         ::testing::Values(Roles{true, false}, Roles{false, true},
                                           Roles{true, true}),
                         [](const ::testing::TestParamInfo<Roles>& p) {
                             return std::string(p.param.hostOnSocket ? "SocketHost" : "DtlsHost") +
                                    (p.param.clientOnSocket ? "SocketClient" : "DtlsClient");
                         });

// A client on a socket whose host has gone hears so, as a DTLS client does; a client that leaves
// is reported to its DTLS host.
TEST_F(RelaySocket, DeparturesAreToldAcrossKinds) {
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(pair, false, true));
    ASSERT_NO_FATAL_FAILURE(Play(pair, 5));
    pair.client.endpoint->Shutdown();
    EXPECT_TRUE(DriveUntil(
        {&pair.host}, [&] { return pair.host.Has(Type::Disconnected, 1); }, 10));
    EXPECT_FALSE(pair.host.Has(Type::Stopped));
}

// Binds that must fail: each socket is closed without a word of the relay, and the pair beside
// plays on.
TEST_F(RelaySocket, ABadBindIsClosedAndChangesNothingForOthers) {
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(pair, true, false));
    const AllocationPair other = MakePair(backend_.Port());
    std::vector<std::uint8_t> wrongKey = Bind(other.host);
    wrongKey.back() ^= 1;
    std::vector<std::uint8_t> forgedToken = Bind(other.host);
    forgedToken[10] ^= 0x40;  // the key no longer matches the token
    std::vector<std::uint8_t> wrongVersion = Bind(other.host);
    wrongVersion[0] = 9;
    std::vector<std::uint8_t> shortBind = Bind(other.host);
    shortBind.pop_back();
    const std::vector<std::uint8_t> frameFirst = {1, 0, 1, 42};  // data before any bind
    for (const auto& bind : {wrongKey, forgedToken, wrongVersion, shortBind, frameFirst}) {
        std::vector<transport::SocketEvent> events;
        auto link = Open(other.host.socketUrl, "", events);
        link->Send(bind);
        EXPECT_FALSE(Until(*link, events, transport::SocketEvent::Type::Message, 5))
            << "a bad bind was answered";
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().type, transport::SocketEvent::Type::Closed);
    }
    EXPECT_EQ(Metric("tetrad_relay_socket_binds_refused_total"), 5);
    EXPECT_EQ(Metric("tetrad_relay_hosts"), 1);  // the pair's host alone
    ASSERT_NO_FATAL_FAILURE(Play(pair, 20));
}

// A page of another origin gets 403 before any upgrade; the API's own page and a client that
// sends no Origin get their socket.
TEST_F(RelaySocket, OnlyAllowedOriginsOpenASocket) {
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(pair, false, true));
    const AllocationPair other = MakePair(backend_.Port());
    const std::string own = "http://127.0.0.1:" + std::to_string(backend_.Port());
    struct Case {
        std::string origin;
        bool opens;
    };
    for (const Case& c :
         {Case{"https://games.example.org", false}, Case{"null", false},
          Case{"http://127.0.0.1:1", false}, Case{own, true},
          Case{"HTTP://LOCALHOST:" + std::to_string(backend_.Port()), true}, Case{"", true}}) {
        std::vector<transport::SocketEvent> events;
        auto link = Open(other.host.socketUrl, c.origin, events);
        ASSERT_FALSE(events.empty()) << c.origin;
        EXPECT_EQ(events.front().type == transport::SocketEvent::Type::Open, c.opens) << c.origin;
    }
    EXPECT_EQ(Metric("tetrad_relay_socket_origins_refused_total"), 3);
    ASSERT_NO_FATAL_FAILURE(Play(pair, 20));
}

// A bound peer that sends a message over the size cap loses its socket (and its allocation); one
// that forges frames (garbage, frames only the relay sends, other connection numbers, text)
// reaches nobody but its own peers.
TEST_F(RelaySocket, OversizedAndForgedFramesReachNoOtherPlayer) {
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(pair, true, false));
    const AllocationPair other = MakePair(backend_.Port());

    auto oversized = Bound(other.host);
    oversized->Send(std::vector<std::uint8_t>(std::size_t{64} * 1024, 1));
    std::vector<transport::SocketEvent> events;
    EXPECT_FALSE(Until(*oversized, events, transport::SocketEvent::Type::Message, 5));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, transport::SocketEvent::Type::Closed);

    auto forger = Bound(other.host);
    auto forgedClient = Bound(other.client);
    std::vector<std::vector<std::uint8_t>> forged = {{}, {0}, {0xff, 0xff, 0xff, 1, 2}};
    for (int connection : {0, 1, 2, 3, 0xffff}) {
        for (auto type : {transport::RelayFrameType::Data, transport::RelayFrameType::Connected,
                          transport::RelayFrameType::Disconnected}) {
            std::vector<std::uint8_t> frame;
            const std::vector<std::uint8_t> payload = {0x10, 0, 0, 0};
            transport::RelayFrame{type, static_cast<std::uint16_t>(connection),
                                  type == transport::RelayFrameType::Data
                                      ? std::span<const std::uint8_t>(payload)
                                      : std::span<const std::uint8_t>()}
                .EncodeTo(frame);
            forged.push_back(frame);
        }
    }
    for (const auto& f : forged) {
        forger->Send(f);
        forgedClient->Send(f);
    }
    ASSERT_NO_FATAL_FAILURE(Play(pair, 50));
    // The pair got its own moves and nothing else: Play counts every message.
    EXPECT_EQ(Metric("tetrad_relay_hosts"), 2);
    EXPECT_EQ(Metric("tetrad_relay_clients"), 2);
}

// Thousands of sockets that never upgrade or bind, from a few addresses: all but a few per
// address are closed at once, and a pair that meets afterwards plays as usual.
TEST_F(RelaySocket, ThousandsOfIdleSocketsChangeNothingForOthers) {
    const AllocationPair probe = MakePair(backend_.Port());
    const auto url = transport::ParseWsUrl(probe.host.socketUrl);
    ASSERT_TRUE(url);
    constexpr int kAddresses = 8;
    constexpr int kPerAddress = 250;
    std::vector<int> fds;
    for (int a = 0; a < kAddresses; ++a) {
        for (int i = 0; i < kPerAddress; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7f000002 + a);  // 127.0.0.2 and on
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(url->port);
            ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
            if (i % 2 == 0) {
                const char half[] = "GET /v1/relay/socket HTTP/1.1\r\nHost: x\r\n";
                ASSERT_GT(write(fd, half, sizeof half - 1), 0);
            }
            fds.push_back(fd);
        }
    }
    Pair pair;
    ASSERT_NO_FATAL_FAILURE(Connect(pair, true, false));
    ASSERT_NO_FATAL_FAILURE(Play(pair, 50));
    // At most the per-address cap of unbound sockets (8) is held for each address.
    EXPECT_GE(Metric("tetrad_relay_sockets_refused_total"), kAddresses * (kPerAddress - 8));
    EXPECT_LE(Metric("tetrad_relay_sockets"), kAddresses * 8 + 1);
    for (int fd : fds) {
        close(fd);
    }
}

}  // namespace
}  // namespace tetrad::testing
