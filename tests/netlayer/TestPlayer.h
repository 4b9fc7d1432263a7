/*
 * Lets a test run a host and several clients inside one process and compare what they saw as plain
 * text. A Session owns the loopback network and its devices; each Device joins a NetSession to a
 * Journal, and its player factory makes TestPlayers that write spawns, calls and value changes
 * into that Journal. Calls and writes queue frames on the endpoints, and Pump updates host and
 * clients in turn until the endpoints are idle. A test therefore acts, pumps, and then reads the
 * journals. A device's submit text has to be set before its layer starts, because the factory
 * reads it when a player is made.
 */
#pragma once
// A small player object and a set of devices over one loopback network, for the layer's tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/netlayer/Loopback.h"
#include "platform/netlayer/NetSession.h"

namespace tetrad::netlayer::testing {

// The value that TestPlayer replicates. The defaulted equality lets tests compare a whole record
// at once.
struct Card {
    std::string name;
    std::int32_t score = 0;
    friend bool operator==(const Card&, const Card&) = default;
};

struct Card;

// Call numbers above 2^31 on purpose: they must travel as unsigned.
inline constexpr RemoteCall<std::int32_t, std::int32_t> kMoveToHost{0xE4000001u, RpcTarget::Host};
// Takes the same arguments as kMoveToHost but runs in the other direction, so tests can tell the
// target rules apart from argument handling.
inline constexpr RemoteCall<std::int32_t, std::int32_t> kMoveToClients{0xF4000002u,
                                                                       RpcTarget::Clients};
inline constexpr RemoteCall<> kPingToClients{7, RpcTarget::Clients};
inline constexpr RemoteCall<Card> kSubmitToHost{0x27000003u, RpcTarget::Host};

}  // namespace tetrad::netlayer::testing

// An explicit specialization has to be declared before the first use that would instantiate it, so
// it stands between Card and TestPlayer, and the testing namespace is closed and reopened around
// it.
template <>
struct tetrad::netlayer::NetCodec<tetrad::netlayer::testing::Card> {
    // Text cuts a longer name to at most 29 bytes on a character boundary, so an overlong name is
    // shortened rather than refused. Read uses the same bound and field order; change both
    // together.
    static void Write(Writer& w, const testing::Card& c) {
        w.Text(c.name, 29);
        w.I32(c.score);
    }
    // Stops at the first field that fails. If the name reads but the score does not, c already
    // holds the new name, so a caller must discard c on false.
    static bool Read(Reader& r, testing::Card& c) { return r.Text(c.name, 29) && r.I32(c.score); }
};

namespace tetrad::netlayer::testing {

// What one device saw, in order.
struct Journal {
    std::vector<std::string> lines;
    void Add(std::string line) { lines.push_back(std::move(line)); }
    // Compares whole lines, not parts of them, so an expected line must match down to its spaces.
    bool Has(const std::string& line) const {
        for (const auto& l : lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    int Count(const std::string& line) const {
        int n = 0;
        for (const auto& l : lines) {
            n += l == line ? 1 : 0;
        }
        return n;
    }
};

class TestPlayer : public ReplicatedObject {
  public:
    // submit: the name this device's own object sends the host when it spawns ("" sends none).
    explicit TestPlayer(Journal& journal, std::string submit = "")
        : journal_(journal), submit_(std::move(submit)) {
        // The handlers capture this, so they are tied to the object's address. The body runs after
        // all members are initialised, so card and journal_ are ready here.
        card.AddChangeHandler([this](const Card& pre, const Card& next) {
            journal_.Add("change " + Id() + " " + pre.name + "->" + next.name);
        });
        Handle(kMoveToHost, [this](std::int32_t index, std::int32_t colour) {
            journal_.Add("host move " + Id() + " " + std::to_string(index) + " " +
                         std::to_string(colour));
        });
        Handle(kMoveToClients, [this](std::int32_t index, std::int32_t colour) {
            journal_.Add("clients move " + Id() + " " + std::to_string(index) + " " +
                         std::to_string(colour));
        });
        Handle(kPingToClients, [this] { journal_.Add("ping " + Id()); });
        // This is how a client's record gets into the variable: the call runs on the host, which
        // may write card, and the write then spreads to the devices.
        Handle(kSubmitToHost, [this](const Card& c) { card.Set(c); });
    }

    std::string TypeName() const override { return "TestPlayer"; }
    // The line is logged before anything is sent. On the host the submit call runs inside Send, so
    // its "change" line follows this one. An empty name leaves two spaces, as in "spawn 1 owner 0
    // card  mine".
    void OnNetworkSpawn() override {
        journal_.Add("spawn " + Id() + " owner " + std::to_string(OwnerNumber()) + " card " +
                     card.Value().name + (OwnedHere() ? " mine" : ""));
        // The same object spawns on the other devices too; without the ownership test they would
        // try to submit their own name for a player that is not theirs.
        if (OwnedHere() && !submit_.empty()) {
            Send(kSubmitToHost, Card{submit_, 0});
        }
    }
    void OnNetworkGone() override { journal_.Add("despawn " + Id()); }

    bool MoveToHost(std::int32_t index, std::int32_t colour) {
        return Send(kMoveToHost, index, colour);
    }
    bool MoveToClients(std::int32_t index, std::int32_t colour) {
        return Send(kMoveToClients, index, colour);
    }
    bool Ping() { return Send(kPingToClients); }
    // Whether the call can be sent with these arguments at all: checked when it compiles.
    template <class... A>
    static constexpr bool kSendable = requires(TestPlayer& p, A... a) {
        p.Send(kMoveToHost, a...);
    };

    // The object's single variable, so on the wire it has index 0, and index 1 is out of range.
    ReplicatedValue<Card> card{*this};

  private:
    std::string Id() const { return std::to_string(ObjectNumber()); }
    // Held by reference: the journal has to outlive the player.
    Journal& journal_;
    std::string submit_;
};

// One device: a layer with its journal and connection callbacks recorded.
struct Device {
    // The callbacks capture this, so a Device must stay where it was built. The factory reads
    // submit when it runs, not here.
    Device() {
        net.SetPlayerFactory([this] { return std::make_shared<TestPlayer>(journal, submit); });
        net.AddConnectedHandler(
            [this](std::uint64_t id) { journal.Add("connected " + std::to_string(id)); });
        net.AddDisconnectedHandler(
            [this](std::uint64_t id) { journal.Add("disconnected " + std::to_string(id)); });
    }
    // Gives null when the object is not there. The lock ends on return, so the pointer is good
    // just as long as the layer keeps the object; fetch it again after anything that may despawn
    // it. The cast relies on the factory making TestPlayers.
    TestPlayer* Object(std::uint64_t id) const {
        auto object = net.Find(id).lock();
        return static_cast<TestPlayer*>(object.get());
    }
    TestPlayer* Local() const {
        auto object = net.LocalPlayer().lock();
        return static_cast<TestPlayer*>(object.get());
    }
    // Object numbers with their owners.
    std::map<std::uint64_t, std::uint64_t> Owners() const {
        std::map<std::uint64_t, std::uint64_t> out;
        for (const auto& [id, object] : net.LiveObjects()) {
            out[id] = object->OwnerNumber();
        }
        return out;
    }
    // Declared before net on purpose: members are destroyed in reverse order, so the journal is
    // still there while net and its players go away.
    Journal journal;
    std::string submit;  // see TestPlayer
    NetSession net;
    std::shared_ptr<LoopbackEndpoint> endpoint;
};

// A host and its clients on one loopback network.
class Session {
  public:
    Session() : network_(LoopbackNetwork::Create()) {}

    Device& StartHost() {
        host.endpoint = network_->Host();
        EXPECT_TRUE(host.net.StartHost(host.endpoint));
        return host;
    }
    Device& AddClient(std::string submit = "") {
        // Held through unique_ptr so that references returned earlier stay valid when the vector
        // grows, and so that the captured this stays right.
        auto& device = *clients.emplace_back(std::make_unique<Device>());
        device.submit = std::move(submit);
        device.endpoint = network_->Client();
        EXPECT_TRUE(device.net.StartClient(device.endpoint));
        // By the time the device is returned, the join has run its course: it has its number and
        // its objects.
        Pump();
        return device;
    }
    // An end that speaks raw frames: a client without a layer, or a host without one.
    std::shared_ptr<LoopbackEndpoint> RawClient() { return network_->Client(); }
    std::shared_ptr<LoopbackEndpoint> RawHost() { return network_->Host(); }

    // Runs frames until every message has arrived and been acted on.
    void Pump() {
        // The limit turns an endless exchange, such as two handlers answering each other, into a
        // test failure instead of a hang. Raw endpoints are not updated here; a test has to poll
        // them itself.
        for (int frame = 0; frame < 100; ++frame) {
            host.net.Update();
            for (auto& c : clients) {
                c->net.Update();
            }
            // Idleness is judged after everybody has updated, because an update can queue new
            // frames. A device without an endpoint counts as idle.
            bool idle = !host.endpoint || host.endpoint->Idle();
            for (auto& c : clients) {
                idle = idle && (!c->endpoint || c->endpoint->Idle());
            }
            if (idle) {
                return;
            }
        }
        ADD_FAILURE() << "the devices kept talking for 100 frames";
    }

    Device host;
    std::vector<std::unique_ptr<Device>> clients;

  private:
    std::shared_ptr<LoopbackNetwork> network_;
};

// When the encoder refuses the message, this records a failure and returns no bytes instead of
// reading an empty optional.
inline Bytes Frame(const WireMessage& message) {
    auto bytes = Encode(message);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(Bytes{});
}

// Lays out the two arguments as the move calls expect them, 8 bytes in all, for frames written by
// hand.
inline Bytes Args(std::int32_t a, std::int32_t b) {
    Writer w;
    w.I32(a);
    w.I32(b);
    return w.Take();
}

}  // namespace tetrad::netlayer::testing
