/*
 * Lets the tree search play on a plain ChessBoard, turning raw placements into chess_result codes.
 * The search and the real game share the one board, and cur_chess is the record from which
 * Cur_ChessBoard restores the game after SearchMove.
 */
#include "ai/BoardHost.h"

#include <utility>

#include "platform/engine/base/Log.h"

namespace tetrad {

BoardHost::BoardHost(std::uint64_t seed, std::shared_ptr<Policy> policy)
    : policy_(policy ? std::move(policy) : std::make_shared<ConstantPolicy>()), random_(seed) {
    cur_chess.reserve(ChessBoard::dataLenght);
}

int BoardHost::Chess(int index, int chessType, bool /*simulate*/) {
    // Nothing is drawn here, so a real and a simulated stone are placed alike.
    const int r = board.SetData(index, chessType);
    if (r == chess_result::repeat) {
        return r;
    }
    // Tested before stepOver is passed on, so a stone that wins still counts as a win when SetData
    // reports stepOver.
    if (board.CheckWin(index, false)) {
        return chessType == ChessBoard::blackChess ? chess_result::black_win
                                                   : chess_result::white_win;
    }
    return r == chess_result::stepOver ? chess_result::stepOver : chess_result::contiue;
}

int BoardHost::MathineChessIndex(int chess_type) {
    const int cell = board.SquareExtensionCell(chess_type, random_);
    if (cell < 0) {
        return chess_result::stepOver;
    }
    MathineChess_no = cell;
    return Chess(cell, chess_type, true);
}

void BoardHost::Log(std::string_view s) {
    if (!switches.logInfo) {
        return;
    }
    if (traceSink) {
        traceSink(s);
    } else {
        tetrad::Log::Info(s);
    }
}

int BoardHost::Cur_ChessBoard() {
    board.Reset();
    int colour = firstChessType;
    for (const int cell : cur_chess) {
        // Any code but contiue stops the replay, so repeat and stepOver also give 1, and the later
        // moves stay unplaced.
        if (Chess(cell, colour, false) != chess_result::contiue) {
            return 1;
        }
        colour = ChessBoard::InverType(colour);
    }
    return 0;
}

BoardHost::Searched BoardHost::SearchMove(int lastMover) {
    Searched out;
    out.root = MCTSNode::NewRoot(*this, lastMover);
    // The root needs its own copy of the position, because the search resets and replays this same
    // board.
    out.root->CopyData(board.data, board.chessedIndexs_list);
    MCTSRUN run(out.root, *this);
    out.cell = run.GetAction();
    if (out.cell >= 0) {
        cur_chess.push_back(out.cell);
    }
    return out;
}

}  // namespace tetrad
