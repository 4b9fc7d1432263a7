/*
 * Searches for network parameters by repeated sampling. Each generation draws candidates around a
 * mean, scores them, and moves the mean and spread to the best few; the new mean is exported at
 * once. Fit generations come first and score against positions recorded from played games, then
 * match generations score by playing. One random generator feeds the games' seeds and the draws,
 * so the order of calls that use it decides what a given seed produces. One thread pool serves
 * both stages, spreading candidates in the fit and handed to the arena in the matches.
 */
#include "training/MatchSearch.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>

#include "ai/Policy.h"
#include "ai/onnx/OnnxReader.h"
#include "arena/Arena.h"
#include "platform/engine/base/ThreadPool.h"
#include "platform/inference/MlpOnnx.h"
#include "training/TrainingRun.h"

namespace tetrad::training {
namespace {

using Clock = std::chrono::steady_clock;

// A candidate's network, run in memory: every game gets its own copy of the runner, whose
// scratch space is not shared between threads.
class RunnerPolicy final : public Policy {
  public:
    // Takes the runner by value, so each policy owns its copy.
    explicit RunnerPolicy(inference::MlpRunner runner) : runner_(std::move(runner)) {}
    void Evaluate(std::span<const float, kPolicyInput> input,
                  std::span<float, kPolicyOutput> out) override {
        runner_.Run(input, out);
    }

  private:
    inference::MlpRunner runner_;
};

// The matches' opponents; models are not theirs to load (the policy factory serves the candidate).
std::vector<arena::PlayerSpec> Opponents(const MatchSearchOptions& o) {
    // The list is never empty: without given opponents it holds one plain search at the
    // candidate's own playouts, such as "mcts:690".
    std::vector<arena::PlayerSpec> specs;
    if (o.opponents.empty()) {
        specs.push_back(arena::PlayerSpec::Parse("mcts:" + std::to_string(o.playouts)));
    }
    for (const auto& text : o.opponents) {
        specs.push_back(arena::PlayerSpec::Parse(text));
    }
    return specs;
}

// The candidate's mean score over the opponents. Each opponent gets the full number of games from
// the same seed, so scores of 0.6 and 0.5 give 0.55, and every further opponent adds a whole match
// to the cost.
double Score(const SharedWeightNet& net, std::span<const float> params, const MatchSearchOptions& o,
             std::uint64_t seed, ThreadPool& pool) {
    const inference::MlpRunner prototype(net.Weights(params));
    // The third part names a model, which makes the arena ask the factory below for a policy.
    const auto candidate =
        arena::PlayerSpec::Parse("mcts:" + std::to_string(o.playouts) + ":candidate");
    arena::MatchOptions mo;
    mo.games = o.games;
    mo.threads = o.threads;
    mo.pool = &pool;
    mo.seed = seed;
    // The factory ignores the name it is given and hands out the candidate's network for any
    // model. An opponent with a model would therefore play with the candidate's own network, which
    // is why CheckOptions refuses one. The prototype is held by reference and has to outlive the
    // matches.
    const auto policies = [&prototype](const std::string&) -> std::shared_ptr<Policy> {
        return std::make_shared<RunnerPolicy>(prototype);
    };
    double sum = 0;
    for (const auto& opponent : Opponents(o)) {
        sum += arena::PlayMatch(candidate, opponent, mo, policies).a.Score();
    }
    return sum / static_cast<double>(Opponents(o).size());
}

// Writes the parameters' network and loads it back as the game would, so that a model that
// would fail in the game fails here.
void Export(const SharedWeightNet& net, std::span<const float> params,
            const std::filesystem::path& file) {
    try {
        inference::SaveMlpOnnx(net.Weights(params), file);
        OnnxReader check(file);
    } catch (const std::exception& e) {
        // Whatever the writer or the reader throws becomes the one error type that callers of the
        // search expect.
        throw MatchSearchError(e.what());
    }
}

// Positions of searches against each other, each with the fit's target: the fit's examples.
struct Examples {
    // inputs[k] and targets[k] belong to the same position, so both are always added together.
    std::vector<std::array<float, kPolicyInput>> inputs;
    std::vector<std::array<float, kPolicyOutput>> targets;  // -1 at occupied cells
};

// Plays one search against itself and replays the records move by move. Each move gives one
// example, the position just before it, so a game of 20 moves gives boards of 0 to 19 stones and
// its final board is left out.
Examples PlayedPositions(const MatchSearchOptions& o, std::uint64_t seed, ThreadPool& pool) {
    arena::MatchOptions mo;
    mo.games = o.fitGames;
    mo.threads = o.threads;
    mo.pool = &pool;
    mo.seed = seed;
    const auto player = arena::PlayerSpec::Parse("mcts:" + std::to_string(o.fitPlayouts));
    const auto report = arena::PlayMatch(player, player, mo);
    Examples ex;
    for (const auto& rec : report.records) {
        std::array<int, ChessBoard::dataLenght> data{};
        std::vector<int> chessed;
        // Starts as the opposite of the first mover, so that the first flip in the loop gives the
        // first mover.
        int lastMover = ChessBoard::InverType(rec.firstMover);
        for (const int move : rec.moves) {
            const int toMove = ChessBoard::InverType(lastMover);
            // On the empty board there is no last move, which is passed as -1.
            const int last = chessed.empty() ? -1 : chessed.back();
            ex.inputs.push_back(OnnxReader::ChangeInputData(data, last, lastMover));
            auto t = PositionTargets(o.fitTarget, data, chessed, toMove);
            for (int c = 0; c < ChessBoard::dataLenght; ++c) {
                if (data[static_cast<size_t>(c)] != ChessBoard::noChess) {
                    // A negative target tells FitScore to leave the cell out; real targets are 0
                    // or more.
                    t[static_cast<size_t>(c)] = -1.0f;
                }
            }
            ex.targets.push_back(t);
            // The stone goes down only after the example is stored, otherwise the input would
            // already show the move played.
            data[static_cast<size_t>(move)] = toMove;
            chessed.push_back(move);
            lastMover = toMove;
        }
    }
    return ex;
}

// 1 minus the mean squared difference between the prior and the target over the empty cells.
double FitScore(const SharedWeightNet& net, std::span<const float> params, const Examples& ex) {
    // Each call builds its own runner, since FitScores runs many of these calls at once and a
    // runner's scratch space cannot be shared.
    inference::MlpRunner runner(net.Weights(params));
    std::array<float, kPolicyOutput> out{};
    double sum = 0;
    long cells = 0;
    for (size_t k = 0; k < ex.inputs.size(); ++k) {
        runner.Run(ex.inputs[k], out);
        for (int c = 0; c < kPolicyOutput; ++c) {
            const float t = ex.targets[k][static_cast<size_t>(c)];
            if (t >= 0.0f) {
                // The network's output is in -1..1 and the target in 0..1, so the output is mapped
                // first: 0.6 becomes 0.8, and against a target of 1 it adds 0.04.
                const double d = (out[static_cast<size_t>(c)] + 1.0) * 0.5 - t;
                sum += d * d;
                ++cells;
            }
        }
    }
    // Without a single empty cell to compare, every candidate scores 0 and the ranking falls back
    // to their order.
    return cells > 0 ? 1.0 - sum / static_cast<double>(cells) : 0.0;
}

// The mean itself, then candidates drawn around it until there are `size`.
std::vector<std::vector<float>> Draw(const std::vector<float>& mean,
                                     const std::vector<float>& spread, int size,
                                     std::mt19937_64& gen,
                                     std::normal_distribution<float>& normal) {
    // The unchanged mean is candidate 0, so a generation whose draws are all worse can still keep
    // it among the elite.
    std::vector<std::vector<float>> candidates{mean};
    while (static_cast<int>(candidates.size()) < size) {
        std::vector<float> c(mean.size());
        for (size_t p = 0; p < c.size(); ++p) {
            // Every parameter is drawn independently with its own spread: mean 1, spread 2 and a
            // draw of -0.5 give 0.
            c[p] = mean[p] + spread[p] * normal(gen);
        }
        candidates.push_back(std::move(c));
    }
    return candidates;
}

// Fit scores of every candidate, the candidates spread over the pool.
std::vector<double> FitScores(const SharedWeightNet& net,
                              const std::vector<std::vector<float>>& candidates,
                              const Examples& examples, ThreadPool& pool) {
    std::vector<double> scores(candidates.size());
    // Each task writes only its own slot, so the scores need no lock. The vector is sized
    // beforehand because growing it during the run would move the slots.
    pool.ForEach(candidates.size(),
                 [&](size_t c) { scores[c] = FitScore(net, candidates[c], examples); });
    return scores;
}

// The next generation's mean and spread: those of the `elite` best candidates.
void FollowElite(const std::vector<std::vector<float>>& candidates,
                 const std::vector<double>& scores, int elite, float minSpread,
                 std::vector<float>& mean, std::vector<float>& spread) {
    // Sorts indices rather than the candidates, which the caller still keeps for its record. The
    // sort is stable, so equal scores go to the lower index, and the mean at index 0 wins its
    // ties.
    std::vector<size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return scores[a] > scores[b]; });
    for (size_t p = 0; p < mean.size(); ++p) {
        double sum = 0, squares = 0;
        for (int e = 0; e < elite; ++e) {
            const double v = candidates[order[static_cast<size_t>(e)]][p];
            sum += v;
            squares += v * v;
        }
        // The spread is the root of the mean square less the squared mean. Elite values 1 and 3
        // give a mean of 2 and a spread of sqrt(10 / 2 - 4) = 1.
        const double m = sum / elite;
        mean[p] = static_cast<float>(m);
        // Rounding can push the variance slightly below 0, where sqrt would give NaN, so it is
        // raised to 0 first. minSpread keeps the search moving when the elite agree; with an elite
        // of one the variance is 0 and every spread becomes minSpread.
        spread[p] = std::max(minSpread,
                             static_cast<float>(std::sqrt(std::max(0.0, squares / elite - m * m))));
    }
}

// Refuses options before a directory is made or a game is played. FollowElite relies on the elite
// limits, as it divides by elite and reads that many candidates.
void CheckOptions(const MatchSearchOptions& o) {
    // The fit's own numbers matter only when there are fit generations.
    const bool fitOk =
        o.fitGenerations == 0 || (o.fitGames >= 1 && o.fitPlayouts >= 1 && o.fitCandidates >= 2);
    if (o.threads < 1 || o.generations < 0 || o.fitGenerations < 0 ||
        (o.generations + o.fitGenerations < 1 && o.start.empty()) || o.candidates < 2 ||
        o.elite < 1 || o.elite > o.candidates || o.games < 2 || o.playouts < 1 || !fitOk) {
        throw MatchSearchError(
            "a match search needs a thread, a generation (or a start), two candidates, an elite "
            "of 1 to the candidates, two games and one playout (and for a fit a game, a playout "
            "and two candidates)");
    }
    if (o.fitTarget != Target::wins && o.fitTarget != Target::threats) {
        throw MatchSearchError("the fit's target is wins or threats");
    }
    // Every opponent text is parsed here once, so a bad one fails now and not after a long fit.
    // The refusal of a model is thrown inside the try on purpose, so that it gets the opponent's
    // text in front as well.
    for (const auto& text : o.opponents) {
        try {
            const auto spec = arena::PlayerSpec::Parse(text);
            if (!spec.model.empty()) {
                throw std::invalid_argument("an opponent with a model is not supported");
            }
        } catch (const std::invalid_argument& e) {
            throw MatchSearchError("opponent " + text + ": " + e.what());
        }
    }
    if (o.outDir.empty()) {
        throw MatchSearchError("a match search needs a directory for its generations");
    }
}

}  // namespace

// Runs the fit generations, then the match generations, and returns the record of each along with
// the final mean. The mean and spread carry over from one generation to the next, and every
// generation exports its result before the next begins.
MatchSearchResult SearchByMatches(const SharedWeightNet& net, const MatchSearchOptions& o,
                                  const std::function<void(const MatchProgress&)>& progress) {
    CheckOptions(o);
    std::error_code ec;
    std::filesystem::create_directories(o.outDir, ec);
    if (ec) {
        throw MatchSearchError("cannot create " + o.outDir.string() + ": " + ec.message());
    }
    const auto t0 = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    const auto count = static_cast<size_t>(net.Parameters());
    std::mt19937_64 gen(o.seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);  // one for the run: it keeps a spare draw
    ThreadPool pool(o.threads);
    const int total = o.fitGenerations + o.generations;
    Examples examples;
    if (o.fitGenerations > 0) {
        // Played once and shared by all fit generations, so their scores are measured against the
        // same positions. The seed is drawn only when there is a fit, which shifts every later
        // draw.
        examples = PlayedPositions(o, gen(), pool);
    }

    if (!o.start.empty() && o.start.size() != count) {
        throw MatchSearchError("the start has " + std::to_string(o.start.size()) +
                               " parameters, the network " + std::to_string(count));
    }
    MatchSearchResult result;
    std::vector<float> mean = o.start.empty() ? std::vector<float>(count, 0.0f) : o.start;
    std::vector<float> spread(count, o.spread);
    // With no generations CheckOptions has made sure there is a start, which is exported as it
    // stands; the loop below then does not run.
    if (total == 0) {
        const auto file = o.outDir / "generation.onnx";
        Export(net, mean, file);
        result.model = file;
    }
    MatchProgress pr;
    pr.generations = total;
    pr.candidates = o.candidates;
    for (int g = 1; g <= total; ++g) {
        const bool fit = g <= o.fitGenerations;
        // True once, at the first match generation after a fit: with 20 fit generations, at g =
        // 21. Without a fit the matches keep the wider starting spread.
        if (g == o.fitGenerations + 1 && o.fitGenerations > 0) {
            // The matches refine what the fit found, from close by.
            std::fill(spread.begin(), spread.end(), o.matchSpread);
        }
        MatchGeneration mg;
        mg.stage = fit ? "fit" : "match";
        // Recorded before FollowElite overwrites both, so the record shows what this generation
        // was drawn from.
        mg.mean = mean;
        mg.spread = spread;
        const int size = fit ? o.fitCandidates : o.candidates;
        // CheckOptions limits elite by the match candidates only, so a smaller fit needs its own
        // limit: elite 4 with 2 fit candidates becomes 2.
        const int elite = fit ? std::min(o.elite, size) : o.elite;
        auto candidates = Draw(mean, spread, size, gen, normal);
        // Every candidate of a generation meets the same games, so that they differ by their
        // parameters and not by their luck.
        const std::uint64_t seed = gen();
        pr.generation = g;
        pr.candidates = size;
        // Points into this generation's record, which is moved away at the end of the loop body. A
        // progress callback that keeps the stage has to copy the text.
        pr.stage = mg.stage.c_str();
        pr.best = 0;
        mg.scores.assign(candidates.size(), 0.0);
        const auto report = [&](int done) {
            pr.candidate = done;
            pr.seconds = elapsed();
            // Matches take nearly all the time: the left time counts match candidates only.
            const double matchesDone = fit ? 0.0 : (g - 1 - o.fitGenerations) * o.candidates + done;
            // With 20 fit generations and 10 match generations of 16, candidate 8 of g = 22 makes
            // 1 * 16 + 8 = 24 of 160 done. After 240 seconds that leaves 240 / 24 * 136 = 1360.
            // The seconds include the fit, so early estimates run high, and during the fit the
            // time left is reported as 0.
            const double matchesAll = static_cast<double>(o.generations) * o.candidates;
            pr.secondsLeft =
                matchesDone > 0 ? pr.seconds / matchesDone * (matchesAll - matchesDone) : 0.0;
            if (progress) {
                progress(pr);
            }
        };
        if (fit) {
            mg.scores = FitScores(net, candidates, examples, pool);
            pr.best = *std::max_element(mg.scores.begin(), mg.scores.end());
            // The fit's candidates are scored together, so there is one report for the whole
            // generation.
            report(size);
        } else {
            // Candidates go one after another because the pool is already given to the games
            // inside each match.
            for (int c = 0; c < o.candidates; ++c) {
                mg.scores[static_cast<size_t>(c)] =
                    Score(net, candidates[static_cast<size_t>(c)], o, seed, pool);
                pr.best = std::max(pr.best, mg.scores[static_cast<size_t>(c)]);
                report(c + 1);
            }
        }
        mg.best = *std::max_element(mg.scores.begin(), mg.scores.end());
        // Has to run before the candidates are moved into the record on the next line, since it
        // reads them.
        FollowElite(candidates, mg.scores, elite, o.minSpread, mean, spread);
        mg.candidates = std::move(candidates);
        result.generations.push_back(std::move(mg));
        // Each generation's mean replaces the last one's: a stopped run keeps its latest model,
        // and a finished one only what it was asked for (the models are megabytes each).
        const auto file = o.outDir / "generation.onnx";
        // This new mean has not been scored itself. The next generation scores it as its candidate
        // 0, and the last generation's mean is returned without a score of its own.
        Export(net, mean, file);
        result.model = file;
    }
    result.params = mean;
    std::error_code same;
    // When the wanted path already is generation.onnx, copying and then removing would delete the
    // only model. If the target does not exist yet, equivalent reports an error and gives false,
    // so the copy goes ahead.
    if (!o.model.empty() && !std::filesystem::equivalent(o.model, result.model, same)) {
        CopyModel(result.model, o.model);
        // A failed removal is ignored: the copy is already in place and only an extra file stays
        // behind.
        std::filesystem::remove(result.model, same);
        result.model = o.model;
    }
    result.seconds = elapsed();
    return result;
}

// Builds the whole table in memory and writes it in one go. The parameter columns are counted from
// net, so it has to be the network the search ran on for the header to match the rows.
void WriteMatchesCsv(const MatchSearchResult& r, const SharedWeightNet& net,
                     const std::filesystem::path& file) {
    std::ostringstream out;
    out << "generation,stage,candidate,score";
    for (int p = 0; p < net.Parameters(); ++p) {
        out << ",p" << p;
    }
    out << '\n';
    for (size_t g = 0; g < r.generations.size(); ++g) {
        const auto& mg = r.generations[g];
        for (size_t c = 0; c < mg.scores.size(); ++c) {
            // Generations count from 1 and candidates from 0, so candidate 0 in each generation is
            // the mean it was drawn around. Numbers use the stream's default six significant
            // digits: 0.12345678 is written as 0.123457.
            out << g + 1 << ',' << mg.stage << ',' << c << ',' << mg.scores[c];
            for (const float v : mg.candidates[c]) {
                out << ',' << v;
            }
            out << '\n';
        }
    }
    WriteTextFile(file, out.str());
}

}  // namespace tetrad::training
