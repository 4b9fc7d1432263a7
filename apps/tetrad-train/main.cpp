// tetrad-train: search imitation on the training scene, without a window, on several threads.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/engine/base/Log.h"
#include "training/MatchSearch.h"
#include "training/TrainingRun.h"

namespace {

using namespace tetrad;
using namespace tetrad::training;

constexpr const char* kUsage =
    "usage: tetrad-train [options]\n"
    "\n"
    "Runs the training scene without a window at full speed: every board plays the tree search\n"
    "against itself, and the boards' agent learns to imitate the share of playouts each search\n"
    "gives every cell. Each generation plays, learns, exports the policy to ONNX and loads it as\n"
    "the search's prior for the next one.\n"
    "\n"
    "With --method matches it learns instead the seven shared weights of a square-detector\n"
    "network by the cross-entropy method: first fitted to the wins target on played positions,\n"
    "then from match results, each candidate's search against the constant-prior search.\n"
    "\n"
    "Options:\n"
    "  --method KIND      imitation (default) or matches\n"
    "  --threads T        threads, one engine each (default: the cores, at most 6)\n"
    "  --boards B         boards per thread (default: the scene's)\n"
    "  --playouts N       playouts per search (default: the scene's; matches: 690)\n"
    "  --generations G    generations (default 4; matches: 10 after the fit)\n"
    "  --decisions D      decisions per generation over all threads (default 20000)\n"
    "  --minutes M        stop playing after M minutes and export what was learnt (default: none)\n"
    "  --seed S           seed (default 1); the same options give the same model\n"
    "  --target KIND      what the prior learns at a root: relative (each visit share over the\n"
    "                     largest, default), shares (the visit shares), raised (halfway\n"
    "                     from 0.5 to relative), scored (the scorer's score of each cell for\n"
    "                     the side to move over the best) or wins (1 where the side to move\n"
    "                     completes a square, 0.5 elsewhere)\n"
    "  --hidden H         hidden units of the policy (default 128)\n"
    "  --candidates N     matches: candidates per match generation (default 16)\n"
    "  --elite E          matches: the best candidates the next generation follows (default 4)\n"
    "  --games G          matches: games per candidate (default 200)\n"
    "  --spread S         matches: the first generation's spread of every weight (default 2)\n"
    "  --fit-generations F\n"
    "                     matches: generations of the fit before the matches (default 20)\n"
    "  --fit-candidates N matches: candidates per fit generation (default 1000)\n"
    "  --epochs E         passes over each generation's examples (default 4)\n"
    "  --learning-rate L  (default 0.001)\n"
    "  --init MODEL       the first generation's prior (default: every prior 0.5)\n"
    "  --out DIR          generations, reward.csv and reward.svg, or with matches\n"
    "                     matches.csv (default train-out)\n"
    "  --model FILE       where the last generation's policy is copied (default DIR/policy.onnx)\n"
    "  --assets DIR       the asset directory (default: the source tree's)\n"
    "  --scene NAME       the training scene (default Training)\n"
    "  --quiet            no progress line\n"
    "  --help             this text\n";

#ifndef TETRAD_TRAIN_ASSET_DIR
// Used when the build defines no directory. It is relative, so it is looked up from the working
// directory; --assets replaces it either way.
#define TETRAD_TRAIN_ASSET_DIR "assets"
#endif

// Drops information entries and prints the rest on a line of their own, starting with a newline
// because the progress line is left open without one.
class ErrorsToStderr : public LogSink {
  public:
    void Write(const LogEntry& entry) override {
        if (entry.level != LogLevel::Info) {
            std::fprintf(stderr, "\n[%s] %s\n", LogLevelName(entry.level), entry.msg.c_str());
        }
    }
};

// Formats seconds as h:mm:ss after rounding: 3725.4 gives "1:02:05". Negative input counts as 0,
// and the hours are not wrapped at 24.
std::string Clock(double s) {
    const long long t = std::llround(std::max(0.0, s));
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
    return buf;
}

void ShowProgress(const Progress& p) {
    // Without a known total the share is 0, which avoids a division by zero.
    const double done = p.totalDecisions > 0 ? static_cast<double>(p.decisions) /
                                                   static_cast<double>(p.totalDecisions)
                                             : 0;
    // The bar has 30 places, so a share of 0.5 fills 15. The clamp matters because 30 - filled is
    // used as a string length below: a share above 1 would make it negative.
    const int filled = std::clamp(static_cast<int>(done * 30), 0, 30);
    // The temporary strings behind the c_str() calls live until the end of this statement, so the
    // pointers are valid for the whole fprintf.
    std::fprintf(stderr,
                 "\r[%s%s] %3.0f%% gen %d/%d %-5s games %lld decisions %lld reward %.3f "
                 "%.0f/s left %s   ",
                 std::string(filled, '#').c_str(), std::string(30 - filled, '.').c_str(),
                 done * 100, p.generation, p.generations, p.phase, p.games, p.decisions,
                 p.meanReward, p.decisionsPerSecond, Clock(p.secondsLeft).c_str());
    std::fflush(stderr);
}

// Shortest form for the range messages: 64 prints as "64" and 0.001 as "0.001", while 100000000
// prints as "1e+08".
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", v);
    return buf;
}

void ShowMatchProgress(const MatchProgress& p) {
    std::fprintf(stderr, "\rgen %d/%d %-5s candidate %d/%d best %.4f %.0f s left %s   ",
                 p.generation, p.generations, p.stage, p.candidate, p.candidates, p.best, p.seconds,
                 Clock(p.secondsLeft).c_str());
    std::fflush(stderr);
}

// Runs the search, writes its CSV and prints the summary; the return value is main's exit status.
// Progress and errors go to stderr, the summary to stdout.
int RunMatchSearch(const MatchSearchOptions& mo, bool quiet) {
    const SharedWeightNet net = SquareDetectors();
    MatchSearchResult r;
    try {
        // In quiet mode an empty std::function is passed. Spelling out its type also gives the
        // conditional a common type to which the plain function ShowMatchProgress converts.
        r = SearchByMatches(
            net, mo, quiet ? std::function<void(const MatchProgress&)>{} : ShowMatchProgress);
        // Inside the same try, so a CSV that cannot be written also ends in status 1 rather than
        // in an uncaught exception.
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
        // Generations are counted from 1 in the output. scores[0] is read as the score of the
        // mean, so each generation must hold at least one score with the mean's in front.
        std::printf("generation %zu (%s): the mean scored %.4f, the best candidate %.4f\n", g + 1,
                    mg.stage.c_str(), mg.scores[0], mg.best);
    }
    std::printf("parameters");
    for (const float v : r.params) {
        std::printf(" %.4f", v);
    }
    std::printf("\n%.1f s; model %s; candidates %s\n", r.seconds, r.model.string().c_str(),
                (mo.outDir / "matches.csv").string().c_str());
    return 0;
}

int Fail(const std::string& msg) {
    std::cerr << "tetrad-train: " << msg << "\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    TrainingOptions o;
    o.threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 6);
    o.assetDir = TETRAD_TRAIN_ASSET_DIR;
    o.outDir = "train-out";
    bool quiet = false;
    // generationsGiven records that --generations was on the command line. The two methods have
    // different defaults and 0 can be a valid choice, so the number alone cannot tell.
    bool matches = false, generationsGiven = false;
    MatchSearchOptions mo;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            // Steps the loop index past the value it returns, so the loop continues with the next
            // option. Throws when nothing follows the option.
            const auto value = [&]() -> std::string {
                if (i + 1 >= argc) {
                    throw std::invalid_argument(arg + " needs a value");
                }
                return argv[++i];
            };
            // Reads a number within lo and hi, both included. As with "5x", where stod uses one of
            // two characters, leftover text is refused by comparing the count read with the
            // length.
            const auto number = [&](double lo, double hi) {
                const std::string v = value();
                std::size_t used = 0;
                double n = 0;
                try {
                    n = std::stod(v, &used);
                } catch (const std::exception&) {
                    used = 0;
                }
                // The range test is written as a negation so that NaN is refused: stod accepts the
                // text "nan", and every comparison with it is false, so n < lo || n > hi would let
                // it through.
                if (used != v.size() || !(n >= lo && n <= hi)) {
                    throw std::invalid_argument(arg + ": \"" + v + "\" is not a number from " +
                                                Num(lo) + " to " + Num(hi));
                }
                return n;
            };
            // Goes through double, so "1e3" is accepted as 1000 while 2.5 is refused. The bounds
            // used below do not exceed 2^53, up to which a double holds every whole number
            // exactly.
            const auto integer = [&](long long lo, long long hi) {
                const double n = number(static_cast<double>(lo), static_cast<double>(hi));
                if (n != std::floor(n)) {
                    throw std::invalid_argument(arg + " takes a whole number");
                }
                return static_cast<long long>(n);
            };
            if (arg == "--help" || arg == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (arg == "--threads") {
                o.threads = static_cast<int>(integer(1, 64));
            } else if (arg == "--boards") {
                o.boards = static_cast<int>(integer(1, 64));
            } else if (arg == "--playouts") {
                o.playouts = static_cast<int>(integer(1, 100000));
            } else if (arg == "--generations") {
                // Arguments are read from left to right, so 0 is accepted only when --method
                // matches came earlier. With 0, the match method has no match generations after
                // its fit.
                o.generations = static_cast<int>(integer(matches ? 0 : 1, 1000));
                generationsGiven = true;
            } else if (arg == "--decisions") {
                o.decisions = static_cast<int>(integer(1, 100000000));
            } else if (arg == "--minutes") {
                // Given in minutes, kept in seconds: the smallest value, 0.01, becomes 0.6 s.
                o.maxSeconds = number(0.01, 100000) * 60.0;
            } else if (arg == "--seed") {
                // The upper bound is the limit of exact whole numbers in a double; a larger seed
                // could be rounded silently to a different one on its way through number().
                o.seed = static_cast<std::uint64_t>(integer(0, 1LL << 53));
            } else if (arg == "--target") {
                const std::string t = value();
                if (t == "relative") {
                    o.target = Target::relative;
                } else if (t == "shares") {
                    o.target = Target::shares;
                } else if (t == "raised") {
                    o.target = Target::raised;
                } else if (t == "scored") {
                    o.target = Target::scored;
                } else if (t == "wins") {
                    o.target = Target::wins;
                } else {
                    throw std::invalid_argument(
                        "--target: \"" + t + "\" is not relative, shares, raised, scored or wins");
                }
            } else if (arg == "--method") {
                const std::string m = value();
                if (m != "imitation" && m != "matches") {
                    throw std::invalid_argument("--method: \"" + m +
                                                "\" is not imitation or matches");
                }
                // Set only after the check, so a misspelt method stops the program instead of
                // falling back to imitation. When the option is repeated, the last one counts.
                matches = m == "matches";
            } else if (arg == "--candidates") {
                mo.candidates = static_cast<int>(integer(2, 10000));
            } else if (arg == "--elite") {
                mo.elite = static_cast<int>(integer(1, 10000));
            } else if (arg == "--fit-candidates") {
                mo.fitCandidates = static_cast<int>(integer(2, 100000));
            } else if (arg == "--fit-generations") {
                mo.fitGenerations = static_cast<int>(integer(0, 10000));
            } else if (arg == "--spread") {
                mo.spread = static_cast<float>(number(0.001, 1000));
            } else if (arg == "--games") {
                mo.games = static_cast<int>(integer(2, 10000000));
            } else if (arg == "--hidden") {
                o.hidden = static_cast<int>(integer(1, 4096));
            } else if (arg == "--epochs") {
                // Read as a fraction, unlike the counts above, so 1.5 passes are allowed, and so
                // is 0.
                o.epochs = static_cast<float>(number(0, 1000));
            } else if (arg == "--learning-rate") {
                o.learningRate = static_cast<float>(number(1e-7, 1));
            } else if (arg == "--init") {
                o.initModel = value();
            } else if (arg == "--out") {
                o.outDir = value();
            } else if (arg == "--model") {
                o.model = value();
            } else if (arg == "--assets") {
                o.assetDir = value();
            } else if (arg == "--scene") {
                o.scene = value();
            } else if (arg == "--quiet") {
                quiet = true;
            } else {
                throw std::invalid_argument("unknown argument " + arg + " (see --help)");
            }
        }
        // The decisions of a generation are a total over all threads, so 4 decisions for 8 threads
        // would leave some with none. Tested after the loop because the two options can come in
        // either order.
        if (o.decisions < o.threads) {
            throw std::invalid_argument("--decisions must be at least --threads");
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    // Derived only now because --out may follow other options: --out runs gives runs/policy.onnx,
    // unless --model named a file.
    if (o.model.empty()) {
        o.model = o.outDir / "policy.onnx";
    }
    // Tested before any engine starts, so a wrong asset directory ends with a short message and
    // status 2.
    if (!std::filesystem::is_directory(o.assetDir / "layouts")) {
        return Fail("no layouts under the asset directory " + o.assetDir.string());
    }

    // Replaces the sinks registered so far; they would otherwise still print the information
    // entries between the progress updates.
    Log::ClearSinks();
    Log::AddSink(std::make_shared<ErrorsToStderr>());
    // The match method takes the shared settings from `o`, where the argument loop put them, and
    // leaves through RunMatchSearch. The code below belongs to imitation alone.
    if (matches) {
        mo.threads = o.threads;
        mo.seed = o.seed;
        mo.outDir = o.outDir;
        mo.model = o.model;
        // A positive number of playouts replaces the match search's own default; otherwise mo
        // keeps the value it was created with.
        mo.playouts = o.playouts > 0 ? o.playouts : mo.playouts;
        // Decided by the flag and not by the sign, since 0 generations is a value the user may ask
        // for here.
        mo.generations = generationsGiven ? o.generations : mo.generations;
        return RunMatchSearch(mo, quiet);
    }
    TrainingResult r;
    try {
        // An empty callback turns progress off. A failure in training returns 1, in contrast to
        // the 2 of wrong arguments.
        r = Train(o, quiet ? std::function<void(const Progress&)>{} : ShowProgress);
    } catch (const std::exception& e) {
        if (!quiet) {
            std::cerr << "\n";
        }
        std::cerr << "tetrad-train: " << e.what() << "\n";
        return 1;
    }
    if (!quiet) {
        std::cerr << "\n";
    }
    // Written once training has returned, so a run that throws leaves no new curve. A curve that
    // cannot be written makes the whole run end with 1.
    try {
        WriteCurveCsv(r, o.outDir / "reward.csv");
        WriteCurveSvg(r, o.outDir / "reward.svg");
    } catch (const std::exception& e) {
        std::cerr << "tetrad-train: " << e.what() << "\n";
        return 1;
    }
    const std::size_t n = r.rewards.size();
    std::printf("generations %d%s, games %lld, decisions %zu (%lld with playouts), %.1f s\n",
                r.generations, r.stoppedByTime ? " (stopped by the time limit)" : "", r.games, n,
                r.examples, r.seconds);
    // The end 1000 is passed even when there are fewer rewards, so MeanReward has to cope with a
    // range that reaches past the last one.
    std::printf("mean reward, first 1000 decisions: %.4f\n", MeanReward(r.rewards, 0, 1000));
    // The window is the last 1000 rewards: with 2500 it covers 1500 to 2500. With 600 it starts at
    // 0 and equals the first window; the test also keeps the unsigned subtraction from wrapping.
    std::printf("mean reward, last 1000 decisions:  %.4f\n",
                MeanReward(r.rewards, n > 1000 ? n - 1000 : 0, n));
    // The same two windows over only the decisions that had playouts, with their own count m, so
    // their positions differ from those in the full list.
    const auto searched = SearchedRewards(r);
    const std::size_t m = searched.size();
    std::printf("the same over decisions with playouts: first 1000 %.4f, last 1000 %.4f\n",
                MeanReward(searched, 0, 1000), MeanReward(searched, m > 1000 ? m - 1000 : 0, m));
    std::printf("model %s; curve %s, %s\n", r.model.string().c_str(),
                (o.outDir / "reward.csv").string().c_str(),
                (o.outDir / "reward.svg").string().c_str());
    return 0;
}
