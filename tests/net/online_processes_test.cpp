// Two game processes and a backend on loopback: both tap the online button on the main menu; the
// first finds no lobby and hosts, the second joins it through the relay, and both see the
// connection.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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
              "until 60 conn client id=1\n");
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
    EXPECT_EQ(host.UntilFound(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(client.UntilFound(), (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace tetrad::testing

namespace tetrad::testing {
namespace {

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
