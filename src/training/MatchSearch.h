#pragma once
// Learning a policy's few shared parameters from match results: the cross-entropy method. Each
// generation draws candidate parameter sets around the current mean, plays every candidate's
// tree search against the same search with the constant prior, and moves the mean and spread
// to those of the best few. What is learnt is what wins, not what imitates: imitation of the
// search settles on a detector that fires on part of its pattern, which the search pays for.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "training/SquareDetectors.h"

namespace tetrad::training {

struct MatchSearchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct MatchSearchOptions {
    int threads = 1;
    int generations = 10;
    int candidates = 16;  // per generation, the mean itself among them
    int elite = 4;        // the best candidates the next generation is drawn around
    int games = 200;      // per candidate, half of them with each colour
    int playouts = 690;   // both sides' searches
    float spread = 2.0f;  // the first generation's standard deviation of every parameter
    float minSpread = 0.05f;
    std::uint64_t seed = 1;
    std::filesystem::path outDir;  // each generation's mean as gen-N.onnx, and matches.csv
    std::filesystem::path model;   // the last generation's mean; empty: not copied
};

struct MatchGeneration {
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
    int generation = 0, generations = 0;  // 1-based
    int candidate = 0, candidates = 0;    // candidates done in this generation
    double best = 0;                      // best score so far in this generation
    double seconds = 0, secondsLeft = 0;
};

// Throws MatchSearchError for options that cannot run or a model that cannot be written.
MatchSearchResult SearchByMatches(const SharedWeightNet& net, const MatchSearchOptions& options,
                                  const std::function<void(const MatchProgress&)>& progress = {});

// One line per candidate: generation, candidate, score, then its parameters.
void WriteMatchesCsv(const MatchSearchResult& result, const SharedWeightNet& net,
                     const std::filesystem::path& file);

}  // namespace tetrad::training
