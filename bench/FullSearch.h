#pragma once
// The search benchmarks' positions: 20 stones from a seeded random game, and the hunt for the first
// seed whose search uses its whole budget (the worst case: no win or three-corner threat ends it
// early). ai_bench and the page's search benchmark share it, so both time the same position.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ai/BoardHost.h"
#include "ai/MCTSNode.h"
#include "board/ChessBoard.h"

namespace tetrad::bench {

inline constexpr int kPositionStones = 20;

inline bool LeavesAThreatOrWin(ChessBoard& board, int cell, int type) {
    board.data[static_cast<std::size_t>(cell)] = type;
    const bool bad = board.CheckWin(cell, false) || !board.warnIndexList.empty();
    board.data[static_cast<std::size_t>(cell)] = ChessBoard::noChess;
    return bad;
}

// 20 stones from a seeded random game in which no move made a square or a three-corner threat,
// so that the search is not cut short before its first playout.
inline void SetUp20(BoardHost& host, std::uint64_t seed) {
    RandomSource gen(seed);
    ChessBoard& board = host.board;
    board.Reset();
    int type = ChessBoard::blackChess;
    while (board.chessedIndexs_list.size() < kPositionStones) {
        const int cell = board.GetRandomNullIndex(gen);
        if (!LeavesAThreatOrWin(board, cell, type)) {
            board.SetData_(cell, type);
            type = ChessBoard::InverType(type);
        }
    }
}

// The search of one position, from a fresh tree each time; returns the playouts done.
inline int SearchOnce(BoardHost& host, const ChessBoard& position, int budget) {
    host.board = position;
    host.switches.MCTS_TIMES = budget;
    const int lastMover = ChessBoard::whiteChess;  // 20 stones, black opened
    auto root = MCTSNode::NewRoot(host, lastMover);
    root->CopyData(position.data, position.chessedIndexs_list);
    MCTSRUN(root, host).GetAction();
    return root->simulate_times - 1;
}

// A position and the generator seed it was made and is searched with.
struct Setting {
    ChessBoard position;
    std::uint64_t seed = 0;
};

// The position of `seed`, as the hunt below makes it.
inline Setting PositionOf(std::uint64_t seed) {
    BoardHost host(seed);
    SetUp20(host, seed);
    return {host.board, seed};
}

// The first seed from 1 on whose search with `policy` (null: the constant prior) uses its whole
// budget.
inline Setting FindFullSearch(int budget, const std::shared_ptr<Policy>& policy = nullptr) {
    for (std::uint64_t seed = 1;; ++seed) {
        BoardHost host(seed, policy);
        SetUp20(host, seed);
        const ChessBoard position = host.board;
        if (SearchOnce(host, position, budget) == budget) {
            return {position, seed};
        }
    }
}

}  // namespace tetrad::bench
