// `tetrad --replay FILE[:N]` through the real binary, headless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/app_process.h"

namespace tetrad::testing {
namespace {

using nlohmann::json;

// Moves are cell indexes, row * 11 + column: 24 is (2,2) and 60 is (5,5). White moves first here,
// so 60 is a white stone and 61 a black one.
const std::string kGame1 =
    "black=graded:1 white=random seed=3 first=white result=full moves=60,61\n";
// Black's fourth stone at 24 completes (0,0)-(2,2).
const std::string kGame2 =
    "black=graded:1 white=mcts:40 seed=4 first=black result=black_win moves=0,60,2,61,22,62,24\n";

class Replay : public ::testing::Test {
  protected:
    Replay() { WriteFile(dir_.path() / "games.txt", kGame1 + kGame2 + "not a record\n"); }

    // The script goes in through standard input, which `--script -` reads; the default asks for a
    // dump of GameMenu.
    AppRun Run(const std::string& spec, const std::string& script = "dump GameMenu\n") {
        AppOptions options;
        options.stdinText = script;
        return RunApp({"--headless", "--data-dir", (dir_.path() / "data").string(), "--replay",
                       spec, "--script", "-"},
                      options);
    }

    std::string File() const { return (dir_.path() / "games.txt").string(); }

    TempDir dir_;
};

// Looks at direct children only and returns the first match. The pointer refers into `node`, so
// the parsed answer must outlive it.
const json* Child(const json& node, const std::string& name) {
    for (const json& c : node["children"]) {
        if (c["name"] == name) {
            return &c;
        }
    }
    return nullptr;
}

TEST_F(Replay, ShowsTheGameWithItsMoveNumbers) {
    const AppRun run = Run(File() + ":2");
    ASSERT_EQ(run.code, 0) << run.err;
    const auto dumps = run.Answers("dump");
    ASSERT_EQ(dumps.size(), 1u);
    const json& screen = dumps[0]["tree"];
    const json* board = Child(screen, "board");
    const json* orders = Child(screen, "orders");
    ASSERT_TRUE(board && orders);
    const std::vector<int> moves = {0, 60, 2, 61, 22, 62, 24};
    ASSERT_EQ((*orders)["children"].size(), moves.size());
    // Move k ties three things together: the board cell at index moves[k], its colour by turn, and
    // the k-th label, numbered from 0 and placed at that cell's position. For k = 2 that is cell
    // 2, black, with the label "2".
    for (std::size_t k = 0; k < moves.size(); ++k) {
        const json& cell = (*board)["children"][static_cast<std::size_t>(moves[k])];
        const double shade = k % 2 == 0 ? 0.0 : 1.0;  // black first
        EXPECT_EQ(cell["colour"], json({shade, shade, shade, 1.0})) << "move " << k;
        const json& label = (*orders)["children"][k];
        EXPECT_EQ(label["text"], std::to_string(k));
        EXPECT_EQ(label["position"], cell["position"]);
    }
    // Cell 1 is not among the moves, so it keeps the grey of an empty cell.
    EXPECT_EQ((*board)["children"][1]["colour"], json({0.5, 0.5, 0.5, 1.0}));
    EXPECT_EQ((*Child(screen, "title"))["text"], "3");  // white stones
    // A winning last move is shown, not played: no result screen follows.
    const AppRun later = Run(File() + ":2", "wait 6\nscene\n");
    ASSERT_EQ(later.code, 0) << later.err;
    EXPECT_EQ(later.Answers("scene")[0]["name"], "GameMenu");
    EXPECT_EQ(later.out.find("show over menu"), std::string::npos);
}

TEST_F(Replay, FileAloneMeansTheFirstGame) {
    const AppRun run = Run(File());
    ASSERT_EQ(run.code, 0) << run.err;
    const auto dumps = run.Answers("dump");
    ASSERT_EQ(dumps.size(), 1u);
    const json& board = *Child(dumps[0]["tree"], "board");
    EXPECT_EQ(board["children"][60]["colour"], json({1.0, 1.0, 1.0, 1.0}));  // white opened
    EXPECT_EQ(board["children"][61]["colour"], json({0.0, 0.0, 0.0, 1.0}));
}

TEST_F(Replay, BadFilesAndLinesAreCommandLineErrors) {
    struct Case {
        std::string spec;
        std::string says;
    };
    // What a writer stopped mid-line leaves: the last record without its end of line.
    const std::string cut = (dir_.path() / "cut.txt").string();
    // Dropping four characters removes ",24" and the newline. What is left ends in "62" and still
    // reads as a whole list of six moves, so the missing newline is what shows the cut.
    WriteFile(cut, kGame1 + kGame2.substr(0, kGame2.size() - 4));
    for (const Case& c :
         {Case{File() + ":3", "line 3"}, Case{File() + ":9", "no game 9"},
          Case{File() + ":0", "start at 1"},
          Case{(dir_.path() / "missing.txt").string(), "cannot read"},
          Case{cut + ":2", "line 2 is cut short"}, Case{dir_.path().string(), "is a folder"}}) {
        const AppRun run = Run(c.spec);
        EXPECT_EQ(run.code, 2) << c.spec;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // No dump answer means the program stopped before it carried out the script.
        EXPECT_TRUE(run.Answers("dump").empty());
    }
}

}  // namespace
}  // namespace tetrad::testing
