/*
 * Pins down the search on small positions that can be worked out by hand: when it returns a cell
 * early, in which order it visits children, how it scores a playout, and what tree and traces it
 * leaves. Search sets the switches, copies the host's board into a new root and keeps that root
 * for the checks. Hosts with scripted playouts take chance out of some cases. The last tests use
 * the host's own move list, from which its board is rebuilt.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ai/BoardHost.h"
#include "ai/MCTSNode.h"
#include "platform/engine/base/Log.h"
#include "search_fixture.h"

namespace tetrad {
namespace {

using search_test::Idx;
using search_test::Put;
using search_test::ScriptedPlayoutHost;

constexpr int B = ChessBoard::blackChess;
constexpr int W = ChessBoard::whiteChess;

struct Searched {
    int cell = -1;
    std::shared_ptr<MCTSNode> root;
};

// Searches for the colour other than lastMover on the host's board as it stands.
Searched Search(BoardHost& host, int lastMover, int budget, bool train = false) {
    host.switches.MCTS_TIMES = budget;
    host.switches.train = train;
    Searched run;
    run.root = MCTSNode::NewRoot(host, lastMover);
    run.root->CopyData(host.board.data, host.board.chessedIndexs_list);
    run.cell = MCTSRUN(run.root, host).GetAction();
    return run;
}

// The pointer leads into the tree and is valid only while the root is held. An occupied cell has
// no child and gives nullptr.
const MCTSNode* ChildAt(const MCTSNode& root, int cell) {
    for (const MCTSNode& child : root.children()) {
        if (child.action_index == cell) {
            return &child;
        }
    }
    return nullptr;
}

TEST(SearchShortcuts, OwnThreeCornersWinInTheFirstIteration) {
    struct Case {
        const char* name;
        std::initializer_list<search_test::RC> white;
        int corner;
    };
    // The fourth corner is the lowest empty cell (immediate win) or not (noted threat).
    for (const Case& c : {Case{"immediate", {{0, 2}, {2, 0}, {2, 2}}, 0},
                          Case{"noted", {{2, 2}, {2, 6}, {6, 2}}, Idx({6, 6})}}) {
        BoardHost host(7);
        Put(host, {{10, 10}, {9, 3}, {4, 8}}, B);
        Put(host, c.white, W);
        // The first iteration looks at cell 0. In one case that stone completes the square itself;
        // in the other the replay has noted (6, 6), cell 6 * 11 + 6 = 72, as the open corner. Both
        // return before anything is added to the root's starting count of 1.
        const Searched run = Search(host, B, 200);
        EXPECT_EQ(run.cell, c.corner) << c.name;
        EXPECT_EQ(run.root->simulate_times, 1) << c.name << ": nothing was played out";
        EXPECT_EQ(run.root->children().front().action_index, 0) << c.name;
    }
}

TEST(SearchShortcuts, OtherSideThreeCornersAreBlocked) {
    BoardHost host(7);
    Put(host, {{2, 2}, {2, 6}, {6, 2}}, B);
    Put(host, {{9, 9}, {8, 4}}, W);
    // White searches and has no three corners of its own, so the open corner of black's square is
    // taken.
    const Searched run = Search(host, B, 200);
    EXPECT_EQ(run.cell, Idx({6, 6}));
    EXPECT_EQ(run.root->simulate_times, 1);
}

TEST(SearchShortcuts, TrainingPlaysTheWinOutInsteadOfReturningIt) {
    BoardHost host(7);
    Put(host, {{10, 10}, {9, 3}, {4, 8}}, B);
    Put(host, {{0, 2}, {2, 0}, {2, 2}}, W);
    // With train set, a winning first child is scored like a finished game and the search goes on.
    // A budget of 1 limits the counts to that one result, 1 + 1 = 2 at the root.
    const Searched run = Search(host, B, 1, /*train=*/true);
    EXPECT_EQ(run.root->simulate_times, 2);
    const MCTSNode& win = run.root->children().front();
    ASSERT_EQ(win.action_index, 0);
    EXPECT_EQ(win.simulate_times, 1);
    EXPECT_EQ(win.winNo, 1.0f);
    EXPECT_EQ(run.root->winNo, -1.0f);  // counted for the root's colour, black
}

TEST(SearchSelection, FirstIterationEvaluatesTheLowestEmptyCell) {
    BoardHost host(11);
    Put(host, {{0, 0}, {5, 5}}, B);
    Put(host, {{0, 1}}, W);
    // Cells 0, 1 and 60 are taken, which leaves 121 - 3 = 118 children. All score 0 at ln 1 = 0,
    // and on a tie the first one, cell 2, wins.
    const Searched run = Search(host, W, 1);
    for (const MCTSNode& child : run.root->children()) {
        EXPECT_EQ(child.simulate_times, child.action_index == 2 ? 1 : 0) << +child.action_index;
    }
    EXPECT_EQ(run.root->children().size(), 118u);
    EXPECT_EQ(run.root->simulate_times, 2);
}

TEST(SearchSelection, EveryVisitedChildLosingGivesTheLowestUnvisitedCell) {
    ScriptedPlayoutHost host(chess_result::black_win);
    Put(host, {{5, 5}}, B);
    // Each white child that is visited loses and drops to -1, so the next unvisited one is
    // preferred: 0, 1, 2. The final choice goes by win rate, where an unvisited child counts as 0,
    // hence cell 3.
    const Searched run = Search(host, B, 3);
    EXPECT_EQ(run.cell, 3);
    for (int cell = 0; cell < 3; ++cell) {
        const MCTSNode* child = ChildAt(*run.root, cell);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->simulate_times, 1);
        EXPECT_EQ(child->GetWinPer(), -1.0f);
    }
}

TEST(SearchPlayout, FullBoardCountsForWhite) {
    for (const int searching : {B, W}) {
        // stepOver is scored like a white win: +1 for a white child, -1 for a black one, and the
        // opposite sign at the root.
        ScriptedPlayoutHost host(chess_result::stepOver);
        Put(host, {{5, 5}}, ChessBoard::InverType(searching));
        const Searched run = Search(host, ChessBoard::InverType(searching), 1);
        const MCTSNode& child = run.root->children().front();
        EXPECT_EQ(child.winNo, searching == W ? 1.0f : -1.0f);
        EXPECT_EQ(run.root->winNo, searching == W ? -1.0f : 1.0f);
    }
}

TEST(SearchPlayout, LastEmptyCellFillsTheBoardAndTheNextSelectionFindsNoChild) {
    BoardHost host(5);
    const int last = 10;  // a white cell of the square-free board
    ASSERT_EQ(search_test::SquareFreeStone(last), W);
    for (int cell = 0; cell < 121; ++cell) {
        if (cell != last) {
            host.board.SetData_(cell, search_test::SquareFreeStone(cell));
        }
    }
    ScopedLogCapture log;
    // The first iteration fills cell 10 and scores the full board for white. The second goes down
    // to that child, finds no empty cell to expand and stops after 1 playout; the best child is
    // still returned.
    const Searched run = Search(host, B, 5);
    EXPECT_EQ(run.cell, last);
    ASSERT_EQ(run.root->children().size(), 1u);
    EXPECT_EQ(run.root->children().front().winNo, 1.0f);
    EXPECT_TRUE(log->ContainsExact("over child=1", LogLevel::Error));
    // Nothing on the full board was a square.
    EXPECT_TRUE(host.board.nullIndexs_list.empty());
    for (int cell = 0; cell < 121; ++cell) {
        EXPECT_FALSE(host.board.CheckWin(cell, false)) << cell;
    }
}

TEST(SearchPlayout, DoubleThreatInAPlayoutStopsTheSearchAtThatCell) {
    // White's first playout stone at (6, 6) leaves two three-corner squares.
    search_test::ScriptedMovesHost host({Idx({6, 6})});
    Put(host, {{0, 9}, {10, 1}, {5, 0}}, B);
    Put(host, {{2, 6}, {6, 2}, {6, 9}, {9, 6}}, W);
    // Black searches and tries cell 0 first. The reply at (6, 6) joins (2, 6) with (6, 2) and (6,
    // 9) with (9, 6), leaving (2, 2) and (9, 9) open. The search ends there and counts no result.
    const Searched run = Search(host, W, 50);
    EXPECT_EQ(run.cell, Idx({6, 6}));
    EXPECT_EQ(run.root->simulate_times, 1);
    EXPECT_EQ(host.board.warnIndexList, (std::vector<int>{Idx({2, 2}), Idx({9, 9})}));
}

TEST(SearchTree, NodesAnswerWithTheirPathsPosition) {
    BoardHost host(3);
    Put(host, {{5, 5}}, B);
    Put(host, {{4, 4}}, W);
    const Searched run = Search(host, W, 40);
    const MCTSNode* deep = nullptr;
    std::vector<const MCTSNode*> stack{run.root.get()};
    while (!stack.empty()) {
        const MCTSNode* n = stack.back();
        stack.pop_back();
        if (!deep || n->layer > deep->layer) {
            deep = n;
        }
        for (const MCTSNode& child : n->children()) {
            stack.push_back(&child);
        }
    }
    ASSERT_GE(deep->layer, 2);
    const auto list = deep->chessedIndexList();
    ASSERT_EQ(list.size(), 2u + deep->layer);
    EXPECT_EQ(list[0], Idx({5, 5}));
    EXPECT_EQ(list.back(), deep->GetLastIndex());
    const auto d = deep->data();
    // A cell played twice would make the list longer than the number of stones.
    EXPECT_EQ(std::count_if(d.begin(), d.end(), [](int v) { return v != 0; }),
              static_cast<long>(list.size()));
    // Colours alternate down the path, starting with the searching side.
    const MCTSNode* n = deep;
    // Walks the path and the list backwards together. At layer 3 the list has 5 entries: the node
    // matches list[4], its ancestors list[3] and list[2], and the loop stops at the root.
    for (std::size_t k = list.size(); n->parent; --k, n = n->parent) {
        EXPECT_EQ(n->action_index, list[k - 1]);
        EXPECT_EQ(d[static_cast<std::size_t>(list[k - 1])], n->chessType);
        EXPECT_EQ(n->chessType, (n->layer % 2 == 1) ? B : W);
    }
    // Visit shares: the root's playouts went through its children, and it started at 1.
    float shares = 0.0f;
    for (const MCTSNode& child : run.root->children()) {
        shares += child.GetP();
    }
    // The shares add up to just under 1 because the root's count includes its starting 1: 40 / 41
    // after 40 playouts.
    const float N = static_cast<float>(run.root->simulate_times - 1);
    EXPECT_NEAR(shares, N / (N + 1.0f), 1e-5f);
}

TEST(SearchTree, VisitSharesAndTheirChoicesAreLogged) {
    ScriptedPlayoutHost host(chess_result::white_win);
    Put(host, {{5, 5}}, B);
    std::vector<std::string> traces;
    host.switches.logInfo = true;
    host.traceSink = [&traces](std::string_view s) { traces.emplace_back(s); };
    // White searches and wins every playout: the first child keeps being chosen.
    const Searched run = Search(host, B, 6);
    EXPECT_EQ(run.cell, 0);
    EXPECT_EQ(traces.back(), "getMaxWin% node=0,win%=1");
    EXPECT_EQ(traces.front(), "0 updata:,winNo=1,simulateTimes=1,win%=1");
    // Results go up from the leaf, so the root's trace comes second. The root is black and loses 1
    // over a count of 1 + 1, which gives -0.5.
    EXPECT_EQ(traces[1], "-1 updata:,winNo=-1,simulateTimes=2,win%=-0.5");

    MCTSNode& root = *run.root;
    // Filled with -1 so that an entry left unwritten would show; the unvisited last cell must come
    // out as 0.
    std::vector<float> shares(root.children().size(), -1.0f);
    root.GetChilds_Data(shares);
    EXPECT_FLOAT_EQ(shares[0], static_cast<float>(root.children()[0].simulate_times) / 7.0f);
    EXPECT_EQ(shares.back(), 0.0f);
    traces.clear();
    EXPECT_EQ(root.GetMaxP(), &root.children()[0]);
    EXPECT_EQ(root.GetChildMaxAction(false), &root.children()[0]);
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[0].rfind("getMaxP node=0,P=", 0), 0u) << traces[0];
    EXPECT_EQ(traces[1].rfind("getMaxAction% node=0,win%=", 0), 0u) << traces[1];

    ScopedLogCapture log;
    root.children()[0].PriData();
    const auto entries = log->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].msg.substr(0, 10), "data:\n1,0,");
    EXPECT_EQ(entries[0].msg.substr(entries[0].msg.size() - 10), "\ndata over");
}

TEST(SearchPriors, PolicyValuesBecomePriors) {
    struct Ramp : Policy {
        void Evaluate(std::span<const float, kPolicyInput>,
                      std::span<float, kPolicyOutput> out) override {
            for (std::size_t c = 0; c < out.size(); ++c) {
                out[c] = c == 7 ? -1.0f : 0.5f;
            }
        }
    };
    BoardHost host(3, std::make_shared<Ramp>());
    Put(host, {{5, 5}}, B);
    // One iteration is enough, since expanding the root asks the policy. 0.5 becomes (0.5 + 1) / 2
    // = 0.75.
    const Searched run = Search(host, B, 1);
    EXPECT_EQ(ChildAt(*run.root, 7)->act_prob, 0.0f);
    EXPECT_EQ(ChildAt(*run.root, 8)->act_prob, 0.75f);
}

TEST(SearchErrors, BrokenPolicyIsReportedAndLeavesATreeBehind) {
    struct Broken : Policy {
        void Evaluate(std::span<const float, kPolicyInput>,
                      std::span<float, kPolicyOutput>) override {
            throw PolicyError("model.onnx: not found");
        }
    };
    BoardHost host(3, std::make_shared<Broken>());
    Put(host, {{5, 5}}, B);
    host.switches.MCTS_TIMES = 10;
    // Built here and not through Search, whose result would be lost with the exception. The policy
    // throws in the first expansion, before a child exists.
    auto root = MCTSNode::NewRoot(host, B);
    root->CopyData(host.board.data, host.board.chessedIndexs_list);
    EXPECT_THROW(MCTSRUN(root, host).GetAction(), PolicyError);
    EXPECT_TRUE(root->children().empty());
}

TEST(SelfPlayHost, BoardShowsAPlayoutUntilTheGameIsRebuilt) {
    BoardHost host(9);
    host.switches.MCTS_TIMES = 30;
    host.firstChessType = B;
    host.cur_chess = {60, 61, 72};
    ASSERT_EQ(host.Cur_ChessBoard(), 0);
    const auto before = host.board.data;
    // Black started and colours alternate, so 72 was black's move and B is passed as the last
    // mover.
    const auto searched = host.SearchMove(B);
    ASSERT_GE(searched.cell, 0);
    EXPECT_EQ(before[static_cast<std::size_t>(searched.cell)], 0);
    EXPECT_NE(host.board.data, before);
    // The search has left stones of its own on the board. This rebuilds it from the move list,
    // which now ends with the chosen cell.
    EXPECT_EQ(host.Cur_ChessBoard(), 0);
    auto expected = before;
    expected[static_cast<std::size_t>(searched.cell)] = W;
    EXPECT_EQ(host.board.data, expected);
    EXPECT_EQ(host.board.chessedIndexs_list, (std::vector<int>{60, 61, 72, searched.cell}));
}

TEST(SelfPlayHost, RebuildStopsAtTheMoveThatEndsTheGame) {
    BoardHost host(9);
    host.firstChessType = W;
    // White completes (0,0)-(2,2) with its fourth stone; the moves after it are not replayed.
    host.cur_chess = {0, 60, 2, 61, 22, 62, 24, 63, 64};
    // White has the odd moves, so 0, 2, 22 and 24 are moves 1, 3, 5 and 7. Seven stones stay on
    // the board and cell 63, the eighth move, remains empty.
    EXPECT_EQ(host.Cur_ChessBoard(), 1);
    EXPECT_EQ(host.board.chessedIndexs_list.size(), 7u);
    EXPECT_EQ(host.board.data[63], 0);
}

}  // namespace
}  // namespace tetrad
