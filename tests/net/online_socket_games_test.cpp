// Two `tetrad --headless` processes and a tetrad-services on loopback, one game reaching the relay
// through its WebSocket entry (`--relay-socket`, as the page does) and the other over DTLS, in
// either role: one allocation carries a whole game, settled +10/-10 on both with the same board.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/game_process.h"
#include "platform/engine/Platform.h"

namespace tetrad::testing {
namespace {

// Both processes run this same script and it names no role: whichever starts first becomes the
// host. The two dumps at the end supply what Result and Board search for, and the closing settings
// answer supplies Score.
const std::string kGame =
    "speed 8\n"
    "tap Canvas/net\n"
    "until 30 load matchMenu=\n"
    "tap matchMenu/match_bt\n"
    "until 30 choosed :\n"
    "autoplay 90\n"
    "dump overNetMenu/bc1/info/result\n"
    "dump GameMenu/board\n"
    "settings\n";

// Picks the dump by the name of its root node, since the script also dumps the board. Without a
// matching dump it returns an empty text, which equals neither accepted result, so the test fails
// rather than passing silently.
std::string Result(const Game& g) {
    for (const nlohmann::json& a : g.Answers("dump")) {
        if (a["tree"].value("name", "") == "result") {
            return a["tree"].value("text", "");
        }
    }
    return "";
}

// Colours are kept as JSON text in child order, so comparing two vectors compares the boards cell
// by cell. A missing board gives an empty vector.
std::vector<std::string> Board(const Game& g) {
    std::vector<std::string> cells;
    for (const nlohmann::json& a : g.Answers("dump")) {
        if (a["tree"].value("name", "") == "board") {
            for (const nlohmann::json& c : a["tree"]["children"]) {
                cells.push_back(c["colour"].dump());
            }
        }
    }
    return cells;
}

// Reads the last settings answer. A missing answer or key gives 0, which matches neither +10 nor
// -10.
int Score(const Game& g) {
    const auto settings = g.Answers("settings");
    return settings.empty() ? 0 : settings.back()["values"].value("score_qd5xsf", 0);
}

class OnlineSocketGames : public ::testing::TestWithParam<bool> {
  protected:
    // A skip raised in SetUp keeps the test body from running. Fixture members are built earlier,
    // so backend_ already exists at this point.
    void SetUp() override {
        if (!Platform::Reachable()) {
            GTEST_SKIP() << "no network interface is up: the game refuses online play";
        }
    }
    // Port 0 lets the system choose a free port, so runs side by side do not compete for one.
    Backend backend_{{"--relay-socket-listen", "127.0.0.1:0"}};
};

// GetParam(): the host is the one on the socket.
TEST_P(OnlineSocketGames, AGameBetweenASocketAndADtlsPlayerIsSettledAlike) {
    const bool hostOnSocket = GetParam();
    const std::vector<std::string> socket{"--relay-socket"};
    Game host(backend_.Url(), kGame, "3", hostOnSocket ? socket : std::vector<std::string>{});
    // The second game starts after the first has made its choice. Starting both together would
    // leave it to chance which one hosts, and the parameter would no longer decide the host's
    // transport.
    ASSERT_TRUE(host.WaitForLog("choosed :", 60)) << host.Out() << host.Err();
    ASSERT_EQ(host.Logged("choosed :startHost").size(), 1u) << host.Out();
    Game client(backend_.Url(), kGame, "4", hostOnSocket ? std::vector<std::string>{} : socket);
    ASSERT_EQ(client.Exit(150), 0) << client.Out() << client.Err();
    ASSERT_EQ(host.Exit(150), 0) << host.Out() << host.Err();
    ASSERT_EQ(client.Logged("choosed :add to Lobby").size(), 1u) << client.Out();
    const Game& onSocket = hostOnSocket ? host : client;
    const Game& onDtls = hostOnSocket ? client : host;
    // These two checks prove the transports really differed; a game with both players on DTLS
    // could pass everything below.
    EXPECT_EQ(onSocket.Logged("relay through its socket entry ws://127.0.0.1:").size(), 1u);
    EXPECT_TRUE(onDtls.Logged("relay through its socket entry").empty());
    for (const Game* g : {&host, &client}) {
        const auto played = g->Answers("autoplay");
        ASSERT_EQ(played.size(), 1u) << g->Out();
        EXPECT_TRUE(played[0]["settled"]) << g->Out();
    }
    // The size is checked first because two missing boards would also compare equal.
    EXPECT_EQ(Board(host).size(), 121u);
    EXPECT_EQ(Board(host), Board(client));
    const std::string h = Result(host);
    const std::string c = Result(client);
    // Autoplay may let either side win, so both outcomes are accepted, but the two texts must be
    // opposites.
    EXPECT_TRUE((h == "赢(+10)" && c == "输(-10)") || (h == "输(-10)" && c == "赢(+10)"))
        << h << " / " << c;
    EXPECT_EQ(Score(host), h == "赢(+10)" ? 10 : -10);
    EXPECT_EQ(Score(client), c == "赢(+10)" ? 10 : -10);
}

// Bool() yields false and true, so the body runs twice, with the socket on the client and then on
// the host.
INSTANTIATE_TEST_SUITE_P(Roles, OnlineSocketGames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "SocketHost" : "SocketClient");
                         });

}  // namespace
}  // namespace tetrad::testing
