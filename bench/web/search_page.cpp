// The tree search with the shipped policy on its worst-case position (no shortcut ends it before
// its whole budget), the page's counterpart of ai_bench's BM_SearchWithModel/690. The same file
// builds natively (web_search_bench) and for the page (tetrad-search-bench, which
// bench/web/page-bench.mjs opens in chromium), so both time the same position; each prints
// {"budget":690,"seed":...,"playouts":...,"ms":[...]}. An argument names the seed of the
// position to time instead of the first that uses the whole budget here.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FullSearch.h"
#include "ai/BoardHost.h"
#include "ai/onnx/OnnxReader.h"

namespace tetrad {
namespace {

void Run(const std::string& modelFile, int budget, int rounds, std::uint64_t given) {
    auto model = std::make_shared<OnnxReader>(modelFile);
    const bench::Setting setting =
        given != 0 ? bench::PositionOf(given) : bench::FindFullSearch(budget, model);
    const ChessBoard& position = setting.position;
    const std::uint64_t seed = setting.seed;
    BoardHost host(seed, model);
    std::string times;
    int playouts = 0;
    for (int r = 0; r < rounds; ++r) {
        host.Random().Seed(seed);
        const auto t0 = std::chrono::steady_clock::now();
        playouts = bench::SearchOnce(host, position, budget);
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
