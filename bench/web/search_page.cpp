// The tree search with the shipped policy on its worst-case position (no shortcut ends it before
// its whole budget), the page's counterpart of ai_bench's BM_SearchWithModel/690. The same file
// builds natively (web_search_bench) and for the page (tetrad-search-bench, which
// bench/web/page-bench.mjs opens in chromium), so both time the same position; each prints
// {"budget":690,"seed":...,"playouts":...,"ms":[...]}. An argument names the seed of the
// position to time instead of the first that uses the whole budget here.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ai/BoardHost.h"
#include "ai/MCTSNode.h"
#include "ai/onnx/OnnxReader.h"
#include "board/ChessBoard.h"

namespace tetrad {
namespace {

constexpr int kStones = 20;

bool LeavesAThreatOrWin(ChessBoard& board, int cell, int type) {
    board.data[static_cast<std::size_t>(cell)] = type;
    const bool bad = board.CheckWin(cell, false) || !board.warnIndexList.empty();
    board.data[static_cast<std::size_t>(cell)] = ChessBoard::noChess;
    return bad;
}

// The same 20-stone positions as the native benchmark, from the same seeds.
void SetUp20(BoardHost& host, std::uint64_t seed) {
    RandomSource gen(seed);
    ChessBoard& board = host.board;
    board.Reset();
    int type = ChessBoard::blackChess;
    while (board.chessedIndexs_list.size() < kStones) {
        const int cell = board.GetRandomNullIndex(gen);
        if (!LeavesAThreatOrWin(board, cell, type)) {
            board.SetData_(cell, type);
            type = ChessBoard::InverType(type);
        }
    }
}

int SearchOnce(BoardHost& host, const ChessBoard& position, int budget) {
    host.board = position;
    host.switches.MCTS_TIMES = budget;
    auto root = MCTSNode::NewRoot(host, ChessBoard::whiteChess);
    root->CopyData(position.data, position.chessedIndexs_list);
    MCTSRUN(root, host).GetAction();
    return root->simulate_times - 1;
}

void Run(const std::string& modelFile, int budget, int rounds, std::uint64_t given) {
    auto model = std::make_shared<OnnxReader>(modelFile);
    ChessBoard position;
    std::uint64_t seed = given ? given : 1;
    for (;; ++seed) {
        BoardHost probe(seed, model);
        SetUp20(probe, seed);
        position = probe.board;
        if (given || SearchOnce(probe, position, budget) == budget) {
            break;
        }
    }
    BoardHost host(seed, model);
    std::string times;
    int playouts = 0;
    for (int r = 0; r < rounds; ++r) {
        host.Random().Seed(seed);
        const auto t0 = std::chrono::steady_clock::now();
        playouts = SearchOnce(host, position, budget);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        times += (r ? "," : "") + std::to_string(ms);
    }
    std::printf("{\"budget\":%d,\"seed\":%llu,\"playouts\":%d,\"ms\":[%s]}\n", budget,
                static_cast<unsigned long long>(seed), playouts, times.c_str());
}

}  // namespace
}  // namespace tetrad

int main(int argc, char** argv) {
#ifdef __EMSCRIPTEN__
    const std::string model = "/assets/models/policy.onnx";
#else
    const std::string model = TETRAD_BENCH_MODEL;
#endif
    const std::uint64_t seed = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
    tetrad::Run(model, 690, 15, seed);
    return 0;
}
