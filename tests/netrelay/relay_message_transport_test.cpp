// The networking layer over a real relay in one process: how the adapter reports the ends of a
// session that the layer must hear about.
#include "platform/netrelay/RelayMessageTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "netlayer/TestPlayer.h"
#include "relay/RelayServer.h"
#include "server/relay_test_support.h"

namespace tetrad::netrelay {
namespace {

using netlayer::testing::Journal;
using netlayer::testing::TestPlayer;
using relay::RandomAllocationTag;
using relay::RandomBytes;
using relay::testing::ConfigFor;
using relay::testing::MakeAllocation;
using Role = transport::RelayEndpoint::Role;

// One side of a session: a networking layer and the journal its handlers write to. The factory and
// both handlers capture `this`, so a Device must stay at the address where it was built; the tests
// keep it as a local and hand out pointers.
struct Device {
    Device() {
        net.SetPlayerFactory([this] { return std::make_shared<TestPlayer>(journal); });
        net.AddConnectedHandler(
            [this](std::uint64_t id) { journal.Add("connected " + std::to_string(id)); });
        net.AddDisconnectedHandler(
            [this](std::uint64_t id) { journal.Add("disconnected " + std::to_string(id)); });
    }
    // Declared before the layer, so it is destroyed after it: anything the layer reports while it
    // is torn down still finds a live journal.
    Journal journal;
    netlayer::NetSession net;
};

// Runs frames of every device until `done` holds or `seconds` pass; true if it held.
bool RunUntil(const std::vector<Device*>& devices, const std::function<bool()>& done,
              double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested before the clock, so one that came true in the last round still
    // counts even if the time has just run out.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        for (Device* d : devices) {
            d->net.Update();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs a fresh relay for each test. Both allocations are made with the relay's own secret and
// carry the same host tag, which is what pairs the client with its host.
class RelayTransportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        relay::RelayOptions options;
        options.secret = secret_;
        options.nodeNumber = 1;
        // No port is chosen in the options; Bind reads it from the relay, so the relay has to be
        // started before a transport is configured.
        relay_ = std::make_unique<relay::RelayServer>(options);
        relay_->Start();
    }

    std::shared_ptr<RelayMessageTransport> Bind(Role role, const relay::testing::Allocation& a,
                                                transport::EndpointOptions options = {}) {
        return std::make_shared<RelayMessageTransport>(role, ConfigFor(relay_->Port(), a), options);
    }

    relay::testing::Allocation HostAllocation() {
        return MakeAllocation(secret_, relay::Role::Host, hostId_, 1);
    }
    relay::testing::Allocation ClientAllocation() {
        return MakeAllocation(secret_, relay::Role::Client, hostId_, 1);
    }

    const std::vector<std::uint8_t> secret_ = RandomBytes(32);
    const relay::AllocationTag hostId_ = RandomAllocationTag();
    std::unique_ptr<relay::RelayServer> relay_;
};

// Without a word from its transport, a client that never gets through would wait for ever.
TEST_F(RelayTransportTest, AClientThatNeverReachesItsHostIsToldAndStops) {
    struct Case {
        const char* name;
        relay::testing::Allocation allocation;
        bool wrongKey;
    };
    // No host runs in either case. The first client names a random tag that nobody holds; the
    // second has a proper allocation whose key is then spoiled.
    const Case cases[] = {
        {"host not bound", MakeAllocation(secret_, relay::Role::Client, RandomAllocationTag(), 1),
         false},
        {"wrong key", ClientAllocation(), true},
    };
    // One second for each wait keeps the expected stop well inside the ten seconds that RunUntil
    // allows.
    transport::EndpointOptions impatient;
    impatient.hostWaitSeconds = 1;
    impatient.handshakeTimeoutSeconds = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = ConfigFor(relay_->Port(), c.allocation);
        if (c.wrongKey) {
            // Flipping all eight bits changes the byte whatever it held, for example 0x3C to 0xC3,
            // so the key cannot match by chance.
            config.key[0] ^= 0xFF;
        }
        Device client;
        auto transport = std::make_shared<RelayMessageTransport>(Role::Client, config, impatient);
        // Starting succeeds even though the host is out of reach; the failure comes later, as a
        // disconnect seen while updating.
        ASSERT_TRUE(client.net.StartClient(transport));
        EXPECT_TRUE(RunUntil(
            {&client}, [&] { return client.journal.Has("disconnected 0"); }, 10));
        EXPECT_FALSE(client.net.IsSessionUp());
        EXPECT_TRUE(transport->Stopped());
        EXPECT_EQ(client.journal.Count("disconnected 0"), 1);
        EXPECT_FALSE(client.journal.Has("connected 1"));
    }
}

TEST_F(RelayTransportTest, ARelayThatStopsEndsTheSessionOnBothSidesOnce) {
    Device host, client;
    auto hostTransport = Bind(Role::Host, HostAllocation());
    ASSERT_TRUE(host.net.StartHost(hostTransport));
    // The client may only start once the host is up, or it could run into the unbound host of the
    // test above.
    ASSERT_TRUE(RunUntil(
        {&host}, [&] { return hostTransport->Started(); }, 10));
    ASSERT_TRUE(client.net.StartClient(Bind(Role::Client, ClientAllocation())));
    // The two spawned objects are the host's player and the client's own, so the session is in
    // full use before the relay goes away.
    ASSERT_TRUE(RunUntil(
        {&host, &client},
        [&] { return client.net.SpawnedCount() == 2 && host.journal.Has("connected 1"); }, 10));
    EXPECT_TRUE(client.journal.Has("connected 1"));

    relay_->Stop();
    // Each side names the other by its own number: the host knows the client as 1, the client
    // knows the host as 0.
    ASSERT_TRUE(RunUntil(
        {&host, &client},
        [&] { return host.journal.Has("disconnected 1") && client.journal.Has("disconnected 0"); },
        15));
    EXPECT_FALSE(client.net.IsSessionUp());
    EXPECT_TRUE(hostTransport->Stopped());
    // The host's layer learns its transport is dead and stops too, its own object with it.
    EXPECT_FALSE(host.net.IsSessionUp());
    EXPECT_EQ(host.net.SpawnedCount(), 0u);
    // A condition that never holds turns RunUntil into a plain wait of 0.2 seconds, so its result
    // is ignored. A repeated disconnect would show up in the counts below.
    RunUntil(
        {&host, &client}, [] { return false; }, 0.2);
    EXPECT_EQ(host.journal.Count("disconnected 1"), 1);
    EXPECT_EQ(client.journal.Count("disconnected 0"), 1);
}

// A fault seed whose shim for connection 1 drops the first datagram and passes the second.
std::uint64_t SeedThatLosesTheFirstDatagramOnly(transport::FaultOptions faults) {
    // Takes the place of the real link and counts what the shim lets through.
    struct Count : transport::DatagramLink {
        int sent = 0;
        void SendDatagram(std::span<const std::uint8_t>) override { ++sent; }
    };
    const std::uint8_t byte = 0;
    // The search has no upper bound. It needs a loss rate strictly between 0 and 1; at 0.5 about
    // one seed in four drops the first and passes the second.
    for (std::uint64_t seed = 1;; ++seed) {
        Count link;
        // If 5 is returned, the shim here ran with 6, the value the endpoint reaches for
        // connection 1.
        faults.seed = seed + 1;  // the endpoint adds the connection number
        transport::FaultShim shim(link, faults);
        shim.SendDatagram({&byte, 1});
        const int afterFirst = link.sent;
        shim.SendDatagram({&byte, 1});
        if (afterFirst == 0 && link.sent == 1) {
            return seed;
        }
    }
}

// The host's first datagram to a new client (its keep-alive) is lost and the message it sends
// at once arrives first: the client must still hear of the connection before the message.
TEST_F(RelayTransportTest, AClientHearsOfItsHostBeforeTheHostsFirstMessage) {
    transport::EndpointOptions lossy;
    lossy.faults.lossRate = 0.5;
    // The loss rate must be set first, because the search tries its seeds with these very faults.
    lossy.faults.seed = SeedThatLosesTheFirstDatagramOnly(lossy.faults);
    auto host = Bind(Role::Host, HostAllocation(), lossy);
    auto client = Bind(Role::Client, ClientAllocation());
    using Kind = netlayer::TransportEvent::Kind;
    // The transports are polled directly, without a NetSession, so the events are kept in the
    // order in which the transport gave them.
    std::vector<netlayer::TransportEvent> clientEvents;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool sent = false;
    while (std::chrono::steady_clock::now() < end &&
           (clientEvents.empty() || clientEvents.back().kind != Kind::Message)) {
        for (auto& e : host->Poll()) {
            // The message goes out in the same pass that reports the client, and only once, so
            // exactly one is expected at the other end.
            if (e.kind == Kind::Connected && !sent) {
                const std::uint8_t hello[] = {'h', 'i'};
                host->Send(e.connection, hello);
                sent = true;
            }
        }
        for (auto& e : client->Poll()) {
            clientEvents.push_back(std::move(e));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(sent);
    // The loop stops when a message is the last event, so a size of two rules out a repeated
    // connect or a message before it.
    ASSERT_EQ(clientEvents.size(), 2u);
    EXPECT_EQ(clientEvents[0].kind, Kind::Connected);
    EXPECT_EQ(clientEvents[0].connection, 0u);
    EXPECT_EQ(clientEvents[1].kind, Kind::Message);
    EXPECT_EQ(clientEvents[1].payload, (std::vector<std::uint8_t>{'h', 'i'}));
}

}  // namespace
}  // namespace tetrad::netrelay
