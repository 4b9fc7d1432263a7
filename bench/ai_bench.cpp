// The tree search at the budgets the simulated match draws (40..690), beside its parts measured
// alone: one playout (rebuild and square-extension play to the end) and one policy evaluation.
// Counters: playouts done, heap allocations per call and the peak heap of one search (new heap
// only: after the first search the node blocks come from the ones the thread kept).
//
// BM_Search is the worst case: its position is found so that no shortcut (a win, a three-corner
// threat) ends the search before its whole budget. BM_ArenaMove is the typical case: whole arena
// games between two searches, timed per searched move, shortcuts and all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "CountingAllocator.h"
#include "FullSearch.h"
#include "ai/BoardHost.h"
#include "ai/MCTSNode.h"
#include "arena/Arena.h"
#include "board/ChessBoard.h"
#if TETRAD_BENCH_MODELS
#include "PolicyModelPath.h"
#include "ai/onnx/OnnxReader.h"
#endif

using tetrad::bench::g_allocations;
using tetrad::bench::g_bytes;
using tetrad::bench::g_peak;

namespace tetrad {
namespace {

using bench::SearchOnce;
using bench::Setting;
using bench::SetUp20;

Setting CachedFullSearch(int budget, const std::shared_ptr<Policy>& policy = nullptr) {
    // Google Benchmark calls a benchmark several times while it settles its iteration count:
    // the hunt runs once per budget (the constant prior's), not in every profile.
    static std::map<int, Setting> found;
    if (policy) {
        return bench::FindFullSearch(budget, policy);
    }
    if (const auto it = found.find(budget); it != found.end()) {
        return it->second;
    }
    return found[budget] = bench::FindFullSearch(budget);
}

// The constant policy, counting its calls: the search's model evaluations.
class CountingPolicy final : public Policy {
  public:
    void Evaluate(std::span<const float, kPolicyInput> input,
                  std::span<float, kPolicyOutput> out) override {
        ++calls;
        inner_.Evaluate(input, out);
    }
    long long calls = 0;

  private:
    ConstantPolicy inner_;
};

void BM_Search(benchmark::State& state) {
    const int budget = static_cast<int>(state.range(0));
    const Setting setting = CachedFullSearch(budget);
    auto policy = std::make_shared<CountingPolicy>();
    BoardHost host(setting.seed, policy);
    int playouts = 0;
    long long peak = 0;
    const long long allocsBefore = g_allocations.load();
    for (auto _ : state) {
        state.PauseTiming();
        host.Random().Seed(setting.seed);
        const long long base = g_bytes.load();
        g_peak.store(base);
        state.ResumeTiming();
        playouts = SearchOnce(host, setting.position, budget);
        peak = std::max(peak, g_peak.load() - base);
    }
    state.counters["playouts"] = playouts;
    state.counters["evaluations"] =
        benchmark::Counter(static_cast<double>(policy->calls), benchmark::Counter::kAvgIterations);
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    state.counters["allocs_per_search"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - allocsBefore),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Search)->Arg(40)->Arg(200)->Arg(690)->Unit(benchmark::kMillisecond);

// One playout as the search makes it: the 20-stone position copied back onto the board and one
// move placed, then the square-extension move for both sides until the game ends.
void BM_Playout(benchmark::State& state) {
    BoardHost host(99);
    SetUp20(host, 99);
    const ChessBoard position = host.board;
    const int move = position.nullIndexs_list.front();
    long long moves = 0;
    long long playouts = 0;
    const long long allocsBefore = g_allocations.load();
    for (auto _ : state) {
        host.board.data = position.data;
        host.board.chessedIndexs_list.assign(position.chessedIndexs_list.begin(),
                                             position.chessedIndexs_list.end());
        host.board.nullIndexs_list.assign(position.nullIndexs_list.begin(),
                                          position.nullIndexs_list.end());
        host.Chess(move, ChessBoard::blackChess, true);
        int t = ChessBoard::blackChess;
        int r = chess_result::contiue;
        do {
            t = ChessBoard::InverType(t);
            r = host.MathineChessIndex(t);
            ++moves;
        } while (r == chess_result::contiue);
        benchmark::DoNotOptimize(r);
        ++playouts;
    }
    state.counters["moves_per_playout"] =
        static_cast<double>(moves) / static_cast<double>(std::max(1LL, playouts));
    state.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - allocsBefore),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Playout);

// The encoding and one call of the constant policy, as one expansion makes them.
void BM_ConstantPolicyEvaluation(benchmark::State& state) {
    BoardHost host(5);
    SetUp20(host, 5);
    ConstantPolicy policy;
    std::array<float, kPolicyInput> input;
    std::array<float, kPolicyOutput> out;
    for (auto _ : state) {
        ChessBoard::ChangeInputData(host.board.data, host.board.chessedIndexs_list.back(),
                                    ChessBoard::whiteChess, input);
        policy.Evaluate(input, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ConstantPolicyEvaluation);

// Arena games of mcts:N against itself, colours and first movers alternating, each from its own
// seed; the time is per move a search chose (the first mover's two opening stones are not).
void PlayArenaGames(benchmark::State& state, const std::string& player,
                    const arena::PolicyFactory& policies) {
    const arena::PlayerSpec spec = arena::PlayerSpec::Parse(player);
    std::uint64_t game = 0;
    long long searched = 0;
    for (auto _ : state) {
        const int first = game % 2 == 0 ? ChessBoard::blackChess : ChessBoard::whiteChess;
        const auto record = arena::PlayGame(spec, spec, first, 1000 + game, policies);
        searched += static_cast<long long>(record.moves.size()) - 2;
        ++game;
    }
    state.counters["searched_moves"] = static_cast<double>(searched);
    // Seconds per searched move (Google Benchmark shows it in its own unit).
    state.counters["per_move"] = benchmark::Counter(
        static_cast<double>(searched), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ArenaMove(benchmark::State& state) {
    PlayArenaGames(state, "mcts:" + std::to_string(state.range(0)), {});
}
BENCHMARK(BM_ArenaMove)->Arg(690)->Unit(benchmark::kMillisecond)->Iterations(200);

#if TETRAD_BENCH_MODELS
// The model under TETRAD_POLICY_MODEL, else the shipped one; null (and the benchmark skipped)
// when it cannot be loaded.
std::shared_ptr<OnnxReader> LoadModel(benchmark::State& state) {
    const std::string file = tetrad::bench::PolicyModelPath();
    try {
        return std::make_shared<OnnxReader>(file);
    } catch (const PolicyError& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

void BM_SearchWithModel(benchmark::State& state) {
    auto model = LoadModel(state);
    if (!model) {
        return;
    }
    const int budget = static_cast<int>(state.range(0));
    const Setting setting = CachedFullSearch(budget, model);
    BoardHost host(setting.seed, model);
    int playouts = 0;
    for (auto _ : state) {
        state.PauseTiming();
        host.Random().Seed(setting.seed);
        state.ResumeTiming();
        playouts = SearchOnce(host, setting.position, budget);
    }
    state.counters["playouts"] = playouts;
}
BENCHMARK(BM_SearchWithModel)->Arg(40)->Arg(200)->Arg(690)->Unit(benchmark::kMillisecond);

void BM_ModelEvaluation(benchmark::State& state) {
    auto model = LoadModel(state);
    if (!model) {
        return;
    }
    BoardHost host(5);
    SetUp20(host, 5);
    std::array<float, kPolicyInput> input;
    std::array<float, kPolicyOutput> out;
    ChessBoard::ChangeInputData(host.board.data, host.board.chessedIndexs_list.back(),
                                ChessBoard::whiteChess, input);
    for (auto _ : state) {
        model->Evaluate(input, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ModelEvaluation);

void BM_ArenaMoveWithModel(benchmark::State& state) {
    auto model = LoadModel(state);
    if (!model) {
        return;
    }
    const auto policies = [model](const std::string&) -> std::shared_ptr<Policy> { return model; };
    PlayArenaGames(state, "mcts:" + std::to_string(state.range(0)) + ":model", policies);
}
BENCHMARK(BM_ArenaMoveWithModel)->Arg(690)->Unit(benchmark::kMillisecond)->Iterations(200);
#endif

}  // namespace
}  // namespace tetrad

BENCHMARK_MAIN();
