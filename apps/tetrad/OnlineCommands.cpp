/*
 * Reads the arguments of the online driver commands and plays moves for the local player. The
 * parsers only turn words into values; OnlineGameOver and TapMove look at the live
 * GameMenu::instance on each call, because the screen can come and go between commands. A move is
 * made as a tap on the cell's object, so it takes the same route as a player's.
 */
#include "OnlineCommands.h"

#include <charconv>
#include <vector>

#include "board/ChessBoard.h"
#include "game/GameMenu.h"
#include "platform/engine/base/Random.h"

namespace tetrad {

std::optional<bool> ParseNetworkWord(std::string_view word) {
    if (word == "off") {
        return false;
    }
    if (word == "on") {
        return true;
    }
    return std::nullopt;
}

std::optional<int> ParseSpeed(std::string_view text) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars stops at the first character it cannot use, so the end test is what refuses "5x".
    if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMaxSpeed) {
        return std::nullopt;
    }
    return n;
}

std::optional<int> ParseMoveCell(std::string_view text) {
    if (text == "random") {
        return -1;
    }
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 0 ||
        n >= ChessBoard::dataLenght) {
        return std::nullopt;
    }
    return n;
}

namespace {

// True outside the central block where row and column both lie in 2 to 8.
bool OpeningCell(int index) {
    const auto [r, c] = ChessBoard::GetRC(index);
    return r < 2 || r > 8 || c < 2 || c > 8;
}

}  // namespace

std::optional<bool> OnlineGameOver() {
    GameMenu* gm = GameMenu::instance;
    if (!gm) {
        return false;
    }
    switch (gm->NetGameState()) {
        case GameMenu::NetGame::Settled:
            return true;
        case GameMenu::NetGame::None:
            return false;
        default:
            return std::nullopt;
    }
}

nlohmann::ordered_json TapMove(Engine& engine, int cell) {
    nlohmann::ordered_json answer;
    GameMenu* gm = GameMenu::instance;
    if (!gm || !gm->isPlaying || !gm->canChess || gm->IsRoutineRunning("BtChess")) {
        answer["cell"] = nullptr;
        answer["why"] = "not this player's turn";
        return answer;
    }
    ChessBoard& board = gm->GetBoard();
    if (cell < 0) {
        // The restriction narrows only the random choice; a cell given by number is tapped as
        // asked.
        const bool restricted = gm->forbit_sign && gm->forbit_sign->ActiveInHierarchy();
        std::vector<int> free;
        for (const int k : board.nullIndexs_list) {
            if (!restricted || OpeningCell(k)) {
                free.push_back(k);
            }
        }
        if (free.empty()) {
            answer["cell"] = nullptr;
            answer["why"] = "no empty cell";
            return answer;
        }
        cell = free[static_cast<std::size_t>(Random::Range(0, static_cast<int>(free.size())))];
    }
    // Indexed without a range check: `cell` must come from ParseMoveCell or from the list above.
    if (board.data[static_cast<std::size_t>(cell)] != ChessBoard::noChess) {
        answer["cell"] = nullptr;
        answer["why"] = "the cell is taken";
        return answer;
    }
    engine.TapObject(gm->CellAt(cell));
    engine.RunFrames(1);
    answer["cell"] = cell;
    return answer;
}

}  // namespace tetrad
