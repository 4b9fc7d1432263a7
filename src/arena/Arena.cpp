/*
 * Plays matches between configured players and judges the outcome statistically. Player texts are
 * parsed into specs, PlayGame turns two specs and a seed into a game record, and PlayMatch runs
 * many such games on worker threads while the calling thread tallies them in index order. The
 * tally yields a score, an interval, an Elo difference and a likelihood ratio that can end the
 * match early. Seeds are derived from the match seed and the game index, so they do not depend on
 * which thread plays a game.
 */
#include "arena/Arena.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

#include "ai/BoardHost.h"
#include "ai/MCTSNode.h"
#include "board/ChessBoard.h"
#include "platform/engine/base/Random.h"
#include "platform/engine/base/ThreadPool.h"

namespace tetrad::arena {
namespace {

// Two-sided 95% point of the normal distribution.
constexpr double kZ95 = 1.959963984540054;

// Spreads neighbouring inputs such as consecutive game numbers into unrelated seeds. Different
// inputs give different outputs. Changing a constant changes the seeds of every later match.
std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Accepts the text only if the number uses all of it: "12x", " 12" and values too large for T
// fail. After a failure out may already hold the leading digits' value, so callers must go by the
// return value.
template <class T>
bool ParseNumber(std::string_view s, T& out) {
    if (s.empty()) {
        return false;
    }
    const auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

bool ParseDouble(std::string_view s, double& out) {
    // from_chars for doubles is not in GCC 12's library for every target; strtod on a copy is.
    const std::string copy(s);
    char* end = nullptr;
    out = std::strtod(copy.c_str(), &end);
    // The end check rejects trailing text, and isfinite rejects "inf", "nan" and overflow such as
    // 1e999.
    return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(out);
}

// Empty parts are kept: "a::b" gives three parts and an empty text gives one, so parts[0] can be
// read without a check. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// One side of one game.
class Player {
  public:
    // Only an mcts player gets a host. Its seed is mixed once more so that the search and random_
    // do not start from the same value.
    Player(const PlayerSpec& spec, std::uint64_t seed, const PolicyFactory& policies)
        : spec_(spec), random_(seed) {
        if (spec.kind == PlayerSpec::Kind::mcts) {
            std::shared_ptr<Policy> policy;
            if (!spec.model.empty()) {
                if (!policies) {
                    throw std::invalid_argument("player " + spec.text +
                                                ": models cannot be loaded in this build");
                }
                policy = policies(spec.model);
            }
            host_ = std::make_unique<BoardHost>(SplitMix(seed), std::move(policy));
            host_->switches.MCTS_TIMES = spec.playouts;
        }
    }

    // `opening` is 1 or 2 for the first mover's first and second stone, else 0.
    int Move(ChessBoard& board, int colour, int opening) {
        // A random player keeps to the opening cells for its first two stones as mover, then draws
        // from the free cells.
        if (spec_.kind == PlayerSpec::Kind::random) {
            return opening ? RandomOpeningCell(board) : board.GetRandomNullIndex(random_);
        }
        // The graded, extend and mcts players also draw their first stone at random, so the seed
        // varies the start of their games.
        if (opening == 1) {
            return board.GetRandomIndex_forbit(random_);
        }
        if (opening == 2) {
            return BestOpeningCell(board, colour);
        }
        switch (spec_.kind) {
            case PlayerSpec::Kind::graded:
                return board.GetBestIndex(colour, spec_.grade, random_);
            case PlayerSpec::Kind::extend:
                return board.SquareExtensionCell(colour, random_);
            case PlayerSpec::Kind::mcts: {
                host_->board = board;
                // The root gets the other colour, the side that has just moved when it is this
                // player's turn.
                auto root = MCTSNode::NewRoot(*host_, ChessBoard::InverType(colour));
                root->CopyData(board.data, board.chessedIndexs_list);
                return MCTSRUN(root, *host_).GetAction();
            }
            case PlayerSpec::Kind::random:
                break;
        }
        // Not reached for the kinds above. As -1 is no cell, PlayGame would throw on it.
        return -1;
    }

  private:
    int RandomOpeningCell(const ChessBoard& board) {
        std::array<int, ChessBoard::dataLenght> open{};
        int n = 0;
        // Gathers the empty opening cells first so that one draw gives each the same chance. If
        // none is left the result is -1.
        for (const int cell : board.freeIndex_forbit) {
            if (board.data[static_cast<std::size_t>(cell)] == ChessBoard::noChess) {
                open[static_cast<std::size_t>(n++)] = cell;
            }
        }
        return n ? open[static_cast<std::size_t>(random_.Range(0, n))] : -1;
    }

    // The best-scored opening cell for the mover's colour, the lowest among equals.
    static int BestOpeningCell(ChessBoard& board, int colour) {
        // The scores must be refreshed for this colour before they are read below.
        board.FlushScore(colour);
        // Starting below zero lets a cell with score 0 be chosen, and the strict comparison keeps
        // the first of equal cells.
        int best = -1;
        int result = -1;
        for (const int cell : board.freeIndex_forbit) {
            const int score = board.scores[static_cast<std::size_t>(cell)];
            if (score > best) {
                best = score;
                result = cell;
            }
        }
        return result;
    }

    PlayerSpec spec_;
    RandomSource random_;
    std::unique_ptr<BoardHost> host_;
};

}  // namespace

// Fills a spec from its text form or throws std::invalid_argument. The original text is kept
// because game records and error messages name the player by it.
PlayerSpec PlayerSpec::Parse(std::string_view text) {
    PlayerSpec spec;
    spec.text = std::string(text);
    const auto parts = Split(text, ':');
    const std::string_view kind = parts[0];
    // Only builds the exception, and the callers throw it.
    const auto bad = [&](const std::string& why) {
        return std::invalid_argument("player \"" + spec.text + "\": " + why);
    };
    if (kind == "graded") {
        spec.kind = Kind::graded;
        if (parts.size() != 2 || !ParseNumber(parts[1], spec.grade) || spec.grade < 1 ||
            spec.grade > 3) {
            throw bad("expected graded:G with G 1, 2 or 3");
        }
    } else if (kind == "mcts") {
        spec.kind = Kind::mcts;
        if (parts.size() < 2 || !ParseNumber(parts[1], spec.playouts) || spec.playouts < 1) {
            throw bad("expected mcts:N[:MODEL] with N a playout count of 1 or more");
        }
        // The path is cut from the whole text rather than taken from parts[2]. For
        // "mcts:800:C:/m.bin" the offset is 4 + 3 + 2 = 9, which leaves "C:/m.bin".
        if (parts.size() > 2) {
            // The model path may itself hold colons.
            spec.model = std::string(text.substr(parts[0].size() + parts[1].size() + 2));
            // A trailing colon, as in "mcts:800:", is an error rather than a search without a
            // model.
            if (spec.model.empty()) {
                throw bad("the model path is empty");
            }
        }
    } else if (kind == "extend" || kind == "random") {
        spec.kind = kind == "extend" ? Kind::extend : Kind::random;
        if (parts.size() != 1) {
            throw bad("takes no arguments");
        }
    } else {
        throw bad("unknown player; expected graded:G, mcts:N[:MODEL], extend or random");
    }
    return spec;
}

// These names are written into records and matched literally by GameRecord::Parse, so both must
// change together.
std::string ResultName(Result r) {
    switch (r) {
        case Result::black_win:
            return "black_win";
        case Result::white_win:
            return "white_win";
        case Result::full:
            return "full";
    }
    return "full";
}

// Parse splits the line at spaces, so a record reads back only if the player texts contain none.
std::string GameRecord::ToLine() const {
    std::string line = "black=" + black + " white=" + white + " seed=" + std::to_string(seed) +
                       " first=" + (firstMover == ChessBoard::blackChess ? "black" : "white") +
                       " result=" + ResultName(result) + " moves=";
    for (std::size_t i = 0; i < moves.size(); ++i) {
        line += (i ? "," : "") + std::to_string(moves[i]);
    }
    return line;
}

// Fields may come in any order, unknown keys are ignored, and the last of a repeated key wins.
// Malformed input throws std::invalid_argument.
GameRecord GameRecord::Parse(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    std::map<std::string, std::string, std::less<>> fields;
    for (const auto part : Split(line, ' ')) {
        if (part.empty()) {
            continue;
        }
        // Only the first equals sign separates, so a value may contain more of them.
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            throw std::invalid_argument("record: \"" + std::string(part) + "\" is not key=value");
        }
        fields[std::string(part.substr(0, eq))] = std::string(part.substr(eq + 1));
    }
    // The reference points into fields, which is not changed after this point.
    const auto need = [&](const char* key) -> const std::string& {
        const auto it = fields.find(key);
        if (it == fields.end()) {
            throw std::invalid_argument(std::string("record: no ") + key + "=");
        }
        return it->second;
    };
    GameRecord rec;
    rec.black = need("black");
    rec.white = need("white");
    if (!ParseNumber(std::string_view(need("seed")), rec.seed)) {
        throw std::invalid_argument("record: seed is not a number");
    }
    const std::string& first = need("first");
    if (first != "black" && first != "white") {
        throw std::invalid_argument("record: first must be black or white");
    }
    rec.firstMover = first == "black" ? ChessBoard::blackChess : ChessBoard::whiteChess;
    const std::string& result = need("result");
    if (result == "black_win") {
        rec.result = Result::black_win;
    } else if (result == "white_win") {
        rec.result = Result::white_win;
    } else if (result == "full") {
        rec.result = Result::full;
    } else {
        throw std::invalid_argument("record: result must be black_win, white_win or full");
    }
    const std::string& moves = need("moves");
    // Checks range and repeats only; the moves are not replayed against the stated result.
    std::array<bool, ChessBoard::dataLenght> taken{};
    // An empty list is a valid game without moves. Split would return one empty part for it, which
    // would fail as a number.
    if (!moves.empty()) {
        for (const auto m : Split(moves, ',')) {
            int cell = -1;
            if (!ParseNumber(m, cell) || cell < 0 || cell >= ChessBoard::dataLenght) {
                throw std::invalid_argument("record: move \"" + std::string(m) +
                                            "\" is not a cell 0..120");
            }
            if (taken[static_cast<std::size_t>(cell)]) {
                throw std::invalid_argument("record: cell " + std::string(m) + " played twice");
            }
            taken[static_cast<std::size_t>(cell)] = true;
            rec.moves.push_back(cell);
        }
    }
    return rec;
}

// Plays one game to a win or a full board, with the two sides moving in turn. A player that
// returns an unusable cell ends it with std::logic_error.
GameRecord PlayGame(const PlayerSpec& black, const PlayerSpec& white, int firstMover,
                    std::uint64_t seed, const PolicyFactory& policies) {
    GameRecord rec;
    rec.black = black.text;
    rec.white = white.text;
    rec.seed = seed;
    rec.firstMover = firstMover;
    // Different constants give the two sides separate random streams, even when both have the same
    // spec.
    Player blackPlayer(black, SplitMix(seed ^ 0xB1AC4ull), policies);
    Player whitePlayer(white, SplitMix(seed ^ 0x3417Eull), policies);
    ChessBoard board;
    int colour = firstMover;
    int firstMoverStones = 0;
    while (true) {
        // The first mover gets 1, then 2, then 0 from its third stone on. The other side gets 0
        // throughout.
        const int opening = colour == firstMover && firstMoverStones < 2 ? firstMoverStones + 1 : 0;
        Player& player = colour == ChessBoard::blackChess ? blackPlayer : whitePlayer;
        const std::string& name = colour == ChessBoard::blackChess ? rec.black : rec.white;
        // The player may scan and score on this board; it plays on a copy of nothing else.
        const int cell = player.Move(board, colour, opening);
        // The range test comes first because the cell is then used as an index.
        if (cell < 0 || cell >= ChessBoard::dataLenght ||
            board.data[static_cast<std::size_t>(cell)] != ChessBoard::noChess) {
            throw std::logic_error("player " + name + " chose cell " + std::to_string(cell) +
                                   ", which is not an empty cell (seed " + std::to_string(seed) +
                                   ")");
        }
        const int r = board.SetData(cell, colour);
        rec.moves.push_back(cell);
        firstMoverStones += colour == firstMover ? 1 : 0;
        // The win is tested before the full board, so a winning stone on the last cell counts as a
        // win.
        if (board.CheckWin(cell, false)) {
            rec.result = colour == ChessBoard::blackChess ? Result::black_win : Result::white_win;
            return rec;
        }
        if (r == 3) {
            rec.result = Result::full;
            return rec;
        }
        colour = ChessBoard::InverType(colour);
    }
}

// An unfinished game is worth half a point: 3 wins, 2 unfinished and 5 losses score 0.4. No games
// count as an even 0.5.
double Tally::Score() const {
    const int n = Games();
    return n ? (wins + 0.5 * unfinished) / n : 0.5;
}

std::pair<double, double> Tally::ScoreInterval() const {
    const int n = Games();
    if (n == 0) {
        return {0.0, 1.0};
    }
    const double s = Score();
    const double proportion = s * (1.0 - s);
    // Variance of the points per game, clamped against rounding below zero. With 2 wins, 2 losses
    // and 4 unfinished, the proportion is 0.25 and the spread 0.125, so the 8 games weigh as 16
    // below.
    const double spread = std::max(0.0, (wins + 0.25 * unfinished) / n - s * s);
    // Half points spread less than wins and losses alone: as many games as would give the
    // observed spread as a proportion. At 0 and 1 nothing is observed, and the count stays.
    const double games = proportion > 0.0 && spread > 0.0 ? n * proportion / spread : n;
    // Wilson's interval: honest after one game and at a clean sweep, where the normal
    // approximation shrinks to a point.
    const double z2 = kZ95 * kZ95;
    const double scale = 1.0 + z2 / games;
    const double centre = (s + z2 / (2.0 * games)) / scale;
    const double half = kZ95 * std::sqrt(proportion / games + z2 / (4.0 * games * games)) / scale;
    return {std::max(0.0, centre - half), std::min(1.0, centre + half)};
}

// Inverts the logistic Elo curve: 0.5 gives 0 and 0.75 about 191. Scores of 0 and 1 have no finite
// value and would break the formula, so they return infinities.
double Tally::Elo(double score) {
    if (score <= 0.0) {
        return -std::numeric_limits<double>::infinity();
    }
    if (score >= 1.0) {
        return std::numeric_limits<double>::infinity();
    }
    return -400.0 * std::log10(1.0 / score - 1.0);
}

// Approximates the log-likelihood ratio of elo1 against elo0, treating the mean score as normally
// distributed. Positive values favour elo1.
double Tally::LLR(double elo0, double elo1) const {
    if (Games() == 0) {
        return 0.0;
    }
    // Half a game added to each outcome keeps a spread in one-sided matches, which would
    // otherwise never stop; it fades as the games add up.
    const double w = wins + 0.5;
    const double l = losses + 0.5;
    const double d = unfinished + 0.5;
    const double n = w + l + d;
    const double s = (w + 0.5 * d) / n;
    // The second division by n turns the variance of one game into that of the mean score.
    const double var = ((w + 0.25 * d) / n - s * s) / n;
    const auto score = [](double elo) { return 1.0 / (1.0 + std::pow(10.0, -elo / 400.0)); };
    const double s0 = score(elo0);
    const double s1 = score(elo1);
    // The sign depends on whether s lies above the midpoint of s0 and s1. Ten straight wins tested
    // at 0 against 10 Elo give about 1.4, still short of the 2.94 limit for alpha and beta of
    // 0.05.
    return (s1 - s0) * (2.0 * s - s0 - s1) / (2.0 * var);
}

// With alpha and beta of 0.05 this is ln(0.05 / 0.95), about -2.94, and Upper is its mirror image.
double Sprt::Lower() const {
    return std::log(beta / (1.0 - alpha));
}

double Sprt::Upper() const {
    return std::log((1.0 - beta) / alpha);
}

Sprt Sprt::Parse(std::string_view text) {
    const auto parts = Split(text, ',');
    Sprt s;
    if (parts.size() != 4 || !ParseDouble(parts[0], s.elo0) || !ParseDouble(parts[1], s.elo1) ||
        !ParseDouble(parts[2], s.alpha) || !ParseDouble(parts[3], s.beta)) {
        throw std::invalid_argument("--sprt: expected elo0,elo1,alpha,beta, e.g. 0,10,0.05,0.05");
    }
    // Equal values would make the ratio zero for any result, and swapped ones would reverse its
    // sign.
    if (!(s.elo1 > s.elo0)) {
        throw std::invalid_argument("--sprt: elo1 must be above elo0");
    }
    // Staying below 0.5 keeps Lower negative and Upper positive, so a fresh match at 0 lies
    // between them.
    if (!(s.alpha > 0.0 && s.alpha < 0.5 && s.beta > 0.0 && s.beta < 0.5)) {
        throw std::invalid_argument("--sprt: alpha and beta must lie between 0 and 0.5");
    }
    return s;
}

// Workers finish games in any order, but this thread counts them strictly by index. An early stop
// therefore depends on the order of the games and not on their speed.
MatchReport PlayMatch(const PlayerSpec& a, const PlayerSpec& b, const MatchOptions& options,
                      const PolicyFactory& policies,
                      const std::function<void(const GameRecord&, const Tally&)>& onGame) {
    const int total = std::max(0, options.games);
    // One slot per game, filled by a worker and emptied by the counting loop, both under the
    // mutex.
    std::vector<std::optional<GameRecord>> done(static_cast<std::size_t>(total));
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;

    const auto worker = [&] {
        while (!stop.load()) {
            const int i = next.fetch_add(1);
            if (i >= total) {
                return;
            }
            // Colours swap every game and the first mover every second game, so each block of four
            // covers all combinations: a is black, white, black, white, while black starts the
            // first two and white the last two.
            const bool aBlack = i % 2 == 0;
            const int first = (i / 2) % 2 == 0 ? ChessBoard::blackChess : ChessBoard::whiteChess;
            const std::uint64_t seed =
                SplitMix(options.seed * 1000003ull + static_cast<unsigned>(i));
            try {
                GameRecord rec = PlayGame(aBlack ? a : b, aBlack ? b : a, first, seed, policies);
                std::lock_guard lock(mutex);
                done[static_cast<std::size_t>(i)] = std::move(rec);
            } catch (...) {
                std::lock_guard lock(mutex);
                // The first exception is kept for the caller, and stop keeps the other workers
                // from starting new games.
                if (!failure) {
                    failure = std::current_exception();
                }
                stop = true;
            }
            ready.notify_all();
        }
    };

    // No more workers than games, but at least one even for an empty match.
    const int threads = std::clamp(options.threads, 1, std::max(1, total));
    std::optional<ThreadPool> ownPool;
    ThreadPool* pool = options.pool;
    if (!pool) {
        pool = &ownPool.emplace(threads);
    }
    std::vector<std::future<void>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(pool->Submit(worker));
    }

    MatchReport report;
    int counted = 0;
    {
        std::unique_lock lock(mutex);
        while (counted < total) {
            const auto interrupted = [&] { return options.interrupt && options.interrupt->load(); };
            // A signal handler cannot wake the wait: it looks every tenth of a second.
            while (!ready.wait_for(lock, std::chrono::milliseconds(100), [&] {
                return failure || interrupted() || done[static_cast<std::size_t>(counted)];
            })) {
            }
            // Checked before the slot is read, because the wait may have ended without a finished
            // game in it.
            if (failure) {
                break;
            }
            if (interrupted()) {
                report.stop = MatchReport::Stop::interrupted;
                break;
            }
            GameRecord rec = std::move(*done[static_cast<std::size_t>(counted)]);
            done[static_cast<std::size_t>(counted)].reset();
            const bool aBlack = counted % 2 == 0;
            ++counted;
            if (rec.result == Result::full) {
                ++report.a.unfinished;
            } else if ((rec.result == Result::black_win) == aBlack) {
                ++report.a.wins;
            } else {
                ++report.a.losses;
            }
            // The callback runs without the lock so that workers can store results meanwhile. The
            // record has already left its slot.
            lock.unlock();
            if (onGame) {
                onGame(rec, report.a);
            }
            report.records.push_back(std::move(rec));
            lock.lock();
            if (options.sprt) {
                // Tested after each counted game. Games finished beyond the stopping point stay
                // out of the tally and the records.
                report.llr = report.a.LLR(options.sprt->elo0, options.sprt->elo1);
                if (report.llr >= options.sprt->Upper()) {
                    report.stop = MatchReport::Stop::h1;
                } else if (report.llr <= options.sprt->Lower()) {
                    report.stop = MatchReport::Stop::h0;
                }
                // Here budget means that neither limit has been reached.
                if (report.stop != MatchReport::Stop::budget) {
                    break;
                }
            }
        }
    }
    // Workers finish the game they are in and then leave. They use this function's locals by
    // reference, so they must have ended before it returns.
    stop = true;
    for (auto& w : workers) {
        w.wait();
    }
    // Rethrown only after the workers are done, since the exception leaves this scope too.
    if (failure) {
        std::rethrow_exception(failure);
    }
    return report;
}

}  // namespace tetrad::arena
