// The fast search against the plain one on seeded positions and budgets: the same cell, the same
// traces and errors, the same draws from the generator, the same board and statistics after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ai/BoardHost.h"
#include "ai/MCTSNode.h"
#include "platform/engine/base/Log.h"
#include "reference_search.h"
#include "search_fixture.h"

namespace tetrad {
namespace {

// Priors that differ from cell to cell and from position to position.
class HashPolicy final : public Policy {
  public:
    // The whole input is folded into h, and sine keeps each value within -1..1, which Expand turns
    // into a prior of 0..1. Nothing is kept between calls, so both searches get equal values for
    // equal positions.
    void Evaluate(std::span<const float, kPolicyInput> input,
                  std::span<float, kPolicyOutput> out) override {
        float h = 0.0f;
        for (std::size_t i = 0; i < input.size(); ++i) {
            h += input[i] * static_cast<float>((i * 37) % 101);
        }
        for (std::size_t c = 0; c < out.size(); ++c) {
            out[c] = std::sin(h * 0.01f + static_cast<float>(c) * 1.7f);
        }
    }
};

struct Case {
    std::uint64_t seed = 0;
    std::vector<int> cells;   // placing order
    std::vector<int> stones;  // colour of each
    int lastMover = 1;
    SearchSwitches switches;
    bool hashed = false;
    bool sounds = false;  // every placed stone is heard, in the traces
};

// Whether the stone would complete a square, or (when `quiet`) leave a three-corner one.
bool Refused(ChessBoard& board, int cell, int colour, bool quiet) {
    // The stone is tried in place and taken back before returning. The cell must be empty on entry
    // because it is left at 0; the caller's loop checks that first.
    board.data[static_cast<std::size_t>(cell)] = colour;
    const bool win = board.CheckWin(cell, false);
    const bool threat = !board.warnIndexList.empty();
    board.data[static_cast<std::size_t>(cell)] = 0;
    return win || (quiet && threat);
}

Case MakeCase(std::uint64_t seed) {
    // Everything in a case comes from this one generator. A draw added, dropped or moved shifts
    // the later ones, which changes the cases and the counts checked at the end of the test.
    RandomSource gen(seed * 7919 + 1);
    Case c;
    c.seed = seed;
    c.hashed = gen.Range(0, 2) == 1;
    // Range leaves out its upper bound, so 0..11 covers the twelve entries. 300 and 700 stand
    // twice and are drawn more often than the small budgets.
    const int budgets[] = {1, 2, 3, 5, 8, 20, 45, 120, 300, 300, 700, 700};
    c.switches.MCTS_TIMES = budgets[gen.Range(0, 12)];
    c.switches.train = gen.Range(0, 3) == 0;
    // 0.0f removes the exploration term and leaves selection to the win rate, with ties going to
    // the lowest cell.
    const float exps[] = {0.5f, 1.4f, 0.0f};
    c.switches.mcts_exp = exps[gen.Range(0, 3)];
    c.switches.logInfo = true;

    ChessBoard board;
    if (gen.Range(0, 6) == 0) {
        // Nearly full: the square-free board with a few cells left open.
        std::vector<int> open;
        const int holes = gen.Range(1, 6);
        while (static_cast<int>(open.size()) < holes) {
            const int cell = gen.Range(0, 121);
            if (std::find(open.begin(), open.end(), cell) == open.end()) {
                open.push_back(cell);
            }
        }
        for (int cell = 0; cell < 121; ++cell) {
            if (std::find(open.begin(), open.end(), cell) == open.end()) {
                c.cells.push_back(cell);
                c.stones.push_back(search_test::SquareFreeStone(cell));
            }
        }
        // The stones were added in cell order, not in turns, so the last of them does not tell who
        // moved last.
        c.lastMover = gen.Range(0, 2) == 0 ? -1 : 1;
        return c;
    }
    // Mostly positions without a three-corner square, so that the search is not cut short at once.
    const bool quiet = gen.Range(0, 3) != 0;
    const int count = gen.Range(0, quiet ? 31 : 36);
    int colour = gen.Range(0, 2) == 0 ? -1 : 1;
    // If no stone gets placed, the search then chooses for the colour that would have started.
    c.lastMover = ChessBoard::InverType(colour);
    for (int k = 0; k < count; ++k) {
        int cell = gen.Range(0, 121);
        int tries = 0;
        while ((board.data[static_cast<std::size_t>(cell)] != 0 ||
                Refused(board, cell, colour, quiet)) &&
               tries++ < 200) {
            cell = gen.Range(0, 121);
        }
        // A cell found on the 200th retry leaves tries at 200, because the || part is false and
        // tries++ is skipped. Only running out steps it to 201. The case then keeps the stones
        // placed so far.
        if (tries > 200) {
            break;
        }
        board.SetData_(cell, colour);
        c.cells.push_back(cell);
        c.stones.push_back(colour);
        c.lastMover = colour;
        colour = ChessBoard::InverType(colour);
    }
    return c;
}

struct Outcome {
    int cell = -1;
    std::vector<std::string> traces;
    std::vector<std::string> errors;
    // Equal engine states give equal future draws, so comparing them shows whether both searches
    // used the generator alike.
    std::mt19937_64 engine;
    std::array<int, 121> board{};
    std::vector<int> placed;
    std::vector<int> warn;
    std::vector<std::array<float, 3>> rootChildren;  // cell, playouts, winNo
    float rootWinNo = 0.0f;
    int rootTimes = 0;
};

std::unique_ptr<BoardHost> Host(const Case& c, std::vector<std::string>& traces) {
    auto host = std::make_unique<BoardHost>(
        c.seed, c.hashed ? std::make_shared<HashPolicy>() : std::shared_ptr<Policy>());
    host->switches = c.switches;
    host->traceSink = [&traces](std::string_view s) { traces.emplace_back(s); };
    if (c.sounds) {
        host->board.stoneSound = [&traces] { traces.emplace_back("stone"); };
    }
    for (std::size_t k = 0; k < c.cells.size(); ++k) {
        host->board.SetData_(c.cells[k], c.stones[k]);
    }
    return host;
}

// Each search gets its own host built from the same case, so neither sees a board or generator the
// other has used. Results are copied out while the host still exists.
template <class Search>
Outcome RunOne(const Case& c, Search search) {
    Outcome o;
    ScopedLogCapture log;
    auto host = Host(c, o.traces);
    search(*host, o);
    for (const auto& e : log->Entries()) {
        if (e.level == LogLevel::Error) {
            o.errors.push_back(e.msg);
        }
    }
    o.engine = host->Random().Engine();
    o.board = host->board.data;
    o.placed = host->board.chessedIndexs_list;
    o.warn = host->board.warnIndexList;
    return o;
}

Outcome Fast(const Case& c) {
    return RunOne(c, [&c](BoardHost& host, Outcome& o) {
        auto root = MCTSNode::NewRoot(host, c.lastMover);
        root->CopyData(host.board.data, host.board.chessedIndexs_list);
        o.cell = MCTSRUN(root, host).GetAction();
        // Copied inside the lambda because the tree goes away with root.
        for (const MCTSNode& child : root->children()) {
            o.rootChildren.push_back({static_cast<float>(child.action_index),
                                      static_cast<float>(child.simulate_times), child.winNo});
        }
        o.rootWinNo = root->winNo;
        o.rootTimes = root->simulate_times;
    });
}

Outcome Plain(const Case& c) {
    return RunOne(c, [&c](BoardHost& host, Outcome& o) {
        reference::Node root(host, nullptr, c.lastMover);
        root.CopyData(host.board.data, host.board.chessedIndexs_list);
        o.cell = reference::Run(root, host).GetAction();
        for (const auto& child : root.children) {
            o.rootChildren.push_back({static_cast<float>(child->action_index),
                                      static_cast<float>(child->simulate_times), child->winNo});
        }
        o.rootWinNo = root.winNo;
        o.rootTimes = root.simulate_times;
    });
}

TEST(SearchDifferential, FastSearchAgreesWithThePlainOne) {
    int shortcuts = 0;
    int overChild = 0;
    int trained = 0;
    int deep = 0;
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        const Case c = MakeCase(seed);
        const Outcome fast = Fast(c);
        const Outcome plain = Plain(c);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", budget " +
                     std::to_string(c.switches.MCTS_TIMES) + ", stones " +
                     std::to_string(c.cells.size()));
        ASSERT_EQ(fast.cell, plain.cell);
        ASSERT_EQ(fast.traces, plain.traces);
        ASSERT_EQ(fast.errors, plain.errors);
        ASSERT_TRUE(fast.engine == plain.engine) << "different draws from the generator";
        ASSERT_EQ(fast.board, plain.board);
        ASSERT_EQ(fast.placed, plain.placed);
        ASSERT_EQ(fast.warn, plain.warn);
        ASSERT_EQ(fast.rootChildren, plain.rootChildren);
        ASSERT_EQ(fast.rootWinNo, plain.rootWinNo);
        ASSERT_EQ(fast.rootTimes, plain.rootTimes);
        // The root starts at 1, so rootTimes - 1 is the number of counted playouts. Fewer than the
        // budget means an early return or a full board; the latter adds to overChild too.
        shortcuts += fast.rootTimes - 1 < c.switches.MCTS_TIMES ? 1 : 0;
        overChild += fast.errors.empty() ? 0 : 1;
        trained += c.switches.train ? 1 : 0;
        // Each counted playout starts at an unvisited node, and the root has at most 121 children.
        // A count above 150 means at least 150 playouts, so 29 or more of them began below the
        // first layer.
        deep += fast.rootTimes > 150 ? 1 : 0;
    }
    // The cases reach the shortcuts, the end of a full board, both training settings and trees
    // that grow below the root's children.
    EXPECT_GT(deep, 20);
    EXPECT_GT(shortcuts, 20);
    EXPECT_GT(overChild, 5);
    EXPECT_GT(trained, 40);
}

// The search copies the root's position back onto the board only where that cannot be told
// apart: a board that sounds every stone, and a root position that already holds a square or
// a refused stone, are replayed stone by stone every time. Where it copies, the threats that the
// root's stones left must still be found.
TEST(SearchDifferential, ReplayedAndCopiedRootsAgreeWithThePlainSearch) {
    std::vector<Case> cases;
    for (std::uint64_t seed = 1; seed <= 30; ++seed) {
        Case c = MakeCase(seed);
        c.sounds = true;
        cases.push_back(c);
    }
    for (std::uint64_t seed = 31; seed <= 40; ++seed) {
        // A square of the last mover is among the root's stones (first, middle or last), or
        // a cell is listed twice.
        Case c;
        c.seed = seed;
        c.switches.MCTS_TIMES = 60;
        c.switches.logInfo = true;
        c.switches.train = seed % 2 == 0;
        const int square[] = {24, 28, 68, 72};
        for (const int cell : {3, 117, 50}) {
            c.cells.push_back(cell);
            c.stones.push_back(-1);
        }
        const std::size_t at = seed % 4;
        c.cells.insert(c.cells.begin() + static_cast<std::ptrdiff_t>(std::min(at, c.cells.size())),
                       std::begin(square), std::end(square));
        c.stones.resize(c.cells.size(), 1);
        for (std::size_t k = 0; k < c.cells.size(); ++k) {
            c.stones[k] =
                std::find(std::begin(square), std::end(square), c.cells[k]) != std::end(square)
                    ? 1
                    : -1;
        }
        if (seed >= 38) {
            // A repeated cell: its placement is refused and logged on every replay.
            c.cells = {40, 41, 40};
            c.stones = {-1, 1, -1};
        }
        c.lastMover = 1;
        cases.push_back(c);
    }
    for (std::uint64_t seed = 41; seed <= 46; ++seed) {
        // The other side's threat is the lowest empty cell: the first child blocks it and is
        // played out, the second finds the threat among the root's stones, copied or not.
        Case c;
        c.seed = seed;
        c.switches.MCTS_TIMES = 60;
        c.switches.logInfo = true;
        c.sounds = seed % 2 == 0;
        c.cells = {2, 60, 22, 100, 24};
        c.stones = {-1, 1, -1, 1, -1};
        c.lastMover = -1;
        cases.push_back(c);
    }
    int heard = 0;
    int blocked = 0;
    for (const Case& c : cases) {
        const Outcome fast = Fast(c);
        const Outcome plain = Plain(c);
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        ASSERT_EQ(fast.cell, plain.cell);
        ASSERT_EQ(fast.traces, plain.traces);
        ASSERT_EQ(fast.errors, plain.errors);
        ASSERT_TRUE(fast.engine == plain.engine) << "different draws from the generator";
        ASSERT_EQ(fast.board, plain.board);
        ASSERT_EQ(fast.placed, plain.placed);
        ASSERT_EQ(fast.rootChildren, plain.rootChildren);
        heard += static_cast<int>(std::count(fast.traces.begin(), fast.traces.end(), "stone"));
        blocked += c.seed > 40 && fast.cell == 0 && fast.rootTimes == 2 ? 1 : 0;
    }
    EXPECT_GT(heard, 1000);
    EXPECT_EQ(blocked, 6);
}

}  // namespace
}  // namespace tetrad
