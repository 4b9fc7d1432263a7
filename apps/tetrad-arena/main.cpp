// tetrad-arena: two computer players against each other over many games and threads.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/onnx/OnnxReader.h"
#include "arena/Arena.h"
#include "cli/ProgramCli.h"
#include "platform/engine/base/Environment.h"
#include "platform/engine/base/Log.h"

namespace {

using namespace tetrad;
using namespace tetrad::arena;

constexpr const char* kProgram = "tetrad-arena";

constexpr const char* kPlayers =
    "Players: graded:G (G = 1..3), mcts:N[:MODEL] (N playouts; MODEL an ONNX policy, else every\n"
    "prior is 0.5), extend (the square-extension move), random.";

struct ArenaCommand {
    std::vector<std::string> players;
    MatchOptions options;
    std::string recordsPath = "arena-records.txt";
    bool quiet = false;
};

// nullopt: go on with `cmd`; otherwise the exit status.
std::optional<int> ParseArguments(int argc, char** argv, ArenaCommand& cmd) {
    CLI::App app;
    cli::Prepare(app, kProgram, "Plays two computer players against each other.");
    app.footer(kPlayers);
    app.add_option("players", cmd.players, "PLAYER_A PLAYER_B")->type_name("PLAYER");
    cli::AddWhole(app, "--games", cmd.options.games, 1, 10000000,
                  "games to play (default 400); colours and first movers alternate");
    cli::AddWhole(app, "--threads", cmd.options.threads, 1, 256,
                  "games played at once (default: the machine's cores, at most 6)");
    cli::AddWhole(app, "--seed", cmd.options.seed, std::numeric_limits<std::int64_t>::max(),
                  "seed of the match (default 1); the same seed gives the same games");
    app.add_option("--records", cmd.recordsPath,
                   "one line per game (default arena-records.txt; '-' for none)")
        ->type_name("FILE");
    app.add_option_function<std::string>(
           "--sprt",
           [&cmd](const std::string& v) {
               try {
                   cmd.options.sprt = Sprt::Parse(v);
               } catch (const std::invalid_argument& e) {
                   throw cli::UsageProblem(e.what());
               }
           },
           "stop early once the SPRT of elo1 E1 against elo0 E0 decides (alpha A, beta B)")
        ->type_name("E0,E1,A,B");
    app.add_flag("--quiet", cmd.quiet, "no progress line");
    if (auto exit = cli::Parse(app, argc, argv)) {
        return exit;
    }
    if (cmd.players.size() != 2) {
        return cli::UsageError(kProgram, "expected two players, PLAYER_A PLAYER_B");
    }
    return std::nullopt;
}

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

// Player texts into players; a message when one is bad or its model cannot be read.
std::string ResolvePlayers(const std::vector<std::string>& texts, PlayerSpec& a, PlayerSpec& b,
                           PolicyFactory& policies) {
    try {
        a = PlayerSpec::Parse(texts[0]);
        b = PlayerSpec::Parse(texts[1]);
    } catch (const std::exception& e) {
        return e.what();
    }
    // One reader per model per thread: a network is not run from two threads at once.
    policies = [](const std::string& model) -> std::shared_ptr<Policy> {
        thread_local std::map<std::string, std::shared_ptr<OnnxReader>> readers;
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
                const OnnxReader check(p->model);
            } catch (const std::exception& e) {
                return e.what();
            }
        }
    }
    return {};
}

// The progress line on standard error, redrawn in place.
class ProgressLine {
  public:
    ProgressLine(bool quiet, int planned) : quiet_(quiet), planned_(planned) {}

    // At most five times a second, and always for the last planned game.
    void Game(const Tally& t) {
        const auto now = Clock::now();
        if (quiet_ ||
            (now - lastShown_ < std::chrono::milliseconds(200) && t.Games() != planned_)) {
            return;
        }
        Show(t, now);
    }

    // The final count, whether the match ran to its end or a test stopped it early.
    void Finish(const Tally& t) {
        if (quiet_) {
            return;
        }
        if (t.Games() != shownGames_) {
            Show(t, Clock::now());
        }
        std::fputc('\n', stderr);
    }

    // Before an error message, so that it starts a line of its own.
    void Break() const {
        if (!quiet_) {
            std::fputc('\n', stderr);
        }
    }

    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  private:
    using Clock = std::chrono::steady_clock;

    void Show(const Tally& t, Clock::time_point now) {
        lastShown_ = now;
        shownGames_ = t.Games();
        const double secs = std::chrono::duration<double>(now - start_).count();
        const auto [lo, hi] = t.ScoreInterval();
        std::fprintf(stderr, "\rgames %d/%d  +%d -%d =%d  score %.3f [%.3f, %.3f]  %.1f games/s   ",
                     t.Games(), planned_, t.wins, t.losses, t.unfinished, t.Score(), lo, hi,
                     secs > 0 ? t.Games() / secs : 0.0);
        std::fflush(stderr);
    }

    bool quiet_;
    int planned_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastShown_ = start_ - std::chrono::seconds(1);
    int shownGames_ = -1;
};

void PrintSummary(const PlayerSpec& a, const PlayerSpec& b, const MatchOptions& options,
                  const MatchReport& report, double secs) {
    const Tally& t = report.a;
    const auto [lo, hi] = t.ScoreInterval();
    std::cout << a.text << " vs " << b.text << ": " << t.Games() << " games, seed " << options.seed
              << ", " << options.threads << " threads, " << Fixed(secs, 1) << " s\n";
    std::cout << "wins " << t.wins << "  losses " << t.losses << "  unfinished " << t.unfinished
              << "\n";
    std::cout << "score " << Fixed(t.Score(), 4) << "  95% [" << Fixed(lo, 4) << ", "
              << Fixed(hi, 4) << "]\n";
    std::cout << "elo " << Fixed(Tally::Elo(t.Score()), 1, true) << "  95% ["
              << Fixed(Tally::Elo(lo), 1, true) << ", " << Fixed(Tally::Elo(hi), 1, true) << "]\n";
    if (report.stop == MatchReport::Stop::interrupted) {
        std::cout << "interrupted after " << t.Games() << " of " << options.games << " games\n";
    }
    if (options.sprt) {
        const char* verdict = report.stop == MatchReport::Stop::h1   ? "H1 accepted"
                              : report.stop == MatchReport::Stop::h0 ? "H0 accepted"
                                                                     : "undecided";
        std::cout << "sprt elo0 " << Fixed(options.sprt->elo0, 1) << " elo1 "
                  << Fixed(options.sprt->elo1, 1) << ": llr " << Fixed(report.llr, 3) << " ["
                  << Fixed(options.sprt->Lower(), 3) << ", " << Fixed(options.sprt->Upper(), 3)
                  << "] " << verdict << "\n";
    }
}

// Ctrl-C (or SIGTERM) ends the match after the games counted so far, which are summed up and
// whose records end on a whole line; a second one ends the program at once.
std::atomic<bool> interrupted{false};
volatile std::sig_atomic_t interruptSignal = 0;

extern "C" void OnInterrupt(int signal) {
    interruptSignal = signal;
    interrupted.store(true);
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The message of a failed write, from what the system said.
std::string WriteFailure(const std::string& what) {
    const int err = errno;
    return "cannot write " + what + (err != 0 ? ": " + SystemErrorText(err) : "");
}

int Run(int argc, char** argv) {
    ArenaCommand cmd;
    cmd.options.threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 6);
    if (const auto exit = ParseArguments(argc, argv, cmd)) {
        return *exit;
    }
    PlayerSpec a;
    PlayerSpec b;
    PolicyFactory policies;
    if (const std::string error = ResolvePlayers(cmd.players, a, b, policies); !error.empty()) {
        return Fail(error);
    }
    const bool writeRecords = cmd.recordsPath != "-";
    std::ofstream records;
    if (writeRecords) {
        records.open(cmd.recordsPath, std::ios::out | std::ios::trunc);
        if (!records) {
            // An output that cannot be written, like a full disk at the end: not a usage error.
            std::cerr << "tetrad-arena: " << WriteFailure("the records to " + cmd.recordsPath)
                      << "\n";
            return 1;
        }
    }

    Log::ClearSinks();
    Log::AddSink(std::make_shared<ErrorsToStderr>());
    ProgressLine progress(cmd.quiet, cmd.options.games);
    const auto onGame = [&](const GameRecord& rec, const Tally& t) {
        if (writeRecords) {
            records << rec.ToLine() << '\n';
        }
        progress.Game(t);
    };
    static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
    cmd.options.interrupt = &interrupted;
    CatchInterrupts();
    MatchReport report;
    try {
        report = PlayMatch(a, b, cmd.options, policies, onGame);
    } catch (const std::exception& e) {
        progress.Break();
        std::cerr << "tetrad-arena: " << e.what() << "\n";
        return 1;
    }
    progress.Finish(report.a);
    if (writeRecords) {
        // A full disk shows only when the last of the buffer meets it.
        records.close();
        if (records.fail()) {
            std::cerr << "tetrad-arena: " << WriteFailure("the records to " + cmd.recordsPath)
                      << "\n";
            return 1;
        }
    }
    PrintSummary(a, b, cmd.options, report, progress.Seconds());
    if (writeRecords) {
        std::cout << "records " << cmd.recordsPath << "\n";
    }
    const int written = cli::FinishOutput(kProgram);
    if (report.stop == MatchReport::Stop::interrupted) {
        return 128 + static_cast<int>(interruptSignal);
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "tetrad-arena: " << e.what() << "\n";
        return 1;
    }
}
