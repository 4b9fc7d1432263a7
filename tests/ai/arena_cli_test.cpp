// tetrad-arena through the real binary.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "apps/app_process.h"
#include "arena/Arena.h"

namespace tetrad::testing {
namespace {

// Runs the binary named by TETRAD_ARENA_BINARY with default options. The tests then judge the exit
// code, standard output and standard error separately.
AppRun Arena(const std::vector<std::string>& args) {
    return RunApp(args, {}, TETRAD_ARENA_BINARY);
}

// Splits on newlines and drops them. A final newline adds no empty entry, and a last piece without
// one still counts as a line, so a cut-off ending has to be checked on the raw text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ArenaCli, SummaryAndRecordsAreTheSameOnAnyNumberOfThreads) {
    TempDir dir;
    const AppRun many = Arena({"graded:3", "random", "--games", "12", "--threads", "4", "--seed",
                               "3", "--records", dir / "many.txt"});
    // Same seed and games on one thread. With --quiet, standard error must also stay empty, where
    // the other run shows progress.
    const AppRun one = Arena({"graded:3", "random", "--games", "12", "--threads", "1", "--seed",
                              "3", "--records", dir / "one.txt", "--quiet"});
    ASSERT_EQ(many.code, 0) << many.err;
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_NE(many.err.find("games 12/12"), std::string::npos) << "progress line";
    EXPECT_TRUE(one.err.empty()) << one.err;
    const auto records = Lines(ReadFile(dir / "many.txt"));
    ASSERT_EQ(records.size(), 12u);
    EXPECT_EQ(records, Lines(ReadFile(dir / "one.txt")));
    int wins = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto rec = arena::GameRecord::Parse(records[i]);
        // The first player named has black in even games and white in odd ones. In game 3, for
        // example, it is white, so white_win counts as its win.
        const bool aBlack = i % 2 == 0;
        wins += rec.result == (aBlack ? arena::Result::black_win : arena::Result::white_win);
    }
    // The trailing space ends the number, so an expected 1 cannot match "wins 12 ".
    EXPECT_NE(many.out.find("wins " + std::to_string(wins) + " "), std::string::npos) << many.out;
    for (const char* line : {"score ", "95% [", "elo "}) {
        EXPECT_NE(many.out.find(line), std::string::npos) << line;
    }
    // Between the timing line and the records' path the summaries are the same: the games are.
    const auto middle = [](const std::string& out) {
        // The cut starts at the newline ending the first line and stops before "records ", because
        // timing and file name differ between the two runs.
        const std::size_t from = out.find('\n');
        return out.substr(from, out.find("records ") - from);
    };
    EXPECT_EQ(middle(many.out), middle(one.out));
}

TEST(ArenaCli, SprtStopsEarlyAndSaysSo) {
    const AppRun run = Arena({"graded:1", "random", "--games", "5000", "--sprt", "0,100,0.05,0.05",
                              "--records", "-", "--quiet"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("H1 accepted"), std::string::npos) << run.out;
    // The match must end before its cap, so the full count may not appear in the summary.
    EXPECT_EQ(run.out.find("5000 games"), std::string::npos) << run.out;
}

TEST(ArenaCli, AfterAnSprtStopTheProgressLineShowsTheFinalCount) {
    const AppRun run = Arena({"graded:1", "random", "--games", "5000", "--sprt", "0,100,0.05,0.05",
                              "--records", "-", "--threads", "2"});
    ASSERT_EQ(run.code, 0) << run.err;
    // "graded:1 vs random: N games, seed ..."
    const std::size_t colon = run.out.find(": ");
    ASSERT_NE(colon, std::string::npos) << run.out;
    // The count starts two past the colon and ends at the next space. With the colon at 18 and
    // "42" at 20, the space is at 22 and the length is 22 - 18 - 2 = 2.
    const std::string games = run.out.substr(colon + 2, run.out.find(' ', colon + 2) - colon - 2);
    EXPECT_NE(games, "5000") << "the test stops the match early";
    const std::string expected = "\rgames " + games + "/5000 ";
    // Each progress update begins with a carriage return, so the last match is what stays on the
    // terminal.
    const std::size_t last = run.err.rfind("\rgames ");
    ASSERT_NE(last, std::string::npos) << run.err;
    EXPECT_EQ(run.err.compare(last, expected.size(), expected), 0)
        << "summary " << games << " games; last progress: " << run.err.substr(last);
}

TEST(ArenaCli, RecordsThatCannotBeWrittenAreAnError) {
    // /dev/full can be opened but refuses writes for lack of space, so this covers a failed write
    // and not a failed open.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    const AppRun run =
        Arena({"random", "random", "--games", "4", "--records", "/dev/full", "--quiet"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("cannot write the records to /dev/full"), std::string::npos) << run.err;
    // The summary must not name a records file that was not written.
    EXPECT_EQ(run.out.find("records /dev/full"), std::string::npos) << run.out;
}

TEST(ArenaCli, RecordsInAMissingFolderAreAnOutputError) {
    TempDir dir;
    // The temporary folder exists but its "missing" subfolder does not. The failure exits with 1,
    // apart from the 2 of a bad command line.
    const AppRun run = Arena({"random", "random", "--games", "2", "--records",
                              (dir.path() / "missing" / "records.txt").string(), "--quiet"});
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_NE(run.err.find("cannot write the records to"), std::string::npos) << run.err;
}

TEST(ArenaCli, CtrlCSumsUpTheGamesPlayedAndEndsTheRecordsOnAWholeLine) {
    TempDir dir;
    const std::string records = dir / "records.txt";
    AppOptions options;
    options.signal = SIGINT;
    // Once a few games are on disk (the stream's buffer holds lines back until then).
    options.signalWhen = [&records] {
        std::error_code ec;
        // Before the file exists, file_size reports the error through ec and returns the largest
        // value, which is above 0. Testing ec afterwards keeps the signal from going out too soon.
        return std::filesystem::file_size(records, ec) > 0 && !ec;
    };
    // Ten million games keep the match running until the signal arrives.
    const AppRun run = RunApp({"mcts:40", "random", "--games", "10000000", "--threads", "2",
                               "--records", records, "--quiet"},
                              options, TETRAD_ARENA_BINARY);
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(run.code, 130) << run.err;
    EXPECT_NE(run.out.find("interrupted after "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("wins "), std::string::npos) << run.out;
    const std::string text = ReadFile(records);
    // back() on an empty string is undefined, so the test stops here if nothing was written.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the last record is cut short";
    const auto lines = Lines(text);
    for (const std::string& line : lines) {
        EXPECT_NO_THROW(arena::GameRecord::Parse(line)) << line;
    }
    // The summary counts the games the records hold.
    EXPECT_NE(run.out.find(": " + std::to_string(lines.size()) + " games,"), std::string::npos)
        << lines.size() << " records; " << run.out;
}

TEST(ArenaCli, BadCommandLinesExitWithTwo) {
    // In order: one player missing, a grade out of range, no games to play, two SPRT values where
    // four are needed, and an unknown option.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"graded:1"},
                                               {"graded:9", "random"},
                                               {"random", "random", "--games", "0"},
                                               {"random", "random", "--sprt", "1,2"},
                                               {"random", "random", "--bogus"}}) {
        const AppRun run = Arena(args);
        EXPECT_EQ(run.code, 2) << args[0];
        EXPECT_EQ(run.err.rfind("tetrad-arena: ", 0), 0u) << run.err;
        // The first newline must be the last character. On empty text both sides would equal npos,
        // so the prefix check above is what rules out silence.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

TEST(ArenaCli, HelpAndVersionSucceedOnStandardOutput) {
    const AppRun help = Arena({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char* option : {"--games", "--threads", "--seed", "--records", "--sprt", "--quiet",
                               "--version", "graded:G"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const AppRun version = Arena({"--version"});
    EXPECT_EQ(version.code, 0);
    // rfind with position 0 matches at the very start, so nothing may precede the program's name.
    EXPECT_EQ(version.out.rfind("tetrad-arena ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace tetrad::testing
