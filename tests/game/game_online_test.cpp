// The online match between two game screens through the in-process loopback: the protocol from
// spawn to rematch, the move timer, the ends of a game, and a rogue peer whose messages are all
// refused without changing anything.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "game/online_pair.h"
#include "net/NetPlayer.h"
#include "platform/netlayer/NetSession.h"

namespace tetrad {
namespace {

using testing::OnlineDevice;
using testing::OnlinePair;
using NetGame = GameMenu::NetGame;

constexpr int At(int r, int c) {
    return r * 11 + c;
}

// Black (the host) completes (0,0) (0,3) (3,0) (3,3) on its fourth stone; white's stones make no
// square.
const std::vector<int> kBlack{At(0, 0), At(0, 3), At(3, 0), At(3, 3)};
const std::vector<int> kWhite{At(10, 10), At(10, 6), At(6, 10), At(9, 1)};

// Whether the result screen's continue button on `d` takes a tap.
bool ContinueTakesATap(OnlineDevice& d) {
    return d.On([] {
        return Engine::Current()
            ->scenes()
            .Find("overNetMenu/bc1/bts/con")
            ->Get<Button>()
            ->clickable;
    });
}

class OnlineMatch : public OnlinePair {
  protected:
    // Whoever is to move plays its next cell, until black's square.
    void PlayToBlackWin() {
        std::size_t b = 0;
        std::size_t w = 0;
        while (b < kBlack.size()) {
            const bool black = host().gm().NetTurn() == 0;
            Move(black ? kBlack[b++] : kWhite[w++]);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
    bool BothSettled() {
        return host().gm().NetGameState() == NetGame::Settled &&
               client().gm().NetGameState() == NetGame::Settled;
    }
};

TEST_F(OnlineMatch, AWholeGameFromSpawnToRematch) {
    Connect();
    // Spawn order and sides: the host's object is side 0, the client's side 1, on both devices.
    EXPECT_EQ(host().gm().ownerId, 0);
    EXPECT_EQ(host().gm().otherId, 1);
    EXPECT_EQ(client().gm().ownerId, 1);
    EXPECT_EQ(client().gm().otherId, 0);
    // The records: each panel shows its player's name on both devices.
    for (OnlineDevice* d : {&host(), &client()}) {
        EXPECT_EQ(d->TextOf("GameMenu/players/player0/name"), "主机玩家");
        EXPECT_EQ(d->TextOf("GameMenu/players/player1/name"), "客户玩家");
        EXPECT_EQ(d->TextOf("GameMenu/players/player1/title"), "高中");
        EXPECT_TRUE(d->gm().PlayersOnline());
    }
    EXPECT_EQ(host().gm().vsPlayer.lock()->user.Value().name, "客户玩家");
    // The start charge on both.
    for (OnlineDevice* d : {&host(), &client()}) {
        EXPECT_EQ(d->On([] { return Rms::Score(); }), 90);
        EXPECT_EQ(d->On([] { return Rms::TotalRounds(); }), 1);
    }
    // The banner: the host's draw decides, "先手" on the first mover's device only.
    const int first = host().gm().NetTurn();
    EXPECT_EQ(client().gm().NetTurn(), first);
    EXPECT_EQ(host().TextOf("GameMenu/firstChess/text"), first == 0 ? "先手" : "后手");
    EXPECT_EQ(client().TextOf("GameMenu/firstChess/text"), first == 1 ? "先手" : "后手");
    EXPECT_EQ(Side(first).gm().canChess, true);
    EXPECT_EQ(Side(1 - first).gm().canChess, false);

    // Two seconds after the start both run the first mover's timer, at its side of the board.
    EXPECT_TRUE(RunUntil(
        [&] {
            return host().gm().IsRoutineRunning("NetChessTimer") &&
                   client().gm().IsRoutineRunning("NetChessTimer");
        },
        3.0));
    const float x = first == 0 ? -140.0f : 140.0f;
    RunFor(0.3);
    for (OnlineDevice* d : {&host(), &client()}) {
        EXPECT_NEAR(
            d->On([] { return Engine::Current()->scenes().Find("GameMenu/timer")->position.x; }), x,
            0.5f);
        EXPECT_EQ(d->TextOf("GameMenu/timer/text"), "30");
    }

    // Moves both ways; each stone lands on both boards and hands the turn over.
    PlayToBlackWin();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(host().Snap().board, client().Snap().board);
    // Input stops at the win on both; the result comes from the host 4 seconds later.
    EXPECT_FALSE(host().gm().canChess);
    EXPECT_FALSE(client().gm().canChess);
    ASSERT_TRUE(RunUntil([&] { return BothSettled(); }, 6.0));
    EXPECT_EQ(host().TextOf("overNetMenu/bc1/info/result"), "赢(+10)");
    EXPECT_EQ(host().TextOf("overNetMenu/bc1/info/add"), "+10");
    EXPECT_EQ(client().TextOf("overNetMenu/bc1/info/result"), "输(-10)");
    EXPECT_EQ(host().On([] { return Rms::Score(); }), 110);
    EXPECT_EQ(host().On([] { return Rms::WinRounds(); }), 1);
    EXPECT_EQ(client().On([] { return Rms::Score(); }), 90);
    EXPECT_EQ(host().TextOf("overNetMenu/bc1/info/score"), "110");
    EXPECT_EQ(client().TextOf("overNetMenu/bc1/info/score"), "90");

    // The rematch: the client asks first, the host second; both start, both are charged again.
    ASSERT_TRUE(client().Tap("overNetMenu/bc1/bts/con"));
    RunFor(2.0);
    EXPECT_EQ(client().gm().NetGameState(), NetGame::Settled);
    EXPECT_TRUE(host().gm().otherConn);
    ASSERT_TRUE(host().Tap("overNetMenu/bc1/bts/con"));
    ASSERT_TRUE(RunUntil(
        [&] {
            return host().gm().NetGameState() == NetGame::Playing &&
                   client().gm().NetGameState() == NetGame::Playing && client().gm().NetTurn() >= 0;
        },
        3.0));
    EXPECT_EQ(host().On([] { return Rms::Score(); }), 100);
    EXPECT_EQ(client().On([] { return Rms::Score(); }), 80);
    EXPECT_EQ(client().On([] { return Rms::TotalRounds(); }), 2);
    EXPECT_FALSE(client().gm().IsRoutineRunning("ContinuseVs"));
    EXPECT_EQ(client().gm().board->chessedIndexs_list.size(), 0u);
}

TEST_F(OnlineMatch, ATimeOutEndsTheGameWithOneWinnerOnBoth) {
    Connect();
    const int first = host().gm().NetTurn();
    // Nobody moves: 2 seconds to the timer's start, 30 of countdown, both clocks near each other.
    ASSERT_TRUE(RunUntil([&] { return BothSettled(); }, 36.0));
    const int winner = 1 - first;
    EXPECT_EQ(Side(winner).TextOf("overNetMenu/bc1/info/result"), "赢(+10)");
    EXPECT_EQ(Side(first).TextOf("overNetMenu/bc1/info/result"), "输(-10)");
    EXPECT_EQ(Side(winner).On([] { return Rms::Score(); }), 110);
    EXPECT_EQ(Side(first).On([] { return Rms::Score(); }), 90);
    // Once each, whatever arrives later.
    RunFor(3.0);
    int shown = 0;
    for (const LogEntry& e : log().Entries()) {
        shown += e.msg == "show netoverMenu" ? 1 : 0;
    }
    EXPECT_EQ(shown, 2);
}

TEST_F(OnlineMatch, TheOpponentGoneEndsTheGameWithTheNoticeAndALocalWin) {
    Connect();
    RunFor(2.5);
    // The client vanishes as a killed process would.
    host().endpoint()->Drop(1);
    ASSERT_TRUE(RunUntil([&] { return host().Shown("ErrInfo"); }, 2.0));
    EXPECT_EQ(host().TextOf("ErrInfo/info_bc/info"), "对方跑路了！");
    EXPECT_FALSE(host().gm().canChess);
    ASSERT_TRUE(RunUntil([&] { return host().gm().NetGameState() == NetGame::Settled; }, 4.0));
    EXPECT_EQ(host().TextOf("overNetMenu/bc1/info/result"), "赢(+10)");
    EXPECT_EQ(host().On([] { return Rms::Score(); }), 110);
    // The continue button goes dead: nobody to play again.
    RunFor(0.5);
    EXPECT_FALSE(ContinueTakesATap(host()));
}

TEST_F(OnlineMatch, AHostWhoseTransportDiesStopsItsLayerAndTheGameEnds) {
    Connect();
    RunFor(2.5);
    host().endpoint()->Kill();
    ASSERT_TRUE(RunUntil(
        [&] { return !host().On([] { return MyNet::GetNetManager().IsSessionUp(); }); }, 1.0));
    ASSERT_TRUE(RunUntil([&] { return host().gm().NetGameState() == NetGame::Settled; }, 5.0));
    EXPECT_TRUE(log().Contains("netlayer: the transport stopped", LogLevel::Warning));
}

TEST_F(OnlineMatch, ALostNetworkLeavesForTheMainMenuAndSettlesNothing) {
    Connect();
    RunFor(2.5);
    Platform::SetReachableOverride(false);
    ASSERT_TRUE(RunUntil([&] { return host().Shown("ErrInfo"); }, 2.0));
    EXPECT_EQ(host().TextOf("ErrInfo/info_bc/info"), "网络异常，退出游戏");
    RunFor(3.5);
    for (OnlineDevice* d : {&host(), &client()}) {
        EXPECT_EQ(d->On([] { return Engine::Current()->scenes().CurrentScene(); }), "MainMenu");
        // The start charge stays; nothing more.
        EXPECT_EQ(d->On([] { return Rms::Score(); }), 90);
        EXPECT_EQ(d->On([] { return Rms::WinRounds(); }), 0);
    }
}

TEST_F(OnlineMatch, ARematchNobodyAnswersGivesUpAfterThirtySeconds) {
    Connect();
    PlayToBlackWin();
    ASSERT_TRUE(RunUntil([&] { return BothSettled(); }, 6.0));
    ASSERT_TRUE(host().Tap("overNetMenu/bc1/bts/con"));
    RunFor(29.0);
    EXPECT_FALSE(host().Shown("ErrInfo"));
    ASSERT_TRUE(RunUntil([&] { return host().Shown("ErrInfo"); }, 2.5));
    EXPECT_EQ(host().TextOf("ErrInfo/info_bc/info"), "对方没回应！断开连接");
    RunFor(3.2);
    EXPECT_TRUE(host().Shown("matchMenu"));
    EXPECT_FALSE(host().On([] { return MyNet::GetNetManager().IsSessionUp(); }));
}

// ---- a host that goes while the client still waits for its word ----

// The host leaves before its timer start has reached the client: the client's game watches the
// host from its first frame all the same, and ends with the notice and a win.
TEST_F(OnlineMatch, AHostLeavingBeforeItsTimerStartEndsTheClientsGame) {
    struct Case {
        const char* name;
        std::function<void(OnlineDevice&)> leave;
    };
    const Case cases[] = {
        {"back button", [](OnlineDevice& d) { d.Tap("back"); }},
        {"killed", [](OnlineDevice& d) { d.endpoint()->Kill(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetPair();
        Connect();
        ASSERT_FALSE(client().gm().IsRoutineRunning("NetChessTimer"));
        c.leave(host());
        ASSERT_TRUE(RunUntil([&] { return client().Shown("ErrInfo"); }, 2.5));
        EXPECT_EQ(client().TextOf("ErrInfo/info_bc/info"), "对方跑路了！");
        ASSERT_TRUE(
            RunUntil([&] { return client().gm().NetGameState() == NetGame::Settled; }, 4.0));
        EXPECT_EQ(client().TextOf("overNetMenu/bc1/info/result"), "赢(+10)");
        EXPECT_EQ(client().On([] { return Rms::Score(); }), 110);
    }
}

// A client whose own clock has run out waits for the host's word; when the host goes instead,
// the time-out stands: a loss, not a departure's win.
TEST_F(OnlineMatch, AHostGoneAfterTheClientsOwnTimeOutLeavesTheTimeOutStanding) {
    Connect();
    RunFor(2.5);
    if (host().gm().NetTurn() == 0) {
        Move(kBlack[0]);
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_EQ(client().gm().NetTurn(), 1);
    // The host's clock stops counting here, so its own time-out never decides the game.
    host().On([] { GameMenu::instance.Get()->StopRoutine("NetChessTimer"); });
    ASSERT_TRUE(RunUntil([&] { return client().gm().Match().ClockOut(); }, 32.0));
    EXPECT_FALSE(client().gm().canChess);
    RunFor(2.0);
    EXPECT_EQ(client().gm().NetGameState(), NetGame::Playing) << "it waits for the host";
    host().endpoint()->Kill();
    ASSERT_TRUE(RunUntil([&] { return client().gm().NetGameState() == NetGame::Settled; }, 5.0));
    EXPECT_EQ(client().TextOf("overNetMenu/bc1/info/result"), "输(-10)");
    EXPECT_EQ(client().TextOf("overNetMenu/bc1/info/why"), "超时");
    EXPECT_TRUE(client().Shown("overNetMenu/bc1/info/why"));
    EXPECT_EQ(client().On([] { return Rms::Score(); }), 90);
    EXPECT_EQ(client().On([] { return Rms::WinRounds(); }), 0);
}

// ---- what the player sees ----

TEST_F(OnlineMatch, PanelsCardsMarkerAndButtonsShowWhatIsSo) {
    const std::string longName = "abcdefghijklmnopqrstuvwxyzABC";  // 29 bytes
    host().On([&] { Rms::UserName(longName); });
    Connect();
    // Each device marks its own panel.
    EXPECT_EQ(host().TextOf("GameMenu/players/player0/me"), "我");
    EXPECT_EQ(host().TextOf("GameMenu/players/player1/me"), "");
    EXPECT_EQ(client().TextOf("GameMenu/players/player1/me"), "我");
    EXPECT_EQ(client().TextOf("GameMenu/players/player0/me"), "");
    EXPECT_TRUE(host().Shown("GameMenu/players/player0/me"));
    EXPECT_FALSE(host().Shown("GameMenu/players/player1/me"));
    EXPECT_TRUE(client().Shown("GameMenu/players/player1/me"));
    EXPECT_FALSE(client().Shown("GameMenu/players/player0/me"));
    // The long name, cut to its panel, smaller.
    const std::string shown = client().TextOf("GameMenu/players/player0/name");
    EXPECT_LT(shown.size(), longName.size());
    EXPECT_EQ(shown.substr(shown.size() - 3), "…");
    EXPECT_EQ(longName.rfind(shown.substr(0, shown.size() - 3), 0), 0u);
    EXPECT_LT(client().On([] {
        return Engine::Current()
            ->scenes()
            .Find("GameMenu/players/player0/name")
            ->Get<Text>()
            ->fontSize;
    }),
              30.0f);
    // The opponent's card offers no renaming.
    ASSERT_TRUE(client().Tap("GameMenu/players/player0"));
    ASSERT_TRUE(RunUntil([&] { return client().Shown("userInfo"); }, 1.0));
    EXPECT_FALSE(client().Shown("userInfo/bc/hint"));
    EXPECT_TRUE(client().On([] {
        const Image* box = Engine::Current()->scenes().Find("userInfo/bc/name/Input")->Get<Image>();
        return box->color.a == 0.0f && !box->outline;
    })) << "the name is not drawn in a field";
    const std::string onCard = client().TextOf("userInfo/bc/name/Input/Placeholder");
    ASSERT_GE(onCard.size(), 3u);
    EXPECT_EQ(onCard.substr(onCard.size() - 3), "…") << "the long name cut to the card: " << onCard;
    ASSERT_TRUE(client().Tap("userInfo/exit"));
    Frames(2);

    PlayToBlackWin();
    ASSERT_TRUE(RunUntil([&] { return BothSettled(); }, 6.0));
    // A square's result carries no time-out tag, and its card leaves both player panels clear.
    EXPECT_FALSE(host().Shown("overNetMenu/bc1/info/why"));
    const auto rect = [&](const char* path) {
        return host().On([&] { return Engine::Current()->scenes().Find(path)->WorldRect(); });
    };
    const Rect card = rect("overNetMenu/bc1");
    for (const char* panel : {"GameMenu/players/player0", "GameMenu/players/player1"}) {
        const Rect p = rect(panel);
        EXPECT_FALSE(card.x < p.x + p.w && p.x < card.x + card.w && card.y < p.y + p.h &&
                     p.y < card.y + card.h)
            << panel;
    }
    const auto marker = [](OnlineDevice& d) {
        return d.On([] { return GameMenu::instance.Get()->rec_sign->IsShown(); });
    };
    EXPECT_TRUE(marker(host()));
    // The move numbers show the last stone's number, uncovered.
    host().On([] { GameMenu::instance.Get()->ShowOrderText(); });
    EXPECT_FALSE(marker(host()));
    // A rematch starts on an empty board without the last game's marker.
    ASSERT_TRUE(client().Tap("overNetMenu/bc1/bts/con"));
    ASSERT_TRUE(host().Tap("overNetMenu/bc1/bts/con"));
    ASSERT_TRUE(RunUntil(
        [&] {
            return host().gm().NetGameState() == NetGame::Playing &&
                   client().gm().NetGameState() == NetGame::Playing;
        },
        3.0));
    EXPECT_FALSE(marker(host()));
    EXPECT_FALSE(marker(client()));

    // The opponent gone after a result: continue takes no tap, and looks it.
    ASSERT_TRUE(RunUntil([&] { return BothSettled(); }, 40.0));
    const auto look = [](OnlineDevice& d) {
        return d.On([] {
            return Engine::Current()->scenes().Find("overNetMenu/bc1/bts/con")->Get<Image>()->color;
        });
    };
    const Color usable = look(host());
    client().endpoint()->Kill();
    RunFor(1.0);
    EXPECT_FALSE(ContinueTakesATap(host()));
    EXPECT_LT(look(host()).a, usable.a);
}

// ---- a rogue peer: each message is refused and changes nothing ----

struct RogueCase {
    const char* name;
    // Sent by the rogue device (host or client) on its own player object.
    bool fromHost;
    std::function<void(NetPlayer&)> send;
};

TEST_F(OnlineMatch, EveryRogueMessageIsRefusedAndChangesNothing) {
    Connect();
    RunFor(2.5);
    const int first = host().gm().NetTurn();
    const int waiting = 1 - first;
    const int taken = first == 0 ? kBlack[0] : kWhite[0];
    Move(taken);
    ASSERT_FALSE(HasFatalFailure());
    const int toMove = host().gm().NetTurn();
    ASSERT_EQ(toMove, waiting);
    const int idle = 1 - toMove;  // the side that may not move now
    const int idleColour = idle == 0 ? -1 : 1;
    const int moverColour = -idleColour;

    // A move is described by who sends it; the other device must not take it.
    const std::vector<RogueCase> cases = {
        {"out of turn", idle == 0,
         [&](NetPlayer& p) {
             if (p.id == 0) {
                 p.ChessAndChangeTimer_ToClients(At(5, 5), idleColour);
             } else {
                 p.Request_ChessAndChangeTimer_ToHost(At(5, 5), idleColour);
             }
         }},
        {"wrong colour", toMove == 0,
         [&](NetPlayer& p) {
             if (p.id == 0) {
                 p.ChessAndChangeTimer_ToClients(At(5, 5), -moverColour);
             } else {
                 p.Request_ChessAndChangeTimer_ToHost(At(5, 5), -moverColour);
             }
         }},
        {"off the board", toMove == 0,
         [&](NetPlayer& p) {
             if (p.id == 0) {
                 p.ChessAndChangeTimer_ToClients(121, moverColour);
             } else {
                 p.Request_ChessAndChangeTimer_ToHost(-1, moverColour);
             }
         }},
        {"occupied", toMove == 0,
         [&](NetPlayer& p) {
             if (p.id == 0) {
                 p.ChessAndChangeTimer_ToClients(taken, moverColour);
             } else {
                 p.Request_ChessAndChangeTimer_ToHost(taken, moverColour);
             }
         }},
        {"a result naming a third side", true,
         [](NetPlayer& p) { p.ShowNetOverMenu_ToClients(2); }},
        {"a first mover that is a third side", true,
         [](NetPlayer& p) { p.ShowFirstChessText_ToClients(5); }},
        {"a second banner in the same game", true,
         [&](NetPlayer& p) { p.ShowFirstChessText_ToClients(idle); }},
        {"a timer for the side not to move", true,
         [&](NetPlayer& p) { p.ChangeChessTimer_ToClients(idle); }},
    };
    for (const RogueCase& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineDevice& rogue = c.fromHost ? host() : client();
        OnlineDevice& victim = c.fromHost ? client() : host();
        const OnlineDevice::Snapshot before = victim.Snap();
        const std::size_t warnings = log().Entries().size();
        std::shared_ptr<NetPlayer> own = rogue.Own();
        ASSERT_NE(own, nullptr);
        // Sent raw, past the rogue's own screen: a host's call to all clients runs on itself too,
        // so only the victim's view is compared.
        rogue.On([&] {
            NetMatchScreen* screen = NetMatchScreen::current;
            NetMatchScreen::current = nullptr;
            c.send(*own);
            NetMatchScreen::current = screen;
        });
        Frames(3);
        OnlineDevice::Snapshot after = victim.Snap();
        // The timer counts on meanwhile; what it shows is not part of the comparison.
        after.timerText = before.timerText;
        EXPECT_EQ(after, before);
        bool warned = false;
        const std::vector<LogEntry> entries = log().Entries();
        for (std::size_t i = warnings; i < entries.size(); ++i) {
            warned = warned || (entries[i].level == LogLevel::Warning &&
                                entries[i].msg.rfind("net: ", 0) == 0);
        }
        EXPECT_TRUE(warned);
    }
}

TEST_F(OnlineMatch, LateRepeatedAndPrematureResultsAreIgnored) {
    // Premature: with no game started there is nothing to settle.
    client().On([] { GameMenu::instance.Get()->NetResult(0, 1); });
    EXPECT_EQ(client().gm().NetGameState(), NetGame::None);
    EXPECT_FALSE(client().Shown("overNetMenu"));
    Connect();
    // With the banner there, the host's result is settled once on both.
    std::shared_ptr<NetPlayer> own = host().Own();
    host().On([&] { own->ShowNetOverMenu_ToClients(1); });
    ASSERT_TRUE(RunUntil([&] { return BothSettled(); }, 1.0));
    const OnlineDevice::Snapshot once = client().Snap();
    // Repeated, and late (a winner for the other side): ignored.
    host().On([&] {
        own->ShowNetOverMenu_ToClients(1);
        own->ShowNetOverMenu_ToClients(0);
    });
    Frames(5);
    EXPECT_EQ(client().Snap(), once);
    EXPECT_EQ(client().On([] { return Rms::Score(); }), 110);
    EXPECT_EQ(host().On([] { return Rms::Score(); }), 90);
    EXPECT_TRUE(log().Contains("refused: the game is settled", LogLevel::Warning));
}

TEST_F(OnlineMatch, ABadRecordIsRefusedAndThePreviousKept) {
    Connect();
    std::shared_ptr<NetPlayer> own = client().Own();
    const User before = host().gm().vsPlayer.lock()->user.Value();
    User bad = before;
    bad.name = "\xff\xfe bad";
    client().On([&] { own->SubmitUserName_ToHost(bad); });
    Frames(3);
    User nan = before;
    nan.winPer = std::numeric_limits<float>::quiet_NaN();
    client().On([&] { own->SubmitUserName_ToHost(nan); });
    Frames(3);
    EXPECT_EQ(host().gm().vsPlayer.lock()->user.Value(), before);
    EXPECT_EQ(host().TextOf("GameMenu/players/player1/name"), "客户玩家");
    EXPECT_TRUE(log().Contains("a record with a bad text or win rate refused", LogLevel::Warning));
}

TEST_F(OnlineMatch, AThirdConnectionIsNeverLetIn) {
    Connect();
    const OnlineDevice::Snapshot before = host().Snap();
    netlayer::NetSession third;
    third.SetPlayerFactory([] { return std::make_shared<NetPlayer>(); });
    ASSERT_TRUE(third.StartClient(net_->Client()));
    for (int i = 0; i < 10; ++i) {
        Frames(1);
        third.Update();
    }
    EXPECT_EQ(third.SpawnedCount(), 0u);
    EXPECT_EQ(host().On([] { return MyNet::GetNetObjs().size(); }), 2u);
    OnlineDevice::Snapshot after = host().Snap();
    after.timerText = before.timerText;
    EXPECT_EQ(after, before);
    EXPECT_TRUE(host().gm().PlayersOnline());
    EXPECT_TRUE(log().Contains("refused: already 1 of 1 clients", LogLevel::Warning));
}

}  // namespace
}  // namespace tetrad

namespace tetrad {
namespace {

using testing::OnlinePair;

// The record's network form holds 29 bytes a text: a longer name is cut at its last whole
// character for the opponent; the stored name stays whole.
TEST_F(OnlinePair, NamesTravelWithinTwentyNineBytesCutAtAWholeCharacter) {
    const std::string thirty = "一二三四五六七八九十";      // 30 bytes
    const std::string twentyNine = "ab一二三四五六七八九";  // 29 bytes
    host().On([&] { Rms::UserName(thirty); });
    client().On([&] { Rms::UserName(twentyNine); });
    Connect();
    EXPECT_EQ(client().TextOf("GameMenu/players/player0/name"), "一二三四五六七八九");
    EXPECT_EQ(host().TextOf("GameMenu/players/player1/name"), twentyNine);
    EXPECT_EQ(host().On([] { return Rms::UserName(); }), thirty);
    // The host's own panel shows what the network carries, the same on both devices.
    EXPECT_EQ(host().TextOf("GameMenu/players/player0/name"), "一二三四五六七八九");
}

}  // namespace
}  // namespace tetrad
