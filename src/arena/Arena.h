#pragma once
// Computer players against each other: players by name, one game from a seed, the match over
// many threads with its statistics and its early stop, and the one-line game record.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/Policy.h"

namespace tetrad {
class ThreadPool;
}

namespace tetrad::arena {

// graded:G, mcts:N[:MODEL], extend, random.
struct PlayerSpec {
    enum class Kind { graded, mcts, extend, random };
    Kind kind = Kind::random;
    int grade = 1;     // graded
    int playouts = 0;  // mcts
    std::string model;
    std::string text;  // as given

    // Throws std::invalid_argument with a message naming what is wrong.
    static PlayerSpec Parse(std::string_view text);
};

// Makes the policy of an mcts player with a model; called once per game, on the game's thread.
using PolicyFactory = std::function<std::shared_ptr<Policy>(const std::string& model)>;

enum class Result { black_win, white_win, full };

struct GameRecord {
    std::string black;
    std::string white;
    std::uint64_t seed = 0;
    int firstMover = -1;  // stone code
    Result result = Result::full;
    std::vector<int> moves;  // cells in playing order

    std::string ToLine() const;
    // Throws std::invalid_argument naming the bad field.
    static GameRecord Parse(std::string_view line);
};

// One game; every draw comes from generators seeded by `seed`.
GameRecord PlayGame(const PlayerSpec& black, const PlayerSpec& white, int firstMover,
                    std::uint64_t seed, const PolicyFactory& policies = {});

// The score of one side over a match and its early stop.
struct Tally {
    int wins = 0;
    int losses = 0;
    int unfinished = 0;

    int Games() const { return wins + losses + unfinished; }
    double Score() const;
    // 95% interval of the score: Wilson's, over as many games as the observed spread is worth.
    std::pair<double, double> ScoreInterval() const;
    // Elo difference of a score (logistic); +-inf at 0 and 1.
    static double Elo(double score);
    // Log-likelihood ratio of elo1 against elo0 (the generalised SPRT's normal approximation).
    double LLR(double elo0, double elo1) const;
};

struct Sprt {
    double elo0 = 0.0;
    double elo1 = 5.0;
    double alpha = 0.05;
    double beta = 0.05;
    double Lower() const;
    double Upper() const;
    // Throws std::invalid_argument; "elo0,elo1,alpha,beta".
    static Sprt Parse(std::string_view text);
};

struct MatchOptions {
    int games = 400;
    int threads = 1;  // games played at once
    // Where the games run; without one the match makes its own of `threads` threads. A shared
    // pool must not be busy with the caller's own task.
    ThreadPool* pool = nullptr;
    std::uint64_t seed = 1;
    std::optional<Sprt> sprt;
    // Set from elsewhere (a signal handler) to end the match after the games counted so far.
    const std::atomic<bool>* interrupt = nullptr;
};

struct MatchReport {
    Tally a;  // from the first player's side
    std::vector<GameRecord> records;
    enum class Stop { budget, h0, h1, interrupted } stop = Stop::budget;
    double llr = 0.0;
};

// Game i: the first player has black when i is even; black moves first when i / 2 is even. Games
// are counted in their order whatever the threads, so a seed gives the same report.
// `onGame` sees every counted game in order, on the calling thread.
MatchReport PlayMatch(const PlayerSpec& a, const PlayerSpec& b, const MatchOptions& options,
                      const PolicyFactory& policies = {},
                      const std::function<void(const GameRecord&, const Tally&)>& onGame = {});

std::string ResultName(Result r);

}  // namespace tetrad::arena
