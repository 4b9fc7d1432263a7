// Two `tetrad --headless` processes and a local backend on loopback play online: a whole game to
// a rematch, then match again and home; and the ends that are not a square: the move timer, the
// opponent killed, the network lost, a rematch nobody answers. The driver's `speed` runs the
// game's clock eight times faster than the wall, so the 30-second timers take seconds here.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/game_process.h"
#include "platform/engine/Platform.h"

namespace tetrad::testing {
namespace {

// Into the game screen and matched; the banner's text once the host has drawn the first mover.
const std::string kMatch =
    "speed 8\n"
    "tap Canvas/net\n"
    "until 30 load matchMenu=\n"
    "tap matchMenu/match_bt\n"
    "until 30 choosed :\n"
    "until 30 net: first mover side=\n"
    "dump GameMenu/firstChess/text\n";

constexpr const char* kScoreKey = "score_qd5xsf";

int FirstMover(const Game& g) {
    const std::vector<std::string> logged = g.Logged("net: first mover side=");
    return logged.empty() ? -1 : std::stoi(logged.front().substr(22));
}

std::vector<std::string> Dumped(const Game& g) {
    std::vector<std::string> texts;
    for (const nlohmann::json& a : g.Answers("dump")) {
        texts.push_back(a["tree"].value("text", ""));
    }
    return texts;
}

std::vector<int> Scores(const Game& g) {
    std::vector<int> scores;
    for (const nlohmann::json& a : g.Answers("settings")) {
        scores.push_back(a["values"].value(kScoreKey, 0));
    }
    return scores;
}

// The colours of the 121 cells, from the last dump of the board.
std::vector<std::string> Board(const Game& g) {
    std::vector<std::string> cells;
    for (const nlohmann::json& a : g.Answers("dump")) {
        if (a["tree"].value("name", "") == "board") {
            cells.clear();
            for (const nlohmann::json& c : a["tree"]["children"]) {
                cells.push_back(c["colour"].dump());
            }
        }
    }
    return cells;
}

class OnlineGames : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Platform::Reachable()) {
            GTEST_SKIP() << "no network interface is up: the game refuses online play";
        }
    }
    // The host first, so it finds no lobby and hosts; then the client joins it.
    void Start(const std::string& hostScript, const std::string& clientScript,
               const std::string& match = kMatch) {
        host_.emplace(backend_.Url(), match + hostScript, "3");
        ASSERT_TRUE(host_->WaitForLog("choosed :", 60)) << host_->Out() << host_->Err();
        ASSERT_EQ(host_->Logged("choosed :startHost").size(), 1u) << host_->Out();
        client_.emplace(backend_.Url(), match + clientScript, "4");
    }
    void Finish(double seconds = 120) {
        const std::optional<int> clientExit = client_->Exit(seconds);
        const std::optional<int> hostExit = host_->Exit(seconds);
        ASSERT_EQ(hostExit, 0) << host_->Out() << host_->Err();
        ASSERT_EQ(clientExit, 0) << client_->Out() << client_->Err();
        ASSERT_EQ(client_->Logged("choosed :add to Lobby").size(), 1u) << client_->Out();
    }
    // The banner on the right devices: "先手" where the first mover plays.
    void ExpectBanner() {
        const int first = FirstMover(*host_);
        ASSERT_GE(first, 0);
        EXPECT_EQ(FirstMover(*client_), first);
        EXPECT_EQ(Dumped(*host_).front(), first == 0 ? "先手" : "后手");
        EXPECT_EQ(Dumped(*client_).front(), first == 1 ? "先手" : "后手");
    }

    Backend backend_;
    std::optional<Game> host_;
    std::optional<Game> client_;
};

// A whole game, the records, a rematch, then match again and home.
const std::string kWholeGame =
    "autoplay 90\n"
    "dump overNetMenu/bc1/info/result\n"
    "dump GameMenu/board\n"
    "settings\n"
    "tap overNetMenu/bc1/bts/con\n"
    "autoplay 90\n"
    "settings\n"
    "tap overNetMenu/bc1/bts/reMatch\n"
    "until 10 tap toMatch\n"
    "tap back\n"
    "scene\n";

TEST_F(OnlineGames, AWholeGameSettledAlikeThenARematchThenMatchAgainAndHome) {
    Start(kWholeGame, kWholeGame);
    ASSERT_NO_FATAL_FAILURE(Finish(240));
    ExpectBanner();
    for (const Game* g : {&*host_, &*client_}) {
        const std::vector<nlohmann::json> played = g->Answers("autoplay");
        ASSERT_EQ(played.size(), 2u) << g->Out();
        EXPECT_TRUE(played[0]["settled"]) << g->Out();
        EXPECT_TRUE(played[1]["settled"]) << g->Out();
        EXPECT_EQ(g->Logged("show netoverMenu").size(), 2u);
        EXPECT_EQ(g->Answers("scene").back()["name"], "MainMenu");
    }
    // The same cells on both devices, one winner and one loser.
    EXPECT_EQ(Board(*host_), Board(*client_));
    EXPECT_EQ(Board(*host_).size(), 121u);
    const std::string hostResult = Dumped(*host_)[1];
    const std::string clientResult = Dumped(*client_)[1];
    EXPECT_TRUE((hostResult == "赢(+10)" && clientResult == "输(-10)") ||
                (hostResult == "输(-10)" && clientResult == "赢(+10)"))
        << hostResult << " / " << clientResult;
    // Records: net +10 or -10 after the first game; the rematch charged again (a second game
    // begun) and settled again, net +10 or -10.
    const std::vector<int> hs = Scores(*host_);
    const std::vector<int> cs = Scores(*client_);
    ASSERT_EQ(hs.size(), 2u);
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(hs[0], hostResult == "赢(+10)" ? 10 : -10);
    EXPECT_EQ(hs[0] + cs[0], 0);
    EXPECT_EQ(std::abs(hs[1] - hs[0]), 10);
    EXPECT_EQ(hs[1] + cs[1], 0);
    for (const Game* g : {&*host_, &*client_}) {
        EXPECT_EQ(g->Logged("total rounds=2").size(), 1u);
    }
}

TEST_F(OnlineGames, AMoveTimerThatRunsOutSettlesTheSameWinnerOnBoth) {
    const std::string wait =
        "until 20 show netoverMenu\n"
        "dump overNetMenu/bc1/info/result\n"
        "settings\n";
    Start(wait, wait);
    ASSERT_NO_FATAL_FAILURE(Finish());
    const int first = FirstMover(*host_);
    // The first mover's clock ran out: the other side won, on both devices.
    EXPECT_EQ(Dumped(*host_)[1], first == 0 ? "输(-10)" : "赢(+10)");
    EXPECT_EQ(Dumped(*client_)[1], first == 1 ? "输(-10)" : "赢(+10)");
    EXPECT_EQ(Scores(*host_)[0] + Scores(*client_)[0], 0);
    EXPECT_EQ(std::abs(Scores(*host_)[0]), 10);
}

TEST_F(OnlineGames, TheOpponentKilledIsADepartureAndALocalWin) {
    // At the real pace: the relay must notice the silence before the move timer runs out.
    Start(
        "speed 1\n"
        "until 40 net: notice 对方跑路了！\n"
        "until 10 show netoverMenu\n"
        "dump overNetMenu/bc1/info/result\n"
        "settings\n",
        "until 60 never logged\n");
    ASSERT_TRUE(client_->WaitForLog("net: first mover side=", 30)) << client_->Out();
    client_->KillHard();
    const std::optional<int> hostExit = host_->Exit(90);
    ASSERT_EQ(hostExit, 0) << host_->Out() << host_->Err();
    EXPECT_EQ(host_->UntilFound().back(), true) << host_->Out();
    EXPECT_EQ(Dumped(*host_)[1], "赢(+10)");
    EXPECT_EQ(Scores(*host_)[0], 10);
}

// The host goes in the first second of the game, before its timer start: the client's game
// watches it from its first frame and ends with the notice and a win, whether the host pressed
// back or was killed.
TEST_F(OnlineGames, AHostLeavingInItsFirstSecondIsADepartureForTheClient) {
    const std::string untilWin =
        "until 40 net: notice 对方跑路了！\n"
        "until 10 show netoverMenu\n"
        "dump overNetMenu/bc1/info/result\n"
        "settings\n";
    struct Case {
        const char* name;
        const char* host;  // after the banner
        bool kill;
    };
    for (const Case& c : {Case{"back button", "wait 0.5\ntap back\n", false},
                          Case{"kill -9", "until 60 never logged\n", true}}) {
        SCOPED_TRACE(c.name);
        // At the real pace: a slow start of the client must not run out the host's matching.
        Start(c.host, untilWin, "speed 1\n" + kMatch.substr(kMatch.find('\n') + 1));
        ASSERT_TRUE(host_->WaitForLog("net: first mover side=", 60)) << host_->Out();
        if (c.kill) {
            host_->KillHard();
        } else {
            ASSERT_EQ(host_->Exit(30), 0) << host_->Out() << host_->Err();
            EXPECT_EQ(host_->Logged("close net").size(), 1u) << host_->Out();
        }
        ASSERT_EQ(client_->Exit(90), 0) << client_->Out() << client_->Err();
        const std::vector<bool> found = client_->UntilFound();
        ASSERT_GE(found.size(), 2u);
        EXPECT_TRUE(found[found.size() - 2]) << client_->Out();
        EXPECT_TRUE(found.back()) << client_->Out();
        EXPECT_EQ(Dumped(*client_).back(), "赢(+10)") << client_->Out();
        EXPECT_EQ(Scores(*client_).back(), 10);
        host_.reset();
        client_.reset();
    }
}

TEST_F(OnlineGames, ALostNetworkLeavesForTheMainMenuWithTheChargeKept) {
    Start(
        "network off\n"
        "until 10 net: notice 网络异常，退出游戏\n"
        "wait 4\n"
        "scene\n"
        "settings\n",
        "until 40 show netoverMenu\n");
    ASSERT_NO_FATAL_FAILURE(Finish());
    EXPECT_EQ(host_->UntilFound()[3], true) << host_->Out();
    EXPECT_EQ(host_->Answers("scene").back()["name"], "MainMenu");
    EXPECT_EQ(Scores(*host_)[0], -10);
    EXPECT_EQ(host_->Logged("show netoverMenu").size(), 0u);
}

TEST_F(OnlineGames, ARematchNobodyAnswersDisconnectsAfterThirtySeconds) {
    const std::string untilResult = "until 20 show netoverMenu\n";
    Start(untilResult +
              "tap overNetMenu/bc1/bts/con\n"
              "until 20 net: notice 对方没回应！断开连接\n"
              "until 10 load matchMenu=\n",
          untilResult + "until 8 never logged\n");
    ASSERT_NO_FATAL_FAILURE(Finish());
    const std::vector<bool> found = host_->UntilFound();
    ASSERT_GE(found.size(), 2u);
    EXPECT_TRUE(found[found.size() - 2]) << host_->Out();
    EXPECT_EQ(host_->Logged("close net").size(), 1u);
}

}  // namespace
}  // namespace tetrad::testing
