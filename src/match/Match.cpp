/*
 * Keeps the state of one match and turns each event into an ordered list of decisions, carrying
 * out none of them itself. Begin has to come first: it clears the board and resets the phase, the
 * first mover, the clock and the pending result that all later calls share. Moves and clock
 * seconds then advance the game, and an end that cannot be shown yet is held in pending_ while the
 * phase is Ended. Conclude is the single way to a settled result, reached from the pause, the
 * clock, the host's message or the peer's departure. Events that do not fit the current phase
 * yield a refusal or an empty list and leave the state alone.
 */
#include "match/Match.h"

#include <sstream>

namespace tetrad::match {
namespace {

using Do = Decision::Do;

// Fields that are not passed keep Decision's defaults. They still count, since the defaulted
// operator== compares every field, used or not.
Decision Make(Do what, int side = kNoSide) {
    Decision d;
    d.what = what;
    d.side = side;
    return d;
}

Decision Timed(Do what, int seconds) {
    Decision d;
    d.what = what;
    d.seconds = seconds;
    return d;
}

Decision Stop(int winner, End end) {
    Decision d;
    d.what = Do::Over;
    d.side = winner;
    d.end = end;
    return d;
}

Decision Text(Do what, std::string text) {
    Decision d;
    d.what = what;
    d.text = std::move(text);
    return d;
}

const char* EndName(End end) {
    switch (end) {
        case End::Square:
            return "square";
        case End::BoardFull:
            return "full";
        case End::TimeOut:
            return "timeout";
        case End::Departure:
            return "departure";
        case End::NetworkLost:
            return "network";
        case End::Left:
            return "left";
    }
    // The switch has no default so that a compiler can warn about an End that was left out; this
    // line answers only values outside the enumerators.
    return "?";
}

const char* OutcomeName(GameOutcome o) {
    switch (o) {
        case GameOutcome::Win:
            return "win";
        case GameOutcome::Loss:
            return "loss";
        case GameOutcome::Draw:
            return "draw";
    }
    return "?";
}

}  // namespace

std::optional<Kind> KindOfMode(std::string_view m) {
    if (m == mode::kSingle) {
        return Kind::Single;
    }
    if (m == mode::kTwoPlayer) {
        return Kind::TwoPlayer;
    }
    if (m == mode::kOnline) {
        return Kind::Online;
    }
    if (m == mode::kSimulated) {
        return Kind::Simulated;
    }
    return std::nullopt;
}

std::string Describe(const Decision& d) {
    // Sides are printed as numbers, kNoSide included, so a draw on a full board reads "over -1
    // full".
    const std::string side = std::to_string(d.side);
    switch (d.what) {
        case Do::Charge:
            return "charge";
        case Do::Banner:
            return "banner " + side;
        case Do::Turn:
            return "turn " + side;
        case Do::Place:
            return "place " + side + " " + std::to_string(d.cell);
        case Do::Refuse:
            return "refuse " + d.text;
        case Do::StartClock:
            return "clock " + side;
        case Do::ClockSecond:
            return "second " + std::to_string(d.seconds);
        case Do::BlockInput:
            return "block";
        case Do::Over:
            return std::string("over ") + side + " " + EndName(d.end);
        case Do::ResultIn:
            return "result in " + std::to_string(d.seconds);
        case Do::SendBanner:
            return "send banner " + side;
        case Do::SendClockStart:
            return "send clock " + side;
        case Do::SendResult:
            return "send result " + side;
        case Do::Notice:
            return "notice " + d.text;
        case Do::CloseNetwork:
            return "close network";
        case Do::Settle:
            return std::string("settle ") + OutcomeName(d.outcome);
        case Do::ShowResult:
            return std::string("show ") + side + " " + EndName(d.end);
        case Do::ToMainMenuIn:
            return "main menu in " + std::to_string(d.seconds);
    }
    return "?";
}

std::vector<std::string> Describe(const Decisions& ds) {
    std::vector<std::string> out;
    out.reserve(ds.size());
    for (const Decision& d : ds) {
        out.push_back(Describe(d));
    }
    return out;
}

std::ostream& operator<<(std::ostream& os, const Decision& d) {
    return os << Describe(d);
}

// Changes nothing in the match, so callers have to refuse before they touch any state.
Decision Match::Refusal(const std::string& what, const std::string& why) const {
    return Text(Do::Refuse, what + " refused: " + why);
}

Decisions Match::Begin(Kind kind, int ownSide, bool decides, int first) {
    board_.clearData();
    kind_ = kind;
    own_ = ownSide;
    decides_ = decides;
    // A client's own draw decides nothing: it waits for the host's banner.
    first_ = IsSide(first) && (kind != Kind::Online || decides) ? first : kNoSide;
    phase_ = Phase::Playing;
    peerGone_ = false;
    // A time-out left over from the last game would make ClockOut true and have Check refuse this
    // device's moves in the new one.
    pending_.reset();
    StopClock();
    Decisions out;
    if (Staked()) {
        out.push_back(Make(Do::Charge));
    }
    if (kind_ == Kind::Online && decides_) {
        // The host's draw decides for both devices, through its banner.
        out.push_back(Make(Do::SendBanner, first_));
        // The host waits for its own banner like the client does. Banner refuses a game that
        // already has a first mover, so the draw must not stay here; until the banner arrives Turn
        // gives kNoSide and Check refuses every move.
        first_ = kNoSide;
        return out;
    }
    if (first_ != kNoSide) {
        // Two people at one board need no banner: black opens.
        if (kind_ != Kind::TwoPlayer) {
            out.push_back(Make(Do::Banner, first_));
        }
        out.push_back(Make(Do::Turn, first_));
    }
    return out;
}

int Match::Turn() const {
    if (phase_ != Phase::Playing || first_ == kNoSide) {
        return kNoSide;
    }
    // Relies on the board listing one entry per stone. With side 1 first, 0 stones give side 1, 1
    // stone gives side 0 and 2 stones give side 1 again.
    return board_.chessedIndexs_list.size() % 2 == 0 ? first_ : 1 - first_;
}

Decisions Match::Banner(int fromSide, int firstSide) {
    const std::string what = "first mover " + std::to_string(firstSide);
    if (fromSide != 0) {
        return {Refusal(what, "it came on the client's object")};
    }
    if (!IsSide(firstSide)) {
        return {Refusal(what, "no such side")};
    }
    // A second banner must not get through: changing first_ in a running game would swap whose
    // turn the stone count stands for.
    if (kind_ != Kind::Online || phase_ != Phase::Playing || first_ != kNoSide) {
        return {Refusal(
            what, phase_ == Phase::Playing ? "the game already has one" : "no game is starting")};
    }
    first_ = firstSide;
    Decisions out{Make(Do::Banner, first_), Make(Do::Turn, first_)};
    // Only the deciding device asks for the first clock. The clocks of later moves are started by
    // Move on each device.
    if (decides_) {
        out.push_back(Make(Do::SendClockStart, first_));
    }
    return out;
}

Decisions Match::ClockStart(int fromSide, int side) {
    const std::string what = "timer start for side " + std::to_string(side);
    if (fromSide != 0 || !IsSide(side)) {
        return {Refusal(what, "not a side, or not from the host's object")};
    }
    // A repeated start would put a running clock back to kMoveSeconds. A late one is refused too:
    // if side 1 opens and moves before its start arrives, it is already side 0's turn.
    if (!Clocked() || Turn() != side || ClockRunning()) {
        // Also a client whose game has not started yet: it runs no timer for this move.
        return {Refusal(what, "it is not that side's turn in a running game")};
    }
    clockSide_ = side;
    seconds_ = kMoveSeconds;
    return {Make(Do::StartClock, side)};
}

std::optional<std::string> Match::Check(int side, int cell, int colour) const {
    if (!IsSide(side) || colour != ColourOf(side)) {
        return "colour " + std::to_string(colour) + " is not that side's";
    }
    if (phase_ != Phase::Playing || first_ == kNoSide) {
        return std::string("no game is running");
    }
    if (side != Turn()) {
        return std::string("it is not that side's turn");
    }
    // Only this device's own side is held back. A move of the peer that the host took in time can
    // still arrive after the local clock ran out, and Move then drops the pending time-out.
    if (ClockOut() && side == own_) {
        return std::string("its clock has run out");
    }
    // This test has to stay ahead of the next one, which uses cell as an index into the board's
    // data.
    if (cell < 0 || cell >= ChessBoard::dataLenght) {
        return std::string("off the board");
    }
    if (board_.data[static_cast<std::size_t>(cell)] != ChessBoard::noChess) {
        return std::string("the cell is taken");
    }
    return std::nullopt;
}

Decisions Match::Move(int side, int cell, int colour) {
    if (std::optional<std::string> why = Check(side, cell, colour)) {
        return {Refusal("move " + std::to_string(cell) + " of side " + std::to_string(side), *why)};
    }
    const boardResult::Code placed = board_.SetData(cell, colour);
    Decision place = Make(Do::Place, side);
    place.cell = cell;
    place.colour = colour;
    Decisions out{place};
    // A move that beat the clock on the host stands: the client's wait is over.
    pending_.reset();
    StopClock();
    std::optional<Result> end;
    // The square is tested before the full board, so a last stone that completes a square wins
    // instead of ending in a draw.
    if (board_.CheckWin(cell, false)) {
        end = Result{side, End::Square};
    } else if (placed == boardResult::stepOver) {
        end = Result{kNoSide, End::BoardFull};
    }
    if (end) {
        // The result is held, not settled. Announce takes it up after the pause; a client that
        // sees a square gets no pause and waits for the host's result.
        phase_ = Phase::Ended;
        pending_ = end;
        out.push_back(Stop(end->winner, end->end));
        // Online, the host decides a square; both devices see a full board alike.
        if (kind_ != Kind::Online || decides_ || end->end == End::BoardFull) {
            out.push_back(Timed(Do::ResultIn, kSquarePause));
        }
        return out;
    }
    // The new stone is already counted here, so Turn names the other side.
    const int next = Turn();
    out.push_back(Make(Do::Turn, next));
    if (Clocked()) {
        clockSide_ = next;
        seconds_ = kMoveSeconds;
        out.push_back(Make(Do::StartClock, next));
    }
    return out;
}

Decisions Match::Tick() {
    if (phase_ != Phase::Playing || !ClockRunning() || seconds_ <= 0) {
        return {};
    }
    // Starting from 30, the first tick reports 29 and the thirtieth reports 0 and goes on to the
    // time-out below.
    --seconds_;
    Decisions out{Timed(Do::ClockSecond, seconds_)};
    if (seconds_ > 0) {
        return out;
    }
    // Built before StopClock, which sets clockSide_ to -1: the winner would then come out as 1 -
    // (-1) = 2, which is no side.
    const Result result{1 - clockSide_, End::TimeOut};
    StopClock();
    // The phase stays Playing here so that Move still accepts a stone the host took in time.
    if (!decides_) {
        // The host's word decides (a result, or the move that beat the clock there).
        pending_ = result;
        out.push_back(Make(Do::BlockInput));
        return out;
    }
    // The deciding device holds its result as well and settles when the message comes back through
    // PeerResult, or through SettleAlone if it could not be sent.
    if (kind_ == Kind::Online) {
        phase_ = Phase::Ended;
        pending_ = result;
        out.push_back(Stop(result.winner, result.end));
        out.push_back(Make(Do::SendResult, result.winner));
        return out;
    }
    // Without a peer there is nothing to wait for. The phase is still Playing, so Conclude adds
    // the Over decision itself.
    Decisions settled = Conclude(result);
    out.insert(out.end(), settled.begin(), settled.end());
    return out;
}

Decisions Match::PeerResult(int fromSide, int winSide) {
    const std::string what = "result " + std::to_string(winSide);
    if (fromSide != 0 || !IsSide(winSide)) {
        return {Refusal(what, "not a side, or not from the host's object")};
    }
    // Playing is accepted as well as Ended, because the message may arrive before this device has
    // seen an end of its own. A repeated message finds the game settled and is refused, so the
    // stake is not settled twice.
    if (kind_ != Kind::Online || (phase_ != Phase::Playing && phase_ != Phase::Ended) ||
        first_ == kNoSide) {
        return {
            Refusal(what, phase_ == Phase::Settled ? "the game is settled" : "no game to settle")};
    }
    // The host decides only squares and time-outs; without a square here it was the clock.
    const End end = pending_ && pending_->end == End::Square ? End::Square : End::TimeOut;
    // The winner is the host's, even against a pending result: if this device's clock pointed to
    // side 1 and the host says side 0, side 0 is shown.
    return Conclude(Result{winSide, end});
}

Decisions Match::Announce() {
    // A pause that runs out after the game was settled, abandoned or left finds another phase here
    // and changes nothing.
    if (phase_ != Phase::Ended || !pending_) {
        return {};
    }
    if (kind_ == Kind::Online && pending_->end == End::Square) {
        if (!decides_) {
            return {};
        }
        // The phase stays Ended and pending_ is kept, so the host settles on its own message in
        // PeerResult, just as the client does. A full board or a departure needs no message and is
        // concluded below.
        return {Make(Do::SendResult, pending_->winner)};
    }
    return Conclude(*pending_);
}

Decisions Match::SettleAlone() {
    if (phase_ != Phase::Ended || !pending_) {
        return {};
    }
    return Conclude(*pending_);
}

// result is taken by value on purpose: callers pass *pending_, which the reset below destroys
// while the winner and the end are still needed.
Decisions Match::Conclude(Result result) {
    Decisions out;
    // When the phase is already Ended, Over went out with the event that ended the game and must
    // not be repeated.
    if (phase_ == Phase::Playing) {
        out.push_back(Stop(result.winner, result.end));
    }
    phase_ = Phase::Settled;
    pending_.reset();
    StopClock();
    if (Staked()) {
        Decision settle = Make(Do::Settle);
        // kNoSide is tested first because own_ can hold it too, and a draw would then read as a
        // win. With own_ at 1, winner 0 gives a loss and winner 1 a win.
        settle.outcome = result.winner == kNoSide ? GameOutcome::Draw
                         : result.winner == own_  ? GameOutcome::Win
                                                  : GameOutcome::Loss;
        out.push_back(settle);
    }
    Decision show = Make(Do::ShowResult, result.winner);
    show.end = result.end;
    out.push_back(show);
    return out;
}

Decisions Match::PeerGone() {
    // peerGone_ lets only the first report through. A second one would find the pending departure
    // and conclude at once, cutting the notice short.
    if (kind_ != Kind::Online || peerGone_ ||
        (phase_ != Phase::Playing && phase_ != Phase::Ended)) {
        return {};
    }
    peerGone_ = true;
    if (pending_) {
        // What this device saw stands: a square, its own time-out, the host's time-out.
        Decisions out{Make(Do::CloseNetwork)};
        Decisions settled = Conclude(*pending_);
        out.insert(out.end(), settled.begin(), settled.end());
        return out;
    }
    phase_ = Phase::Ended;
    // With no result seen yet, the side that stayed wins. The result is held while the notice
    // shows, and Announce concludes it after kNoticePause seconds.
    pending_ = Result{own_, End::Departure};
    StopClock();
    return {Stop(own_, End::Departure), Make(Do::CloseNetwork), Text(Do::Notice, "对方跑路了！"),
            Timed(Do::ResultIn, kNoticePause)};
}

Decisions Match::NetworkGone() {
    // Simulated matches pass this test as well, since they are staked. Unlike in PeerGone, a
    // pending square or time-out is dropped, and a pause still running finds nothing to announce.
    if (!Staked() || (phase_ != Phase::Playing && phase_ != Phase::Ended)) {
        return {};
    }
    // Abandoned, not ended: nothing settles it now, the start charge stays.
    phase_ = Phase::None;
    pending_.reset();
    StopClock();
    return {Stop(kNoSide, End::NetworkLost), Make(Do::CloseNetwork),
            Text(Do::Notice, "网络异常，退出游戏"), Timed(Do::ToMainMenuIn, kNoticePause)};
}

Decisions Match::Leave() {
    // Read before the phase is overwritten. A settled game has already reported its end, so
    // leaving it returns nothing. A running one stops without a Settle, even when a stake was
    // charged.
    const bool running = phase_ == Phase::Playing || phase_ == Phase::Ended;
    phase_ = Phase::None;
    pending_.reset();
    StopClock();
    // The screen closes the network itself on its way out, a game begun or not.
    if (running) {
        return {Stop(kNoSide, End::Left)};
    }
    return {};
}

}  // namespace tetrad::match
