// Taps and their confirmation, the local moves and the computer's replies.
#include <charconv>
#include <string>

#include "game/GameMenu.h"
#include "platform/engine/Animate.h"
#include "platform/engine/Tween.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"
#include "shell/MainMenu.h"

namespace tetrad {
namespace {

// A cell's name is its board index; -1 for anything else.
int CellIndex(const Object& tr) {
    const std::string& name = tr.Name();
    int index = -1;
    const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), index);
    // The whole name has to be a number within the board: "12" gives 12, while "12a", an empty
    // name and "-3" all give -1.
    if (ec != std::errc() || end != name.data() + name.size() || index < 0 ||
        index >= ChessBoard::dataLenght) {
        return -1;
    }
    return index;
}

}  // namespace

void GameMenu::ButtonChess(Object* tr) {
    if (!isPlaying) {
        return;
    }
    if (!canChess) {
        tetrad::Log::Warning("not canChess");
        return;
    }
    const int index = tr ? CellIndex(*tr) : -1;
    if (index < 0) {
        tetrad::Log::Error("not a cell: \"" + (tr ? tr->Name() : std::string("null")) + "\"");
        return;
    }
    if (GetBoard().data[static_cast<std::size_t>(index)] == ChessBoard::noChess) {
        // A tap on another free cell while a confirmation is counting down replaces it. Without
        // the stop, two countdowns would run and both would place a stone.
        StopRoutine("BtChess");
        StartRoutine("BtChess", BtChess(tr));
    }
}

Routine GameMenu::BtChess(Object* tr) {
    // Kept across the waits: a weak handle.
    const ObjectRef marker = ConfirmMarker();
    if (marker) {
        marker->SetShown(true);
        marker->SetWorldPosition(tr->WorldPosition());
    }
    // tr is read only up to here, before the first wait. After a wait the routine relies on the
    // plain index and the weak marker, as the cell object may be gone by then.
    const int index = CellIndex(*tr);
    const int c = nextChessType;

    // Preview: a test write of the stone, undone before anything else reads the board.
    ChessBoard& b = GetBoard();
    auto& slot = b.data[static_cast<std::size_t>(index)];
    slot = c;
    if (b.CheckWin(index, true) && b.rec_list.size() >= 3) {
        for (const int k : b.rec_list) {
            if (Object* o = CellAt(k)) {
                if (Image* image = o->Get<Image>()) {
                    Fade(*image, 0.2f, 0.2f).Loops(2, LoopType::Yoyo);
                }
            }
        }
    }
    // There is no co_await between the test write and this line, so no other routine can see the
    // stone. A wait added in between would expose it, and the cell would count as taken.
    slot = ChessBoard::noChess;

    // With chessTime_limit at 3 the text shows 3, 2 and 1, a second apart, and DoChess runs after
    // the third wait. At 0 or below the move is made at once, without a wait.
    while (true) {
        if (chessTime_limit <= 0) {
            if (marker) {
                marker->SetShown(false);
            }
            DoChess(index);
            co_return;
        }
        if (chessTime_text) {
            chessTime_text->text = std::to_string(chessTime_limit);
        }
        --chessTime_limit;
        co_await Wait{1.0f};
    }
}

// Makes the confirmed move and arranges what follows it. index goes into the board's data without
// a range check, so callers must pass a valid cell.
void GameMenu::ButtonChess(int index) {
    ChessBoard& b = GetBoard();
    if (b.data[static_cast<std::size_t>(index)] != ChessBoard::noChess) {
        return;
    }
    const std::optional<match::Kind> kind = ModeKind();

    if (kind == match::Kind::TwoPlayer) {
        // The colour to move is turned over only after an accepted move, so a repeat leaves the
        // same player to try again. Black is side 0 and white side 1.
        if (PlayMove(selfChessType == ChessBoard::blackChess ? 0 : 1, index) ==
            gameResult::repeat) {
            return;
        }
        selfChessType = ChessBoard::InverType(selfChessType);
        if (selfChessType == ChessBoard::whiteChess) {
            ChessTimeColor(1.0f, 1.0f, 1.0f, 1.0f);
        } else {
            ChessTimeColor(0.0f, 0.0f, 0.0f, 1.0f);
        }
        Later(0.5f, [](GameMenu& gm) { gm.canChess = true; });
        return;
    }

    if (step == 0) {
        cur_chess.clear();
    }
    // The player places a stone here unless the game is at step 0 and white opens. In that case
    // the tapped index is not used and the computer makes the first move below.
    if (step != 0 || firstChessType == ChessBoard::blackChess) {
        const gameResult a = PlayMove(0, index);
        if (a == gameResult::repeat) {
            return;
        }
        cur_chess.push_back(index);
        if (a == gameResult::contiue) {
            const bool simulated = kind == match::Kind::Simulated;
            // The reply waits for the delay drawn earlier; the redraw further down happens after
            // the value is passed and serves the next reply. simulated is captured by value
            // because the lambda runs after this call has returned.
            Delay_do(
                [this, index, simulated] {
                    if (simulated) {
                        NetFalseChess(index);
                    } else {
                        SingleChess();
                    }
                },
                static_cast<float>(netFalseWhiteChessTime));
            if (simulated) {
                netFalseWhiteChessTime = Random::Range(3, 8);
            }
        } else {
            Later(0.5f, [](GameMenu& gm) { gm.cur_chess.clear(); });
        }
        return;
    }

    // The computer opens: a random cell of the two outer rings, a second later.
    Later(1.0f, [](GameMenu& gm) {
        const int cell = gm.GetBoard().GetRandomIndex_forbit();
        // isPlaying is checked again because the game may have stopped during the second's delay.
        // Taps are allowed again only once the opening stone is down.
        if (!gm.isPlaying || gm.PlayMove(1, cell) == gameResult::repeat) {
            return;
        }
        gm.cur_chess.push_back(cell);
        gm.canChess = true;
    });
}

void GameMenu::SingleChess() {
    // The call arrives after a delay, so the game may have ended or another kind of match may have
    // begun in the meantime.
    if (!isPlaying || match_.kind() != match::Kind::Single) {
        return;
    }
    ChessBoard& b = GetBoard();
    int cell = -1;
    // When white opened, the reply at step 1 comes from the forbit search and ignores
    // single_grade; every other reply uses the grade.
    if (step == 1 && firstChessType == ChessBoard::whiteChess) {
        cell = b.GetBestIndex_forbit();
        tetrad::Log::Info("forbit chess:" + std::to_string(cell));
    } else {
        cell = b.GetBestIndex(ChessBoard::whiteChess, single_grade);
    }
    PlayMove(1, cell);
    canChess = true;
    tetrad::Log::Info(std::to_string(single_grade) + ":single chess:" + std::to_string(cell));
}

void GameMenu::SetSingleGrade(int a) {
    // a is a change, not the new grade, and the result stays within 1 to 3: grade 1 with -1 gives
    // 0 and is set to 1, grade 3 with +1 gives 4 and is set to 3.
    int v = single_grade + a;
    if (v < 2) {
        v = 1;
    }
    if (v > 3) {
        v = 3;
    }
    single_grade = v;
}

void GameMenu::ShowForbit(bool b) {
    if (forbit_sign) {
        forbit_sign->SetShown(b);
    }
}

Routine GameMenu::ShowForbit_2() {
    ShowForbit(true);
    while (true) {
        co_await Wait{wait002};
        if (GetBoard().chessedIndexs_list.size() == 2) {
            ShowForbit(true);
            co_return;
        }
    }
}

void GameMenu::SetChessUiColor(int index, float r, float g, float b, float a) {
    // An index without a cell object, or a cell without an Image, is passed over silently, so
    // warnings can be drawn whether or not the whole layout is present.
    if (Object* cell = CellAt(index)) {
        if (Image* image = cell->Get<Image>()) {
            image->color = {r, g, b, a};
        }
    }
}

void GameMenu::ShowWarnIndex(const std::vector<int>& warn_index, int chessType) {
    for (const int k : warn_index) {
        if (chessType == ChessBoard::blackChess) {
            SetChessUiColor(k, 0.0f, 0.0f, 1.0f, 0.7f);
        } else {
            SetChessUiColor(k, 0.0f, 1.0f, 1.0f, 0.7f);
        }
    }
}

}  // namespace tetrad
