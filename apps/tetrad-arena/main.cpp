// tetrad-arena: two computer players against each other over many games and threads.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "arena/Arena.h"
#include "platform/engine/base/Log.h"
#if TETRAD_ARENA_MODELS
#include <map>

#include "ai/onnx/OnnxReader.h"
#endif

namespace {

using namespace tetrad;
using namespace tetrad::arena;

constexpr const char* kUsage =
    "usage: tetrad-arena PLAYER_A PLAYER_B [options]\n"
    "\n"
    "Players: graded:G (G = 1..3), mcts:N[:MODEL] (N playouts; MODEL an ONNX policy, else every\n"
    "prior is 0.5), extend (the square-extension move), random.\n"
    "\n"
    "Options:\n"
    "  --games N         games to play (default 400); colours and first movers alternate\n"
    "  --threads T       games played at once (default: the machine's cores, at most 6)\n"
    "  --seed S          seed of the match (default 1); the same seed gives the same games\n"
    "  --records FILE    one line per game (default arena-records.txt; '-' for none)\n"
    "  --sprt E0,E1,A,B  stop early once the SPRT of elo1 E1 against elo0 E0 decides\n"
    "                    (alpha A, beta B)\n"
    "  --quiet           no progress line\n"
    "  --help            this text\n";

// Returns the exit status, so main can write return Fail(...). Status 2 covers bad arguments and
// setup that fails before the first game; a match that throws ends with 1 instead.
int Fail(const std::string& msg) {
    std::cerr << "tetrad-arena: " << msg << "\n";
    return 2;
}

// Formats with a fixed number of decimals: Fixed(12.34, 1, true) gives "+12.3". Infinities are
// handled first and carry their sign even when `sign` is false.
std::string Fixed(double v, int digits, bool sign = false) {
    if (std::isinf(v)) {
        return v > 0 ? "+inf" : "-inf";
    }
    char buf[64];
    std::snprintf(buf, sizeof(buf), sign ? "%+.*f" : "%.*f", digits, v);
    return buf;
}

// Errors of the libraries reach stderr; their information traces would drown the progress.
class ErrorsToStderr : public LogSink {
  public:
    // The leading newline moves off the progress line, which is redrawn in place with a carriage
    // return; without it the message would be glued to the end of that line.
    void Write(const LogEntry& entry) override {
        if (entry.level != LogLevel::Info) {
            std::fprintf(stderr, "\n[%s] %s\n", LogLevelName(entry.level), entry.msg.c_str());
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> players;
    MatchOptions options;
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 1
    // thread, and a 16-core machine into 6.
    options.threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 6);
    std::string recordsPath = "arena-records.txt";
    bool quiet = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Takes the argument after the current option and advances the loop's own `i`, so the
            // value is not read again as an option or a player. An option that ends the command
            // line throws here.
            const auto value = [&]() -> std::string {
                if (i + 1 >= argc) {
                    throw std::invalid_argument(arg + " needs a value");
                }
                return argv[++i];
            };
            // Reads the option's value as a whole number of at least `lo`. stoll stops at the
            // first character it cannot use, so the count of characters read is compared with the
            // length: "12x" reads 2 of 3 and is refused.
            const auto number = [&](long long lo) {
                const std::string v = value();
                std::size_t used = 0;
                long long n = 0;
                try {
                    n = std::stoll(v, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                if (used != v.size() || n < lo) {
                    throw std::invalid_argument(
                        arg + ": \"" + v + "\" is not a number of at least " + std::to_string(lo));
                }
                return n;
            };
            if (arg == "--help" || arg == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (arg == "--games") {
                // The cap is applied while the value is still a long long, so 1000000000000
                // becomes 10000000 games instead of being cut down to whatever fits an int.
                options.games = static_cast<int>(std::min(number(1), 10000000LL));
            } else if (arg == "--threads") {
                options.threads = static_cast<int>(std::min(number(1), 256LL));
            } else if (arg == "--seed") {
                // The lower bound 0 keeps negative numbers out, so the cast to unsigned does not
                // change the value.
                options.seed = static_cast<std::uint64_t>(number(0));
            } else if (arg == "--records") {
                recordsPath = value();
            } else if (arg == "--sprt") {
                options.sprt = Sprt::Parse(value());
            } else if (arg == "--quiet") {
                quiet = true;
            } else if (!arg.empty() && arg[0] == '-') {
                // A "-" that follows --records never gets here, because value() has already
                // consumed it; a "-" standing alone is refused as an option.
                throw std::invalid_argument("unknown option " + arg);
            } else {
                players.push_back(arg);
            }
        }
        if (players.size() != 2) {
            throw std::invalid_argument("expected two players\n" + std::string(kUsage));
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }

    PlayerSpec a;
    PlayerSpec b;
    try {
        a = PlayerSpec::Parse(players[0]);
        b = PlayerSpec::Parse(players[1]);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }

    // Stays empty in a build without model support. The check in the #else branch below refuses a
    // player that names a model, so such a player does not reach PlayMatch with an empty factory.
    PolicyFactory policies;
#if TETRAD_ARENA_MODELS
    // One reader per model per thread: a network is not run from two threads at once.
    policies = [](const std::string& model) -> std::shared_ptr<Policy> {
        // Each thread has its own map, so the lookup needs no lock and a reader is reused for
        // later requests on the same thread. Sharing the map would hand one network to several
        // threads.
        thread_local std::map<std::string, std::shared_ptr<OnnxReader>> readers;
        // For a name not seen before, operator[] inserts a null pointer, which the test below
        // fills. If the constructor throws, the entry stays null and the next request tries to
        // load again.
        auto& reader = readers[model];
        if (!reader) {
            reader = std::make_shared<OnnxReader>(model);
        }
        return reader;
    };
    // A bad model is reported once, before any thread starts.
    for (const PlayerSpec* p : {&a, &b}) {
        if (!p->model.empty()) {
            try {
                // Built only to see whether the constructor throws, then dropped; the threads load
                // their own readers through the factory.
                const OnnxReader check(p->model);
            } catch (const std::exception& e) {
                return Fail(e.what());
            }
        }
    }
#else
    for (const PlayerSpec* p : {&a, &b}) {
        if (!p->model.empty()) {
            return Fail("player " + p->text + ": this build cannot load models");
        }
    }
#endif

    std::ofstream records;
    if (recordsPath != "-") {
        // Opened before the match, so a path that cannot be written is reported before any game is
        // played. Truncation discards the records of an earlier run in the same file.
        records.open(recordsPath, std::ios::out | std::ios::trunc);
        if (!records) {
            return Fail("cannot write the records to " + recordsPath + ": " + std::strerror(errno));
        }
    }

    // The sinks already registered are removed first, otherwise they would go on receiving the
    // information entries that ErrorsToStderr filters out.
    Log::ClearSinks();
    Log::AddSink(std::make_shared<ErrorsToStderr>());

    const auto start = std::chrono::steady_clock::now();
    // Set one second back so that the first finished game already passes the 200 ms test and is
    // shown at once.
    auto lastShown = start - std::chrono::seconds(1);
    // Writes the record of each reported game, then perhaps redraws the progress line. It changes
    // `records` and `lastShown` by reference without a lock, so it relies on being called for one
    // game at a time.
    const auto onGame = [&](const GameRecord& rec, const Tally& t) {
        if (records.is_open()) {
            records << rec.ToLine() << '\n';
        }
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most every 200 ms, except that the game completing the requested number is
        // shown regardless, so a full match ends on its final count. The record above is written
        // even when nothing is drawn.
        if (quiet ||
            (now - lastShown < std::chrono::milliseconds(200) && t.Games() != options.games)) {
            return;
        }
        lastShown = now;
        const double secs = std::chrono::duration<double>(now - start).count();
        const auto [lo, hi] = t.ScoreInterval();
        // The carriage return overwrites the previous line, and the trailing spaces cover what is
        // left of it when the new text is a little shorter.
        std::fprintf(stderr, "\rgames %d/%d  +%d -%d =%d  score %.3f [%.3f, %.3f]  %.1f games/s   ",
                     t.Games(), options.games, t.wins, t.losses, t.unfinished, t.Score(), lo, hi,
                     secs > 0 ? t.Games() / secs : 0.0);
        std::fflush(stderr);
    };

    MatchReport report;
    try {
        report = PlayMatch(a, b, options, policies, onGame);
    } catch (const std::exception& e) {
        if (!quiet) {
            std::fputc('\n', stderr);
        }
        std::cerr << "tetrad-arena: " << e.what() << "\n";
        return 1;
    }
    if (!quiet) {
        std::fputc('\n', stderr);
    }
    // Closing flushes the buffered records before the summary names the file.
    records.close();

    const Tally& t = report.a;
    const auto [lo, hi] = t.ScoreInterval();
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << a.text << " vs " << b.text << ": " << t.Games() << " games, seed " << options.seed
              << ", " << options.threads << " threads, " << Fixed(secs, 1) << " s\n";
    std::cout << "wins " << t.wins << "  losses " << t.losses << "  unfinished " << t.unfinished
              << "\n";
    std::cout << "score " << Fixed(t.Score(), 4) << "  95% [" << Fixed(lo, 4) << ", "
              << Fixed(hi, 4) << "]\n";
    // The two ends of the score interval are converted separately, so the Elo interval need not be
    // symmetric around the middle value. An infinite result prints as +inf or -inf through Fixed.
    std::cout << "elo " << Fixed(Tally::Elo(t.Score()), 1, true) << "  95% ["
              << Fixed(Tally::Elo(lo), 1, true) << ", " << Fixed(Tally::Elo(hi), 1, true) << "]\n";
    if (options.sprt) {
        // Any stop reason other than an accepted hypothesis is reported as undecided.
        const char* verdict = report.stop == MatchReport::Stop::h1   ? "H1 accepted"
                              : report.stop == MatchReport::Stop::h0 ? "H0 accepted"
                                                                     : "undecided";
        std::cout << "sprt elo0 " << Fixed(options.sprt->elo0, 1) << " elo1 "
                  << Fixed(options.sprt->elo1, 1) << ": llr " << Fixed(report.llr, 3) << " ["
                  << Fixed(options.sprt->Lower(), 3) << ", " << Fixed(options.sprt->Upper(), 3)
                  << "] " << verdict << "\n";
    }
    // The stream was closed above, so is_open() is false by now and the path decides: the line is
    // left out for "-".
    if (records.is_open() || recordsPath != "-") {
        std::cout << "records " << recordsPath << "\n";
    }
    // The status says only that the match ran; it is 0 whichever player did better and whatever
    // the SPRT decided.
    return 0;
}
