// Win test, scorer and graded choice against a loop that does nothing but read the squares.
// Every benchmark reports the heap allocations it made per call.
#include <benchmark/benchmark.h>

#include <vector>

#include "CountingAllocator.h"
#include "board/BoardSquares.h"
#include "board/ChessBoard.h"
#include "platform/engine/base/Random.h"

using tetrad::bench::g_allocations;

namespace tetrad {
namespace {

enum Position { kEmpty = 0, kMidGame = 1 };

// A fixed mid-game: 40 stones from a seeded random game in which no move completed a square.
ChessBoard MakeBoard(Position position) {
    ChessBoard board;
    if (position == kEmpty) {
        return board;
    }
    Random::Seed(20240611);
    int type = ChessBoard::blackChess;
    while (board.chessedIndexs_list.size() < 40) {
        const int cell = board.GetRandomNullIndex();
        board.data[static_cast<std::size_t>(cell)] = type;
        const bool wins = board.CheckWin(cell, false);
        board.data[static_cast<std::size_t>(cell)] = ChessBoard::noChess;
        if (!wins) {
            board.SetData_(cell, type);
            type = ChessBoard::InverType(type);
        }
    }
    return board;
}

const char* Label(Position position) {
    return position == kEmpty ? "empty" : "midgame";
}

void ReportAllocations(benchmark::State& state, long long before) {
    const auto made = static_cast<double>(g_allocations.load() - before);
    state.counters["allocs_per_call"] =
        benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}

// Reads the three other corners of every square through every empty cell: the least any
// full-board scan has to do.
void BM_Baseline(benchmark::State& state) {
    const auto position = static_cast<Position>(state.range(0));
    const ChessBoard board = MakeBoard(position);
    const long long before = g_allocations.load();
    for (auto _ : state) {
        int sum = 0;
        for (int cell = 0; cell < ChessBoard::dataLenght; ++cell) {
            if (board.data[static_cast<std::size_t>(cell)] != ChessBoard::noChess) {
                continue;
            }
            for (const BoardSquare& sq : BoardSquares::Through(cell)) {
                sum +=
                    board.data[sq.opposite] + board.data[sq.rowCorner] + board.data[sq.colCorner];
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    ReportAllocations(state, before);
    state.SetLabel(Label(position));
}

// The tap preview's use: a test write on each empty cell in turn, then the win test.
void BM_CheckWin(benchmark::State& state) {
    const auto position = static_cast<Position>(state.range(0));
    ChessBoard board = MakeBoard(position);
    const std::vector<int> cells = board.nullIndexs_list;
    std::size_t next = 0;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        const auto cell = static_cast<std::size_t>(cells[next]);
        next = next + 1 == cells.size() ? 0 : next + 1;
        board.data[cell] = ChessBoard::whiteChess;
        benchmark::DoNotOptimize(board.CheckWin(static_cast<int>(cell), false));
        board.data[cell] = ChessBoard::noChess;
    }
    ReportAllocations(state, before);
    state.SetLabel(Label(position));
}

void BM_FlushScore(benchmark::State& state) {
    const auto position = static_cast<Position>(state.range(0));
    ChessBoard board = MakeBoard(position);
    board.FlushScore(ChessBoard::whiteChess);  // first use may fill the record pool
    const long long before = g_allocations.load();
    for (auto _ : state) {
        board.FlushScore(ChessBoard::whiteChess);
        benchmark::DoNotOptimize(board.scores.data());
    }
    ReportAllocations(state, before);
    state.SetLabel(Label(position));
}

void BM_GetBestIndex(benchmark::State& state) {
    const auto position = static_cast<Position>(state.range(0));
    ChessBoard board = MakeBoard(position);
    board.GetBestIndex(ChessBoard::whiteChess, 3);
    const long long before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(board.GetBestIndex(ChessBoard::whiteChess, 3));
    }
    ReportAllocations(state, before);
    state.SetLabel(Label(position));
}

// The playout policy's scan: every stone of one side, keeping the best record drawn so far.
void BM_FlushChess(benchmark::State& state) {
    const auto position = static_cast<Position>(state.range(0));
    ChessBoard board = MakeBoard(position);
    board.FlushChess(ChessBoard::whiteChess);
    const long long before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(board.FlushChess(ChessBoard::whiteChess));
    }
    ReportAllocations(state, before);
    state.SetLabel(Label(position));
}

BENCHMARK(BM_Baseline)->Arg(kEmpty)->Arg(kMidGame);
BENCHMARK(BM_CheckWin)->Arg(kEmpty)->Arg(kMidGame);
BENCHMARK(BM_FlushScore)->Arg(kEmpty)->Arg(kMidGame);
BENCHMARK(BM_GetBestIndex)->Arg(kEmpty)->Arg(kMidGame);
BENCHMARK(BM_FlushChess)->Arg(kMidGame);

}  // namespace
}  // namespace tetrad

BENCHMARK_MAIN();
