// tetrad-train: search imitation on the training scene, without a window, on several threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "ai/onnx/OnnxReader.h"
#include "arena/Arena.h"
#include "cli/ProgramCli.h"
#include "platform/engine/base/Log.h"
#include "training/HandPrior.h"
#include "training/MatchSearch.h"
#include "training/TrainingRun.h"

namespace {

using namespace tetrad;
using namespace tetrad::training;

// Turns one command line into one of three jobs: imitation training, a cross-entropy search by
// matches, or a probe that only plays a hand-made prior. Run sets the defaults, lets the parsed
// options overwrite them in a TrainCommand, checks the paths and then hands over to RunImitation,
// RunMatchSearch or RunProbe. The options shared by the jobs live in the training half of
// TrainCommand and reach the other two jobs only through MatchOptionsOf. Progress and errors go to
// stderr and summaries to stdout, so results can be piped. Fail gives status 2 for a bad argument;
// an exception during the work gives 1.
constexpr const char* kProgram = "tetrad-train";

constexpr const char* kAbout =
    "Runs the training scene without a window at full speed: every board plays the tree search\n"
    "against itself, and the boards' agent learns to imitate the share of playouts each search\n"
    "gives every cell. Each generation plays, learns, exports the policy to ONNX and loads it as\n"
    "the search's prior for the next one.\n"
    "\n"
    "With --method matches it learns instead the seven shared weights of a square-detector\n"
    "network by the cross-entropy method: first fitted to the wins target on played positions,\n"
    "then from match results, each candidate's search against the constant-prior search\n"
    "(--net threats: the twenty of a threat-detector network; --opponent: other opponents).\n"
    "\n"
    "With --method probe nothing is learnt: the search with a prior worked out by hand (--prior)\n"
    "plays --games against each --opponent, and the scores are printed.";

// Shown as the footer of the help. The names here, the keys of TargetNames and the list in the
// --target error are separate texts, so a new target has to be added to all three.
constexpr const char* kTargets =
    "Targets: relative (each visit share over the largest), shares (the visit shares), raised\n"
    "(halfway from 0.5 to relative), scored (the scorer's score of each cell for the side to\n"
    "move over the best), wins (1 where the side to move completes a square, 0.5 elsewhere) or\n"
    "threats (wins 1, blocks of the other side's 0.9, three-corner squares made or stopped\n"
    "0.6..0.8 by the scorer's score, 0.5 elsewhere).";

#ifndef TETRAD_TRAIN_ASSET_DIR
// Used only when the build does not define the directory. It is relative, so it then depends on
// where the program is started.
#define TETRAD_TRAIN_ASSET_DIR "assets"
#endif

// Passes on every entry that is not Info. The message starts with a newline because a progress
// line may be standing unfinished on stderr, and the text would otherwise be glued to its end.
class ErrorsToStderr : public LogSink {
  public:
    void Write(const LogEntry& entry) override {
        if (entry.level != LogLevel::Info) {
            std::fprintf(stderr, "\n[%s] %s\n", LogLevelName(entry.level), entry.msg.c_str());
        }
    }
};

// Formats seconds as h:mm:ss, with negative input shown as zero. 3725.4 rounds to 3725 and gives
// 1:02:05; hours do not wrap into days, so 90000 gives 25:00:00.
std::string Clock(double s) {
    const long long t = std::llround(std::max(0.0, s));
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
    return buf;
}

// Redraws one line in place: the leading \r goes back to its start, and the trailing spaces cover
// what a slightly longer line left behind.
void ShowProgress(const Progress& p) {
    // The last frame of a generation may finish a few boards past the plan: the line says 100%.
    const double done = p.totalDecisions > 0
                            ? std::min(1.0, static_cast<double>(p.decisions) /
                                                static_cast<double>(p.totalDecisions))
                            : 0;
    // The cast truncates, so 0.5 fills 15 of the 30 cells and 0.99 fills 29; the bar is full only
    // at 100%. The clamp keeps 30 - filled from going negative, which as a string length would
    // become a huge unsigned count.
    const int filled = std::clamp(static_cast<int>(done * 30), 0, 30);
    std::fprintf(stderr,
                 "\r[%s%s] %3.0f%% gen %d/%d %-5s games %lld decisions %lld reward %.3f "
                 "%.0f/s left %s   ",
                 std::string(filled, '#').c_str(), std::string(30 - filled, '.').c_str(),
                 done * 100, p.generation, p.generations, p.phase, p.games, p.decisions,
                 p.meanReward, p.decisionsPerSecond, Clock(p.secondsLeft).c_str());
    std::fflush(stderr);
}

void ShowMatchProgress(const MatchProgress& p) {
    std::fprintf(stderr, "\rgen %d/%d %-5s candidate %d/%d best %.4f %.0f s left %s   ",
                 p.generation, p.generations, p.stage, p.candidate, p.candidates, p.best, p.seconds,
                 Clock(p.secondsLeft).c_str());
    std::fflush(stderr);
}

// Searches for the shared weights, writes the candidates' CSV and prints the summary. Any standard
// exception ends it with status 1 before anything reaches stdout.
int RunMatchSearch(const MatchSearchOptions& mo, bool threatNet, bool quiet) {
    const SharedWeightNet net = threatNet ? ThreatDetectors() : SquareDetectors();
    MatchSearchResult r;
    try {
        // The empty std::function stands for no reporting. Its type is spelled out so that both
        // arms of the conditional have a common type to convert to.
        r = SearchByMatches(
            net, mo, quiet ? std::function<void(const MatchProgress&)>{} : ShowMatchProgress);
        // Kept inside the try so that an exception while writing is reported like one from the
        // search, with no summary printed after it.
        WriteMatchesCsv(r, net, mo.outDir / "matches.csv");
    } catch (const std::exception& e) {
        std::cerr << (quiet ? "" : "\n") << "tetrad-train: " << e.what() << "\n";
        return 1;
    }
    if (!quiet) {
        std::cerr << "\n";
    }
    for (size_t g = 0; g < r.generations.size(); ++g) {
        const auto& mg = r.generations[g];
        // scores[0] is the score of the generation's mean, so each generation must hold at least
        // one score; the index is not checked.
        std::printf("generation %zu (%s): the mean scored %.4f, the best candidate %.4f\n", g + 1,
                    mg.stage.c_str(), mg.scores[0], mg.best);
    }
    // Printed with spaces and four decimals, whereas --start splits at commas: to start from these
    // values, join them with commas and expect a rounded copy.
    std::printf("parameters");
    for (const float v : r.params) {
        std::printf(" %.4f", v);
    }
    std::printf("\n%.1f s; model %s; candidates %s\n", r.seconds, r.model.string().c_str(),
                (mo.outDir / "matches.csv").string().c_str());
    return cli::FinishOutput(kProgram);
}

// For arguments that parse but turn out to be unusable. Callers return its result directly, which
// keeps status 2 apart from the 1 of a run that failed.
int Fail(const std::string& msg) {
    std::cerr << "tetrad-train: " << msg << "\n";
    return 2;
}

// Everything the command line sets. The option callbacks hold references into it, so it has to
// outlive the parsing.
struct TrainCommand {
    TrainingOptions training;
    MatchSearchOptions matches;
    // With this and probe both false the method is imitation. --method assigns both together, so
    // they are never true at once.
    bool byMatches = false;
    bool probe = false;  // a hand prior's search in matches, no training
    std::string prior;   // its tiers
    bool threatNet = false;
    // Tells a given --generations from the default, since 0 is a real value for matches and cannot
    // mean "not given".
    bool generationsGiven = false;
    bool quiet = false;
    double minutes = 0;  // 0: no limit
};

// Built once, on the first call; the reference stays valid for the rest of the program, so callers
// may keep iterators into it.
const std::map<std::string, Target>& TargetNames() {
    static const std::map<std::string, Target> names = {
        {"relative", Target::relative}, {"shares", Target::shares}, {"raised", Target::raised},
        {"scored", Target::scored},     {"wins", Target::wins},     {"threats", Target::threats}};
    return names;
}

// Registers options that write straight into cmd. Nothing is written until the parse runs, so
// values set in cmd beforehand act as the defaults.
void AddBothMethodsOptions(CLI::App& app, TrainCommand& cmd) {
    TrainingOptions& o = cmd.training;
    const std::string group = "Both methods";
    app.add_option_function<std::string>(
           "--method",
           [&cmd](const std::string& m) {
               if (m != "imitation" && m != "matches" && m != "probe") {
                   throw cli::UsageProblem("--method: \"" + m +
                                           "\" is not imitation, matches or probe");
               }
               cmd.byMatches = m == "matches";
               cmd.probe = m == "probe";
           },
           "imitation (default), matches or probe (--prior's search against each --opponent)")
        ->type_name("KIND")
        ->group(group);
    cli::AddWhole(app, "--threads", o.threads, 1, 64,
                  "threads, one engine each (default: the cores, at most 6)")
        ->group(group);
    cli::AddWhole(app, "--playouts", o.playouts, 1, 100000,
                  "playouts per search (default: the scene's; matches: 690)")
        ->group(group);
    // 0 has to be accepted here because the method may not be known yet; ParseArguments refuses it
    // afterwards for the other methods. The callback on the end records that the option was given
    // at all.
    cli::AddWhole(app, "--generations", o.generations, 0, 1000,
                  "generations (default 4; matches: 10 after the fit, 0 for none)")
        ->group(group)
        ->each([&cmd](const std::string&) { cmd.generationsGiven = true; });
    cli::AddWhole(app, "--seed", o.seed, std::uint64_t{1} << 53,
                  "seed (default 1); the same options give the same model")
        ->group(group);
    app.add_option("--out", o.outDir,
                   "generations, reward.csv and reward.svg, or with matches matches.csv "
                   "(default train-out)")
        ->type_name("DIR")
        ->group(group);
    // Left empty when not given; Run then derives it from the final --out, whatever the order of
    // the two options.
    app.add_option("--model", o.model,
                   "where the last generation's policy is copied (default DIR/policy.onnx)")
        ->type_name("FILE")
        ->group(group);
    app.add_option("--assets", o.assetDir, "the asset directory (default: the source tree's)")
        ->type_name("DIR")
        ->group(group);
    app.add_flag("--quiet", cmd.quiet, "no progress line")->group(group);
}

// These options are registered whichever method is chosen, so giving one of them with another
// method is not a parse error.
void AddImitationOptions(CLI::App& app, TrainCommand& cmd) {
    TrainingOptions& o = cmd.training;
    const std::string group = "Imitation (the default method)";
    cli::AddWhole(app, "--boards", o.boards, 1, 64, "boards per thread (default: the scene's)")
        ->group(group);
    cli::AddWhole(app, "--decisions", o.decisions, 1, 100000000,
                  "decisions per generation over all threads (default 20000)")
        ->group(group);
    // The lower bound of 0.01 means that 0, no limit, can only come from leaving the option out.
    cli::AddNumber(app, "--minutes", cmd.minutes, 0.01, 100000,
                   "stop playing after M minutes and export what was learnt (default: none)")
        ->group(group);
    app.add_option_function<std::string>(
           "--target",
           [&o](const std::string& t) {
               const auto it = TargetNames().find(t);
               if (it == TargetNames().end()) {
                   throw cli::UsageProblem(
                       "--target: \"" + t +
                       "\" is not relative, shares, raised, scored, wins or threats");
               }
               o.target = it->second;
           },
           "what the prior learns at a root: relative (default), shares, raised, scored, wins "
           "or threats (below)")
        ->type_name("KIND")
        ->group(group);
    cli::AddWhole(app, "--hidden", o.hidden, 1, 4096, "hidden units of the policy (default 128)")
        ->group(group);
    cli::AddNumber(app, "--epochs", o.epochs, 0, 1000,
                   "passes over each generation's examples (default 4)")
        ->group(group);
    cli::AddNumber(app, "--learning-rate", o.learningRate, 1e-7, 1, "(default 0.001)")
        ->group(group);
    app.add_option("--init", o.initModel, "the first generation's prior (default: every prior 0.5)")
        ->type_name("MODEL")
        ->group(group);
    app.add_option("--scene", o.scene, "the training scene (default Training)")
        ->type_name("NAME")
        ->group(group);
}

// Fills cmd.matches, except for --net and --prior, which are kept in cmd itself and passed on as
// separate arguments.
void AddMatchOptions(CLI::App& app, TrainCommand& cmd) {
    MatchSearchOptions& mo = cmd.matches;
    const std::string group = "Match search (--method matches)";
    app.add_option_function<std::string>(
           "--net",
           [&cmd](const std::string& n) {
               if (n != "squares" && n != "threats") {
                   throw cli::UsageProblem("--net: \"" + n + "\" is not squares or threats");
               }
               cmd.threatNet = n == "threats";
           },
           "squares (default: seven weights, wins only) or threats (twenty: wins, blocks and "
           "three-corner squares, weighed by the square's side, and a bias per ring of cells)")
        ->type_name("KIND")
        ->group(group);
    app.add_option_function<std::string>(
           "--fit-target",
           [&mo](const std::string& t) {
               if (t != "wins" && t != "threats") {
                   throw cli::UsageProblem("--fit-target: \"" + t + "\" is not wins or threats");
               }
               // The check above leaves only two names, so anything but wins is threats here. The
               // other targets of TargetNames are not open to the fit.
               mo.fitTarget = t == "wins" ? Target::wins : Target::threats;
           },
           "what the fit scores priors against: wins (default) or threats")
        ->type_name("KIND")
        ->group(group);
    app.add_option("--opponent", mo.opponents,
                   "a player the candidates meet, graded:G, mcts:N, extend or random; repeat it "
                   "for several (the score is the mean); default mcts:PLAYOUTS")
        ->type_name("PLAYER")
        ->group(group);
    // Stored as plain text and parsed only in RunProbe, so a mistake in it shows up only with
    // --method probe.
    app.add_option("--prior", cmd.prior,
                   "with --method probe: the hand prior's tiers, e.g. win=1,block=0.9,make=0.1 "
                   "(keys win, block, fork, make, stop, stopEach, rest)")
        ->type_name("TIERS")
        ->group(group);
    // The delimiter lets one argument carry the whole list: 1,0.5,-2 becomes three values.
    app.add_option("--start", mo.start,
                   "the first generation's mean, every parameter in order (default all 0); "
                   "with --generations 0 and --fit-generations 0 its model is written as it is")
        ->type_name("P0,P1,...")
        ->delimiter(',')
        ->group(group);
    cli::AddWhole(app, "--candidates", mo.candidates, 2, 10000,
                  "candidates per match generation (default 16)")
        ->group(group);
    cli::AddWhole(app, "--elite", mo.elite, 1, 10000,
                  "the best candidates the next generation follows (default 4)")
        ->group(group);
    cli::AddWhole(app, "--games", mo.games, 2, 10000000, "games per candidate (default 200)")
        ->group(group);
    cli::AddNumber(app, "--spread", mo.spread, 0.001, 1000,
                   "the first generation's spread of every weight (default 2)")
        ->group(group);
    cli::AddWhole(app, "--fit-generations", mo.fitGenerations, 0, 10000,
                  "generations of the fit before the matches (default 20)")
        ->group(group);
    cli::AddWhole(app, "--fit-candidates", mo.fitCandidates, 2, 100000,
                  "candidates per fit generation (default 1000)")
        ->group(group);
}

// nullopt: go on with `cmd`; otherwise the exit status.
std::optional<int> ParseArguments(int argc, char** argv, TrainCommand& cmd) {
    CLI::App app;
    cli::Prepare(app, kProgram, kAbout);
    app.footer(kTargets);
    AddBothMethodsOptions(app, cmd);
    AddImitationOptions(app, cmd);
    AddMatchOptions(app, cmd);
    // A value here means the program is to stop with that status; an empty result means cmd is
    // filled and the checks across options can follow.
    if (auto exit = cli::Parse(app, argc, argv)) {
        return exit;
    }
    TrainingOptions& o = cmd.training;
    // 1.5 minutes becomes 90 seconds, and 0 stays 0, which means no limit.
    o.maxSeconds = cmd.minutes * 60.0;
    // Checked after the parse because --method may come later on the command line than
    // --generations. It holds for probe as well as for imitation.
    if (!cmd.byMatches && o.generations < 1) {
        return cli::UsageError(kProgram, "--generations: 0 is for --method matches only");
    }
    // The plan is a total over all threads: 5 decisions on 6 threads are refused. The thread count
    // may be the default worked out from the cores.
    if (!cmd.byMatches && o.decisions < o.threads) {
        return cli::UsageError(kProgram, "--decisions must be at least --threads");
    }
    return std::nullopt;
}

// The rewards hold one entry per decision, so their number is the decision count; examples counts
// only the decisions that had playouts.
void PrintImitationSummary(const TrainingResult& r, const TrainingOptions& o) {
    const std::size_t n = r.rewards.size();
    std::printf("generations %d%s, games %lld, decisions %zu (%lld with playouts), %.1f s\n",
                r.generations, r.stoppedByTime ? " (stopped by the time limit)" : "", r.games, n,
                r.examples, r.seconds);
    std::printf("mean reward, first 1000 decisions: %.4f\n", MeanReward(r.rewards, 0, 1000));
    // The sizes are unsigned, so n - 1000 would wrap for a short run. 2500 rewards average entries
    // 1500 to 2499, and 400 rewards average all of them.
    std::printf("mean reward, last 1000 decisions:  %.4f\n",
                MeanReward(r.rewards, n > 1000 ? n - 1000 : 0, n));
    const auto searched = SearchedRewards(r);
    const std::size_t m = searched.size();
    std::printf("the same over decisions with playouts: first 1000 %.4f, last 1000 %.4f\n",
                MeanReward(searched, 0, 1000), MeanReward(searched, m > 1000 ? m - 1000 : 0, m));
    std::printf("model %s; curve %s, %s\n", r.model.string().c_str(),
                (o.outDir / "reward.csv").string().c_str(),
                (o.outDir / "reward.svg").string().c_str());
}

// Trains, writes both curve files and only then prints the summary, so the paths it names have
// been through the writers without an exception.
int RunImitation(const TrainingOptions& o, bool quiet) {
    TrainingResult r;
    bool progressLine = !quiet;  // the progress line still waits for its end
    try {
        r = Train(o, quiet ? std::function<void(const Progress&)>{} : ShowProgress);
        // The flag is cleared as soon as the line is ended, so an exception from the curve writers
        // below does not print a second newline.
        if (progressLine) {
            std::cerr << "\n";
            progressLine = false;
        }
        WriteCurveCsv(r, o.outDir / "reward.csv");
        WriteCurveSvg(r, o.outDir / "reward.svg");
    } catch (const std::exception& e) {
        std::cerr << (progressLine ? "\n" : "") << "tetrad-train: " << e.what() << "\n";
        return 1;
    }
    PrintImitationSummary(r, o);
    return cli::FinishOutput(kProgram);
}

// The hand prior's search against every opponent, scores from its side.
int RunProbe(const MatchSearchOptions& mo, const std::string& prior, bool quiet) {
    HandPriorTiers tiers;
    try {
        tiers = HandPriorTiers::Parse(prior);
    } catch (const std::invalid_argument& e) {
        // Only a malformed tier list becomes a --prior error with status 2; other exceptions go up
        // to main.
        return Fail(std::string("--prior: ") + e.what());
    }
    // The last part names the model, as in mcts:690:hand. "hand" is not a file: the policies
    // function below recognises it and builds the prior instead.
    const auto self = arena::PlayerSpec::Parse("mcts:" + std::to_string(mo.playouts) + ":hand");
    // Counts the network's evaluations: one per expanded node, the root's among them, so the
    // mean over the searches tells how far below the root the prior is ever asked.
    struct Counted final : Policy {
        HandPrior prior;
        // One counter shared by all instances, while each has its own HandPrior. The counter is
        // not owned and must outlive every match.
        std::atomic<long long>* calls;
        Counted(HandPriorTiers t, std::atomic<long long>* c) : prior(t), calls(c) {}
        void Evaluate(std::span<const float, kPolicyInput> input,
                      std::span<float, kPolicyOutput> out) override {
            // Several threads may count at once, but only the total matters and it is read after
            // PlayMatch returns, so no ordering with other memory is needed.
            calls->fetch_add(1, std::memory_order_relaxed);
            prior.Evaluate(input, out);
        }
    };
    std::atomic<long long> calls{0};
    // An opponent's model is its own: "hand" names the prior under test.
    const auto policies = [tiers, &calls](const std::string& model) -> std::shared_ptr<Policy> {
        if (model == "hand") {
            return std::make_shared<Counted>(tiers, &calls);
        }
        // A model is read once per thread, as the arena does, not once per game.
        thread_local std::map<std::string, std::shared_ptr<OnnxReader>> readers;
        // The first lookup on a thread inserts a null pointer, which the next lines fill. If the
        // reader throws, the entry stays null and a later call tries again.
        auto& reader = readers[model];
        if (!reader) {
            reader = std::make_shared<OnnxReader>(model);
        }
        return reader;
    };
    std::vector<std::string> opponents = mo.opponents;
    // Without --opponent the rival is the same search at the same playouts without the hand prior,
    // for example mcts:690 against mcts:690:hand.
    if (opponents.empty()) {
        opponents.push_back("mcts:" + std::to_string(mo.playouts));
    }
    // Every opponent and its model is judged before the first game.
    std::vector<arena::PlayerSpec> specs;
    for (const auto& text : opponents) {
        try {
            specs.push_back(arena::PlayerSpec::Parse(text));
            if (!specs.back().model.empty()) {
                // Built only so that an unreadable model throws here, and then dropped; the games
                // open their own readers.
                const OnnxReader check(specs.back().model);
            }
        } catch (const std::exception& e) {
            return Fail(std::string("--opponent: ") + e.what());
        }
    }
    for (const arena::PlayerSpec& opponent : specs) {
        const std::string& text = opponent.text;
        arena::MatchOptions options;
        options.games = mo.games;
        options.threads = mo.threads;
        options.seed = mo.seed;
        const auto started = std::chrono::steady_clock::now();
        // Reset for each opponent, together with the new searches counter, so that one match's
        // average does not carry over into the next.
        calls = 0;
        long long searches = 0;
        const auto report = arena::PlayMatch(
            self, opponent, options, policies,
            [&](const arena::GameRecord& g, const arena::Tally& t) {
                // The first mover's first two stones are the opening rule's, not the search's.
                const bool selfBlack = g.black == self.text;
                const int own = selfBlack ? ChessBoard::blackChess : ChessBoard::whiteChess;
                // The index of self's first move in the record: 0 when it opens, 1 when it
                // replies. Moves alternate, hence the step of 2 below.
                const int first = g.firstMover == own ? 0 : 1;
                for (size_t k = static_cast<size_t>(first); k < g.moves.size(); k += 2) {
                    // As first mover, k < 4 drops moves 0 and 2. In a game of 9 moves self then
                    // counts 4, 6 and 8, three searches; as second mover it counts 1, 3, 5 and 7,
                    // four searches. The counter is a plain integer, so this callback must not run
                    // on two threads at once.
                    searches += (first == 0 && k < 4) ? 0 : 1;
                }
                if (!quiet) {
                    std::fprintf(stderr, "\r%s: %d/%d games, score %.3f   ", text.c_str(),
                                 t.Games(), mo.games, t.Score());
                }
            });
        const auto [lo, hi] = report.a.ScoreInterval();
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, quiet ? "" : "\n");
        // Evaluations per search is calls over searches: 1200 calls in 400 searches print 3.00.
        // With no search counted it prints 0 instead of dividing by zero.
        std::printf(
            "%s vs %s: %d games, score %.3f [%.3f, %.3f], %.1f s, %.2f evaluations per "
            "search\n",
            self.text.c_str(), text.c_str(), report.a.Games(), report.a.Score(), lo, hi, secs,
            searches > 0 ? static_cast<double>(calls.load()) / static_cast<double>(searches) : 0.0);
    }
    return cli::FinishOutput(kProgram);
}

// The options the match search shares with the imitation's.
MatchSearchOptions MatchOptionsOf(const TrainCommand& cmd) {
    const TrainingOptions& o = cmd.training;
    // The match options are copied first and the shared ones laid over them, so cmd itself is left
    // unchanged.
    MatchSearchOptions mo = cmd.matches;
    mo.threads = o.threads;
    mo.seed = o.seed;
    mo.outDir = o.outDir;
    mo.model = o.model;
    // 0 or less means --playouts was not given, and the match search's own default stays.
    mo.playouts = o.playouts > 0 ? o.playouts : mo.playouts;
    // The training default is not 0, so testing the value would carry the imitation's default into
    // the match search; the flag also lets an explicit 0 through.
    mo.generations = cmd.generationsGiven ? o.generations : mo.generations;
    return mo;
}

// The order matters: defaults, parse, derived paths, checks, then the run, so that a bad path is
// refused before any playing starts.
int Run(int argc, char** argv) {
    TrainCommand cmd;
    TrainingOptions& o = cmd.training;
    // hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 1;
    // 16 cores give 6.
    o.threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 6);
    o.assetDir = TETRAD_TRAIN_ASSET_DIR;
    o.outDir = "train-out";
    if (const auto exit = ParseArguments(argc, argv, cmd)) {
        return *exit;
    }
    // Done after the parse so that it follows --out: with --out runs the model goes to
    // runs/policy.onnx.
    if (o.model.empty()) {
        o.model = o.outDir / "policy.onnx";
    }
    if (!std::filesystem::is_directory(o.assetDir / "layouts")) {
        return Fail("no layouts under the asset directory " + o.assetDir.string());
    }
    // What the command line names is judged before the run, as the arena judges its models.
    if (std::error_code ec;
        std::filesystem::exists(o.model, ec) && !std::filesystem::is_regular_file(o.model, ec)) {
        // Reached only for a path that exists but is no regular file, such as a directory. A path
        // that does not exist yet passes, since the run is to create it.
        return Fail("--model: \"" + o.model.string() +
                    "\" is not a file the model can be written to");
    }
    if (!o.initModel.empty()) {
        try {
            // The reader is discarded at once; building it is the check, and a file it cannot load
            // throws here.
            const OnnxReader check(o.initModel);
        } catch (const std::exception& e) {
            return Fail(std::string("--init: ") + e.what());
        }
    }
    // The sinks are cleared first so that this one is the only one left, and Info entries do not
    // break up the progress line.
    Log::ClearSinks();
    Log::AddSink(std::make_shared<ErrorsToStderr>());
    if (cmd.probe) {
        return RunProbe(MatchOptionsOf(cmd), cmd.prior, cmd.quiet);
    }
    return cmd.byMatches ? RunMatchSearch(MatchOptionsOf(cmd), cmd.threatNet, cmd.quiet)
                         : RunImitation(o, cmd.quiet);
}

}  // namespace

// The last catch: exceptions the jobs do not handle themselves, such as a failed match in
// RunProbe, end here with a message and status 1.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "tetrad-train: " << e.what() << "\n";
        return 1;
    }
}
