#pragma once
// Learning a policy's few shared parameters by the cross-entropy method: each generation draws
// candidate parameter sets around the current mean, scores them, and moves the mean and spread
// to those of the best few. Two stages: the fit scores candidates by how closely their priors
// match the wins target on positions of played games (1 where the side to move completes a
// square, 0.5 elsewhere); the matches then score them by the results of their tree search
// against the same search with the constant prior, from close around what the fit found. A
// population finds the exact detector where gradient steps on the fit settle on one that fires
// on part of its pattern; the matches alone, from nothing, wander on a plateau of priors that
// are near 1 on many cells.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "training/SquareDetectors.h"
#include "training/TrainingRun.h"

namespace tetrad::training {

struct MatchSearchError : TrainingError {
    using TrainingError::TrainingError;
};

struct MatchSearchOptions {
    int threads = 1;
    int fitGenerations = 20;   // the fit's generations, first
    int fitCandidates = 1000;  // per fit generation: scoring one costs milliseconds
    int fitGames = 100;        // games whose positions the fit scores against
    int fitPlayouts = 40;      // the searches of those games
    int generations = 10;      // the matches' generations, after the fit
    int candidates = 16;       // per generation, the mean itself among them
    int elite = 4;             // the best candidates the next generation is drawn around
    int games = 200;           // per candidate, half of them with each colour
    int playouts = 690;        // both sides' searches
    float spread = 2.0f;       // the first generation's standard deviation of every parameter
    float matchSpread = 0.3f;  // the same for the first match generation after a fit
    float minSpread = 0.05f;
    std::uint64_t seed = 1;
    // What the fit scores priors against: Target::wins or Target::threats.
    Target fitTarget = Target::wins;
    // Whom each candidate's search plays in the matches (arena player texts); a candidate's
    // score is its mean over them. Empty: the constant-prior search at `playouts`.
    std::vector<std::string> opponents;
    // The first generation's mean; empty: every parameter 0. With no generations at all the
    // start itself is exported (a model rebuilt from recorded parameters).
    std::vector<float> start;
    // The latest generation's mean as generation.onnx while the search runs, and matches.csv.
    std::filesystem::path outDir;
    // Where the last generation's mean goes at the end; empty: it stays as generation.onnx.
    std::filesystem::path model;
};

struct MatchGeneration {
    std::string stage;                           // "fit" or "match"
    std::vector<float> mean, spread;             // the distribution the generation was drawn from
    std::vector<std::vector<float>> candidates;  // candidate 0 is the mean
    std::vector<double> scores;                  // each candidate's
    double best = 0;
};

struct MatchSearchResult {
    std::vector<MatchGeneration> generations;
    std::vector<float> params;  // the final mean
    std::filesystem::path model;
    double seconds = 0;
};

struct MatchProgress {
    int generation = 0, generations = 0;  // 1-based, fit and matches together
    const char* stage = "fit";
    int candidate = 0, candidates = 0;  // candidates done in this generation
    double best = 0;                    // best score so far in this generation
    double seconds = 0, secondsLeft = 0;
};

// Throws MatchSearchError for options that cannot run or a model that cannot be written, or the
// TrainingError of a final copy that fails.
MatchSearchResult SearchByMatches(const SharedWeightNet& net, const MatchSearchOptions& options,
                                  const std::function<void(const MatchProgress&)>& progress = {});

// One line per candidate: generation, stage, candidate, score, then its parameters.
void WriteMatchesCsv(const MatchSearchResult& result, const SharedWeightNet& net,
                     const std::filesystem::path& file);

}  // namespace tetrad::training
