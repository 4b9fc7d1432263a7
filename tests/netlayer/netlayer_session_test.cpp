// Two and three layers over the loopback transport: numbering, calls, replication, connections.
#include <gtest/gtest.h>

#include <map>

#include "TestPlayer.h"
#include "platform/engine/base/Log.h"

namespace tetrad::netlayer::testing {
namespace {

using Owners = std::map<std::uint64_t, std::uint64_t>;

// Clients are numbered from 0, the host being 0, while objects are numbered from 1. As long as
// nobody leaves, client n therefore owns object n + 1. The Owners maps read object number to
// owner.
TEST(NetlayerSession, ObjectsAreNumberedInSpawnOrderAlikeOnEveryDevice) {
    Session s;
    Device& host = s.StartHost();
    EXPECT_EQ(host.Owners(), (Owners{{1, 0}}));
    EXPECT_TRUE(host.net.IsServer());
    EXPECT_TRUE(host.net.IsClient());
    EXPECT_EQ(host.net.LocalClientId(), 0u);
    ASSERT_NE(host.Local(), nullptr);
    EXPECT_EQ(host.Local()->ObjectNumber(), 1u);

    Device& a = s.AddClient();
    // Host and client must agree, as later calls and variables name objects by number alone.
    EXPECT_EQ(host.Owners(), (Owners{{1, 0}, {2, 1}}));
    EXPECT_EQ(a.Owners(), (Owners{{1, 0}, {2, 1}}));
    EXPECT_FALSE(a.net.IsServer());
    EXPECT_TRUE(a.net.IsClient());
    EXPECT_EQ(a.net.LocalClientId(), 1u);
    ASSERT_NE(a.Local(), nullptr);
    EXPECT_EQ(a.Local()->ObjectNumber(), 2u);

    Device& b = s.AddClient();
    const Owners three{{1, 0}, {2, 1}, {3, 2}};
    EXPECT_EQ(host.Owners(), three);
    EXPECT_EQ(a.Owners(), three);
    EXPECT_EQ(b.Owners(), three);
    EXPECT_EQ(b.net.LocalClientId(), 2u);
    EXPECT_EQ(host.net.ClientNumbers(), (std::vector<std::uint64_t>{0, 1, 2}));

    // Each device spawned each object once, in number order, and knew which was its own.
    EXPECT_EQ(host.journal.lines,
              (std::vector<std::string>{"spawn 1 owner 0 card  mine", "connected 0",
                                        "spawn 2 owner 1 card ", "connected 1",
                                        "spawn 3 owner 2 card ", "connected 2"}));
    // A client reports its connection before any spawn, because the welcome comes first; on the
    // host a player spawns before its connection is reported. The arrival of client 2 shows up
    // here just as a new object.
    EXPECT_EQ(a.journal.lines,
              (std::vector<std::string>{"connected 1", "spawn 1 owner 0 card ",
                                        "spawn 2 owner 1 card  mine", "spawn 3 owner 2 card "}));
}

TEST(NetlayerSession, NumberingStartsAgainAfterARestart) {
    Session s;
    Device& host = s.StartHost();
    s.AddClient();
    // Stopping forgets the objects and both roles, and the checks below rely on the next start
    // counting from 1 again.
    host.net.Shutdown();
    EXPECT_EQ(host.net.SpawnedCount(), 0u);
    EXPECT_FALSE(host.net.IsServer());
    EXPECT_FALSE(host.net.IsClient());

    // The same manager, started anew on another network.
    auto network = LoopbackNetwork::Create();
    ASSERT_TRUE(host.net.StartHost(network->Host()));
    EXPECT_EQ(host.Owners(), (Owners{{1, 0}}));
    // The device's journal outlives the restart, so the identical line from the first start is
    // counted too.
    EXPECT_EQ(host.journal.Count("spawn 1 owner 0 card  mine"), 2);
}

TEST(NetlayerSession, StartIsRefusedWhenRunningOrMisconfigured) {
    ScopedLogCapture log;
    auto network = LoopbackNetwork::Create();
    Device d;
    // Each refused start must leave the layer as it was: the same d still starts as host below,
    // and then stays host when asked to become a client.
    EXPECT_FALSE(d.net.StartHost(network->Client()));  // a client's transport
    EXPECT_FALSE(d.net.StartClient(nullptr));
    NetSession bare;  // no player factory
    EXPECT_FALSE(bare.StartHost(network->Host()));
    ASSERT_TRUE(d.net.StartHost(network->Host()));
    EXPECT_FALSE(d.net.StartClient(network->Client()));
    EXPECT_TRUE(d.net.IsServer());
    EXPECT_TRUE(log->Contains("already running", LogLevel::Error));
    EXPECT_TRUE(log->Contains("no player factory", LogLevel::Error));
    EXPECT_TRUE(log->Contains("other role", LogLevel::Error));
}

TEST(NetlayerSession, CallsToTheHostRunOnlyFromTheObjectsOwner) {
    ScopedLogCapture log;
    Session s;
    Device& host = s.StartHost();
    Device& a = s.AddClient();
    s.AddClient();

    // True means the call was accepted for sending, not that it has run; the handler's line
    // appears on the host after the pump.
    EXPECT_TRUE(a.Local()->MoveToHost(60, 1));
    s.Pump();
    EXPECT_TRUE(host.journal.Has("host move 2 60 1"));
    EXPECT_FALSE(a.journal.Has("host move 2 60 1"));  // runs on the host only

    // On the host's object, or another client's: not even sent.
    EXPECT_FALSE(a.Object(1)->MoveToHost(61, 1));
    EXPECT_FALSE(a.Object(3)->MoveToHost(62, 1));
    // Hosting gives no right to make these calls for others: object 2 belongs to client 1, so the
    // host is refused like any other non-owner.
    EXPECT_FALSE(host.Object(2)->MoveToHost(63, -1));
    s.Pump();
    EXPECT_FALSE(host.journal.Has("host move 1 61 1"));
    EXPECT_FALSE(host.journal.Has("host move 3 62 1"));
    EXPECT_FALSE(host.journal.Has("host move 2 63 -1"));
    EXPECT_TRUE(log->Contains("only its owner", LogLevel::Warning));

    // The host's own call on its own object runs at once, inside the send.
    EXPECT_TRUE(host.Local()->MoveToHost(5, -1));
    EXPECT_TRUE(host.journal.Has("host move 1 5 -1"));

    // Arguments of other types than the call's do not even compile.
    static_assert(TestPlayer::kSendable<std::int32_t, std::int32_t>);
    static_assert(!TestPlayer::kSendable<std::string>);
    static_assert(!TestPlayer::kSendable<std::int32_t>);
}

TEST(NetlayerSession, TheHostRefusesAForgedCallOnAnotherClientsObject) {
    ScopedLogCapture log;
    Session s;
    Device& host = s.StartHost();
    s.AddClient();             // owns object 2
    // A raw connection skips the check in Send that stops ordinary clients, which leaves the
    // host's own check as the one under test. It has no Update, so it is polled by hand.
    auto raw = s.RawClient();  // connection 2, speaks frames by hand
    raw->Poll();
    raw->Send(0, Frame(HelloMsg{}));
    raw->Poll();
    s.Pump();
    // The frames below use these numbers: object 3 must belong to the raw client, or the accepted
    // call would prove nothing.
    ASSERT_EQ(host.Owners(), (Owners{{1, 0}, {2, 1}, {3, 2}}));

    // Different first arguments, 7, 8 and 9, let the journal show which of the three frames ran.
    raw->Send(0, Frame(RpcMsg{2, kMoveToHost.id, Args(7, 1)}));  // not its object
    raw->Send(0, Frame(RpcMsg{1, kMoveToHost.id, Args(8, 1)}));  // the host's object
    raw->Send(0, Frame(RpcMsg{3, kMoveToHost.id, Args(9, 1)}));  // its own: fine
    raw->Poll();
    s.Pump();
    EXPECT_FALSE(host.journal.Has("host move 2 7 1"));
    EXPECT_FALSE(host.journal.Has("host move 1 8 1"));
    EXPECT_TRUE(host.journal.Has("host move 3 9 1"));
    // The refusal names client 2, the connection the frame came in on; an rpc frame has no field
    // for its sender.
    EXPECT_TRUE(log->Contains(
        "call " + std::to_string(kMoveToHost.id) + " on object 2 from client 2 refused",
        LogLevel::Warning));
}

TEST(NetlayerSession, CallsToClientsRunOnTheHostInsideTheSendAndOnEveryClient) {
    ScopedLogCapture log;
    Session s;
    Device& host = s.StartHost();
    Device& a = s.AddClient();
    Device& b = s.AddClient();

    // The host runs the handler itself before Send returns, and the frames for clients wait for
    // the next updates. The count after the pump shows that the host does not run it a second
    // time.
    EXPECT_TRUE(host.Local()->MoveToClients(40, -1));
    // Done on the host before the send returned; the clients have not run a frame yet.
    EXPECT_EQ(host.journal.lines.back(), "clients move 1 40 -1");
    EXPECT_FALSE(a.journal.Has("clients move 1 40 -1"));
    s.Pump();
    EXPECT_EQ(a.journal.Count("clients move 1 40 -1"), 1);
    EXPECT_EQ(b.journal.Count("clients move 1 40 -1"), 1);
    EXPECT_EQ(host.journal.Count("clients move 1 40 -1"), 1);

    // Sent in order, received in order, once each.
    for (int i = 0; i < 5; ++i) {
        // Five moves and one ping make six lines, hence the six taken from the end of the journal.
        // Mixing two calls shows that order holds between different calls as well.
        host.Local()->MoveToClients(i, 1);
    }
    host.Local()->Ping();
    s.Pump();
    std::vector<std::string> tail(a.journal.lines.end() - 6, a.journal.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"clients move 1 0 1", "clients move 1 1 1",
                                              "clients move 1 2 1", "clients move 1 3 1",
                                              "clients move 1 4 1", "ping 1"}));

    // Only the host calls clients.
    EXPECT_FALSE(a.Local()->Ping());
    s.Pump();
    EXPECT_FALSE(b.journal.Has("ping 2"));
    EXPECT_TRUE(log->Contains("only the host calls clients", LogLevel::Warning));
}

TEST(NetlayerSession, TheVariableIsWrittenByTheHostAndChangesEverywhere) {
    ScopedLogCapture log;
    Session s;
    Device& host = s.StartHost();
    Device& a = s.AddClient();

    // The host may write the variable of an object that a client owns: writing depends on the
    // role, not on ownership. The old name is empty, so the change line reads "change 2 ->"
    // followed by the new name.
    ASSERT_TRUE(host.Object(2)->card.Set({"阿白", 30}));
    EXPECT_TRUE(host.journal.Has("change 2 ->阿白"));  // at once on the host
    s.Pump();
    EXPECT_TRUE(a.journal.Has("change 2 ->阿白"));
    EXPECT_EQ(a.Object(2)->card.Value(), (Card{"阿白", 30}));

    // A client may read, not write.
    EXPECT_FALSE(a.Object(2)->card.Set({"forged", 1}));
    // Not even the owner may write on its own device. It has to ask the host through a call, as
    // kSubmitToHost does.
    EXPECT_FALSE(a.Local()->card.Set({"forged", 1}));
    EXPECT_EQ(a.Object(2)->card.Value(), (Card{"阿白", 30}));
    EXPECT_TRUE(log->Contains("only the host writes", LogLevel::Warning));

    // Every write runs the handlers, with the previous value.
    ASSERT_TRUE(host.Object(2)->card.Set({"阿黑", 31}));
    s.Pump();
    EXPECT_TRUE(a.journal.Has("change 2 阿白->阿黑"));
    EXPECT_TRUE(host.journal.Has("change 2 阿白->阿黑"));
}

TEST(NetlayerSession, ALateJoinerGetsTheCurrentValuesWithTheSpawn) {
    Session s;
    Device& host = s.StartHost();
    s.AddClient();
    // Written before the late client exists, so it cannot have received these as variable
    // messages.
    host.Object(1)->card.Set({"host", 10});
    host.Object(2)->card.Set({"first", 20});
    s.Pump();

    Device& late = s.AddClient();
    EXPECT_EQ(late.Object(1)->card.Value(), (Card{"host", 10}));
    EXPECT_EQ(late.Object(2)->card.Value(), (Card{"first", 20}));
    // Already there when the object spawned, and no change reported for the initial value.
    EXPECT_TRUE(late.journal.Has("spawn 1 owner 0 card host"));
    EXPECT_TRUE(late.journal.Has("spawn 2 owner 1 card first"));
    // rfind with position 0 returns 0 just when the line begins with "change", so this rejects
    // such lines wherever they stand in the journal.
    for (const auto& line : late.journal.lines) {
        EXPECT_NE(line.rfind("change", 0), 0u) << line;
    }
}

// Each device's own object sends its record to the host when it spawns; the host writes it.
TEST(NetlayerSession, TwoDevicesExchangeTheirRecordsThroughTheHost) {
    Session s;
    // Set before StartHost, because the host's own player is made and spawned inside that call.
    s.host.submit = "黑";
    Device& host = s.StartHost();
    EXPECT_EQ(host.Object(1)->card.Value().name, "黑");  // at once, inside the spawn

    Device& client = s.AddClient("白");

    // The host's submit runs within its spawn, so "change 1" comes before "connected 0". The
    // client's has to travel first, so "change 2" comes after "connected 1".
    EXPECT_EQ(host.journal.lines, (std::vector<std::string>{
                                      "spawn 1 owner 0 card  mine", "change 1 ->黑", "connected 0",
                                      "spawn 2 owner 1 card ", "connected 1", "change 2 ->白"}));
    // Object 1 arrives with its name already filled in. The client's own object spawns with an
    // empty card and changes once the host has written it and sent it back.
    EXPECT_EQ(client.journal.lines,
              (std::vector<std::string>{"connected 1", "spawn 1 owner 0 card 黑",
                                        "spawn 2 owner 1 card  mine", "change 2 ->白"}));
}

TEST(NetlayerSession, AFactoryThatStopsTheLayerSpawnsNothing) {
    Session s;
    Device& host = s.StartHost();
    // Replaced after StartHost, so the host's own player came from the usual factory and this one
    // runs in the middle of admitting the client. It still returns an object although the layer
    // has stopped, and that object must not be spawned.
    host.net.SetPlayerFactory([&]() -> std::shared_ptr<ReplicatedObject> {
        host.net.Shutdown();
        return std::make_shared<TestPlayer>(host.journal);
    });
    Device& a = s.AddClient();
    EXPECT_FALSE(host.net.IsSessionUp());
    EXPECT_EQ(host.net.SpawnedCount(), 0u);
    EXPECT_FALSE(host.journal.Has("spawn 2 owner 1 card "));
    // The client learns of the stop through its lost link, reported as the host's number 0.
    EXPECT_TRUE(a.journal.Has("disconnected 0"));
}

TEST(NetlayerSession, DisconnectsAreReportedWithClientNumbers) {
    Session s;
    Device& host = s.StartHost();
    Device& a = s.AddClient();
    Device& b = s.AddClient();

    // The link is cut in the transport, without a shutdown on the client's side. Object 2 goes
    // with its owner, client 1.
    host.endpoint->Drop(1);  // client 1 vanishes
    s.Pump();
    EXPECT_TRUE(host.journal.Has("disconnected 1"));
    EXPECT_TRUE(host.journal.Has("despawn 2"));
    EXPECT_EQ(host.Owners(), (Owners{{1, 0}, {3, 2}}));
    EXPECT_EQ(b.Owners(), (Owners{{1, 0}, {3, 2}}));  // the others drop it too
    EXPECT_TRUE(b.journal.Has("despawn 2"));
    EXPECT_FALSE(b.journal.Has("disconnected 1"));  // clients hear only of the host
    EXPECT_TRUE(a.journal.Has("disconnected 0"));   // its link went too
    EXPECT_FALSE(a.net.IsClient());

    // A newcomer gets the next connection's number and the next object number, not the gap.
    Device& c = s.AddClient();
    // Numbers are not reused within a session: with client 1 and object 2 gone, the newcomer is
    // still client 3 with object 4. A reused number could be confused with the object it once
    // named.
    EXPECT_EQ(c.net.LocalClientId(), 3u);
    EXPECT_EQ(c.Owners(), (Owners{{1, 0}, {3, 2}, {4, 3}}));
    EXPECT_EQ(host.net.ClientNumbers(), (std::vector<std::uint64_t>{0, 2, 3}));

    // The host goes: the client reports 0, stops, and loses every object.
    host.net.Shutdown();
    // The clients notice the host's end in their own updates, so they need this pump even though
    // the host has already stopped.
    s.Pump();
    EXPECT_TRUE(b.journal.Has("disconnected 0"));
    EXPECT_FALSE(b.net.IsSessionUp());
    EXPECT_EQ(b.net.SpawnedCount(), 0u);
    EXPECT_TRUE(b.journal.Has("despawn 3"));
    EXPECT_TRUE(c.journal.Has("disconnected 0"));
    // A local shutdown reports nothing to its own handlers.
    EXPECT_FALSE(host.journal.Has("disconnected 0"));
}

TEST(NetlayerSession, ShutdownDropsWhatIsNotSentYet) {
    ScopedLogCapture log;
    Session s;
    Device& host = s.StartHost();
    Device& a = s.AddClient();

    // Holding the player keeps it alive past the shutdown, so that a call on it can be tried
    // afterwards; the layer itself will have let go of it.
    std::shared_ptr<ReplicatedObject> player = host.net.LocalPlayer().lock();
    host.Local()->MoveToClients(11, -1);
    host.Object(2)->card.Set({"unsent", 1});
    // Makes sure something really was waiting. Had the frames already left, the checks below would
    // say nothing about dropping them.
    ASSERT_GT(host.endpoint->Unsent(), 0u);
    host.net.Shutdown();
    s.Pump();
    EXPECT_FALSE(a.journal.Has("clients move 1 11 -1"));
    EXPECT_FALSE(a.journal.Has("change 2 ->unsent"));
    EXPECT_TRUE(a.journal.Has("disconnected 0"));
    EXPECT_TRUE(host.journal.Has("despawn 1"));

    // Calls on an object of a stopped layer are dropped.
    EXPECT_FALSE(host.net.IsSessionUp());
    EXPECT_FALSE(player->IsSpawned());
    EXPECT_FALSE(static_cast<TestPlayer&>(*player).Ping());
    EXPECT_TRUE(log->Contains("the layer is not running", LogLevel::Warning));
    // A second stop has nothing left to undo and must be harmless.
    host.net.Shutdown();  // again: nothing more
    EXPECT_TRUE(log->Contains("netlayer: stopped", LogLevel::Info));
}

TEST(NetlayerSession, AHandlerMayStopTheLayerWhileFramesAreStillQueued) {
    Session s;
    Device& host = s.StartHost();
    Device& a = s.AddClient();
    // A weak pointer, so watching the object does not keep it alive.
    auto a_player = a.net.LocalPlayer();
    // Chains the two stops: the client's departure later makes the host shut down from inside its
    // own disconnect handler.
    host.net.AddDisconnectedHandler([&](std::uint64_t) { host.net.Shutdown(); });
    host.Local()->Ping();
    host.Local()->Ping();
    // Both pings arrive while the client is running, which gives the count of 2 that must not grow
    // below.
    s.Pump();
    EXPECT_EQ(a.journal.Count("ping 1"), 2);

    // A frame's handler shuts the client down; the frames behind it belong to the old session.
    a.Object(1)->card.AddChangeHandler([&](const Card&, const Card&) { a.net.Shutdown(); });
    // The write is queued ahead of the ping. The client stops in the change handler of the first
    // frame, so the ping behind it must be thrown away and not handled by a stopped layer.
    host.Object(1)->card.Set({"stop", 0});
    host.Local()->Ping();
    s.Pump();
    EXPECT_FALSE(a.net.IsSessionUp());
    EXPECT_EQ(a.journal.Count("ping 1"), 2);
    // Nothing may still hold the player after the stop, including the frame loop in which the stop
    // took place.
    EXPECT_TRUE(a_player.expired());
    EXPECT_TRUE(host.journal.Has("disconnected 1"));
    EXPECT_FALSE(host.net.IsSessionUp());  // its own handler stopped it
}

TEST(NetlayerSession, AHostsChangeHandlerMayStopTheLayerInsideTheWrite) {
    Session s;
    Device& host = s.StartHost();
    s.AddClient();
    // The first handler stops the layer and the second records that it still ran. The object and
    // its list of handlers must therefore last until the write has finished, though the layer has
    // already despawned it.
    host.Object(2)->card.AddChangeHandler([&](const Card&, const Card&) { host.net.Shutdown(); });
    host.Object(2)->card.AddChangeHandler(
        [&](const Card&, const Card& next) { host.journal.Add("after stop " + next.name); });
    // The layer lets go of the object inside the write; the write still ends cleanly.
    EXPECT_TRUE(host.Object(2)->card.Set({"last", 1}));
    EXPECT_FALSE(host.net.IsSessionUp());
    EXPECT_TRUE(host.journal.Has("despawn 2"));
    EXPECT_TRUE(host.journal.Has("after stop last"));
}

TEST(NetlayerSession, AFailingGameCallbackIsLoggedAndTheFrameGoesOn) {
    ScopedLogCapture log;
    Session s;
    Device& host = s.StartHost();
    Device& a = s.AddClient();
    // The throwing handler sits on the client's copy, so the exception rises while a received
    // frame is being handled. The ping queued after the write shows that later frames still run.
    a.Object(1)->card.AddChangeHandler(
        [](const Card&, const Card&) { throw std::runtime_error("bad panel"); });
    host.Object(1)->card.Set({"x", 0});
    host.Local()->Ping();
    s.Pump();
    EXPECT_TRUE(log->Contains("change handler failed: bad panel", LogLevel::Error));
    EXPECT_TRUE(a.journal.Has("ping 1"));
    // The new value is kept although a handler failed.
    EXPECT_EQ(a.Object(1)->card.Value().name, "x");
}

// ---- frames no peer should send ----

struct BadFrame {
    const char* what;
    Bytes frame;
};

Bytes Raw(std::initializer_list<std::uint8_t> bytes) {
    return Bytes(bytes);
}

// Takes the frame by value, so the caller's bytes are left alone.
Bytes WithTail(Bytes frame, std::initializer_list<std::uint8_t> tail) {
    frame.insert(frame.end(), tail);
    return frame;
}

TEST(NetlayerSession, TheHostDropsMalformedFramesFromAClient) {
    // Encoded small and then enlarged, since Frame would report a failure for a message over the
    // limit.
    Bytes oversized = Frame(RpcMsg{3, kPingToClients.id, {}});
    oversized.resize(kMaxMessageBytes + 1, 0);
    Bytes truncated = Frame(RpcMsg{3, kMoveToHost.id, Args(1, 1)});
    // Six bytes are the 2-byte header and 4 of the 8 object number bytes.
    truncated.resize(6);
    // The sender will be client 2, owner of object 3. Calls naming object 3 thus pass the
    // ownership check and fail for the reason in the label: the short arguments have 3 bytes and
    // the long ones 9, where two numbers need exactly 8. The variable's value is a well-formed
    // Card, so it is refused for coming from a client.
    const std::vector<BadFrame> cases = {
        {"empty", {}},
        {"header cut", Raw({kWireVersion})},
        {"other version", Raw({2, 1})},
        {"unknown type", Raw({kWireVersion, 99})},
        {"oversized", oversized},
        {"rpc header cut", truncated},
        {"arguments short", Frame(RpcMsg{3, kMoveToHost.id, {1, 0, 0}})},
        {"arguments long", Frame(RpcMsg{3, kMoveToHost.id, WithTail(Args(1, 1), {0})})},
        {"unknown call", Frame(RpcMsg{3, 12345, {}})},
        {"unknown object", Frame(RpcMsg{99, kMoveToHost.id, Args(1, 1)})},
        {"call to clients", Frame(RpcMsg{3, kPingToClients.id, {}})},
        {"host's message", Frame(WelcomeMsg{5})},
        {"host's variable", Frame(VariableMsg{3, 0, {0, 0, 0, 0, 1, 0, 0, 0}})},
        {"host's spawn", Frame(SpawnMsg{9, 2, "TestPlayer", {}})},
        {"hello with tail", WithTail(Frame(HelloMsg{}), {0})},
        {"second hello", Frame(HelloMsg{})},
    };
    ScopedLogCapture log;
    Session s;
    Device& host = s.StartHost();
    Device& a = s.AddClient();
    auto raw = s.RawClient();  // client 2, object 3
    raw->Poll();
    raw->Send(0, Frame(HelloMsg{}));
    raw->Poll();
    s.Pump();
    ASSERT_EQ(host.Owners(), (Owners{{1, 0}, {2, 1}, {3, 2}}));
    // Copied after the join, so any new line from a bad frame shows up as a difference.
    const auto before = host.journal.lines;

    for (const auto& c : cases) {
        // Cleared for each case; otherwise a warning from an earlier frame would satisfy the check
        // for this one.
        log->Clear();
        raw->Send(0, c.frame);
        raw->Poll();
        s.Pump();
        EXPECT_EQ(host.journal.lines, before) << c.what;
        EXPECT_TRUE(log->Contains("netlayer:", LogLevel::Warning)) << c.what;
    }
    // Still serving both clients.
    EXPECT_EQ(host.Owners(), (Owners{{1, 0}, {2, 1}, {3, 2}}));
    // The sender is still connected after all the bad frames, and its valid call runs: a bad frame
    // costs the frame, not the connection.
    raw->Send(0, Frame(RpcMsg{3, kMoveToHost.id, Args(4, 1)}));
    raw->Poll();
    a.Local()->MoveToHost(5, 1);
    s.Pump();
    EXPECT_TRUE(host.journal.Has("host move 3 4 1"));
    EXPECT_TRUE(host.journal.Has("host move 2 5 1"));
}

// Encodes through the codec, giving the bytes that a spawn or variable message carries for this
// value.
Bytes CardBytes(const std::string& name, std::int32_t score) {
    Writer w;
    NetCodec<Card>::Write(w, {name, score});
    return w.Take();
}

// A name length of 30, one more than the codec takes.
Bytes OverlongCard() {
    // Written field by field because Text would cut the name to 29 bytes. All 30 bytes and the
    // score are present, so the length bound is the one thing broken.
    Writer w;
    w.I32(30);
    w.Raw(Bytes(30, 'x'));
    w.I32(0);
    return w.Take();
}

TEST(NetlayerSession, AClientDropsMalformedOrUntrustedFramesFromTheHost) {
    const Bytes card = CardBytes("h", 1);
    // Object 1 exists when these are sent and object 5 does not. Spawns as 5 therefore fail on
    // type or variables, while the spawns as 0 and 1 carry a good card and fail on the number.
    const std::vector<BadFrame> cases = {
        {"empty", {}},
        {"unknown type", Raw({kWireVersion, 0})},
        {"second welcome", Frame(WelcomeMsg{4})},
        {"other type", Frame(SpawnMsg{5, 0, "Other", {card}})},
        {"variables missing", Frame(SpawnMsg{5, 0, "TestPlayer", {}})},
        {"variable does not decode", Frame(SpawnMsg{5, 0, "TestPlayer", {{1, 2}}})},
        {"variable text too long", Frame(SpawnMsg{5, 0, "TestPlayer", {OverlongCard()}})},
        {"number 0", Frame(SpawnMsg{0, 0, "TestPlayer", {card}})},
        {"number taken", Frame(SpawnMsg{1, 0, "TestPlayer", {card}})},
        {"variable of unknown object", Frame(VariableMsg{42, 0, card})},
        {"variable out of range", Frame(VariableMsg{1, 1, card})},
        {"variable short", Frame(VariableMsg{1, 0, {1, 0}})},
        {"call to the host", Frame(RpcMsg{1, kMoveToHost.id, Args(1, 1)})},
        {"despawn of unknown object", Frame(DespawnMsg{42})},
        {"hello", Frame(HelloMsg{})},
    };
    ScopedLogCapture log;
    Session s;
    // The test plays the host by hand. The client is not one of the session's clients, so Pump
    // would not update it, and each exchange is driven step by step.
    auto raw = s.RawHost();
    Device client;
    client.endpoint = s.RawClient();
    ASSERT_TRUE(client.net.StartClient(client.endpoint));
    // The hello has to go out before the raw end polls; the welcome and the spawn then answer it
    // in the order a client expects.
    client.net.Update();  // says hello
    raw->Poll();
    raw->Send(1, Frame(WelcomeMsg{1}));
    raw->Send(1, Frame(SpawnMsg{1, 0, "TestPlayer", {card}}));
    raw->Poll();
    client.net.Update();
    ASSERT_EQ(client.Owners(), (Owners{{1, 0}}));
    const auto before = client.journal.lines;

    for (const auto& c : cases) {
        log->Clear();
        raw->Send(1, c.frame);
        raw->Poll();
        client.net.Update();
        // Besides running nothing, a bad frame must not change the set of objects or the client's
        // number; the second welcome, for instance, tries to make it 4.
        EXPECT_EQ(client.journal.lines, before) << c.what;
        EXPECT_EQ(client.Owners(), (Owners{{1, 0}})) << c.what;
        EXPECT_EQ(client.net.LocalClientId(), 1u) << c.what;
        EXPECT_TRUE(log->Contains("netlayer:", LogLevel::Warning)) << c.what;
    }
    // A good spawn still works after all the refusals. Its owner is 1, the number from the first
    // welcome, so the client takes the object as its own.
    raw->Send(1, Frame(SpawnMsg{2, 1, "TestPlayer", {card}}));
    raw->Poll();
    client.net.Update();
    EXPECT_EQ(client.Owners(), (Owners{{1, 0}, {2, 1}}));
    EXPECT_TRUE(client.journal.Has("spawn 2 owner 1 card h mine"));
}

TEST(NetlayerSession, AClientRefusesToBeNumberedAsTheHost) {
    ScopedLogCapture log;
    Session s;
    auto raw = s.RawHost();
    Device client;
    client.endpoint = s.RawClient();
    ASSERT_TRUE(client.net.StartClient(client.endpoint));
    client.net.Update();
    raw->Poll();
    // 0 is the host's number. A client that accepted it would take the host's objects for its own.
    raw->Send(1, Frame(WelcomeMsg{0}));
    // Valid in itself, but it follows a welcome that was ignored: a client that has not been
    // numbered must not spawn anything.
    raw->Send(1, Frame(SpawnMsg{1, 0, "TestPlayer", {CardBytes("h", 1)}}));
    raw->Poll();
    client.net.Update();
    EXPECT_FALSE(client.net.IsJoinedClient());
    EXPECT_EQ(client.net.SpawnedCount(), 0u);
    EXPECT_TRUE(log->Contains("welcome as client 0 ignored", LogLevel::Warning));
}

}  // namespace
}  // namespace tetrad::netlayer::testing
