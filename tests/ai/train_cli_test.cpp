// tetrad-train's command line: help, clear errors, and a short run that writes its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apps/app_process.h"
#include "support/TempDir.h"

namespace {

// What one run of the trainer binary leaves behind. The tests start the real process through Train
// and judge it by this status, the merged text and, for the longer runs, the files in a temporary
// folder.
struct Outcome {
    // Stays -1 when the process could not be started, since RunApp then returns its own default
    // code.
    int status = -1;
    std::string out;  // standard output, then standard error
};

// `args` split at spaces, as a shell would split these (quotes around paths are dropped).
Outcome Train(const std::string& args) {
    std::vector<std::string> argv;
    std::istringstream words(args);
    for (std::string w; words >> w;) {
        // The length check stops a lone quote from counting as both the opening and the closing
        // one. Splitting comes first, so a quoted path must hold no spaces: its pieces would not
        // have a quote at both ends.
        if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'') {
            w = w.substr(1, w.size() - 2);
        }
        argv.push_back(w);
    }
    tetrad::testing::AppOptions options;
    // Replaces RunApp's default of 60 seconds, as real training runs go through here too. Past the
    // limit the process is killed and the test fails.
    options.timeoutSeconds = 300;
    const tetrad::testing::AppRun run = tetrad::testing::RunApp(argv, options, TETRAD_TRAIN);
    // Joining the streams lets a test look for a message without caring which one carried it.
    // Standard output comes first, so a check at position 0 sees its start.
    return {run.code, run.out + run.err};
}

TEST(TrainCommandLine, HelpAndBadArguments) {
    const Outcome help = Train("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tetrad-train"), std::string::npos);
    const Outcome version = Train("--version");
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(version.out.rfind("tetrad-train ", 0), 0u) << version.out;

    // A command line that must be refused, and a fragment its message must contain, usually the
    // option or the value at fault.
    struct Bad {
        const char* args;
        const char* says;
    };
    for (const Bad& b : {Bad{"--threads 0", "--threads"}, Bad{"--threads x", "\"x\""},
                         Bad{"--target best", "best"}, Bad{"--decisions", "needs a value"},
                         Bad{"--frobnicate", "unknown option --frobnicate"},
                         Bad{"--generations 0", "--method matches only"},
                         Bad{"--threads 4 --decisions 2", "at least --threads"},
                         Bad{"--method guess", "\"guess\""}, Bad{"--candidates 1", "--candidates"},
                         Bad{"--method probe --prior make=2", "--prior"},
                         Bad{"--method probe --opponent nobody", "--opponent"},
                         Bad{"--method probe --opponent mcts:9:/nonexistent.onnx", "/nonexistent"},
                         Bad{"--assets /nonexistent", "/nonexistent"}}) {
        const Outcome r = Train(b.args);
        EXPECT_EQ(r.status, 2) << b.args;
        EXPECT_NE(r.out.find(b.says), std::string::npos) << b.args << ": " << r.out;
        // The first newline must be the last character. Empty output would pass here, because
        // size() - 1 wraps round to npos, but the check above has already failed on it.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    }
}

TEST(TrainCommandLine, ProbeScoresTheHandPriorAgainstEachOpponent) {
    const Outcome r = Train(
        "--method probe --prior win=1,make=0.2 --opponent random --opponent graded:1 --games 6 "
        "--playouts 20 --threads 2 --quiet");
    ASSERT_EQ(r.status, 0) << r.out;
    // The 20 in the name comes from --playouts 20. Each --opponent adds a result line of its own,
    // expected even with --quiet, and the score after the prefix is left open.
    for (const char* line :
         {"mcts:20:hand vs random: 6 games, score ", "mcts:20:hand vs graded:1: 6 games, score "}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("evaluations per search"), std::string::npos) << r.out;
}

TEST(TrainCommandLine, OptionsTakeAnyOrder) {
    // Both orders get past the command line to the asset check, which fails the same way.
    for (const char* args : {"--method matches --generations 0 --assets /nonexistent",
                             "--generations 0 --method matches --assets /nonexistent",
                             "--assets /nonexistent --generations 0 --method matches"}) {
        // HelpAndBadArguments expects --generations 0 without --method matches to be refused.
        // Reaching the asset error therefore shows that the pair was judged after all the words
        // were read.
        const Outcome r = Train(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.out.find("no layouts under the asset directory /nonexistent"),
                  std::string::npos)
            << args << ": " << r.out;
    }
}

TEST(TrainCommandLine, ShortRunWritesModelCurveAndPlot) {
    tetrad::testing::TempDir dir;
    const Outcome r =
        Train("--threads 1 --boards 1 --playouts 30 --generations 2 --decisions 200 --out '" +
              dir / "out" + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // Two generations of 200 decisions stay well below 1000, yet the summary line is still
    // expected.
    EXPECT_NE(r.out.find("mean reward, first 1000 decisions"), std::string::npos) << r.out;
    // The boards are handed their policy: a run without --init is no error.
    EXPECT_EQ(r.out.find("[error]"), std::string::npos) << r.out;
    // The progress line ends at 100%, however far the last frame went past the plan.
    ASSERT_NE(r.out.find("] 100% gen 2/2"), std::string::npos) << r.out;
    // Each match points at the percent sign, and the three characters before it are the number.
    // std::stoi skips leading blanks, so a shorter number must be padded to that width. The
    // assertion above guarantees at least one match.
    for (std::size_t at = r.out.find("% gen "); at != std::string::npos;
         at = r.out.find("% gen ", at + 1)) {
        EXPECT_LE(std::stoi(r.out.substr(at - 3, 3)), 100) << r.out.substr(at - 3, 12);
    }
    for (const char* f : {"gen-1.onnx", "gen-2.onnx", "policy.onnx", "reward.csv", "reward.svg"}) {
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "out" / f)) << f;
    }
    // Ten decisions satisfy the rule of at least one per thread, so the missing model is the only
    // thing left to refuse.
    const Outcome missing = Train("--threads 1 --decisions 10 --quiet --init '" +
                                  dir / "none.onnx" + "' --out '" + dir / "o2" + "'");
    EXPECT_EQ(missing.status, 2) << "a bad model on the command line, as in the arena";
    EXPECT_NE(missing.out.find("--init: "), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("none.onnx"), std::string::npos) << missing.out;
    // /dev/full exists, so a plain existence check would let it through; the model path must be
    // refused for not being a regular file.
    const Outcome device =
        Train("--threads 1 --decisions 10 --quiet --model /dev/full --out '" + dir / "o3" + "'");
    EXPECT_EQ(device.status, 2);
    EXPECT_NE(device.out.find("--model: \"/dev/full\" is not a file"), std::string::npos)
        << device.out;
}

TEST(TrainCommandLine, MatchSearchKeepsItsModelAndEveryCandidateOnly) {
    tetrad::testing::TempDir dir;
    const Outcome r = Train(
        "--method matches --threads 2 --fit-generations 1 --fit-candidates 4 --generations 1 "
        "--candidates 3 --elite 2 --games 4 --playouts 10 --quiet --out '" +
        dir / "out" + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    // Generations are numbered straight through both phases: the one from --fit-generations is 1
    // and the one from --generations is 2.
    EXPECT_NE(r.out.find("generation 1 (fit): the mean scored"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("generation 2 (match): the mean scored"), std::string::npos) << r.out;
    // The model and the candidates, and nothing else: no model file per generation.
    std::set<std::string> files;
    // Directory order is unspecified, so the names go into a set before they are compared.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "out")) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ(files, (std::set<std::string>{"policy.onnx", "matches.csv"}));
    std::ifstream csv(dir.path() / "out" / "matches.csv");
    std::string line;
    int lines = 0;
    while (std::getline(csv, line)) {
        ++lines;
    }
    // With --fit-candidates 4 and --candidates 3 that makes 8 lines.
    EXPECT_EQ(lines, 1 + 4 + 3);  // a header, then every candidate of both generations
}

}  // namespace
