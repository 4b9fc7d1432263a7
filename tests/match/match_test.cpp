// The rules of a match as tables: from a begun game, a sequence of events and the decisions each
// must give, for the local games, the online host and client and the simulated match; every end
// and every refusal. No engine: the model alone.
#include "match/Match.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tetrad::match {
namespace {

using Lines = std::vector<std::string>;
using Event = std::function<Decisions(Match&)>;

// Cells are numbered row by row on a board 11 wide: (3,3) is 36 and (10,10) is 120. There is no
// range check, so a column of 11 would land on the next row.
constexpr int At(int r, int c) {
    return r * 11 + c;
}

// Black's square (0,0) (0,3) (3,0) (3,3); white's stones make none.
constexpr int kB[4] = {At(0, 0), At(0, 3), At(3, 0), At(3, 3)};
// Cells 120, 116, 76 and 100. The first three answer black's corners; the fourth is left for a
// move tried after the game has ended.
constexpr int kW[4] = {At(10, 10), At(10, 6), At(6, 10), At(9, 1)};

// Events capture their arguments by value, so they can be stored in a table and run later on
// whichever match Play hands them. This one plays with the colour that belongs to the side.
Event Mv(int side, int cell) {
    return [=](Match& m) { return m.Move(side, cell, ColourOf(side)); };
}
// The colour is given apart from the side, to send a stone whose colour does not fit its side.
Event MvColour(int side, int cell, int colour) {
    return [=](Match& m) { return m.Move(side, cell, colour); };
}
// from is the side on whose object the message arrived and first is the side to move. They are
// separate because a banner is only accepted from the host's object, side 0.
Event Banner(int from, int first) {
    return [=](Match& m) { return m.Banner(from, first); };
}
Event Clock(int from, int side) {
    return [=](Match& m) { return m.ClockStart(from, side); };
}
// from is again the sender's side, and win is the winner it reports, which may be out of range to
// test the refusal.
Event Result(int from, int win) {
    return [=](Match& m) { return m.PeerResult(from, win); };
}
Event Tick() {
    return [](Match& m) { return m.Tick(); };
}
// Seconds of the clock until it shows `left`; the decisions of the last one.
Event TicksTo(int left) {
    // From 29 seconds, TicksTo(1) ticks 28 times and returns only what the last tick decided; the
    // decisions between are not checked. The ClockRunning test ends the loop if the clock stops
    // early. If the clock is not running, or already shows left or less, there is no tick and the
    // result is empty.
    return [=](Match& m) {
        Decisions last;
        while (m.ClockRunning() && m.SecondsLeft() > left) {
            last = m.Tick();
        }
        return last;
    };
}
Event Announce() {
    return [](Match& m) { return m.Announce(); };
}
Event PeerGone() {
    return [](Match& m) { return m.PeerGone(); };
}
Event NetGone() {
    return [](Match& m) { return m.NetworkGone(); };
}
Event Leave() {
    return [](Match& m) { return m.Leave(); };
}
Event SettleAlone() {
    return [](Match& m) { return m.SettleAlone(); };
}

// One event and the exact decisions it must give, as Describe words them and in that order. An
// empty list means the event must be ignored without even a refusal.
struct Step {
    Event event;
    Lines expect;
};
using Steps = std::vector<Step>;

// A whole game on one device. own is this device's side, or kNoSide when both players share it;
// decides is false only for the online client, whose first is kNoSide because the host names the
// first mover.
struct Case {
    const char* name;
    Kind kind;
    int own;
    bool decides;
    int first;
    Lines begun;  // what Begin decides
    Steps steps;
    Phase after;
};

// All steps act on the same Match, so each one depends on those before it. Checks do not stop the
// run: after one wrong decision later steps may fail too, and the lowest step number in the trace
// is the one to look at first.
void Play(const Case& c) {
    SCOPED_TRACE(c.name);
    Match m;
    EXPECT_EQ(Describe(m.Begin(c.kind, c.own, c.decides, c.first)), c.begun);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(Describe(c.steps[i].event(m)), c.steps[i].expect);
    }
    EXPECT_EQ(m.phase(), c.after);
}

// Play of both sides from black, up to (not including) black's fourth corner.
Steps UpToBlacksSquare(bool clocked) {
    // Expects an empty board with black to move, and leaves black to move again after six stones.
    // With clocked set, a move also starts the other side's clock: black's first stone gives
    // "place 0 0", "turn 1", "clock 1".
    Steps steps;
    for (int i = 0; i < 3; ++i) {
        Lines black{"place 0 " + std::to_string(kB[i]), "turn 1"};
        Lines white{"place 1 " + std::to_string(kW[i]), "turn 0"};
        if (clocked) {
            black.push_back("clock 1");
            white.push_back("clock 0");
        }
        steps.push_back({Mv(0, kB[i]), black});
        steps.push_back({Mv(1, kW[i]), white});
    }
    return steps;
}

// The runs of steps one after another.
template <class... Runs>
Steps Seq(const Runs&... runs) {
    // Copies the runs in the order given, so shared openings such as UpToBlacksSquare can be
    // joined with the steps special to a case.
    Steps all;
    (all.insert(all.end(), runs.begin(), runs.end()), ...);
    return all;
}

// Black's fourth corner, cell 36. It completes the square, so the text has no "turn" after it.
const std::string kSquare = "place 0 " + std::to_string(kB[3]);
// The winner is -1, meaning nobody, and there is no "settle" line: a lost network ends the game
// without a result.
const Lines kNetworkLost = {"over -1 network", "close network", "notice 网络异常，退出游戏",
                            "main menu in 3"};

// The decisions when the peer leaves a running game: `winner` wins once the notice has shown.
Lines Departure(int winner) {
    // The game is over at once, but "settle" and "show" are not here: they follow at the Announce
    // after the notice.
    return {"over " + std::to_string(winner) + " departure", "close network", "notice 对方跑路了！",
            "result in 3"};
}

// The heads of the online and simulated games: who this device is and what Begin decides.
Case Host(const char* name, int first, Steps steps, Phase after) {
    // Begin only charges and sends the draw. It gives no "turn", because the host too waits for
    // its banner to come back before play starts.
    const std::string f = std::to_string(first);
    return {name, Kind::Online, 0, true, first, {"charge", "send banner " + f}, std::move(steps),
            after};
}
Case Client(const char* name, Steps steps, Phase after) {
    // The client is side 1 and only gets charged at the start; it learns the first mover from the
    // host's banner.
    return {name, Kind::Online, 1, false, kNoSide, {"charge"}, std::move(steps), after};
}
Case Simulated(const char* name, int first, Steps steps, Phase after) {
    // With no peer to wait for, the banner and the first turn come straight from Begin and nothing
    // is sent.
    const std::string f = std::to_string(first);
    return {name,
            Kind::Simulated,
            0,
            true,
            first,
            {"charge", "banner " + f, "turn " + f},
            std::move(steps),
            after};
}

// The host's banner come back: `first` to move, and its clock to be started on both devices.
Step HostBanner(int first) {
    // The host asks for the clock with "send clock", but its own clock does not run until the
    // matching Clock event arrives.
    const std::string f = std::to_string(first);
    return {Banner(0, first), {"banner " + f, "turn " + f, "send clock " + f}};
}

// On the client, the host's banner and clock for `side`, and that clock run out: the client's
// input is blocked until the host's word.
Steps ClientClockRunsOut(int side) {
    // No "over" appears here: at zero the client only blocks input, for either side's clock, since
    // the host may have accepted a move in time.
    const std::string s = std::to_string(side);
    return {{Banner(0, side), {"banner " + s, "turn " + s}},
            {Clock(0, side), {"clock " + s}},
            {TicksTo(0), {"second 0", "block"}}};
}

// Local games have no "charge", "settle" or clock lines. After the square the result waits for
// Announce, which shows it once; a second Announce must do nothing.
TEST(MatchRules, LocalGames) {
    // The second case also fixes the order of checks: a move of side 2 is refused for its colour,
    // although it is not that side's turn either. In the third, black's 60 to 63 lie in one row
    // and make no square, while white's 120, 116, 72 and 76 are the corners of one with sides of
    // 4.
    const Case cases[] = {
        {"single: a square by the player, its result four seconds later, no stake",
         Kind::Single,
         0,
         true,
         0,
         {"banner 0", "turn 0"},
         Seq(UpToBlacksSquare(false),
             Steps{{Mv(0, kB[3]), {kSquare, "over 0 square", "result in 4"}},
                   {Mv(1, kW[3]), {"refuse move 100 of side 1 refused: no game is running"}},
                   {Announce(), {"show 0 square"}},
                   {Announce(), {}}}),
         Phase::Settled},
        {"single: the computer opens; each side only on its turn, with its colour, on an empty "
         "cell of the board",
         Kind::Single,
         0,
         true,
         1,
         {"banner 1", "turn 1"},
         {{Mv(0, kB[0]), {"refuse move 0 of side 0 refused: it is not that side's turn"}},
          {MvColour(1, kW[0], ChessBoard::blackChess),
           {"refuse move 120 of side 1 refused: colour -1 is not that side's"}},
          {Mv(1, kW[0]), {"place 1 120", "turn 0"}},
          {Mv(0, kW[0]), {"refuse move 120 of side 0 refused: the cell is taken"}},
          {Mv(0, 121), {"refuse move 121 of side 0 refused: off the board"}},
          {Mv(0, -1), {"refuse move -1 of side 0 refused: off the board"}},
          {Mv(2, 5), {"refuse move 5 of side 2 refused: colour 1 is not that side's"}},
          {Tick(), {}},
          {Leave(), {"over -1 left"}},
          {Mv(0, kB[0]), {"refuse move 0 of side 0 refused: no game is running"}}},
         Phase::None},
        {"two players: black first, no banner; white's square",
         Kind::TwoPlayer,
         kNoSide,
         true,
         0,
         {"turn 0"},
         {{Mv(0, At(5, 5)), {"place 0 60", "turn 1"}},
          {Mv(1, kW[0]), {"place 1 120", "turn 0"}},
          {Mv(0, At(5, 6)), {"place 0 61", "turn 1"}},
          {Mv(1, kW[1]), {"place 1 116", "turn 0"}},
          {Mv(0, At(5, 7)), {"place 0 62", "turn 1"}},
          {Mv(1, At(6, 6)), {"place 1 72", "turn 0"}},
          {Mv(0, At(5, 8)), {"place 0 63", "turn 1"}},
          {Mv(1, At(6, 10)), {"place 1 76", "over 1 square", "result in 4"}},
          {Announce(), {"show 1 square"}}},
         Phase::Settled},
    };
    for (const Case& c : cases) {
        Play(c);
    }
}

TEST(MatchRules, ABoardFullWithoutASquareIsADrawOnEveryDevice) {
    Match host;
    Match client;
    // Both devices are brought to black's turn: the host by its own returned banner, the client by
    // the same banner from side 0.
    host.Begin(Kind::Online, 0, true, 0);
    host.Banner(0, 0);
    client.Begin(Kind::Online, 1, false, kNoSide);
    client.Banner(0, 0);
    // All but the last cell filled straight on the board, the bottom row white: black's last
    // stone in the corner can be no square's corner.
    const int last = ChessBoard::dataLenght - 1;
    for (Match* m : {&host, &client}) {
        // Writing to the board passes by Move, so no turn changes and no end is judged. The fill
        // does leave black squares, such as cells 0, 2, 22 and 24, and the draw expected below
        // means that these must not count. A square with a corner at (10,10) needs a second corner
        // in the bottom row, which is all white.
        for (int k = 0; k < last; ++k) {
            const bool white = k >= At(10, 0) || k % 2 == 1;
            m->Board().SetData_(k, white ? ChessBoard::whiteChess : ChessBoard::blackChess);
        }
    }
    // 120 stones: black, the first mover, plays the last; both devices end it alike, unsent.
    for (Match* m : {&host, &client}) {
        // The last stone completes nothing and leaves no free cell, so the winner is -1 and no
        // "turn" follows.
        EXPECT_EQ(Describe(m->Move(0, last, ChessBoard::blackChess)),
                  (Lines{"place 0 120", "over -1 full", "result in 4"}));
        // Neither device sends or awaits a result: each settles the draw at its own Announce.
        // After a square, by contrast, the client must wait for the host.
        EXPECT_EQ(Describe(m->Announce()), (Lines{"settle draw", "show -1 full"}));
        EXPECT_EQ(m->phase(), Phase::Settled);
    }
}

// The host decides the result but does not settle on its own word: it sends the result and settles
// when that comes back as PeerResult. If its layer is down the result cannot return, and
// SettleAlone takes that step instead.
TEST(MatchRules, TheOnlineHost) {
    // A square gets a pause of four seconds before its result is sent, while a time-out sends it
    // in the same tick. If the client leaves during that pause, the win is still shown as a square
    // and the later Announce finds nothing to do. The clock case begins at 30, so the first tick
    // shows 29. Events that come after a game is settled or abandoned give either a refusal or
    // nothing, and must not settle it twice.
    const Case cases[] = {
        Host("charged, its draw goes out; the banner comes back on its own object; the clock two "
             "seconds later; a square is sent as its result and settled when it comes back",
             0,
             Seq(Steps{{Mv(0, kB[0]), {"refuse move 0 of side 0 refused: no game is running"}},
                       HostBanner(0),
                       {Banner(0, 1), {"refuse first mover 1 refused: the game already has one"}},
                       {Clock(0, 0), {"clock 0"}}},
                 UpToBlacksSquare(true),
                 Steps{{Mv(0, kB[3]), {kSquare, "over 0 square", "result in 4"}},
                       {Announce(), {"send result 0"}},
                       {Result(0, 0), {"settle win", "show 0 square"}},
                       {Result(0, 0), {"refuse result 0 refused: the game is settled"}},
                       {PeerGone(), {}}}),
             Phase::Settled),
        Host("a client's move only on its turn and with its colour", 1,
             {HostBanner(1),
              {Clock(0, 0),
               {"refuse timer start for side 0 refused: it is not that side's turn in a "
                "running game"}},
              {Mv(0, kB[0]), {"refuse move 0 of side 0 refused: it is not that side's turn"}},
              {MvColour(1, kW[0], ChessBoard::blackChess),
               {"refuse move 120 of side 1 refused: colour -1 is not that side's"}},
              {Mv(1, kW[0]), {"place 1 120", "turn 0", "clock 0"}}},
             Phase::Playing),
        Host("the clock runs out for the client: the host decides at once", 1,
             {HostBanner(1),
              {Clock(0, 1), {"clock 1"}},
              {Tick(), {"second 29"}},
              {TicksTo(1), {"second 1"}},
              {Tick(), {"second 0", "over 0 timeout", "send result 0"}},
              {Tick(), {}},
              {Result(0, 0), {"settle win", "show 0 timeout"}}},
             Phase::Settled),
        Host("its own clock runs out, and its layer is down: it settles alone", 0,
             {HostBanner(0),
              {Clock(0, 0), {"clock 0"}},
              {TicksTo(0), {"second 0", "over 1 timeout", "send result 1"}},
              {SettleAlone(), {"settle loss", "show 1 timeout"}},
              {SettleAlone(), {}}},
             Phase::Settled),
        Host("the client leaves: notice, then the host's win", 0,
             {HostBanner(0),
              {PeerGone(), Departure(0)},
              {PeerGone(), {}},
              {Mv(0, kB[0]), {"refuse move 0 of side 0 refused: no game is running"}},
              {Announce(), {"settle win", "show 0 departure"}}},
             Phase::Settled),
        Host("the client leaves in the square's pause: the square stands", 0,
             Seq(Steps{HostBanner(0)}, UpToBlacksSquare(true),
                 Steps{{Mv(0, kB[3]), {kSquare, "over 0 square", "result in 4"}},
                       {PeerGone(), {"close network", "settle win", "show 0 square"}},
                       {Announce(), {}}}),
             Phase::Settled),
        Host("the network goes: abandoned, nothing settled, the main menu", 0,
             {HostBanner(0),
              {NetGone(), kNetworkLost},
              {NetGone(), {}},
              {Result(0, 0), {"refuse result 0 refused: no game to settle"}},
              {PeerGone(), {}}},
             Phase::None),
        Host("the player leaves: nothing settled", 0,
             {{Leave(), {"over -1 left"}},
              {Banner(0, 0), {"refuse first mover 0 refused: no game is starting"}}},
             Phase::None),
    };
    for (const Case& c : cases) {
        Play(c);
    }
}

TEST(MatchRules, TheOnlineClient) {
    // The tail of the refusal for a clock start, used both before the game runs and for the wrong
    // side. A second start for the side whose clock already runs gets the same words.
    const std::string noTimerStart = " refused: it is not that side's turn in a running game";
    // One wording covers two faults: a result from side 1's object and a winner such as 3 that is
    // no side.
    const std::string notFromHost = " refused: not a side, or not from the host's object";
    // After its own clock runs out the client may not move, but a move by the host is still taken
    // when the host's clock ran out here: the stone is placed and play goes on. If the host leaves
    // while the client waits, what the client already knows decides: a time-out or a square
    // stands, win or loss. Only a game with neither counts as a departure, and that holds even
    // before the banner has come.
    const Case cases[] = {
        Client(
            "charged; nothing moves before the host's banner; a square waits for the host's word",
            Seq(Steps{{Mv(1, kW[0]), {"refuse move 120 of side 1 refused: no game is running"}},
                      {Clock(0, 0), {"refuse timer start for side 0" + noTimerStart}},
                      {Result(0, 1), {"refuse result 1 refused: no game to settle"}},
                      {Banner(1, 0),
                       {"refuse first mover 0 refused: it came on the client's object"}},
                      {Banner(0, 2), {"refuse first mover 2 refused: no such side"}},
                      {Banner(0, 0), {"banner 0", "turn 0"}},
                      {Clock(0, 1), {"refuse timer start for side 1" + noTimerStart}},
                      {Clock(0, 0), {"clock 0"}},
                      {Clock(0, 0), {"refuse timer start for side 0" + noTimerStart}}},
                UpToBlacksSquare(true),
                Steps{{Mv(0, kB[3]), {kSquare, "over 0 square"}},
                      {Announce(), {}},
                      {Result(1, 0), {"refuse result 0" + notFromHost}},
                      {Result(0, 3), {"refuse result 3" + notFromHost}},
                      {Result(0, 0), {"settle loss", "show 0 square"}},
                      {Result(0, 1), {"refuse result 1 refused: the game is settled"}}}),
            Phase::Settled),
        Client(
            "its clock runs out: it waits for the host's word; the result says time-out",
            Seq(ClientClockRunsOut(1),
                Steps{{Tick(), {}},
                      {Mv(1, kW[0]), {"refuse move 120 of side 1 refused: its clock has run out"}},
                      {Result(0, 0), {"over 0 timeout", "settle loss", "show 0 timeout"}}}),
            Phase::Settled),
        Client(
            "the host's clock runs out here first, then its move that beat the clock there "
            "arrives",
            Seq(ClientClockRunsOut(0), Steps{{Mv(0, kB[0]), {"place 0 0", "turn 1", "clock 1"}},
                                             {Mv(1, kW[0]), {"place 1 120", "turn 0", "clock 0"}}}),
            Phase::Playing),
        Client("the host leaves after this device's own time-out: the time-out stands (a loss)",
               Seq(ClientClockRunsOut(1),
                   Steps{{PeerGone(),
                          {"close network", "over 0 timeout", "settle loss", "show 0 timeout"}},
                         {Announce(), {}}}),
               Phase::Settled),
        Client("the host leaves after its own time-out here: a win",
               Seq(ClientClockRunsOut(0),
                   Steps{{PeerGone(),
                          {"close network", "over 1 timeout", "settle win", "show 1 timeout"}}}),
               Phase::Settled),
        Client("the host leaves before its banner: a departure all the same (the game was "
               "charged)",
               {{PeerGone(), Departure(1)},
                {Banner(0, 0), {"refuse first mover 0 refused: no game is starting"}},
                {Announce(), {"settle win", "show 1 departure"}}},
               Phase::Settled),
        Client("the host leaves before the result of its square: the square stands",
               Seq(Steps{{Banner(0, 0), {"banner 0", "turn 0"}}}, UpToBlacksSquare(true),
                   Steps{{Mv(0, kB[3]), {kSquare, "over 0 square"}},
                         {PeerGone(), {"close network", "settle loss", "show 0 square"}}}),
               Phase::Settled),
        Client("the network goes while it waits for the host's word: abandoned",
               Seq(ClientClockRunsOut(1), Steps{{NetGone(), kNetworkLost}}), Phase::None),
    };
    for (const Case& c : cases) {
        Play(c);
    }
}

// This device decides alone, so a time-out is over, settled and shown in a single tick, and a
// square is settled at Announce with nothing sent.
TEST(MatchRules, TheSimulatedMatch) {
    // The first clock needs a Clock event, but later ones start with the moves. PeerGone is
    // ignored and a peer's result is refused, as there is no peer. TicksTo(5) then TicksTo(0) runs
    // one clock down in two stages. In the last case the lost network gives no "settle", so the
    // charge is not returned.
    const Case cases[] = {
        Simulated("charged, no banner from anyone; the clock starts when the screen says; the "
                  "player's square",
                  0,
                  Seq(Steps{{Clock(0, 0), {"clock 0"}}}, UpToBlacksSquare(true),
                      Steps{{Mv(0, kB[3]), {kSquare, "over 0 square", "result in 4"}},
                            {Announce(), {"settle win", "show 0 square"}}}),
                  Phase::Settled),
        Simulated("the player's clock runs out: a loss at once", 1,
                  {{Clock(0, 1), {"clock 1"}},
                   {Mv(1, kW[0]), {"place 1 120", "turn 0", "clock 0"}},
                   {TicksTo(0), {"second 0", "over 1 timeout", "settle loss", "show 1 timeout"}},
                   {Tick(), {}}},
                  Phase::Settled),
        Simulated("the opponent's clock runs out: a win; nobody to leave, no result from a peer", 0,
                  {{Mv(0, kB[0]), {"place 0 0", "turn 1", "clock 1"}},
                   {PeerGone(), {}},
                   {Result(0, 1), {"refuse result 1 refused: no game to settle"}},
                   {TicksTo(5), {"second 5"}},
                   {TicksTo(0), {"second 0", "over 0 timeout", "settle win", "show 0 timeout"}}},
                  Phase::Settled),
        Simulated("the network goes: abandoned with the charge kept", 0,
                  {{NetGone(), kNetworkLost}}, Phase::None),
    };
    for (const Case& c : cases) {
        Play(c);
    }
}

TEST(MatchRules, TheModesMapOntoKindsAndAReplayIsNoMatch) {
    EXPECT_EQ(KindOfMode(mode::kSingle), Kind::Single);
    EXPECT_EQ(KindOfMode(mode::kTwoPlayer), Kind::TwoPlayer);
    EXPECT_EQ(KindOfMode(mode::kOnline), Kind::Online);
    EXPECT_EQ(KindOfMode(mode::kSimulated), Kind::Simulated);
    // A replay has no kind, so callers must be ready for an empty optional.
    EXPECT_EQ(KindOfMode(mode::kReplay), std::nullopt);
    EXPECT_EQ(KindOfMode(""), std::nullopt);
}

TEST(MatchRules, AnOnlineClientsOwnDrawDecidesNothing) {
    Match m;
    // first is 1 here although this device does not decide. It must have no effect: the turn stays
    // kNoSide until the host's banner, which then names side 0.
    EXPECT_EQ(Describe(m.Begin(Kind::Online, 1, false, 1)), Lines{"charge"});
    EXPECT_EQ(m.Turn(), kNoSide);
    EXPECT_EQ(Describe(m.Banner(0, 0)), (Lines{"banner 0", "turn 0"}));
}

TEST(MatchRules, ANewGameStartsOnAClearBoardWithNothingPending) {
    Match m;
    m.Begin(Kind::Online, 1, false, kNoSide);
    m.Banner(0, 1);
    m.ClockStart(0, 1);
    // Ticks the client's own clock down to zero, to leave as much state behind as a game can
    // before the next Begin.
    while (m.ClockRunning()) {
        m.Tick();
    }
    ASSERT_TRUE(m.ClockOut());
    // The host's word settles the timed-out game, so the next Begin starts from a finished match
    // on the same object.
    m.PeerResult(0, 0);
    EXPECT_EQ(Describe(m.Begin(Kind::Online, 1, false, kNoSide)), Lines{"charge"});
    EXPECT_FALSE(m.ClockOut());
    EXPECT_TRUE(m.Board().chessedIndexs_list.empty());
    // Shows that the old time-out is forgotten. Had it survived, the host's leaving would give
    // "over 0 timeout" and a loss, as in the client's table, instead of a departure won by side 1.
    EXPECT_EQ(Describe(m.PeerGone()), Departure(1));
}

}  // namespace
}  // namespace tetrad::match
