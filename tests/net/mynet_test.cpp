// MyNet against a real backend and relay in this process: sign-in, lobbies, match-making as host
// and as client, the connection between two devices, closing, and answers that come after a close.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "net/MyNet.h"
#include "net/NetMatchScreen.h"
#include "net/net_backend.h"
#include "net/net_devices.h"
#include "platform/engine/Components.h"
#include "platform/engine/Registry.h"
#include "platform/services/ServicesClient.h"
#include "shell/ShellRegistration.h"

namespace tetrad::testing {
namespace {

// A match screen that only notes which sides it was told have left.
struct LeftSides : NetMatchScreen {
    std::vector<int> sides;
    void OwnPlayerSpawned(int, const User&) override {}
    void OpponentSpawned(int, std::weak_ptr<NetPlayer>) override {}
    void SetPlayerName(int, const std::string&, const std::string&) override {}
    void NetFirstMover(int, int) override {}
    void NetTimerStart(int, int) override {}
    void NetResult(int, int) override {}
    void NetMove(int, int, int) override {}
    void NetRematchAsked(int) override {}
    void PlayerLeft(int side) override { sides.push_back(side); }
};

// All devices of a test write to one captured log, while each keeps its own MyNet state. The tests
// therefore read the course of match-making from the order and number of log entries, and the
// outcome from the device itself through On.
class MyNetTest : public ::testing::Test {
  protected:
    // Runs while the fixture's members still exist, so the captured log can be printed after a
    // failure.
    void TearDown() override {
        if (HasFailure()) {
            for (const std::string& m : Messages(*log_)) {
                std::printf("  log: %s\n", m.c_str());
            }
        }
    }

    // Steps only d's frames until the task is done. Result is called in both branches, since it
    // also brings out an exception the task ended with; the tests that expect a ServicesError from
    // Await depend on that.
    template <class T>
    T Await(Device& d, Task<T> task, double seconds = 15.0) {
        EXPECT_TRUE(RunUntil(
            {&d}, [&] { return task.Done(); }, seconds))
            << "task never ended";
        if constexpr (!std::is_void_v<T>) {
            return task.Result();
        } else {
            task.Result();
        }
    }

    bool SignIn(Device& d) {
        // The task is started with d's engine current, and Await then drives it through that
        // engine's frames.
        return Await(d, d.On([] { return MyNet::AuthenticatingAsync(); }));
    }

    // Match-making on d until it has chosen, one way or the other.
    void Match(Device& d) {
        // The task is detached, so the log is the only sign of how match-making went.
        d.On([] { MyNet::StartNetGame().Detach(); });
        // The whole log is searched, including entries of earlier attempts. A test that matches a
        // second device has to clear the log first, or the first device's "choosed :" ends this
        // wait after one frame.
        EXPECT_TRUE(RunUntil({&d}, [&] { return Seen(*log_, "choosed :") || Seen(*log_, "err:"); }))
            << "match-making never chose";
    }

    ScopedLogCapture log_;
    TempSettings store_;  // the host's display name
    LocalBackend backend_;
};

TEST_F(MyNetTest, SignsInOncePerRunAndAgainOnlyWhenTheBackendForgotTheToken) {
    Device d(backend_.Url());
    ASSERT_TRUE(SignIn(d));
    const std::string first = d.On([] { return MyNet::loggedInPlayer()->id; });
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, d.On([] { return MyNet::Services().PlayerId(); }));
    // Both searches give the same index when the first login entry carries this player's id.
    EXPECT_EQ(Find(*log_, "login ok:player id=" + first), Find(*log_, "login ok:player id="));

    ASSERT_TRUE(SignIn(d));
    // The second sign-in succeeded without another login entry, so it reused the player already
    // signed in.
    EXPECT_EQ(CountStartingWith(*log_, "login ok:player id="), 1);
    EXPECT_EQ(d.On([] { return MyNet::loggedInPlayer()->id; }), first);

    // The token expires; the call that hears 401 makes the next entry sign in afresh.
    backend_.Advance(2 * 24 * 3600.0);
    EXPECT_THROW(Await(d, d.On([] { return MyNet::QueryAllLobbies(); })), services::ServicesError);
    ASSERT_TRUE(SignIn(d));
    // The new anonymous sign-in makes a different player, so the id below must differ from the
    // first one.
    EXPECT_EQ(CountStartingWith(*log_, "login ok:player id="), 2);
    EXPECT_NE(d.On([] { return MyNet::loggedInPlayer()->id; }), first);

    // The connection handlers are there once: the host's own start is reported once.
    backend_.Advance(-2 * 24 * 3600.0);
    // The offset is back at zero here (two days forward, two days back), so the API's clock agrees
    // with the system clock again while the device hosts.
    Match(d);
    ASSERT_TRUE(Seen(*log_, "choosed :startHost"));
    EXPECT_EQ(CountStartingWith(*log_, "conn client id=0"), 1);
    d.On([] { MyNet::CloseServer(); });
    // Waits for the deletion to be confirmed, so the request is not still under way when the
    // device goes.
    EXPECT_TRUE(RunUntil({&d}, [&] { return Seen(*log_, "delect lobby"); }));
}

TEST_F(MyNetTest, AFailedSignInShowsItsNoticeAndABadAddressFailsTheCall) {
    BehaviourRegistry::Clear();
    RegisterShellBehaviours();
    const std::uint16_t closed = FreeTcpPort();
    Device d("http://127.0.0.1:" + std::to_string(closed));
    d.On([] { Engine::Current()->scenes().LoadSceneNow("MainMenu"); });
    EXPECT_FALSE(SignIn(d));
    EXPECT_FALSE(d.On([] { return MyNet::loggedInPlayer().has_value(); }));
    Object* notice = d.On([] { return Engine::Current()->scenes().Find("ErrInfo/info_bc/info"); });
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->Get<Text>()->text, "登陆失败!请重试");
    // A failed sign-in is a warning: the player was told, the log keeps why.
    EXPECT_TRUE(log_->Contains("/v1/auth/anonymous", LogLevel::Warning));
    d.engine().RunFor(3.1);
    EXPECT_EQ(d.On([] { return Engine::Current()->scenes().Find("ErrInfo"); }), nullptr);

    Device bad("ftp://nowhere");
    EXPECT_THROW(Await(bad, bad.On([] { return MyNet::AuthenticatingAsync(); })),
                 services::ServicesError);
}

TEST_F(MyNetTest, WithNoOpenLobbyTheDeviceHostsThroughARelayAllocation) {
    Device host(backend_.Url());
    ASSERT_TRUE(SignIn(host));
    Match(host);

    // The steps in their order, and the host's start last.
    int at = 0;
    for (const char* step :
         {"open relay server ok:region=local", "get relay joinCode=", "Created new lobby 新用户 (",
          "start host----------------------", "choosed :startHost"}) {
        const int found = Find(*log_, step, at);
        ASSERT_GE(found, at) << "missing or out of order: " << step;
        at = found;
    }
    const std::string codeLog =
        Messages(*log_)[static_cast<std::size_t>(Find(*log_, "get relay joinCode="))];
    const std::string code = codeLog.substr(std::string("get relay joinCode=").size());

    host.On([&] {
        ASSERT_TRUE(MyNet::currentLobby().has_value());
        const wire::Lobby& lobby = *MyNet::currentLobby();
        EXPECT_EQ(lobby.name, "新用户");
        EXPECT_EQ(lobby.maxPlayers, 2);
        EXPECT_FALSE(lobby.isPrivate);
        ASSERT_EQ(lobby.data.size(), 1u);
        const wire::DataObject& entry = lobby.data.at("RelayJoinCode");
        EXPECT_EQ(entry.value, code);
        EXPECT_EQ(entry.visibility, "public");
        EXPECT_EQ(entry.index, "S1");

        ASSERT_TRUE(MyNet::RelayConfiguration().has_value());
        EXPECT_TRUE(MyNet::RelayConfiguredAsHost());
        EXPECT_EQ(MyNet::RelayConfiguration()->host, "127.0.0.1");
        EXPECT_EQ(MyNet::RelayConfiguration()->key.size(), 32u);

        EXPECT_TRUE(MyNet::IsServer());
        EXPECT_FALSE(MyNet::IsClient());  // though the host is a client of itself
        EXPECT_EQ(MyNet::GetLocalClientId(), 0u);
        EXPECT_EQ(MyNet::GetNetObjs().size(), 1u);
        EXPECT_FALSE(MyNet::GetLocalClient().expired());
    });

    // Others see it open, for two, with its code readable.
    const std::vector<nlohmann::json> open = backend_.OpenLobbies();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["availableSlots"], 1);
    EXPECT_EQ(open[0]["data"]["RelayJoinCode"]["value"], code);

    // Closing deletes the lobby once the backend confirms.
    host.On([] { MyNet::CloseServer(); });
    EXPECT_TRUE(host.On([] { return MyNet::currentLobby().has_value(); }));
    ASSERT_TRUE(RunUntil({&host}, [&] { return Seen(*log_, "delect lobby"); }));
    EXPECT_FALSE(host.On([] { return MyNet::currentLobby().has_value(); }));
    EXPECT_FALSE(host.On([] { return MyNet::IsServer(); }));
    EXPECT_TRUE(backend_.NoOpenLobbyWithin(2));
    EXPECT_EQ(host.On([] { return MyNet::OperationsInFlight(); }), 0);
}

TEST_F(MyNetTest, MatchingJoinsTheNewestOfTheOpenLobbies) {
    nlohmann::json newest;
    for (const char* name : {"AAAAAA", "BBBBBB", "CCCCCC"}) {
        newest = backend_.CreateLobby(name);
    }
    const std::string id = newest["id"];
    const std::string code = newest["data"]["RelayJoinCode"]["value"];
    Device d(backend_.Url());
    ASSERT_TRUE(SignIn(d));
    Match(d);
    EXPECT_TRUE(log_->ContainsExact("lobby id=" + id, LogLevel::Info));
    EXPECT_TRUE(log_->ContainsExact("lobby count=3", LogLevel::Info));
    EXPECT_TRUE(log_->ContainsExact("Joined lobby CCCCCC (" + id + ")", LogLevel::Info));
    EXPECT_TRUE(log_->ContainsExact("from lobby getRelayJoinCode=" + code, LogLevel::Info));
    EXPECT_LT(Find(*log_, "start client------------------------"),
              Find(*log_, "choosed :add to Lobby"));
    EXPECT_FALSE(Seen(*log_, "join lobby err!"));
    EXPECT_FALSE(Seen(*log_, "trying the next open lobby"));
}

TEST_F(MyNetTest, ASecondDeviceJoinsTheHostsLobbyAndBothSeeTheConnection) {
    Device host(backend_.Url());
    Device client(backend_.Url());
    ASSERT_TRUE(SignIn(host));
    Match(host);
    ASSERT_TRUE(Seen(*log_, "choosed :startHost"));
    const std::string lobbyId = host.On([] { return MyNet::currentLobby()->id; });

    ASSERT_TRUE(SignIn(client));
    log_->Clear();
    Match(client);
    EXPECT_TRUE(log_->ContainsExact("lobby id=" + lobbyId, LogLevel::Info));
    EXPECT_TRUE(log_->ContainsExact("lobby count=1", LogLevel::Info));
    EXPECT_TRUE(log_->ContainsExact("Joined lobby 新用户 (" + lobbyId + ")", LogLevel::Info));
    EXPECT_TRUE(Seen(*log_, "from lobby getRelayJoinCode="));
    EXPECT_LT(Find(*log_, "start client------------------------"),
              Find(*log_, "choosed :add to Lobby"));
    EXPECT_FALSE(client.On([] { return MyNet::currentLobby().has_value(); }));
    EXPECT_FALSE(client.On([] { return MyNet::RelayConfiguredAsHost(); }));

    // Host and client each report the client's number; each has both player objects.
    ASSERT_TRUE(RunUntil({&host, &client}, [&] {
        return CountStartingWith(*log_, "conn client id=1") == 2 &&
               client.On([] { return MyNet::GetNetObjs().size(); }) == 2;
    })) << "no connection";
    client.On([] {
        EXPECT_TRUE(MyNet::IsClient());
        EXPECT_FALSE(MyNet::IsServer());
        EXPECT_EQ(MyNet::GetLocalClientId(), 1u);
    });
    EXPECT_EQ(host.On([] { return MyNet::GetNetObjs().size(); }), 2u);

    // The joiner deletes nothing when it leaves; the host sees it go and keeps its lobby.
    LeftSides hidden;
    host.On([&] { NetMatchScreen::current = &hidden; });
    log_->Clear();
    client.On([] { MyNet::CloseServer(); });
    ASSERT_TRUE(RunUntil({&host, &client}, [&] { return Seen(*log_, "disConn id=1"); }));
    EXPECT_FALSE(Seen(*log_, "delect lobby"));
    EXPECT_EQ(hidden.sides, std::vector<int>{1});
    host.On([] { NetMatchScreen::current = nullptr; });
    EXPECT_TRUE(host.On([] { return MyNet::currentLobby().has_value(); }));
    host.On([] { MyNet::CloseServer(); });
    EXPECT_TRUE(RunUntil({&host}, [&] { return Seen(*log_, "delect lobby"); }));
}

// A decoy that no join can use does not capture match-making: the device goes on to the next
// open lobby, and after a few it hosts; a failed join is never reported as one.
TEST_F(MyNetTest, AJoinThatFailsGoesOnToTheNextLobbyAndAfterAFewTheDeviceHosts) {
    const std::string real = backend_.CreateLobby("real")["id"];
    const std::string decoy = backend_.CreateLobby("decoy", false)["id"];
    Device d(backend_.Url());
    ASSERT_TRUE(SignIn(d));
    Match(d);
    const int err = Find(*log_, "join lobby err!");
    ASSERT_GE(err, 0);
    EXPECT_LT(Find(*log_, "lobby id=" + decoy), err);
    EXPECT_GT(Find(*log_, "trying the next open lobby (2 of 2)"), err);
    EXPECT_TRUE(log_->ContainsExact("Joined lobby real (" + real + ")", LogLevel::Info));
    EXPECT_LT(Find(*log_, "start client------------------------"),
              Find(*log_, "choosed :add to Lobby"));
    d.On([] { MyNet::CloseServer(); });

    // Only decoys, more than are tried: three fail, none of them is taken for a join, and the
    // device hosts a lobby of its own.
    for (int i = 0; i < 4; ++i) {
        backend_.CreateLobby("decoy", false);
    }
    log_->Clear();
    Device other(backend_.Url());
    ASSERT_TRUE(SignIn(other));
    Match(other);
    ASSERT_TRUE(RunUntil({&other}, [&] { return Seen(*log_, "choosed :startHost"); }))
        << "the device never hosted";
    EXPECT_EQ(CountStartingWith(*log_, "join lobby err!"), 3);
    EXPECT_TRUE(Seen(*log_, "no open lobby could be joined (3 tried); hosting instead"));
    EXPECT_FALSE(Seen(*log_, "choosed :add to Lobby"));
    EXPECT_FALSE(Seen(*log_, "start client"));
    EXPECT_TRUE(other.On([] { return MyNet::currentLobby().has_value(); }));
}

TEST_F(MyNetTest, CloseWithNothingHostedOnlySaysSo) {
    Device d(backend_.Url());
    ASSERT_TRUE(SignIn(d));
    log_->Clear();
    d.On([] { MyNet::CloseServer(); });
    // Zero straight after the call means that no deletion was sent to the backend.
    EXPECT_EQ(d.On([] { return MyNet::OperationsInFlight(); }), 0);
    // Thirty frames give a late message the chance to appear before the log is compared as a
    // whole.
    d.engine().RunFrames(30);
    EXPECT_EQ(Messages(*log_), std::vector<std::string>{"close net"});
}

TEST_F(MyNetTest, DisconnectionsHideTheOpponentsPanel) {
    Device d(backend_.Url());
    LeftSides screen;
    d.On([&] {
        NetMatchScreen::current = &screen;
        for (std::uint64_t id : {5u, 0u, 1u, 2u}) {
            MyNet::DisConnCallBack(id);
        }
    });
    EXPECT_EQ(screen.sides, (std::vector<int>{1, 0, 1, 1}));
    EXPECT_TRUE(log_->ContainsExact("disConn id=5", LogLevel::Info));
    // With no game screen to tell, only the log says it.
    d.On([] {
        NetMatchScreen::current = nullptr;
        MyNet::DisConnCallBack(1);
    });
}

// Networking closed while match-making waits at a step: what answers afterwards starts nothing.
struct LateCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    bool lobbyOpen;       // another device's lobby is there: this one joins
    const char* closeAt;  // the log entry after which the close comes; "" at once
    // GoogleTest finds this through the argument's type and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }
};

class LateCompletion : public MyNetTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateCompletion, StartsNoHostOrClientAfterTheClose) {
    const LateCase& c = GetParam();
    std::optional<Device> host;
    if (c.lobbyOpen) {
        host.emplace(backend_.Url());
        ASSERT_TRUE(SignIn(*host));
        Match(*host);
        ASSERT_TRUE(Seen(*log_, "choosed :startHost"));
    }
    Device d(backend_.Url());
    ASSERT_TRUE(SignIn(d));
    log_->Clear();
    d.On([] { MyNet::StartNetGame().Detach(); });
    EXPECT_GT(d.On([] { return MyNet::OperationsInFlight(); }), 0);
    if (*c.closeAt) {
        ASSERT_TRUE(RunUntil({&d}, [&] { return Seen(*log_, c.closeAt); }));
    }
    d.On([] { MyNet::CloseServer(); });
    ASSERT_TRUE(RunUntil({&d}, [&] {
        return Seen(*log_, "match-making dropped") || Seen(*log_, "join dropped") ||
               Seen(*log_, "choosed :add to Lobby");
    }));
    d.engine().RunFrames(60);
    EXPECT_FALSE(Seen(*log_, "start host"));
    EXPECT_FALSE(Seen(*log_, "start client"));
    EXPECT_FALSE(Seen(*log_, "choosed :startHost"));
    EXPECT_FALSE(d.On([] { return MyNet::GetNetManager().IsSessionUp(); }));
    if (!c.lobbyOpen) {
        // A lobby made for the closed attempt does not stay behind.
        ASSERT_TRUE(RunUntil(
            {&d}, [&] { return !d.On([] { return MyNet::currentLobby().has_value(); }); }));
        EXPECT_TRUE(backend_.NoOpenLobbyWithin(2));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, LateCompletion,
    ::testing::Values(LateCase{"HostQuerying", false, ""},
                      LateCase{"HostAllocating", false, "open relay server ok"},
                      LateCase{"HostCreatingTheLobby", false, "get relay joinCode="},
                      LateCase{"ClientQuerying", true, ""},
                      LateCase{"ClientJoiningTheRelay", true, "from lobby getRelayJoinCode="}),
    [](const ::testing::TestParamInfo<LateCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tetrad::testing
