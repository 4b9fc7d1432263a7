#include "relay/RelayServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/engine/base/Hex.h"
#include "platform/transport/RelayEndpoint.h"
#include "server/dtls_peer.h"
#include "server/relay_test_support.h"
#include "support/Child.h"
#include "support/HalfOpenHandshakes.h"
#include "support/WaitUntil.h"

namespace tetrad::relay {
namespace {

using namespace std::chrono_literals;
using testing::Allocation;
using testing::CollectUntil;
using testing::ConfigFor;
using testing::Has;
using testing::MakeAllocation;
using tetrad::testing::KillChild;
using tetrad::testing::StartChild;
using tetrad::testing::WaitUntil;
using transport::EndpointEvent;
using transport::EndpointOptions;
using transport::RelayEndpoint;
using Events = std::vector<EndpointEvent>;
using Type = EndpointEvent::Type;

std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}
std::string Text(const std::vector<std::uint8_t>& b) {
    return {b.begin(), b.end()};
}

class RelayTest : public ::testing::Test {
  protected:
    void StartRelay(double idleSeconds = 60) {
        RelayOptions options;
        options.secret = secret_;
        options.nodeNumber = 3;
        options.idleTimeoutSeconds = idleSeconds;
        options.onAllocationClosed = [this](const AllocationTag& id) {
            std::lock_guard lock(closedMutex_);
            closed_.push_back(id);
        };
        relay_ = std::make_unique<RelayServer>(options);
        relay_->Start();
        ASSERT_NE(relay_->Port(), 0);
    }

    // The relay reports into closed_ from its own thread: it stops before the members go.
    void TearDown() override { relay_.reset(); }

    std::vector<AllocationTag> Closed() {
        std::lock_guard lock(closedMutex_);
        return closed_;
    }

    // Both tokens name hostId_ as the host, which is what brings them together. Each call of
    // Client() draws a new allocation id, so two clients never share one.
    Allocation Host() { return MakeAllocation(secret_, Role::Host, hostId_, 3); }
    Allocation Client() { return MakeAllocation(secret_, Role::Client, hostId_, 3); }

    // Returns without waiting for the bind; tests wait for Started or Connected themselves. The
    // endpoint's role is given apart from the role in the token, so the caller keeps the two in
    // step.
    std::unique_ptr<RelayEndpoint> Bind(RelayEndpoint::Role role, const Allocation& a,
                                        EndpointOptions options = {}) {
        return std::make_unique<RelayEndpoint>(role, ConfigFor(relay_->Port(), a), options);
    }

    const std::vector<std::uint8_t> secret_ = RandomBytes(32);
    const AllocationTag hostId_ = RandomAllocationTag();
    std::unique_ptr<RelayServer> relay_;
    std::mutex closedMutex_;
    std::vector<AllocationTag> closed_;
};

TEST_F(RelayTest, HostAndClientsExchangeDataBothWaysWithConnectionNumbers) {
    StartRelay();
    auto host = Bind(RelayEndpoint::Role::Host, Host());
    Events hostEvents;
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Started); }, 5));
    auto first = Bind(RelayEndpoint::Role::Client, Client());
    // A client may send before its host has answered; the message waits for the bind.
    ASSERT_TRUE(first->Send(RelayEndpoint::kHostConnection, Bytes("from one")));
    // This wait fixes the numbering: if the second client were bound before the first had its
    // number, either could become 1.
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Connected, 1); }, 5));
    // Numbers follow the order of joining.
    auto second = Bind(RelayEndpoint::Role::Client, Client());
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Connected, 2); }, 5));
    // Clients know their host as connection 0, so the host must not see that number on a client.
    EXPECT_FALSE(Has(hostEvents, Type::Connected, 0));
    Events firstEvents, secondEvents;
    ASSERT_TRUE(CollectUntil(
        *first, firstEvents, [](const Events& e) { return Has(e, Type::Connected, 0); }, 5));
    ASSERT_TRUE(CollectUntil(
        *second, secondEvents, [](const Events& e) { return Has(e, Type::Connected, 0); }, 5));
    ASSERT_TRUE(second->Send(0, Bytes("from two")));
    // No client holds number 7, so the send is turned down at once.
    EXPECT_FALSE(host->Send(7, Bytes("nobody")));

    ASSERT_TRUE(CollectUntil(
        *host, hostEvents,
        [](const Events& e) {
            int messages = 0;
            for (const auto& m : e) messages += m.type == Type::Message ? 1 : 0;
            return messages == 2;
        },
        5));
    // The two clients' messages may arrive in either order, so each text is checked against its
    // connection number.
    for (const auto& e : hostEvents) {
        if (e.type == Type::Message) {
            EXPECT_EQ(Text(e.data), e.connection == 1 ? "from one" : "from two");
        }
    }

    ASSERT_TRUE(host->Send(1, Bytes("to one")));
    ASSERT_TRUE(host->Send(2, Bytes("to two")));
    for (auto* pair : {&firstEvents, &secondEvents}) {
        // The address of the event list tells which client this round is for, and so which
        // endpoint to poll and which text to expect.
        auto& endpoint = pair == &firstEvents ? *first : *second;
        const std::string expected = pair == &firstEvents ? "to one" : "to two";
        ASSERT_TRUE(CollectUntil(
            endpoint, *pair, [](const Events& e) { return Has(e, Type::Message, 0); }, 5));
        for (const auto& e : *pair) {
            if (e.type == Type::Message) {
                EXPECT_EQ(Text(e.data), expected);
            }
        }
    }
    const RelayStats stats = relay_->stats();
    EXPECT_EQ(stats.hosts, 1u);
    EXPECT_EQ(stats.clients, 2u);
    // Two messages to the host and two from it need at least four datagrams; other traffic may add
    // to that, so only the lower bound is checked.
    EXPECT_GE(stats.datagramsForwarded, 4u);

    // A client that shuts down is gone at once for the host; the other stays.
    first->Shutdown();
    // The limit of one second is what shows that the host was told: a peer that falls silent takes
    // longer to be noticed.
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Disconnected, 1); }, 1));
    EXPECT_FALSE(Has(hostEvents, Type::Disconnected, 2));
    EXPECT_FALSE(host->Send(1, Bytes("gone")));
    EXPECT_TRUE(host->Send(2, Bytes("still here")));
}

TEST_F(RelayTest, RefusesBindsWithoutTheRightKeyOrToken) {
    StartRelay();
    auto host = Bind(RelayEndpoint::Role::Host, Host());
    Events hostEvents;
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Started); }, 5));

    struct Case {
        const char* name;
        Allocation allocation;
    };
    Allocation wrongKey = Client();
    wrongKey.key[0] ^= 1;
    Allocation otherSecret = Client();
    otherSecret.key = DeriveKey(RandomBytes(32), otherSecret.token.Encode());
    const Case cases[] = {
        {"wrong key", wrongKey},
        {"key made with another secret", otherSecret},
        {"expired token",
         MakeAllocation(secret_, Role::Client, hostId_, 3, testing::UnixSeconds() - 1)},
        {"token of another relay node", MakeAllocation(secret_, Role::Client, hostId_, 4)},
        {"host not bound", MakeAllocation(secret_, Role::Client, RandomAllocationTag(), 3)},
    };
    EndpointOptions impatient;
    impatient.handshakeTimeoutSeconds = 2;
    impatient.hostWaitSeconds = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Bind(RelayEndpoint::Role::Client, c.allocation, impatient);
        Events events;
        ASSERT_TRUE(CollectUntil(
            *client, events, [](const Events& e) { return Has(e, Type::Stopped); }, 10));
        EXPECT_FALSE(Has(events, Type::Connected));
        EXPECT_FALSE(client->Send(0, Bytes("x")));
        EXPECT_FALSE(events.back().reason.empty());
    }
    // None of them reached the host.
    CollectUntil(
        *host, hostEvents, [](const Events&) { return false; }, 0.3);
    EXPECT_FALSE(Has(hostEvents, Type::Connected));
    EXPECT_EQ(relay_->stats().clients, 0u);
    EXPECT_GE(relay_->stats().bindsRefused, 3u);
}

// The first flight of a real DTLS client, captured without a network.
std::vector<std::uint8_t> ClientHello() {
    // Memory BIOs take the place of a socket: SSL_connect writes its first flight to one, finds
    // nothing to read in the other and returns, leaving the flight to be read out.
    SSL_CTX* ctx = SSL_CTX_new(DTLS_client_method());
    SSL_CTX_set_cipher_list(ctx, "PSK-AES128-GCM-SHA256");
    // OpenSSL offers PSK suites only when a callback is set. The identity and the one-byte key are
    // arbitrary, as the handshake ends after the first flight.
    SSL_CTX_set_psk_client_callback(
        ctx, [](SSL*, const char*, char* id, unsigned int, unsigned char* psk, unsigned int) {
            std::strcpy(id, "x");
            psk[0] = 1;
            return 1u;
        });
    SSL* ssl = SSL_new(ctx);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // Passes ownership of both BIOs to ssl, so SSL_free below releases them too.
    SSL_set_bio(ssl, in, out);
    // A memory BIO has no path MTU to ask for, so the query is switched off and a fixed size set.
    SSL_set_options(ssl, SSL_OP_NO_QUERY_MTU);
    DTLS_set_link_mtu(ssl, 1200);
    SSL_connect(ssl);
    std::vector<std::uint8_t> hello(2048);
    const int n = BIO_read(out, hello.data(), static_cast<int>(hello.size()));
    // BIO_read gives zero or less when nothing was written; the result is then empty and fails the
    // caller's size check.
    hello.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // OpenSSL's error queue belongs to the thread, so anything left here could be taken for the
    // error of a later call.
    ERR_clear_error();
    return hello;
}

TEST_F(RelayTest, SpoofedSourceGetsNoMoreBytesThanItSentAndLeavesNoState) {
    StartRelay();
    const auto hello = ClientHello();
    ASSERT_GT(hello.size(), 50u);
    // A ClientHello with a cookie the relay never made.
    auto forged = hello;
    // A plain UDP socket sends single datagrams and never answers a cookie request, as a sender
    // with a false source address could not.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in relay{};
    relay.sin_family = AF_INET;
    relay.sin_port = htons(relay_->Port());
    inet_pton(AF_INET, "127.0.0.1", &relay.sin_addr);
    // Two complete ClientHellos, around 300 bytes that all carry the handshake type and a record
    // cut off after its type and version.
    std::vector<std::vector<std::uint8_t>> probes = {
        hello, std::vector<std::uint8_t>(300, 0x16), {0x17, 0xFE, 0xFD}, hello};
    std::size_t sent = 0;
    for (const auto& p : probes) {
        sent += p.size();
        sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&relay), sizeof relay);
    }
    std::size_t received = 0;
    int answers = 0;
    std::uint8_t buffer[4096];
    pollfd fd{s, POLLIN, 0};
    // Reads until 300 ms pass without an answer, so late replies are counted too.
    while (poll(&fd, 1, 300) > 0) {
        const ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received += static_cast<std::size_t>(n);
        ++answers;
        EXPECT_EQ(buffer[0], 22);  // handshake: a HelloVerifyRequest
    }
    close(s);
    EXPECT_EQ(answers, 2);  // one cookie request per ClientHello, nothing for the rest
    // Compares totals over all probes: a relay that answered with more than it received could be
    // used to multiply traffic towards a forged address.
    EXPECT_LE(received, sent);
    // Without a returned cookie the relay must not set up a session, or unanswered hellos would
    // use up its memory.
    EXPECT_EQ(relay_->stats().sessions, 0u);
}

// Sits between a client and the relay on loopback, passing datagrams both ways, so that a test can
// put forged datagrams on the wire from either side's own address: to the relay they come from the
// client's address, to the client from the relay's.
class OnPathForwarder {
  public:
    explicit OnPathForwarder(std::uint16_t relayPort) {
        front_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        back_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(front_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        getsockname(front_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        address.sin_port = htons(relayPort);
        EXPECT_EQ(connect(back_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~OnPathForwarder() {
        stop_ = true;
        thread_.join();
        close(front_);
        close(back_);
    }
    std::uint16_t Port() const { return port_; }

    void ToRelay(const std::vector<std::uint8_t>& datagram) {
        send(back_, datagram.data(), datagram.size(), 0);
    }
    void ToClient(const std::vector<std::uint8_t>& datagram) {
        std::lock_guard lock(mutex_);
        sendto(front_, datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&client_), clientLength_);
    }

  private:
    void Run() {
        std::vector<std::uint8_t> buffer(1 << 16);
        while (!stop_) {
            pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
            poll(fds, 2, 10);
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t n;
            while ((n = recvfrom(front_, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength)) > 0) {
                {
                    std::lock_guard lock(mutex_);
                    client_ = from;
                    clientLength_ = fromLength;
                }
                send(back_, buffer.data(), static_cast<std::size_t>(n), 0);
            }
            while ((n = recv(back_, buffer.data(), buffer.size(), 0)) > 0) {
                std::lock_guard lock(mutex_);
                sendto(front_, buffer.data(), static_cast<std::size_t>(n), 0,
                       reinterpret_cast<const sockaddr*>(&client_), clientLength_);
            }
        }
    }

    int front_ = -1, back_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    sockaddr_in client_{};
    socklen_t clientLength_ = sizeof client_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// True when one of the messages among `events` says `text`.
bool HasMessage(const Events& events, const std::string& text) {
    return std::any_of(events.begin(), events.end(), [&](const EndpointEvent& e) {
        return e.type == Type::Message && Text(e.data) == text;
    });
}

TEST_F(RelayTest, ForgedRecordsFromAPeersAddressAreDroppedAndTheSessionGoesOn) {
    StartRelay();
    auto host = Bind(RelayEndpoint::Role::Host, Host());
    Events hostEvents, clientEvents;
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Started); }, 5));
    OnPathForwarder path(relay_->Port());
    transport::RelayConfig viaPath = ConfigFor(path.Port(), Client());
    auto client = std::make_unique<RelayEndpoint>(RelayEndpoint::Role::Client, viaPath);
    ASSERT_TRUE(CollectUntil(
        *client, clientEvents, [](const Events& e) { return Has(e, Type::Connected, 0); }, 5));
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Connected, 1); }, 5));

    // DTLS records: type, version fefd, epoch, 48-bit sequence, length, body.
    const std::vector<std::vector<std::uint8_t>> forged = {
        // A fatal alert at epoch 1 with a body too short to be encrypted.
        {0x15, 0xFE, 0xFD, 0x00, 0x01, 0, 0, 0, 0, 0, 0x99, 0x00, 0x02, 0x02, 0x28},
        // The same alert in the clear at epoch 0, and application data that fails its tag.
        {0x15, 0xFE, 0xFD, 0x00, 0x00, 0, 0, 0, 0, 0, 0x99, 0x00, 0x02, 0x02, 0x28},
        [] {
            std::vector<std::uint8_t> r = {0x17, 0xFE, 0xFD, 0x00, 0x01, 0,   0,
                                           0,    0,    0x01, 0x00, 0x00, 0x30};
            r.resize(r.size() + 0x30, 0xA5);
            return r;
        }(),
        // A record of an epoch that does not exist, and a handshake record at epoch 1.
        {0x16, 0xFE, 0xFD, 0x00, 0x07, 0, 0, 0, 0, 0, 0x01, 0x00, 0x02, 0x01, 0x00},
        {0x16, 0xFE, 0xFD, 0x00, 0x01, 0, 0, 0, 0, 0, 0x05, 0x00, 0x02, 0x01, 0x00},
        // A length beyond the datagram, and a change-cipher-spec.
        {0x17, 0xFE, 0xFD, 0x00, 0x01, 0, 0, 0, 0, 0, 0x05, 0x04, 0x00, 0x01},
        {0x14, 0xFE, 0xFD, 0x00, 0x01, 0, 0, 0, 0, 0, 0x06, 0x00, 0x01, 0x01},
    };
    int round = 0;
    for (const auto& record : forged) {
        SCOPED_TRACE("forged record " + std::to_string(round));
        path.ToRelay(record);
        path.ToClient(record);
        const std::string up = "up " + std::to_string(round);
        const std::string down = "down " + std::to_string(round);
        ASSERT_TRUE(client->Send(0, Bytes(up)));
        ASSERT_TRUE(host->Send(1, Bytes(down)));
        ASSERT_TRUE(CollectUntil(
            *host, hostEvents, [&](const Events& e) { return HasMessage(e, up); }, 3));
        ASSERT_TRUE(CollectUntil(
            *client, clientEvents, [&](const Events& e) { return HasMessage(e, down); }, 3));
        ++round;
    }
    EXPECT_FALSE(Has(hostEvents, Type::Disconnected));
    EXPECT_FALSE(Has(clientEvents, Type::Disconnected));
    EXPECT_FALSE(Has(clientEvents, Type::Stopped));
    EXPECT_TRUE(Closed().empty());
    EXPECT_EQ(relay_->stats().clients, 1u);
}

TEST_F(RelayTest, AHostAdmitsAsManyClientsAsItsAllocationWasMadeFor) {
    StartRelay();
    auto host = Bind(RelayEndpoint::Role::Host,
                     MakeAllocation(secret_, Role::Host, hostId_, 3, testing::UnixSeconds() + 3600,
                                    /*maxClients=*/1));
    Events hostEvents, firstEvents;
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Started); }, 5));
    auto first = Bind(RelayEndpoint::Role::Client, Client());
    ASSERT_TRUE(CollectUntil(
        *first, firstEvents, [](const Events& e) { return Has(e, Type::Connected, 0); }, 5));

    EndpointOptions impatient;
    impatient.hostWaitSeconds = 0.5;
    auto second = Bind(RelayEndpoint::Role::Client, Client(), impatient);
    Events secondEvents;
    ASSERT_TRUE(CollectUntil(
        *second, secondEvents, [](const Events& e) { return Has(e, Type::Stopped); }, 5));
    EXPECT_FALSE(Has(secondEvents, Type::Connected));
    EXPECT_EQ(relay_->stats().clients, 1u);

    // The first client binding again from another address keeps its place; once it has gone
    // the place is free for another.
    const Allocation firstAgain = Client();
    first->Shutdown();
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Disconnected, 1); }, 2));
    auto third = Bind(RelayEndpoint::Role::Client, firstAgain);
    Events thirdEvents;
    EXPECT_TRUE(CollectUntil(
        *third, thirdEvents, [](const Events& e) { return Has(e, Type::Connected, 0); }, 5));
    EXPECT_FALSE(Has(hostEvents, Type::Connected, 2));
}

// Half-open handshakes are capped per address, per network (IPv4 /24) and in all; at the total
// the oldest of the network holding the most gives way to a smaller network's, but only once it
// is older than a real peer's round trips, so a flood cannot push out a peer far away.
TEST_F(RelayTest, HalfFinishedHandshakesAreCappedPerAddressPerNetworkAndInTotal) {
    RelayOptions options;
    options.secret = secret_;
    options.nodeNumber = 3;
    options.maxHandshakes = 6;
    options.maxHandshakesPerAddress = 2;
    options.maxHandshakesPerPrefix = 4;
    options.minHandshakeAgeSeconds = 2;
    relay_ = std::make_unique<RelayServer>(options);
    relay_->Start();
    tetrad::testing::HalfOpenHandshakes flood(relay_->Port(), 100);
    const auto first = std::chrono::steady_clock::now();
    using tetrad::testing::LoopbackAddress;  // 0..249 in 127.1.0.0/24, 250.. in 127.1.1.0/24
    // The relay counts a handshake a moment after its last flight went out.
    const auto settles = [this](auto holds) {
        return WaitUntil([&] { return holds(relay_->stats()); }, 5);
    };
    // Each from its own port: the relay may refuse it before its cookie or, when several first
    // hellos were answered at once, after it; either way it is refused once and holds nothing.
    const auto start = [&flood](std::initializer_list<int> sources) {
        for (const int n : sources) {
            flood.Start(LoopbackAddress(n));
        }
    };
    const auto holds = [&settles](std::uint64_t handshaking, std::uint64_t refused,
                                  std::uint64_t evicted) {
        return settles([=](const RelayStats& s) {
            return s.handshaking == handshaking && s.handshakesRefused == refused &&
                   s.handshakesEvicted == evicted;
        });
    };
    const auto stats = [this] {
        const RelayStats s = relay_->stats();
        return ::testing::Message() << "handshaking " << s.handshaking << ", refused "
                                    << s.handshakesRefused << ", evicted " << s.handshakesEvicted;
    };
    // Two from one address at most, four from one network.
    start({0, 0, 0, 0, 0});
    EXPECT_TRUE(holds(2, 3, 0)) << stats();
    start({1, 2, 3, 4});
    EXPECT_TRUE(holds(4, 5, 0)) << stats();
    // Two more from another network fill every place; none is old enough to give way yet.
    start({250, 251, 500});
    EXPECT_TRUE(holds(6, 6, 0)) << stats();
    ASSERT_LT(std::chrono::steady_clock::now() - first, 1500ms) << "too slow to tell the ages";
    // Later the oldest of the biggest network (127.1.0.0/24, four places) gives way.
    std::this_thread::sleep_until(first + 2200ms);
    start({500});
    EXPECT_TRUE(holds(6, 6, 1)) << stats();
    // The first network is still the biggest: it takes no other's place, nor another of its own;
    // a network with none does.
    start({5});
    EXPECT_TRUE(holds(6, 7, 1)) << stats();
    start({750});
    EXPECT_TRUE(holds(6, 7, 2)) << stats();

    // A real peer still gets in, and its handshake leaves the count when it completes.
    auto host = Bind(RelayEndpoint::Role::Host, Host());
    Events events;
    ASSERT_TRUE(CollectUntil(
        *host, events, [](const Events& e) { return Has(e, Type::Started); }, 5));
    // The relay counts the host a moment after the host hears it has started.
    EXPECT_TRUE(settles([](const RelayStats& s) { return s.hosts == 1; }));
    EXPECT_LE(relay_->stats().handshaking, 6u);
    EXPECT_EQ(relay_->stats().sessions, relay_->stats().handshaking + 1);
}

// One pair floods: what its session sends past its budget is dropped undecrypted and counted,
// and another pair's frames all get through meanwhile.
TEST_F(RelayTest, AFloodingSessionIsHeldToItsBudgetAndAnotherPairGetsThrough) {
    RelayOptions options;
    options.secret = secret_;
    options.nodeNumber = 3;
    options.sessionBudget = {500, 500, 0, 0};
    options.addressBudget = {};
    relay_ = std::make_unique<RelayServer>(options);
    relay_->Start();
    using tetrad::testing::DtlsPeer;
    const auto peer = [this](const Allocation& a, const char* source) {
        const auto token = a.token.Encode();
        auto p = std::make_unique<DtlsPeer>(relay_->Port(), token, a.key, source);
        EXPECT_TRUE(p->Handshake(5)) << source;
        return p;
    };
    const auto connected = [](DtlsPeer& host) {
        for (auto f = host.Receive(5); f; f = host.Receive(5)) {
            if (f->type == transport::RelayFrameType::Connected) {
                return f->connection;
            }
        }
        return std::uint16_t{0};
    };
    const AllocationTag floodHost = RandomAllocationTag();
    auto floodingHost = peer(MakeAllocation(secret_, Role::Host, floodHost, 3), "127.0.0.21");
    auto flooder = peer(MakeAllocation(secret_, Role::Client, floodHost, 3), "127.0.0.22");
    ASSERT_NE(connected(*floodingHost), 0);
    auto host = peer(Host(), "127.0.0.23");
    auto client = peer(Client(), "127.0.0.24");
    const std::uint16_t number = connected(*host);
    ASSERT_NE(number, 0);

    const std::vector<std::uint8_t> big(1000, 0xAB);
    for (int i = 0; i < 5000; ++i) {
        flooder->Send(transport::RelayFrameType::Data, 0, big);
    }
    int arrived = 0;
    for (int i = 0; i < 50; ++i) {
        const std::uint8_t seq[1] = {static_cast<std::uint8_t>(i)};
        ASSERT_TRUE(client->Send(transport::RelayFrameType::Data, 0, seq));
        for (int flooded = 0; flooded < 100; ++flooded) {
            flooder->Send(transport::RelayFrameType::Data, 0, big);
        }
        const auto f = host->Receive(2);
        arrived += f && f->connection == number && f->payload.size() == 1 && f->payload[0] == i;
    }
    EXPECT_EQ(arrived, 50) << "the other pair lost frames to the flood";
    int forwarded = 0;
    while (floodingHost->Receive(0.2)) {
        ++forwarded;
    }
    // The burst and what the rate refilled meanwhile got through; the rest did not.
    EXPECT_LT(forwarded, 3000);
    EXPECT_GE(relay_->stats().datagramsOverBudget, 5000u);
    EXPECT_GE(relay_->stats().bytesOverBudget, relay_->stats().datagramsOverBudget * 1000);
}

TEST_F(RelayTest, ASlowAllocationReportDoesNotHoldUpOtherSessions) {
    RelayOptions options;
    options.secret = secret_;
    options.nodeNumber = 3;
    std::atomic<int> reports{0};
    options.onAllocationClosed = [&reports](const AllocationTag&) {
        std::this_thread::sleep_for(1500ms);  // a store that answers late
        ++reports;
    };
    relay_ = std::make_unique<RelayServer>(options);
    relay_->Start();
    const AllocationTag otherHost = RandomAllocationTag();
    auto leaving = Bind(RelayEndpoint::Role::Host, Host());
    auto host = Bind(RelayEndpoint::Role::Host, MakeAllocation(secret_, Role::Host, otherHost, 3));
    auto client =
        Bind(RelayEndpoint::Role::Client, MakeAllocation(secret_, Role::Client, otherHost, 3));
    Events leavingEvents, hostEvents, clientEvents;
    ASSERT_TRUE(CollectUntil(
        *leaving, leavingEvents, [](const Events& e) { return Has(e, Type::Started); }, 5));
    ASSERT_TRUE(CollectUntil(
        *client, clientEvents, [](const Events& e) { return Has(e, Type::Connected, 0); }, 5));
    leaving->Shutdown();
    // Until the relay has heard of it and reports it.
    ASSERT_TRUE(WaitUntil([&] { return relay_->stats().hosts == 1; }));
    ASSERT_TRUE(client->Send(0, Bytes("meanwhile")));
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return HasMessage(e, "meanwhile"); }, 5));
    // The report under way is the clock: a message held up behind it arrives after it is counted.
    EXPECT_EQ(reports.load(), 0);
    relay_->Stop();  // waits for the report under way, and then the other host's
    EXPECT_EQ(reports.load(), 2);
}

// A client refused because its host is not there yet tries again; when that attempt cannot even
// open a socket, the endpoint stops with the reason.
TEST_F(RelayTest, AClientWhoseRetryCannotOpenASocketStopsWithTheReason) {
    StartRelay();
    EndpointOptions patient;
    patient.hostWaitSeconds = 5;
    auto client = Bind(RelayEndpoint::Role::Client, Client(), patient);
    ASSERT_TRUE(WaitUntil([&] { return relay_->stats().bindsRefused >= 1; }));
    // UndefinedBehaviorSanitizer checks an exception's type with a pipe unless it has seen that
    // type before; without descriptors it could not, and would report a false fault.
    try {
        throw std::runtime_error("seen");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "seen");
    }
    // From here on no new descriptor can be opened (those open stay usable).
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_NOFILE, &none);
    Events events;
    const bool stopped = CollectUntil(
        *client, events, [](const Events& e) { return Has(e, Type::Stopped); }, 3);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(stopped);
    EXPECT_NE(events.back().reason.find("socket"), std::string::npos) << events.back().reason;
    EXPECT_FALSE(client->Send(0, Bytes("x")));
}

TEST_F(RelayTest, ClientThatBindsBeforeItsHostWaitsForIt) {
    StartRelay();
    auto client = Bind(RelayEndpoint::Role::Client, Client());
    ASSERT_TRUE(client->Send(0, Bytes("early")));
    // Until it has been refused at least once.
    ASSERT_TRUE(WaitUntil([&] { return relay_->stats().bindsRefused >= 1; }));
    auto host = Bind(RelayEndpoint::Role::Host, Host());
    Events hostEvents;
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Message, 1); }, 5));
    EXPECT_EQ(relay_->stats().clients, 1u);
    EXPECT_GE(relay_->stats().bindsRefused, 1u);
    int messages = 0;
    for (const auto& e : hostEvents) {
        if (e.type == Type::Message) {
            ++messages;
            EXPECT_EQ(Text(e.data), "early");
        }
    }
    EXPECT_EQ(messages, 1);
}

TEST_F(RelayTest, HostLeavingEndsTheAllocationAndTellsItsClients) {
    StartRelay();
    auto host = Bind(RelayEndpoint::Role::Host, Host());
    // Only being told can stop this client in the wait below: its own limits on silence, the
    // relay's and the host's, are far longer.
    EndpointOptions deaf;
    deaf.relayTimeoutSeconds = 100;
    deaf.channel.timeoutSeconds = 100;
    auto client = Bind(RelayEndpoint::Role::Client, Client(), deaf);
    Events hostEvents, clientEvents;
    ASSERT_TRUE(CollectUntil(
        *client, clientEvents, [](const Events& e) { return Has(e, Type::Connected, 0); }, 5));
    host->Shutdown();
    ASSERT_TRUE(CollectUntil(
        *client, clientEvents, [](const Events& e) { return Has(e, Type::Stopped); }, 20));
    EXPECT_TRUE(Has(clientEvents, Type::Disconnected, 0));
    ASSERT_TRUE(WaitUntil([&] { return !Closed().empty(); }));
    ASSERT_EQ(Closed().size(), 1u);
    EXPECT_EQ(Closed()[0], hostId_);
}

TEST_F(RelayTest, RelayStoppingEndsEveryAllocationAndTellsEveryone) {
    StartRelay();
    auto host = Bind(RelayEndpoint::Role::Host, Host());
    Events hostEvents, clientEvents;
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Started); }, 5));
    auto client = Bind(RelayEndpoint::Role::Client, Client());
    ASSERT_TRUE(CollectUntil(
        *client, clientEvents, [](const Events& e) { return Has(e, Type::Connected, 0); }, 5));
    relay_->Stop();
    // Read without polling, so the callback must have run by the time Stop returns.
    ASSERT_EQ(Closed().size(), 1u);
    EXPECT_EQ(Closed()[0], hostId_);
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Stopped); }, 2));
    EXPECT_TRUE(Has(hostEvents, Type::Disconnected, 1));
    ASSERT_TRUE(CollectUntil(
        *client, clientEvents, [](const Events& e) { return Has(e, Type::Stopped); }, 2));
    EXPECT_TRUE(Has(clientEvents, Type::Disconnected, 0));
}

TEST(RelayEndpoint, ARelayThatIsNotThereStopsTheEndpointWithTheReason) {
    // A port nobody listens on: the socket is bound, read and closed again.
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    const auto secret = RandomBytes(32);
    RelayEndpoint host(RelayEndpoint::Role::Host,
                       ConfigFor(ntohs(address.sin_port),
                                 MakeAllocation(secret, Role::Host, RandomAllocationTag())));
    Events events;
    ASSERT_TRUE(CollectUntil(
        host, events, [](const Events& e) { return Has(e, Type::Stopped); }, 5));
    EXPECT_NE(events.back().reason.find("refused"), std::string::npos) << events.back().reason;
    EXPECT_FALSE(host.Send(1, Bytes("x")));

    EXPECT_THROW(RelayEndpoint(RelayEndpoint::Role::Client, transport::RelayConfig{}),
                 std::invalid_argument);
}

TEST_F(RelayTest, IdleAllocationExpiresAndIsReported) {
    StartRelay(0.5);
    EndpointOptions quiet;
    quiet.relayPingSeconds = 100;  // says nothing after the bind
    quiet.relayTimeoutSeconds = 100;
    auto host = Bind(RelayEndpoint::Role::Host, Host(), quiet);
    Events events;
    ASSERT_TRUE(CollectUntil(
        *host, events, [](const Events& e) { return Has(e, Type::Started); }, 5));
    ASSERT_TRUE(CollectUntil(
        *host, events, [](const Events& e) { return Has(e, Type::Stopped); }, 5));
    ASSERT_TRUE(WaitUntil([&] { return !Closed().empty(); }));
    ASSERT_EQ(Closed().size(), 1u);
    EXPECT_EQ(Closed()[0], hostId_);
    EXPECT_EQ(relay_->stats().sessions, 0u);

    // One that keeps pinging stays.
    const AllocationTag otherId = RandomAllocationTag();
    auto busy =
        Bind(RelayEndpoint::Role::Host, MakeAllocation(secret_, Role::Host, otherId, 3), [] {
            EndpointOptions o;
            o.relayPingSeconds = 0.1;
            return o;
        }());
    Events busyEvents;
    EXPECT_FALSE(CollectUntil(
        *busy, busyEvents, [](const Events& e) { return Has(e, Type::Stopped); }, 1.5));
    EXPECT_EQ(Closed().size(), 1u);
}

TEST_F(RelayTest, ThousandMessagesArriveOnceAndInOrderUnderLossReorderingAndDuplication) {
    StartRelay();
    // Both endpoints use these faults, so both directions suffer. The seed is fixed to keep the
    // random choices alike from run to run.
    EndpointOptions faulty;
    faulty.faults.lossRate = 0.2;
    faulty.faults.duplicateRate = 0.1;
    faulty.faults.reorderRate = 0.2;
    faulty.faults.reorderDelaySeconds = 0.005;
    faulty.faults.maxDelaySeconds = 0.002;
    faulty.faults.seed = 11;
    auto host = Bind(RelayEndpoint::Role::Host, Host(), faulty);
    auto client = Bind(RelayEndpoint::Role::Client, Client(), faulty);
    Events hostEvents, clientEvents;
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [](const Events& e) { return Has(e, Type::Connected, 1); }, 10));
    constexpr int kMessages = 1000;
    for (int i = 0; i < kMessages; ++i) {
        // Each text holds the sender's letter and a running index, which lets the receiver check
        // both origin and order.
        ASSERT_TRUE(host->Send(1, Bytes("h" + std::to_string(i))));
        ASSERT_TRUE(client->Send(0, Bytes("c" + std::to_string(i))));
    }
    auto count = [](const Events& e) {
        return std::count_if(e.begin(), e.end(),
                             [](const auto& m) { return m.type == Type::Message; });
    };
    ASSERT_TRUE(CollectUntil(
        *host, hostEvents, [&](const Events& e) { return count(e) >= kMessages; }, 60));
    ASSERT_TRUE(CollectUntil(
        *client, clientEvents, [&](const Events& e) { return count(e) >= kMessages; }, 60));
    // Gathers for a little longer, so that a late duplicate would still turn up as one message too
    // many.
    CollectUntil(
        *host, hostEvents, [](const Events&) { return false; }, 0.3);
    for (auto* events : {&hostEvents, &clientEvents}) {
        const std::string prefix = events == &hostEvents ? "c" : "h";
        int next = 0;
        for (const auto& e : *events) {
            if (e.type == Type::Message) {
                // One comparison catches loss, reordering and duplicates: after c4 only c5 will
                // do, so a second c4 or an early c6 fails.
                ASSERT_EQ(Text(e.data), prefix + std::to_string(next));
                ++next;
            }
        }
        EXPECT_EQ(next, kMessages);
        EXPECT_FALSE(Has(*events, Type::Disconnected));
    }
}

// Each side in turn runs in a child process that is killed with SIGKILL: it says nothing more, the
// relay keeps its session until it idles out, and the survivor must notice by the silence alone.
TEST_F(RelayTest, DepartureOfAKilledPeerIsReportedWithinTenSeconds) {
    StartRelay();
    struct Case {
        const char* childRole;
        std::uint16_t peerNumber;  // how the survivor numbers the child
    };
    for (const Case c : {Case{"client", 1}, Case{"host", 0}}) {
        SCOPED_TRACE(std::string("killed ") + c.childRole);
        const bool childIsHost = c.peerNumber == 0;
        const AllocationTag hostId = RandomAllocationTag();
        const Allocation child =
            MakeAllocation(secret_, childIsHost ? Role::Host : Role::Client, hostId, 3);
        const Allocation survivorAllocation =
            MakeAllocation(secret_, childIsHost ? Role::Client : Role::Host, hostId, 3);
        std::unique_ptr<RelayEndpoint> survivor;
        Events events;
        if (!childIsHost) {
            survivor = Bind(RelayEndpoint::Role::Host, survivorAllocation);
            ASSERT_TRUE(CollectUntil(
                *survivor, events, [](const Events& e) { return Has(e, Type::Started); }, 5));
        }
        std::string why;
        const pid_t pid = StartChild(TETRAD_RELAY_PEER,
                                     {c.childRole, "127.0.0.1", std::to_string(relay_->Port()),
                                      ToHex(child.token.Encode()), ToHex(child.key)},
                                     {}, &why);
        ASSERT_GT(pid, 0) << why;
        if (childIsHost) {
            // Binds while the child's host is still coming up: the client waits for it.
            survivor = Bind(RelayEndpoint::Role::Client, survivorAllocation);
        }
        const bool connected = CollectUntil(
            *survivor, events,
            [&](const Events& e) { return Has(e, Type::Connected, c.peerNumber); }, 10);
        bool echoed = false;
        if (connected && survivor->Send(c.peerNumber, Bytes("echo me"))) {
            echoed = CollectUntil(
                *survivor, events,
                [&](const Events& e) { return Has(e, Type::Message, c.peerNumber); }, 5);
        }
        KillChild(pid);
        ASSERT_TRUE(connected);
        EXPECT_TRUE(echoed);
        const auto killed = std::chrono::steady_clock::now();
        ASSERT_TRUE(CollectUntil(
            *survivor, events,
            [&](const Events& e) { return Has(e, Type::Disconnected, c.peerNumber); }, 12));
        const auto took = std::chrono::steady_clock::now() - killed;
        EXPECT_LT(took, 10s);
        EXPECT_GT(took, 1s);  // found by silence, not by a message the killed peer could not send
        // A host lives on without its client; a client ends with its host.
        CollectUntil(
            *survivor, events, [](const Events&) { return false; }, 0.2);
        EXPECT_EQ(Has(events, Type::Stopped), childIsHost);
    }
}

}  // namespace
}  // namespace tetrad::relay
