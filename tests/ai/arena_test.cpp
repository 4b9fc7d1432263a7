/*
 * Checks the arena library in process, from the texts it parses up to whole matches. Player and
 * record texts are parsed and refused first, then single games are replayed move by move on a
 * separate board, which judges their legality and result independently. The statistics are
 * compared with worked values, and those same tallies and SPRT bounds decide when a match stops.
 * Matches are run last, to show that the seed fixes the games whatever the thread count and that
 * the report agrees with its records.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "arena/Arena.h"
#include "board/ChessBoard.h"

namespace tetrad::arena {
namespace {

TEST(ArenaPlayers, ParseNamesAndRefusals) {
    EXPECT_EQ(PlayerSpec::Parse("graded:2").grade, 2);
    // The text after the playout count is the model path as a whole, so a colon inside it
    // survives.
    const PlayerSpec m = PlayerSpec::Parse("mcts:690:/tmp/a:b.onnx");
    EXPECT_EQ(m.kind, PlayerSpec::Kind::mcts);
    EXPECT_EQ(m.playouts, 690);
    EXPECT_EQ(m.model, "/tmp/a:b.onnx");
    EXPECT_EQ(PlayerSpec::Parse("extend").kind, PlayerSpec::Kind::extend);
    // Grades run from 1 to 3 and playouts must be positive. Trailing characters, an empty model
    // path and an argument to a player that takes none are refused too.
    for (const char* bad : {"graded:0", "graded:4", "graded", "graded:1x", "mcts", "mcts:0",
                            "mcts:-5", "mcts:12:", "random:1", "alphazero", ""}) {
        EXPECT_THROW(PlayerSpec::Parse(bad), std::invalid_argument) << bad;
    }
}

TEST(ArenaRecords, LineRoundTripAndBadLines) {
    GameRecord rec;
    rec.black = "mcts:40";
    rec.white = "graded:1";
    // The largest 64-bit unsigned value, which a signed parse would not hold.
    rec.seed = 18446744073709551615ull;
    rec.firstMover = ChessBoard::whiteChess;
    rec.result = Result::white_win;
    // 0 and 120 are the first and last cells of the 11 by 11 board.
    rec.moves = {0, 120, 60};
    const std::string line = rec.ToLine();
    EXPECT_EQ(line,
              "black=mcts:40 white=graded:1 seed=18446744073709551615 first=white "
              "result=white_win moves=0,120,60");
    // A line ending, even a Windows one, is accepted and does not come back in the output.
    const GameRecord back = GameRecord::Parse(line + "\r\n");
    EXPECT_EQ(back.ToLine(), line);

    // These cover a missing field, trailing text, a negative seed, unknown words for colour and
    // result, cell 121 just past the board, and a cell played twice.
    for (const std::string& bad : std::vector<std::string>{
             "black=a white=b seed=1 first=black result=full",  // no moves
             line + " x", "black=a white=b seed=-1 first=black result=full moves=",
             "black=a white=b seed=1 first=red result=full moves=",
             "black=a white=b seed=1 first=black result=draw moves=",
             "black=a white=b seed=1 first=black result=full moves=1,121",
             "black=a white=b seed=1 first=black result=full moves=4,4"}) {
        EXPECT_THROW(GameRecord::Parse(bad), std::invalid_argument) << bad;
    }
}

// Replays a record on a board: every move on an empty cell, the opening stones on the rings, and
// the game ends exactly where the record says, with the result it gives.
void ExpectConsistent(const GameRecord& rec) {
    ChessBoard board;
    int colour = rec.firstMover;
    int firstStones = 0;
    for (std::size_t k = 0; k < rec.moves.size(); ++k) {
        const int cell = rec.moves[k];
        ASSERT_EQ(board.data[static_cast<std::size_t>(cell)], 0);
        // The counter moves only on the first mover's turns, so it covers that side's first two
        // stones. The rings are rows or columns 0, 1, 9 and 10: cell 23 (row 2, column 1) passes,
        // cell 24 (row 2, column 2) does not.
        if (colour == rec.firstMover && firstStones++ < 2) {
            const auto [r, c] = ChessBoard::GetRC(cell);
            EXPECT_TRUE(r < 2 || r > 8 || c < 2 || c > 8) << "opening stone at " << cell;
        }
        board.SetData(cell, colour);
        const bool win = board.CheckWin(cell, false);
        const bool last = k + 1 == rec.moves.size();
        // This fails both for a win before the last move and for a recorded win the board does not
        // see. A win that fills the last cell must be recorded as a win, not as full.
        ASSERT_EQ(win, last && rec.result != Result::full) << "move " << k;
        if (last && win) {
            EXPECT_EQ(rec.result, colour == -1 ? Result::black_win : Result::white_win);
        }
        colour = ChessBoard::InverType(colour);
    }
    if (rec.result == Result::full) {
        EXPECT_TRUE(board.nullIndexs_list.empty());
    }
}

TEST(ArenaGames, EveryPlayerPlaysLegalReproducibleGames) {
    const char* names[] = {"graded:1", "graded:3", "mcts:30", "extend", "random"};
    std::uint64_t seed = 11;
    for (const char* black : names) {
        for (const char* white : names) {
            for (const int first : {-1, 1}) {
                const GameRecord rec =
                    PlayGame(PlayerSpec::Parse(black), PlayerSpec::Parse(white), first, ++seed);
                SCOPED_TRACE(rec.ToLine());
                ExpectConsistent(rec);
                const GameRecord again =
                    PlayGame(PlayerSpec::Parse(black), PlayerSpec::Parse(white), first, seed);
                EXPECT_EQ(again.moves, rec.moves);
            }
        }
    }
}

TEST(ArenaGames, ModelPlayerWithoutAFactoryIsRefused) {
    // The model path itself parses, so the refusal comes from PlayGame, which is given nothing
    // here to load a model with.
    EXPECT_THROW(PlayGame(PlayerSpec::Parse("mcts:5:x.onnx"), PlayerSpec::Parse("random"), -1, 1),
                 std::invalid_argument);
}

TEST(ArenaStats, TheIntervalStaysHonestAtTheEdges) {
    // A sweep or a single game must not read as certainty: n / (n + z^2) is Wilson's bound.
    struct Case {
        // The order is wins, losses, draws. With z^2 about 3.8415, 40 straight wins give 40 /
        // 43.8415 = 0.912378. An empty tally gives the whole range 0 to 1.
        Tally tally;
        double lo, hi;
    };
    for (const Case& c :
         {Case{{40, 0, 0}, 0.912378, 1.0}, Case{{0, 40, 0}, 0.0, 0.087622},
          Case{{1, 0, 0}, 0.206549, 1.0}, Case{{0, 1, 0}, 0.0, 0.793451}, Case{{}, 0.0, 1.0}}) {
        const auto [lo, hi] = c.tally.ScoreInterval();
        EXPECT_NEAR(lo, c.lo, 1e-6) << c.tally.wins << "-" << c.tally.losses;
        EXPECT_NEAR(hi, c.hi, 1e-6) << c.tally.wins << "-" << c.tally.losses;
    }
}

TEST(ArenaStats, ScoreIntervalEloAndSprtBounds) {
    const Tally even{50, 50, 0};
    EXPECT_DOUBLE_EQ(even.Score(), 0.5);
    const auto [lo, hi] = even.ScoreInterval();
    // Wilson's interval for 50 of 100.
    EXPECT_NEAR(lo, 0.403832, 1e-6);
    EXPECT_NEAR(hi, 0.596168, 1e-6);
    EXPECT_NEAR(Tally::Elo(0.5), 0.0, 1e-12);
    // 400 * log10(0.75 / 0.25) = 190.848. A score of 1 would divide by zero, hence infinity.
    EXPECT_NEAR(Tally::Elo(0.75), 190.848, 1e-3);
    EXPECT_TRUE(std::isinf(Tally::Elo(1.0)));
    // A draw counts half, so (25 + 50 / 2) / 100 is again 0.5. Draws lie on the mean and halve the
    // variance per game, so the interval must be narrower.
    const Tally drawn{25, 25, 50};
    EXPECT_DOUBLE_EQ(drawn.Score(), 0.5);
    EXPECT_LT(drawn.ScoreInterval().second - drawn.ScoreInterval().first, hi - lo);

    const Sprt s = Sprt::Parse("0,10,0.05,0.05");
    // With both error rates at 0.05 the bounds are plus and minus ln(0.95 / 0.05) = ln 19.
    EXPECT_NEAR(s.Upper(), 2.944439, 1e-6);
    EXPECT_NEAR(s.Lower(), -2.944439, 1e-6);
    // A clear winner passes, an even match fails, and a one-sided match still decides.
    EXPECT_GT((Tally{700, 300, 0}).LLR(0, 10), s.Upper());
    EXPECT_LT((Tally{5000, 5000, 0}).LLR(0, 10), s.Lower());
    // One-sided results have no spread, so a ratio that divides by the sample variance needs care
    // here.
    EXPECT_GT((Tally{60, 0, 0}).LLR(0, 10), s.Upper());
    EXPECT_LT((Tally{0, 60, 0}).LLR(0, 10), s.Lower());
    EXPECT_EQ((Tally{}).LLR(0, 10), 0.0);
    // Too few values, bounds in the wrong order, a zero error rate, text for numbers, and an error
    // rate that is too high.
    for (const char* bad :
         {"0,10,0.05", "10,0,0.05,0.05", "0,10,0,0.05", "a,b,c,d", "0,10,0.6,0.05"}) {
        EXPECT_THROW(Sprt::Parse(bad), std::invalid_argument) << bad;
    }
}

TEST(ArenaMatch, SameSeedSameReportWhateverTheThreads) {
    MatchOptions one;
    one.games = 24;
    one.seed = 5;
    // Copied after games and seed are set, so the two runs differ in threads alone.
    MatchOptions many = one;
    many.threads = 4;
    const auto a = PlayerSpec::Parse("graded:2");
    const auto b = PlayerSpec::Parse("mcts:20");
    const MatchReport r1 = PlayMatch(a, b, one);
    const MatchReport r4 = PlayMatch(a, b, many);
    ASSERT_EQ(r1.records.size(), 24u);
    for (std::size_t i = 0; i < r1.records.size(); ++i) {
        EXPECT_EQ(r1.records[i].ToLine(), r4.records[i].ToLine());
        // Colours alternate every game, first movers every two.
        EXPECT_EQ(r1.records[i].black, i % 2 == 0 ? "graded:2" : "mcts:20");
        // Games 0 to 3 go through the four mixes of colour and first mover, so 24 games hold each
        // mix six times.
        EXPECT_EQ(r1.records[i].firstMover, (i / 2) % 2 == 0 ? -1 : 1);
    }
    EXPECT_EQ(r1.a.wins, r4.a.wins);
    EXPECT_EQ(r1.a.Games(), 24);
}

TEST(ArenaMatch, SprtStopsAClearMatchEarly) {
    MatchOptions options;
    options.games = 2000;
    options.threads = 3;
    options.sprt = Sprt::Parse("0,50,0.05,0.05");
    const MatchReport r =
        PlayMatch(PlayerSpec::Parse("graded:1"), PlayerSpec::Parse("random"), options);
    EXPECT_EQ(r.stop, MatchReport::Stop::h1);
    EXPECT_LT(r.a.Games(), 2000);
    // Threads may still be playing when the test decides, so the records and the tally must cover
    // the same games.
    EXPECT_EQ(static_cast<int>(r.records.size()), r.a.Games());
    EXPECT_GE(r.llr, options.sprt->Upper());
}

}  // namespace
}  // namespace tetrad::arena
