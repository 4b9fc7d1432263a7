// What the match decides, carried out on the screen: the stones, the banner, the move clock, the
// input, the notices, the network, the settlement and the result screens. The rules themselves are
// the match's (match/Match.h); the drivers (local turn flow, online, simulated) only forward.
#include <string>

#include "game/GameMenu.h"
#include "net/MyNet.h"
#include "platform/engine/Animate.h"
#include "platform/engine/Platform.h"
#include "platform/engine/base/Log.h"
#include "profile/NetFalseUser.h"
#include "profile/Rms.h"
#include "shell/MainMenu.h"
#include "shell/Sound.h"

namespace tetrad {
namespace {

using Do = match::Decision::Do;

// Horizontal resting place of the move timer: -140 for side 0, 140 for side 1.
constexpr float kTimerX = 140.0f;
constexpr float kClockStartDelay = 2.0f;

// The same result seen from the other side; a draw stays a draw. Used to settle the simulated
// opponent's record against the local player's.
GameOutcome Opposite(GameOutcome o) {
    switch (o) {
        case GameOutcome::Win:
            return GameOutcome::Loss;
        case GameOutcome::Loss:
            return GameOutcome::Win;
        case GameOutcome::Draw:
            break;
    }
    return GameOutcome::Draw;
}

}  // namespace

// The game number goes up before the match's first decisions are applied, because Apply copies it
// into the delays it starts. Delays and a watch left from the previous game then see a different
// number and do nothing more.
void GameMenu::BeginMatch(match::Kind kind, int ownSide, bool decides, int first) {
    const unsigned game = ++netGameNo_;
    Apply(match_.Begin(kind, ownSide, decides, first));
    if (match_.Staked()) {
        // The watch of the previous game may still be waiting out its second, so it is stopped
        // before one with the new number starts under the same name.
        StopRoutine("WatchMatch");
        StartRoutine("WatchMatch", WatchMatch(game));
    }
}

// The result is read from the decisions after they have been carried out, so the stone is already
// drawn when the caller gets it. Without a Place the move counts as refused and stays repeat. A
// later Over replaces contiue: a square by side 1 goes from contiue to white_win. Other ends, such
// as a timeout, leave the value alone.
gameResult GameMenu::PlayMove(int side, int cell) {
    const match::Decisions ds = match_.Move(side, cell, match::ColourOf(side));
    Apply(ds);
    gameResult result = gameResult::repeat;
    for (const match::Decision& d : ds) {
        if (d.what == Do::Place) {
            result = gameResult::contiue;
        } else if (d.what == Do::Over && d.end == match::End::Square) {
            result = d.side == 0 ? gameResult::black_win : gameResult::white_win;
        } else if (d.what == Do::Over && d.end == match::End::BoardFull) {
            result = gameResult::stepOver;
        }
    }
    return result;
}

// The order is the match's and must be kept, since later decisions build on the state that earlier
// ones set.
void GameMenu::Apply(const match::Decisions& decisions) {
    for (const match::Decision& d : decisions) {
        Apply(d);
    }
}

void GameMenu::Apply(const match::Decision& d) {
    const bool online = match_.kind() == match::Kind::Online;
    // Copied for the delayed cases below, which compare it with the number current when they fire.
    const unsigned game = netGameNo_;
    switch (d.what) {
        case Do::Charge:
            Rms::ChargeGameStart();
            break;
        case Do::Banner:
            if (online) {
                tetrad::Log::Info("net: first mover side=" + std::to_string(d.side));
            }
            firstChessType = match::ColourOf(d.side);
            // The first mover places the next stone, so both colours start out equal.
            nextChessType = firstChessType;
            ShowFirstChess_text(d.side);
            break;
        case Do::Turn:
            // In a match that is not staked, this decision leaves canChess untouched.
            if (match_.Staked()) {
                canChess = d.side == ownerId;
            }
            break;
        case Do::Place: {
            ChessBoard& b = GetBoard();
            // The board holds the new stone by now, so an empty list of free cells means that this
            // stone filled it.
            ShowStone(d.cell, d.colour,
                      b.nullIndexs_list.empty() ? boardResult::stepOver : boardResult::none, false);
            break;
        }
        // A refusal is only logged. The screen keeps its state, and PlayMove reports repeat.
        case Do::Refuse:
            tetrad::Log::Warning((match_.Staked() ? "net: " : "game: ") + d.text);
            break;
        case Do::StartClock:
            ChangeChessTimer(d.side);
            break;
        case Do::ClockSecond:
            if (Object* timer = Child("timer"); timer && timer->ChildCount() > 0) {
                if (Text* text = timer->Child(0)->Get<Text>()) {
                    text->text = std::to_string(d.seconds);
                }
            }
            // The warning depends on the seconds alone, so it sounds even when the timer has no
            // text to update.
            if (d.seconds <= match::kWarnFrom && Sound::instance) {
                Sound::instance->SoundWarn();
            }
            break;
        // Narrower than StopInput: the move clock and isPlaying are left as they are.
        case Do::BlockInput:
            canChess = false;
            StopRoutine("BtChess");
            if (Object* marker = ConfirmMarker()) {
                marker->SetShown(false);
            }
            break;
        case Do::Over:
            // Cleared first, so that ChangeChessTimer refuses any clock start that follows the
            // end.
            isPlaying = false;
            StopInput();
            break;
        case Do::ResultIn:
            Later(static_cast<float>(d.seconds), [game](GameMenu& gm) {
                // If game 5 has begun while the result of game 4 was waiting, 5 differs from 4 and
                // nothing is announced. Otherwise the old delay would call Announce on the new
                // match.
                if (gm.netGameNo_ == game) {
                    gm.Apply(gm.match_.Announce());
                }
            });
            break;
        case Do::SendBanner:
            if (std::shared_ptr<NetPlayer> own = GetLocalPlayer()) {
                own->ShowFirstChessText_ToClients(d.side);
            }
            break;
        case Do::SendClockStart:
            Later(kClockStartDelay, [game, side = d.side](GameMenu& gm) {
                // The number alone is not enough: the same game may have ended during the two
                // seconds, and its clock must not start then.
                if (gm.netGameNo_ != game || gm.match_.phase() != match::Phase::Playing) {
                    return;
                }
                if (std::shared_ptr<NetPlayer> own = gm.GetLocalPlayer()) {
                    own->ChangeChessTimer_ToClients(side);
                }
            });
            break;
        case Do::SendResult: {
            // Carried out here too, inside the send; a host whose layer is down settles alone.
            std::shared_ptr<NetPlayer> own = GetLocalPlayer();
            if (!own || !own->ShowNetOverMenu_ToClients(d.side)) {
                Apply(match_.SettleAlone());
            }
            break;
        }
        case Do::Notice:
            Notice(d.text);
            break;
        case Do::CloseNetwork:
            MyNet::CloseServer();
            break;
        case Do::Settle:
            // SettleGame returns the change in score, which keeps the local record on this screen
            // in step with the stored one.
            ownUserInfo.score += Rms::SettleGame(d.outcome);
            if (match_.kind() == match::Kind::Simulated) {
                NetFalseUser::SettleGame(Opposite(d.outcome));
            }
            break;
        case Do::ShowResult:
            ShowResult(d.side, d.end);
            break;
        case Do::ToMainMenuIn:
            Later(static_cast<float>(d.seconds), [](GameMenu&) { Tool::LoadScene("mainMenu"); });
            break;
    }
}

// Online and simulated matches share the network result panel; the two local modes use the other
// one. Winner is a side, or kNoSide for a draw.
void GameMenu::ShowResult(int winner, match::End end) {
    switch (match_.kind()) {
        case match::Kind::Online:
        case match::Kind::Simulated:
            ShowNetOverMenu(winner);
            // Looked up after ShowNetOverMenu, because the reason label copies the colour the
            // result text has by then.
            if (Object* over = cav_tr ? cav_tr->Find("overNetMenu") : nullptr) {
                // Beside 赢 or 输: a game lost or won on the clock says so, in the result's colour.
                const bool timeOut = end == match::End::TimeOut;
                SetTextAt(over, "bc1/info/why", timeOut ? "超时" : "");
                Object* why = over->Find("bc1/info/why");
                const Object* result = over->Find("bc1/info/result");
                if (why && result && result->Get<Text>()) {
                    // Set for every end, so a label shown for an earlier timeout does not stay
                    // beside a result won on the board.
                    why->SetShown(timeOut);
                    const Color colour = result->Get<Text>()->color;
                    if (Text* t = why->Get<Text>()) {
                        t->color = colour;
                    }
                    if (Image* tag = why->Get<Image>(); tag && tag->outline) {
                        tag->outline->color = colour;
                    }
                }
            }
            return;
        case match::Kind::Single:
        case match::Kind::TwoPlayer:
            break;
    }
    // Must come before the test for black: kNoSide is not side 0 either, so a draw would otherwise
    // be shown as a win for white.
    if (winner == match::kNoSide) {
        ShowDrawnOverMenu();
        return;
    }
    const bool blackWon = winner == 0;
    ShowOverMenu(blackWon);
    if (match_.kind() == match::Kind::Single) {
        // Black is the local player here: a win passes -1, a loss 1. A draw has already returned
        // and passes nothing.
        SetSingleGrade(blackWon ? -1 : 1);
        tetrad::Log::Info("grade=" + std::to_string(single_grade));
    }
}

// Checks once a second, starting without a wait, until another game begins or the match leaves
// Playing and Ended. Ended is still watched because the result is announced some seconds after the
// last move, and the connection can fail in between.
Routine GameMenu::WatchMatch(unsigned game) {
    while (netGameNo_ == game) {
        const match::Phase phase = match_.phase();
        if (phase != match::Phase::Playing && phase != match::Phase::Ended) {
            co_return;
        }
        // The network first: without it nobody can tell whether the opponent has left.
        if (!Platform::Reachable()) {
            Apply(match_.NetworkGone());
        } else if (match_.kind() == match::Kind::Online &&
                   (!PlayersOnline() || !MyNet::GetNetManager().IsSessionUp())) {
            Apply(match_.PeerGone());
        }
        co_await Wait{1.0f};
    }
}

// ---- the move clock ----

void GameMenu::ChangeChessTimer(int toId) {
    // A clock start can arrive after the game is over; it must not show the timer again.
    if (!isPlaying) {
        return;
    }
    // Two clock routines at once would both call Tick and use up the seconds twice as fast.
    StopRoutine("NetChessTimer");
    StartRoutine("NetChessTimer", NetChessTimer(toId));
}

void GameMenu::StopChessTimer() {
    if (Object* timer = Child("timer")) {
        timer->SetShown(false);
    }
    StopRoutine("NetChessTimer");
}

// Places and colours the timer for side toId, then drives the match's clock with one Tick a
// second. The remaining time is kept by the match; this routine only supplies the beat and applies
// what each Tick decides.
Routine GameMenu::NetChessTimer(int toId) {
    const ObjectRef timer = Child("timer");
    if (!timer) {
        tetrad::Log::Error("the game screen has no \"timer\"");
        co_return;
    }
    Object* first = timer->ChildCount() > 0 ? timer->Child(0) : nullptr;
    ComponentRef<Text> text;
    if (first) {
        text = first->Get<Text>();
    }
    timer->SetShown(true);
    const float x = toId != 0 ? kTimerX : -kTimerX;
    const float shade = toId != 0 ? 1.0f : 0.0f;
    // MoveBy takes a distance, not a target. From -140 to 140 it is 280, and a timer already in
    // place moves by 0.
    MoveBy(*timer, x - timer->position.x, 0.0f, 0.1f);
    const Color colour{shade, shade, shade, 1.0f};
    if (text) {
        text->color = colour;
        text->text = std::to_string(match::kMoveSeconds);
    }
    if (Image* image = timer->Get<Image>()) {
        image->color = colour;
    }
    ChessTimeColor(shade, shade, shade, 1.0f);
    while (match_.ClockRunning() && match_.ClockSide() == toId) {
        co_await Wait{1.0f};
        // The turn may have passed during the wait. Without this second check the Tick would take
        // a second from the other side's clock.
        if (match_.ClockSide() != toId) {
            co_return;
        }
        Apply(match_.Tick());
    }
}

// Reached from WinAn and from the Over decision, so one end of a game may pass through here twice.
// The routines are stopped before the sign, the marker and the timer are hidden, so that none of
// them goes on working on a hidden object.
void GameMenu::StopInput() {
    canChess = false;
    StopRoutine("BtChess");
    StopRoutine("ShowForbit_2");
    ShowForbit(false);
    if (Object* marker = ConfirmMarker()) {
        marker->SetShown(false);
    }
    StopChessTimer();
}

void GameMenu::Notice(const std::string& text) {
    // Logged as well, so scripts and tests see which notice the player got.
    tetrad::Log::Info("net: notice " + text);
    ShowErrInfo(text, 3.0f);
}

}  // namespace tetrad
