// Which relay endpoint MyNet configures the transport from, against a backend that answers with
// chosen allocations: the first "dtls" one, whatever comes before it, and none without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/MyNet.h"
#include "net/net_devices.h"
#include "platform/engine/base/Base64.h"
#include "services/FakeBackend.h"

namespace tetrad::testing {
namespace {

using nlohmann::json;

// Runs match-making against canned HTTP replies and checks what was configured, requested and
// logged. A test first calls `Serve`, which installs the handlers and starts the backend, then
// builds a Device on its address and calls `Match`. The `servers` list is the main variable, and
// `lobbyOpen` decides whether the device tries to join or goes straight to hosting. The byte
// fields are base64 runs of a single value, different for each field (1 to 4), so a value that
// lands in the wrong field shows up in the comparison.
std::string Bytes(std::size_t n, std::uint8_t fill) {
    const std::vector<std::uint8_t> bytes(n, fill);
    return EncodeBase64(bytes);
}

// The 16 bytes of `allocationTag` are what the host test expects back as the configuration's
// `allocationId`; the textual id here is not compared.
json Allocation(const json& servers) {
    return {{"allocationId", "0f0f0f0f-0000-4000-8000-000000000001"},
            {"allocationTag", Bytes(16, 1)},
            {"key", Bytes(32, 2)},
            {"relayToken", Bytes(wire::kRelayTokenBytes, 3)},
            {"servers", servers}};
}

json Lobby(const std::string& id, bool withCode) {
    // Starts as an object because a default json is null: without a code, `data` is sent as {} and
    // not as null.
    json data = json::object();
    if (withCode) {
        data["RelayJoinCode"] = {{"value", "JOINME"}, {"visibility", "public"}, {"index", "S1"}};
    }
    return {{"id", id},           {"lobbyCode", "L1"},
            {"name", "新用户"},   {"hostId", "p1"},
            {"maxPlayers", 2},    {"availableSlots", 1},
            {"isPrivate", false}, {"players", {{{"id", "p1"}}}},
            {"data", data},       {"created", "2026-12-24T04:00:00Z"}};
}

void Reply(httplib::Response& res, const json& body, int status = 200) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

class RelayEndpointChoice : public ::testing::Test {
  protected:
    // A backend with no open lobby (or one, for a joiner) whose relay hands out `servers`.
    void Serve(const json& servers, bool lobbyOpen) {
        // The handlers run after `Serve` has returned, so they capture `servers` and `lobbyOpen`
        // by value.
        backend_.Post("/v1/auth/anonymous", [](const httplib::Request&, httplib::Response& res) {
            Reply(res, {{"playerId", "p2"}, {"token", "t2"}});
        });
        backend_.Post("/v1/lobbies/query", [lobbyOpen](const httplib::Request&,
                                                       httplib::Response& res) {
            // One result leads the device to join; an empty array makes it host.
            Reply(res, {{"results", lobbyOpen ? json::array({Lobby("l1", true)}) : json::array()}});
        });
        backend_.Post(
            R"(/v1/lobbies/([^/]+)/join)",
            [](const httplib::Request&, httplib::Response& res) { Reply(res, Lobby("l1", true)); });
        backend_.Post("/v1/lobbies", [](const httplib::Request&, httplib::Response& res) {
            Reply(res, Lobby("l2", true), 201);
        });
        // Two regions, so that the host test can tell that the first, "north", is the one asked
        // for.
        backend_.Get("/v1/relay/regions", [](const httplib::Request&, httplib::Response& res) {
            Reply(res, {{"regions", {{{"id", "north"}}, {{"id", "south"}}}}});
        });
        backend_.Post("/v1/relay/allocations",
                      [servers](const httplib::Request&, httplib::Response& res) {
                          Reply(res, Allocation(servers));
                      });
        backend_.Post(R"(/v1/relay/allocations/([^/]+)/joincode)",
                      [](const httplib::Request&, httplib::Response& res) {
                          Reply(res, {{"joinCode", "JOINME"}});
                      });
        // The joiner gets the same allocation plus the host's token, filled with 4 where its own
        // token is filled with 3.
        backend_.Post("/v1/relay/join", [servers](const httplib::Request&, httplib::Response& res) {
            json joined = Allocation(servers);
            joined["hostRelayToken"] = Bytes(wire::kRelayTokenBytes, 4);
            Reply(res, joined);
        });
        backend_.Start();
    }

    // Signs in first, then starts match-making detached and follows it through the log. The wait
    // ends at a choice or at "err:". The entry "join lobby err!" holds no "err:", so a failed join
    // alone does not end it and the fallback to hosting is seen through.
    void Match(Device& d) {
        Task<bool> signIn = d.On([] { return MyNet::AuthenticatingAsync(); });
        ASSERT_TRUE(RunUntil({&d}, [&] { return signIn.Done(); }));
        ASSERT_TRUE(signIn.Result());
        d.On([] { MyNet::StartNetGame().Detach(); });
        ASSERT_TRUE(
            RunUntil({&d}, [&] { return Seen(*log_, "choosed :") || Seen(*log_, "err:"); }));
    }

    // Returns the body of the first request whose target matches exactly, so "/v1/lobbies" does
    // not pick up "/v1/lobbies/query". With no match the test is marked failed and a null json
    // comes back.
    json RequestBody(const std::string& target) const {
        for (const auto& r : backend_.Requests()) {
            if (r.target == target) {
                return json::parse(r.body);
            }
        }
        ADD_FAILURE() << "no request to " << target;
        return {};
    }

    ScopedLogCapture log_;
    TempSettings store_;
    services::testing::FakeBackend backend_;
};

// The list is udp 9000, dtls 4444, dtls 5555. Taking the first entry would give 9000 and taking
// the last dtls one 5555, so only the first dtls choice gives 4444.
TEST_F(RelayEndpointChoice, TheHostTakesTheFirstDtlsEndpointOfAnAllocationForTwo) {
    Serve(json::array({{{"connectionType", "udp"}, {"host", "10.0.0.9"}, {"port", 9000}},
                       {{"connectionType", "dtls"}, {"host", "127.0.0.1"}, {"port", 4444}},
                       {{"connectionType", "dtls"}, {"host", "10.0.0.8"}, {"port", 5555}}}),
          false);
    Device d(backend_.Url());
    Match(d);
    ASSERT_TRUE(Seen(*log_, "choosed :startHost"));
    EXPECT_TRUE(log_->ContainsExact("open relay server ok:region=north", LogLevel::Info));
    const json asked = RequestBody("/v1/relay/allocations");
    EXPECT_EQ(asked["maxConnections"], 2);
    EXPECT_EQ(asked["region"], "north");
    // The code from the joincode reply must reach the new lobby's data, where a joiner reads it.
    EXPECT_EQ(RequestBody("/v1/lobbies")["data"]["RelayJoinCode"]["value"], "JOINME");
    d.On([] {
        ASSERT_TRUE(MyNet::RelayConfiguration().has_value());
        EXPECT_TRUE(MyNet::RelayConfiguredAsHost());
        EXPECT_EQ(MyNet::RelayConfiguration()->host, "127.0.0.1");
        EXPECT_EQ(MyNet::RelayConfiguration()->port, 4444);
        EXPECT_EQ(MyNet::RelayConfiguration()->allocationId, std::vector<std::uint8_t>(16, 1));
        EXPECT_EQ(MyNet::RelayConfiguration()->key, std::vector<std::uint8_t>(32, 2));
        EXPECT_EQ(MyNet::RelayConfiguration()->relayToken,
                  std::vector<std::uint8_t>(wire::kRelayTokenBytes, 3));
        EXPECT_TRUE(MyNet::IsServer());
    });
}

TEST_F(RelayEndpointChoice, AnAllocationWithoutDtlsStartsNoHost) {
    Serve(json::array({{{"connectionType", "udp"}, {"host", "127.0.0.1"}, {"port", 9000}}}), false);
    Device d(backend_.Url());
    Match(d);
    EXPECT_TRUE(log_->Contains("err:", LogLevel::Info));
    // The error names the connection type that was not found.
    EXPECT_TRUE(log_->Contains("\"dtls\"", LogLevel::Info));
    EXPECT_FALSE(Seen(*log_, "start host"));
    EXPECT_FALSE(Seen(*log_, "choosed :startHost"));
    EXPECT_FALSE(d.On([] { return MyNet::GetNetManager().IsSessionUp(); }));
}

TEST_F(RelayEndpointChoice, AJoinedAllocationWithoutDtlsStartsNoClient) {
    // Hosting after the failed join gets the same udp-only list, so match-making ends with "err:"
    // and no session is up on either path.
    Serve(json::array({{{"connectionType", "udp"}, {"host", "127.0.0.1"}, {"port", 9000}}}), true);
    Device d(backend_.Url());
    Match(d);
    EXPECT_TRUE(log_->ContainsExact("join lobby err!", LogLevel::Info));
    // The failed join is no join: the device goes on to host (which this backend fails too).
    EXPECT_FALSE(Seen(*log_, "choosed :add to Lobby"));
    EXPECT_TRUE(Seen(*log_, "no open lobby could be joined (1 tried); hosting instead"));
    EXPECT_FALSE(Seen(*log_, "start client"));
    EXPECT_FALSE(d.On([] { return MyNet::GetNetManager().IsSessionUp(); }));
}

TEST_F(RelayEndpointChoice, TheClientTakesTheDtlsEndpointAndTheHostsToken) {
    Serve(json::array({{{"connectionType", "udp"}, {"host", "10.0.0.9"}, {"port", 9000}},
                       {{"connectionType", "dtls"}, {"host", "127.0.0.1"}, {"port", 4444}}}),
          true);
    Device d(backend_.Url());
    Match(d);
    ASSERT_TRUE(Seen(*log_, "start client------------------------"));
    // This code comes from the open lobby's `RelayJoinCode` entry.
    EXPECT_EQ(RequestBody("/v1/relay/join")["joinCode"], "JOINME");
    d.On([] {
        ASSERT_TRUE(MyNet::RelayConfiguration().has_value());
        EXPECT_FALSE(MyNet::RelayConfiguredAsHost());
        EXPECT_EQ(MyNet::RelayConfiguration()->port, 4444);
        // Filled with 4, so it is the host's token and not the joiner's own, which is filled with
        // 3.
        EXPECT_EQ(MyNet::RelayConfiguration()->hostRelayToken,
                  std::vector<std::uint8_t>(wire::kRelayTokenBytes, 4));
        EXPECT_TRUE(MyNet::IsClient());
        MyNet::CloseServer();
    });
}

}  // namespace
}  // namespace tetrad::testing
