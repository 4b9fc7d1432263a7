// One integer draw from the seeded generator at the spans the board's lists have (a square's
// three corners, a stone's squares, the empty cells), through RandomSource::Range beside the
// division mapping it replaces. Both take the same numbers from the same generator, so the
// difference is the mapping alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "support/DivisionRange.h"

#include "platform/engine/base/Random.h"

namespace tetrad {
namespace {

void BM_DrawRange(benchmark::State& state) {
    RandomSource source(7);
    const auto span = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.Range(0, span));
    }
}
BENCHMARK(BM_DrawRange)->Arg(3)->Arg(16)->Arg(121);

using testing::DivisionRange;

void BM_DrawDivision(benchmark::State& state) {
    std::mt19937_64 engine(7);
    const auto span = static_cast<int>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(DivisionRange(engine, 0, span));
    }
}
BENCHMARK(BM_DrawDivision)->Arg(3)->Arg(16)->Arg(121);

// The generator's own share of a draw.
void BM_DrawRaw(benchmark::State& state) {
    std::mt19937_64 engine(7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine());
    }
}
BENCHMARK(BM_DrawRaw);

}  // namespace
}  // namespace tetrad

BENCHMARK_MAIN();
