#pragma once
// Search imitation at full speed: the training scene runs without a window on the virtual clock,
// one engine per thread, each with its own seeded generator; the boards' agents are served and
// taught by one imitation trainer. A run is a series of generations: play (the search's prior is
// the previous generation's policy), learn from what was played, export the policy to ONNX, load
// it as the next prior.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/ChessBoard.h"

namespace tetrad::training {

struct TrainingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the policy is fitted to at each search root.
enum class Target {
    shares,    // each cell's share of the root's playouts
    relative,  // the same divided by the largest share: the most visited cell gets prior 1
    raised,    // halfway from the constant prior 0.5 to the relative share
    scored,    // the scorer's score of each empty cell for the side to move, over the best
    wins,      // 1 where the side to move completes a square, the constant 0.5 everywhere else
    threats,   // the threat view: wins, then blocks, then threes made or stopped, then 0.5
};

// Targets read off the position after `chessed` (placed in order, colours in `data`), for the
// side to move. scored: each empty cell's score over the best (every empty cell 1 when all score
// 0), occupied cells 0. wins: 1 at each empty cell that completes a square, 0.5 elsewhere.
// threats: 1 where the side to move completes a square, 0.9 where it takes the last corner of
// the other side's, 0.6..0.8 where it makes a three-corner square of its own or takes a corner
// of a two-corner square of the other side's (by the scorer's score of the cell, over the best
// such), 0.5 elsewhere; occupied cells 0.
std::array<float, ChessBoard::dataLenght> PositionTargets(
    Target target, std::span<const int, ChessBoard::dataLenght> data, std::span<const int> chessed,
    int toMove);

struct TrainingOptions {
    std::filesystem::path assetDir;
    std::string scene = "Training";
    int threads = 1;
    int boards = 0;    // boards per thread; 0 keeps the scene's count
    int playouts = 0;  // playouts per search; 0 keeps the scene's
    int generations = 4;
    int decisions = 20000;  // decisions played in each generation, over all threads
    double maxSeconds = 0;  // 0: no limit; otherwise the run stops playing then and exports
    std::uint64_t seed = 1;
    Target target = Target::relative;
    int hidden = 128;
    int batch = 256;
    float learningRate = 1e-3f;
    float epochs = 4;  // passes over each generation's new examples
    int capacity = 200000;
    std::filesystem::path initModel;  // the first generation's prior; every prior 0.5 without
    std::filesystem::path outDir;     // generations, the curve and its plot
    std::filesystem::path model;      // where the last generation's policy goes
};

struct Progress {
    int generation = 0;  // 1-based
    int generations = 0;
    const char* phase = "play";  // "play", "learn"
    long long games = 0;
    long long decisions = 0;
    long long totalDecisions = 0;  // planned
    double meanReward = 0;         // over the last 1000 decisions played
    double decisionsPerSecond = 0;
    double seconds = 0;
    double secondsLeft = 0;
};

struct TrainingResult {
    std::vector<float> rewards;     // every decision's imitation reward, in order
    std::vector<int> generationOf;  // the generation of each decision (1-based)
    std::vector<int> playouts;      // playouts behind each decision's root (0: a shortcut)
    long long games = 0;            // games begun
    long long examples = 0;         // decisions with playouts to imitate
    int generations = 0;            // generations completed
    double seconds = 0;
    bool stoppedByTime = false;
    std::filesystem::path model;
};

// Runs the training; progress is called from the calling thread a few times a second. Throws
// TrainingError for options that cannot run or a scene without boards.
TrainingResult Train(const TrainingOptions& options,
                     const std::function<void(const Progress&)>& progress = {});

// Copies a run's last model to `to`, creating its folder; throws TrainingError.
void CopyModel(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `text` to `file`, replacing it; throws TrainingError when any of it fails to reach the
// file (a full disk shows only when the buffer is flushed, or when the file is closed).
void WriteTextFile(const std::filesystem::path& file, const std::string& text);

// Mean of rewards[from, to).
double MeanReward(const std::vector<float>& rewards, std::size_t from, std::size_t to);
// The rewards of the decisions whose search made playouts: a search that a shortcut ended first
// leaves no visit shares, and its reward is the same whatever the policy answers.
std::vector<float> SearchedRewards(const TrainingResult& result);

// The reward curve: one line per decision (decision, generation, reward, mean of the last 1000).
void WriteCurveCsv(const TrainingResult& result, const std::filesystem::path& file);
// The same curve as a picture: the running mean over `window` decisions, with the generations.
void WriteCurveSvg(const TrainingResult& result, const std::filesystem::path& file,
                   int window = 1000);

}  // namespace tetrad::training
