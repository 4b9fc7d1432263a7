// Two game processes and a backend on loopback: both tap the online button on the main menu; the
// first finds no lobby and hosts, the second joins it through the relay, and both see the
// connection.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "net/game_process.h"
#include "platform/engine/Platform.h"

namespace tetrad::testing {
namespace {

TEST(OnlineProcesses, OneHostsTheOtherJoinsAndBothSeeTheConnection) {
    if (!Platform::Reachable()) {
        GTEST_SKIP() << "no network interface is up: the game refuses online play";
    }
    Backend backend;
    Game host(backend.Url(),
              "tap Canvas/net\n"
              "until 30 load matchMenu=\n"
              "tap matchMenu/match_bt\n"
              "until 30 choosed :\n"
              "until 60 conn client id=1\n"
              // Until the client has left: a host that quits first can take the welcome with it.
              "until 90 disConn id=1\n");
    ASSERT_TRUE(host.WaitForLog("choosed :", 60)) << host.Out() << host.Err();
    ASSERT_EQ(host.Logged("choosed :startHost").size(), 1u) << host.Out();

    Game client(backend.Url(),
                "tap Canvas/net\n"
                "until 30 load matchMenu=\n"
                "tap matchMenu/match_bt\n"
                "until 30 choosed :\n"
                "until 30 conn client id=\n");
    const std::optional<int> clientExit = client.Exit(90);
    const std::optional<int> hostExit = host.Exit(90);
    ASSERT_EQ(clientExit, 0) << client.Out() << client.Err();
    ASSERT_EQ(hostExit, 0) << host.Out() << host.Err();

    EXPECT_EQ(client.Logged("choosed :add to Lobby").size(), 1u) << client.Out();
    EXPECT_EQ(client.Logged("start client------------------------").size(), 1u);
    // The client's own view: the layer reached the host, which gave it number 1.
    EXPECT_EQ(client.Logged("netlayer: connected to the host").size(), 1u) << client.Out();
    EXPECT_EQ(client.Logged("conn client id=1").size(), 1u) << client.Out();
    // The host's: its own start, then the client.
    EXPECT_EQ(host.Logged("conn client id=0").size(), 1u) << host.Out();
    EXPECT_EQ(host.Logged("conn client id=1").size(), 1u) << host.Out();
    EXPECT_EQ(host.UntilFound(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(client.UntilFound(), (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace tetrad::testing

namespace tetrad::testing {
namespace {

// A stranger's lobby, straight through the API: its status.
int PostLobby(std::uint16_t port, const std::string& token, const nlohmann::json& body) {
    httplib::Client c("127.0.0.1", port);
    c.set_bearer_token_auth(token);
    auto res = c.Post("/v1/lobbies", body.dump(), "application/json");
    return res ? res->status : -1;
}

// Decoy lobbies, the newest with room for a hundred, neither capture match-making nor keep two
// players apart: a decoy naming a join code that is not its creator's is refused, and one the
// game cannot join is passed over, by the first player for hosting and by the second for the
// first player's lobby. The two meet and their game begins.
TEST(OnlineProcesses, DecoyLobbiesDoNotKeepTwoPlayersFromMeetingAndPlaying) {
    if (!Platform::Reachable()) {
        GTEST_SKIP() << "no network interface is up: the game refuses online play";
    }
    Backend backend;
    httplib::Client api("127.0.0.1", backend.Port());
    auto signIn = api.Post("/v1/auth/anonymous", "", "application/json");
    ASSERT_TRUE(signIn && signIn->status == 200);
    const std::string token = nlohmann::json::parse(signIn->body)["token"];
    const nlohmann::json codeless = {{"name", "decoy"}, {"maxPlayers", 100}, {"isPrivate", false}};
    nlohmann::json forged = codeless;
    forged["data"]["RelayJoinCode"] = {{"value", "AAAAAA"}, {"visibility", "public"}};
    EXPECT_EQ(PostLobby(backend.Port(), token, forged), 403);
    ASSERT_EQ(PostLobby(backend.Port(), token, codeless), 201);

    // At the game's own speed: the host waits its whole matching time for the second player.
    const std::string script =
        "tap Canvas/net\n"
        "until 30 load matchMenu=\n"
        "tap matchMenu/match_bt\n"
        "until 30 choosed :\n"
        "until 60 net: first mover side=\n";
    // The host stays until the client has gone, or its quitting can overtake the game's banner.
    Game host(backend.Url(), script + "until 90 disConn id=1\n");
    ASSERT_TRUE(host.WaitForLog("choosed :", 60)) << host.Out() << host.Err();
    EXPECT_EQ(host.Logged("join lobby err!").size(), 1u) << host.Out();
    ASSERT_EQ(host.Logged("choosed :startHost").size(), 1u) << host.Out();

    // A second decoy, newer than the host's lobby: the next player meets it first.
    ASSERT_EQ(PostLobby(backend.Port(), token, codeless), 201);
    Game client(backend.Url(), script);
    const std::optional<int> clientExit = client.Exit(90);
    const std::optional<int> hostExit = host.Exit(90);
    ASSERT_EQ(clientExit, 0) << client.Out() << client.Err();
    ASSERT_EQ(hostExit, 0) << host.Out() << host.Err();
    EXPECT_EQ(client.Logged("join lobby err!").size(), 1u) << client.Out();
    EXPECT_EQ(client.Logged("trying the next open lobby (2 of 3)").size(), 1u) << client.Out();
    EXPECT_EQ(client.Logged("choosed :add to Lobby").size(), 1u) << client.Out();
    EXPECT_EQ(client.Logged("conn client id=1").size(), 1u) << client.Out();
    EXPECT_EQ(host.Logged("conn client id=1").size(), 1u) << host.Out();
    EXPECT_EQ(host.Logged("net: first mover side=").size(), 1u) << host.Out();
    EXPECT_EQ(client.Logged("net: first mover side=").size(), 1u) << client.Out();
}

TEST(OnlineProcesses, AScriptThatEndsRightAfterClosingStillDeletesItsLobby) {
    if (!Platform::Reachable()) {
        GTEST_SKIP() << "no network interface is up: the game refuses online play";
    }
    Backend backend;
    Game host(backend.Url(),
              "tap Canvas/net\n"
              "until 30 load matchMenu=\n"
              "tap matchMenu/match_bt\n"
              "until 30 choosed :\n"
              "tap back\n");
    const std::optional<int> exit = host.Exit(60);
    ASSERT_EQ(exit, 0) << host.Out() << host.Err();
    ASSERT_EQ(host.Logged("choosed :startHost").size(), 1u) << host.Out();
    EXPECT_EQ(host.Logged("close net").size(), 1u);
    EXPECT_EQ(host.Logged("delect lobby").size(), 1u) << host.Out();
}

}  // namespace
}  // namespace tetrad::testing

namespace tetrad::testing {
namespace {

// Every printed line, parsed.
std::vector<nlohmann::json> OutputLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return lines;
}

// Shutting a host down logs after its engine is gone: those lines must neither carry an earlier
// time than the ones before them nor follow the line that says why the script stopped.
TEST(OnlineProcesses, TheDriversClockNeverGoesBackAndTheScriptErrorIsTheLastLine) {
    if (!Platform::Reachable()) {
        GTEST_SKIP() << "no network interface is up: the game refuses online play";
    }
    Backend backend;
    struct Case {
        std::string script;
        int exit;
    };
    for (const Case& c : {Case{"tap Canvas/net\nuntil 30 load matchMenu=\ntap "
                               "matchMenu/match_bt\nuntil 30 choosed :\nwait 1\n",
                               0},
                          Case{"tap Canvas/net\nuntil 30 load matchMenu=\ntap "
                               "matchMenu/match_bt\nuntil 30 choosed :\nwait "
                               "1\nbogus\n",
                               2}}) {
        Game host(backend.Url(), c.script);
        ASSERT_EQ(host.Exit(60), c.exit) << host.Out() << host.Err();
        ASSERT_EQ(host.Logged("choosed :startHost").size(), 1u) << host.Out();
        const auto lines = OutputLines(host.Out());
        ASSERT_FALSE(lines.empty());
        double last = 0;
        for (const auto& line : lines) {
            ASSERT_TRUE(line.is_object() && line.contains("t")) << line;
            EXPECT_GE(line["t"].get<double>(), last) << line << "\n" << host.Out();
            last = line["t"].get<double>();
        }
        EXPECT_GE(last, 1.0) << "the script waited a second after hosting";
        if (c.exit != 0) {
            EXPECT_EQ(lines.back().value("msg", ""), "script line 6: unknown command \"bogus\"")
                << host.Out();
        }
    }
}

}  // namespace
}  // namespace tetrad::testing
