#pragma once
// The rules of one match on the game screen, whatever plays it: the board, whose turn it is, which
// move is legal for which side, the move clock, the start charge and the settlement, who decides a
// result, that every game is settled at most once, and every way a game ends.
//
// No engine, no sockets and no clock of its own: events go in (a move, a second of the running
// clock, a message from the peer, the peer gone, the network gone, the player leaving) and each
// returns the decisions the screen carries out, in order (place, refuse with a reason, start or
// stop a clock, show a result, settle, ...). Side 0 always plays black and side 1 white; online,
// side 0 is the host.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "board/ChessBoard.h"
#include "profile/Rms.h"

namespace tetrad::match {

// What is played. The main menu's mode names map onto it (KindOfMode).
enum class Kind {
    Single,     // the player (side 0) against the computer (side 1), no clock, no stake
    TwoPlayer,  // two people on one device, black (side 0) first
    Online,     // against a device on the network; the host decides
    Simulated,  // the computer standing in for an online opponent, with clock and stake
};

// The game modes as the main menu names them.
namespace mode {
inline constexpr std::string_view kSingle = "single";
inline constexpr std::string_view kTwoPlayer = "self";
inline constexpr std::string_view kOnline = "net";
inline constexpr std::string_view kSimulated = "net_false";
inline constexpr std::string_view kReplay = "replay";
}  // namespace mode

// The match a mode plays; nothing for a mode that is not a match (a replay, a training board).
std::optional<Kind> KindOfMode(std::string_view mode);

enum class Phase {
    None,     // no game, or the game was abandoned (network lost, left): nothing settles it
    Playing,  // begun and charged; moves are taken
    Ended,    // over on this device; its result is still to be shown
    Settled,  // its result was shown and settled; nothing changes it any more
};

// Why a game stopped.
enum class End { Square, BoardFull, TimeOut, Departure, NetworkLost, Left };

inline constexpr int kMoveSeconds = 30;
inline constexpr int kWarnFrom = 5;
inline constexpr int kSquarePause = 4;  // seconds from a square to its result
inline constexpr int kNoticePause = 3;  // seconds a departure or network notice shows
inline constexpr int kNoSide = -1;

constexpr bool IsSide(int side) {
    return side == 0 || side == 1;
}
constexpr int ColourOf(int side) {
    return side == 0 ? ChessBoard::blackChess : ChessBoard::whiteChess;
}

struct Decision {
    enum class Do {
        Charge,          // take the stake of a begun game
        Banner,          // show who moves first: side
        Turn,            // side may move now
        Place,           // side's stone of colour on cell
        Refuse,          // text: what was refused and why
        StartClock,      // side's clock starts at kMoveSeconds
        ClockSecond,     // the clock shows seconds; warn from kWarnFrom down
        BlockInput,      // the local player may not move (its clock ran out; waits for the host)
        Over,            // the game stops on this device: side wins (kNoSide: nobody), by end
        ResultIn,        // call Announce after seconds (the square's pause, the notice)
        SendBanner,      // host: tell both devices who moves first (side)
        SendClockStart,  // host: 2 seconds after the banner, start side's clock on both
        SendResult,      // host: tell both devices the result; side wins
        Notice,          // text for the player
        CloseNetwork,
        Settle,        // the local record's settlement: outcome
        ShowResult,    // the result screen: side wins (kNoSide: a draw), by end
        ToMainMenuIn,  // leave for the main menu after seconds
    };
    Do what = Do::Charge;
    int side = kNoSide;
    int cell = -1;
    int colour = 0;
    int seconds = 0;
    End end = End::Square;
    GameOutcome outcome = GameOutcome::Loss;
    std::string text;

    bool operator==(const Decision&) const = default;
};
using Decisions = std::vector<Decision>;

// One line per decision, for logs and the tables of the tests: "place 0 12 -1", "clock 1", ...
std::string Describe(const Decision& d);
std::vector<std::string> Describe(const Decisions& ds);
std::ostream& operator<<(std::ostream& os, const Decision& d);

class Match {
  public:
    // A new game on a cleared board. ownSide: the side whose moves come from this device's player
    // (kNoSide when both do); decides: this device decides the results (the host; every device
    // without a peer); first: the side that moves first, kNoSide while the host's banner is still
    // to come.
    Decisions Begin(Kind kind, int ownSide, bool decides, int first);

    // The host's messages, with the side of the object each came on.
    Decisions Banner(int fromSide, int firstSide);
    Decisions ClockStart(int fromSide, int side);
    Decisions PeerResult(int fromSide, int winSide);

    // Why side may not place colour on cell now; nothing when it may.
    std::optional<std::string> Check(int side, int cell, int colour) const;
    // A stone of side (this device's player, the computer, or the peer): placed or refused.
    Decisions Move(int side, int cell, int colour);
    // One second of the running clock.
    Decisions Tick();
    // The pause of a ResultIn is over.
    Decisions Announce();
    // A host whose result could not be sent settles it alone.
    Decisions SettleAlone();

    Decisions PeerGone();
    Decisions NetworkGone();
    Decisions Leave();

    Kind kind() const { return kind_; }
    Phase phase() const { return phase_; }
    int OwnSide() const { return own_; }
    bool Decides() const { return decides_; }
    // The side that moves first; kNoSide before the banner.
    int First() const { return first_; }
    // The side to move in a running game; kNoSide otherwise. Play alternates from the first
    // mover, so the board's stone count says whose turn it is.
    int Turn() const;
    bool ClockRunning() const { return clockSide_ != kNoSide; }
    int ClockSide() const { return clockSide_; }
    int SecondsLeft() const { return seconds_; }
    // The clock of a device that does not decide ran out; it waits for the host's word.
    bool ClockOut() const { return pending_ && pending_->end == End::TimeOut; }
    bool Staked() const { return kind_ == Kind::Online || kind_ == Kind::Simulated; }

    ChessBoard& Board() { return board_; }
    const ChessBoard& Board() const { return board_; }

  private:
    struct Result {
        int winner;
        End end;
    };
    bool Clocked() const { return Staked(); }
    Decision Refusal(const std::string& what, const std::string& why) const;
    Decisions Conclude(Result result);
    void StopClock() { clockSide_ = kNoSide; }

    ChessBoard board_;
    Kind kind_ = Kind::Single;
    Phase phase_ = Phase::None;
    int own_ = kNoSide;
    bool decides_ = true;
    int first_ = kNoSide;
    int clockSide_ = kNoSide;
    int seconds_ = 0;
    bool peerGone_ = false;
    // The end this device has seen and not yet settled: a square or a full board in its pause, a
    // time-out or square a client holds until the host's word, a departure behind its notice.
    std::optional<Result> pending_;
};

}  // namespace tetrad::match
