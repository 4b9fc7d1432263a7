#include "ai/MCTSNode.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/engine/base/Log.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tetrad {

static_assert(sizeof(MCTSNode) <= 40, "a node must stay compact: a search makes ~121 per playout");
static_assert(std::is_trivially_destructible_v<MCTSNode>,
              "node blocks are freed without destructors");

namespace {

// Enough for 32 expansions of a full board; whole families of children never straddle blocks.
constexpr int kBlockNodes = 32 * ChessBoard::dataLenght;

// Gives the shortest text that reads back as the same float, whatever the locale; that fits easily
// into 32 characters.
std::string Num(float v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, res.ptr);
}

bool IsWin(int r) {
    return r == chess_result::black_win || r == chess_result::white_win;
}

// Nodes are trivial to destroy, so a block is plain storage that Expand fills as it goes.
struct alignas(MCTSNode) NodeSlot {
    std::byte bytes[sizeof(MCTSNode)];
};
using NodeBlock = std::unique_ptr<NodeSlot[]>;

// What selection reads of a family of children, one array per field, kept in the block right
// after the family's nodes so that four children load at once. The nodes hold the same values
// (the mean as winNo / simulate_times, 0 while unvisited, divided once per update rather than
// at every selection): Expand and UpdataInfo_ write both.
struct FamilyStats {
    float* mean;
    int* times;
    float* prob;
};

std::size_t StatsSlots(int count) {
    const std::size_t bytes = 3 * sizeof(float) * static_cast<std::size_t>(count) + 15;
    return (bytes + sizeof(NodeSlot) - 1) / sizeof(NodeSlot);
}

FamilyStats StatsOf(MCTSNode* first, int count) {
    auto at = reinterpret_cast<std::uintptr_t>(first + count);
    at = (at + 15) & ~std::uintptr_t{15};
    const auto n = static_cast<std::size_t>(count);
    auto* mean = reinterpret_cast<float*>(at);
    auto* times = reinterpret_cast<int*>(mean + n);
    auto* prob = reinterpret_cast<float*>(times + n);
    return {mean, times, prob};
}

// A few blocks stay with the thread for its next search: freeing them would hand the pages back
// to the system and the next search would fault them in again. The store is plain data, so a tree
// that outlives the thread's other locals (one held by a static) can still be destroyed: its
// blocks are then simply freed.
struct SpareBlocks {
    std::array<NodeSlot*, 4> slots{};  // a 690-playout search fills three or four
    std::size_t count = 0;
    bool closed = false;
};
thread_local constinit SpareBlocks t_spare{};

struct SpareCleaner {
    SpareCleaner() = default;
    SpareCleaner(const SpareCleaner&) = delete;
    SpareCleaner& operator=(const SpareCleaner&) = delete;
    ~SpareCleaner() {
        while (t_spare.count > 0) {
            NodeBlock(t_spare.slots[--t_spare.count]);
        }
        t_spare.closed = true;
    }
};
thread_local SpareCleaner t_spareCleaner;

void KeepSpare(NodeBlock block) {
    if (!t_spare.closed && t_spare.count < t_spare.slots.size()) {
        (void)&t_spareCleaner;  // frees what is kept when the thread ends
        t_spare.slots[t_spare.count++] = block.release();
    }
}

NodeBlock TakeSpare() {
    return t_spare.count == 0 ? NodeBlock() : NodeBlock(t_spare.slots[--t_spare.count]);
}

}  // namespace

class SearchTree {
  public:
    SearchTree(SearchHost& host, int rootType) : gm(&host) {
        root.tree_ = this;
        root.chessType = static_cast<std::int8_t>(rootType);
        // With one visit the logarithm in GetChildMaxUTC starts at 0. From 0 visits it would be
        // minus infinity, its square root NaN, and no child would ever compare as best.
        root.simulate_times = 1;
        action_chessType = ChessBoard::InverType(rootType);
        rootList.reserve(ChessBoard::dataLenght);
        Refresh();
    }

    // Copies the switches so that scoring a child needs no virtual call. A switch changed during a
    // search takes effect at the next GetAction.
    void Refresh() {
        const SearchSwitches s = gm->Switches();
        mcts_exp = s.mcts_exp;
        train = s.train;
        logInfo = s.logInfo;
    }

    SearchTree(const SearchTree&) = delete;
    SearchTree& operator=(const SearchTree&) = delete;

    ~SearchTree() {
        for (NodeBlock& block : blocks_) {
            KeepSpare(std::move(block));
        }
    }

    // Room for `count` nodes, left unconstructed (Expand builds each child in place), and
    // their family's statistics after them.
    MCTSNode* Allocate(int count) {
        const int slots = count + static_cast<int>(StatsSlots(count));
        if (blocks_.empty() || used_ + slots > kBlockNodes) {
            NodeBlock block = TakeSpare();
            blocks_.push_back(block ? std::move(block)
                                    : std::make_unique_for_overwrite<NodeSlot[]>(kBlockNodes));
            used_ = 0;
        }
        auto* first = reinterpret_cast<MCTSNode*>(blocks_.back().get() + used_);
        used_ += slots;
        return first;
    }

    // The host's board right after the root's stones were placed, and the first threat each of
    // them left (-1 for none), in placing order. Taken at the first rebuild; `usable` only when
    // the host places on the board alone and no root stone ended the game or was refused.
    struct RootPosition {
        bool taken = false;
        bool usable = false;
        std::array<int, ChessBoard::dataLenght> data{};
        std::vector<int> placed;
        std::vector<int> empty;
        std::vector<int> warn;
        std::vector<int> recList;
        std::vector<int> nullList;
        std::vector<std::int8_t> firstThreat;
    };

    SearchHost* gm;
    int action_chessType = 0;
    float mcts_exp = 0.5f;
    bool train = false;
    bool logInfo = false;
    std::array<int, ChessBoard::dataLenght> rootData{};
    std::vector<int> rootList;
    RootPosition rootPosition;
    MCTSNode root;

  private:
    std::vector<NodeBlock> blocks_;
    int used_ = 0;
};

std::shared_ptr<MCTSNode> MCTSNode::NewRoot(SearchHost& gm, int chessType) {
    auto tree = std::make_shared<SearchTree>(gm, chessType);
    MCTSNode* root = &tree->root;
    // This shared_ptr points at the root but owns the tree, so the root's holder keeps all the
    // nodes alive.
    return std::shared_ptr<MCTSNode>(std::move(tree), root);
}

int MCTSNode::action_chessType() const {
    return tree_->action_chessType;
}

SearchHost& MCTSNode::gm() const {
    return *tree_->gm;
}

void MCTSNode::CopyData(std::span<const int, ChessBoard::dataLenght> data1,
                        std::span<const int> chessedList) {
    if (parent) {
        throw std::logic_error("MCTSNode::CopyData: only a root holds a position of its own");
    }
    std::copy(data1.begin(), data1.end(), tree_->rootData.begin());
    tree_->rootList.assign(chessedList.begin(), chessedList.end());
    tree_->rootPosition = {};  // a new position is replayed afresh
}

int MCTSNode::Path(std::array<std::int8_t, ChessBoard::dataLenght>& cells) const {
    const int n = layer;
    int k = n;
    // The walk goes upwards, so the cells are filled from the back: at layer 3 this node's move
    // goes to index 2 and the first move to index 0.
    for (const MCTSNode* p = this; p->parent; p = p->parent) {
        cells[static_cast<std::size_t>(--k)] = p->action_index;
    }
    return n;
}

std::array<int, ChessBoard::dataLenght> MCTSNode::data() const {
    std::array<int, ChessBoard::dataLenght> d = tree_->rootData;
    for (const MCTSNode* p = this; p->parent; p = p->parent) {
        // A child's cell (0..120) and its stone code (-1 or 1, signed on purpose).
        // NOLINTNEXTLINE(bugprone-signed-char-misuse)
        d[static_cast<unsigned char>(p->action_index)] = p->chessType;
    }
    return d;
}

std::vector<int> MCTSNode::chessedIndexList() const {
    std::vector<int> list = tree_->rootList;
    std::array<std::int8_t, ChessBoard::dataLenght> cells{};
    const int n = Path(cells);
    list.insert(list.end(), cells.begin(), cells.begin() + n);
    return list;
}

int MCTSNode::GetLastIndex() const {
    if (parent) {
        return action_index;
    }
    return tree_->rootList.empty() ? -1 : tree_->rootList.back();
}

// The node's position replayed on the host's board, stone by stone, noting at layer 1 the first
// threat each placement leaves on a cell that is empty in the node's position. The root's stones
// are the same for every node: once they have been placed, later rebuilds copy the board as they
// left it and replay only the moves below the root.
int MCTSNode::Rebuild(Warns& warns) {
    const MCTSNode& n = *this;
    SearchHost& gm = n.gm();
    ChessBoard& board = gm.GetBoard();
    SearchTree::RootPosition& rp = tree_->rootPosition;
    warns = {};
    // The node's cells are read for the threats of layer 1 and by a replay; a copy below layer 1
    // needs none of them.
    std::array<int, ChessBoard::dataLenght> d;
    if (n.layer == 1 || !rp.usable) {
        d = n.data();
    }
    const int searching = n.action_chessType();
    const auto note = [&](int b, int colour) {
        if (n.layer == 1 && b >= 0 && d[static_cast<std::size_t>(b)] == ChessBoard::noChess) {
            (colour == searching ? warns.white : warns.black) = b;
        }
    };
    const auto place = [&](int x, int colour) {
        const int r = gm.Chess(x, colour, true);
        note(board.warnIndexList.empty() ? -1 : board.warnIndexList.front(), colour);
        return r;
    };
    const std::vector<int>& rootList = tree_->rootList;
    if (rp.usable) {
        board.data = rp.data;
        board.chessedIndexs_list.assign(rp.placed.begin(), rp.placed.end());
        board.nullIndexs_list.assign(rp.empty.begin(), rp.empty.end());
        board.warnIndexList.assign(rp.warn.begin(), rp.warn.end());
        board.rec_list.assign(rp.recList.begin(), rp.recList.end());
        board.null_list.assign(rp.nullList.begin(), rp.nullList.end());
        if (n.layer == 1) {
            for (std::size_t i = 0; i < rootList.size(); ++i) {
                note(rp.firstThreat[i], d[static_cast<std::size_t>(rootList[i])]);
            }
        }
    } else {
        board.Reset();
        const bool taking = !rp.taken;
        bool quiet = true;  // every root stone went on and left the game running
        if (taking) {
            rp.firstThreat.clear();
        }
        for (const int x : rootList) {
            const int r = place(x, d[static_cast<std::size_t>(x)]);
            quiet = quiet && r == chess_result::contiue;
            if (taking) {
                rp.firstThreat.push_back(static_cast<std::int8_t>(
                    board.warnIndexList.empty() ? -1 : board.warnIndexList.front()));
            }
            if (IsWin(r)) {
                rp.taken = true;
                return r;
            }
        }
        if (taking) {
            rp.taken = true;
            rp.usable = quiet && gm.PlacesOnBoardOnly();
            if (rp.usable) {
                rp.data = board.data;
                rp.placed = board.chessedIndexs_list;
                rp.empty = board.nullIndexs_list;
                rp.warn = board.warnIndexList;
                rp.recList = board.rec_list;
                rp.nullList = board.null_list;
            }
        }
    }
    std::array<const MCTSNode*, ChessBoard::dataLenght> path{};
    int k = n.layer;
    for (const MCTSNode* p = &n; p->parent; p = p->parent) {
        path[static_cast<std::size_t>(--k)] = p;
    }
    for (int i = 0; i < n.layer; ++i) {
        const MCTSNode* p = path[static_cast<std::size_t>(i)];
        const int r = place(p->action_index, p->chessType);
        if (IsWin(r)) {
            return r;
        }
    }
    return 0;
}

int MCTSNode::InitBoardStates() {
    Warns warns;
    return Rebuild(warns);
}

void MCTSNode::Expand() {
    const auto d = data();
    int count = 0;
    for (const int v : d) {
        count += v == ChessBoard::noChess ? 1 : 0;
    }
    if (count == 0) {
        return;  // a full board has no child, whatever the policy says
    }
    std::array<float, kPolicyInput> input;
    ChessBoard::ChangeInputData(d, GetLastIndex(), chessType, input);
    std::array<float, kPolicyOutput> out;
    gm().GetPolicy().Evaluate(input, out);

    MCTSNode* kids = tree_->Allocate(count);
    const FamilyStats stats = StatsOf(kids, count);
    const auto other = static_cast<std::int8_t>(ChessBoard::InverType(chessType));
    std::size_t k = 0;
    for (int cell = 0; cell < ChessBoard::dataLenght; ++cell) {
        if (d[static_cast<std::size_t>(cell)] != ChessBoard::noChess) {
            continue;
        }
        MCTSNode& child = *new (&kids[k]) MCTSNode();
        child.parent = this;
        child.tree_ = tree_;
        child.chessType = other;
        child.action_index = static_cast<std::int8_t>(cell);
        child.act_prob = (out[static_cast<std::size_t>(cell)] + 1.0f) * 0.5f;
        child.layer = static_cast<std::uint8_t>(layer + 1);
        stats.mean[k] = 0.0f;
        stats.times[k] = 0;
        stats.prob[k] = child.act_prob;
        ++k;
    }
    firstChild_ = kids;
    childCount_ = static_cast<std::uint8_t>(count);
}

// An average from -1 to 1 when results weigh 1, not a percentage: three wins and one loss give
// winNo 2 over 4 visits, so 0.5.
float MCTSNode::GetWinPer() const {
    return simulate_times == 0 ? 0.0f : winNo / static_cast<float>(simulate_times);
}

// Adds to the average a bonus that grows with the prior and the parent's visits and shrinks with
// the node's own. With prior and mcts_exp both 0.5, 2 parent visits and 1 own visit, the bonus is
// 0.25 * sqrt(0.693 / 2), about 0.15.
float MCTSNode::GetUCT() const {
    const float q = GetWinPer();
    if (!parent) {
        return q;
    }
    return q + act_prob * tree_->mcts_exp *
                   std::sqrt(std::log(static_cast<float>(parent->simulate_times)) /
                             (static_cast<float>(simulate_times) + 1.0f));
}

float MCTSNode::GetP() const {
    if (!parent) {
        return 1.0f;
    }
    if (parent->simulate_times == 0) {
        Log::Error("err=0");
        return 0.0f;
    }
    return static_cast<float>(simulate_times) / static_cast<float>(parent->simulate_times);
}

namespace {

// GetUCT of one child, the parent's logarithm and the unvisited children's square root given.
float SelectionValue(const MCTSNode& child, float c, float lnP, float fresh) {
    const int times = child.simulate_times;
    return times == 0
               ? 0.0f + child.act_prob * c * fresh
               : child.winNo / static_cast<float>(times) +
                     child.act_prob * c * std::sqrt(lnP / (static_cast<float>(times) + 1.0f));
}

// The first child with the largest selection value above -1000, or -1. Four children at a time
// where the processor has the vector instructions: each lane rounds exactly as SelectionValue
// does, keeps its own first maximum, and the lanes' maxima are then taken in cell order.
int BestSelection(const FamilyStats& kids, std::size_t count, float c, float lnP, float fresh) {
    const auto value = [&](std::size_t i) {
        const int times = kids.times[i];
        return times == 0 ? 0.0f + kids.prob[i] * c * fresh
                          : kids.mean[i] + kids.prob[i] * c *
                                               std::sqrt(lnP / (static_cast<float>(times) + 1.0f));
    };
    std::size_t i = 0;
    float bestValue = -1000.0f;
    int best = -1;
#if defined(__SSE2__)
    if (count >= 4) {
        const __m128 vc = _mm_set1_ps(c);
        const __m128 vln = _mm_set1_ps(lnP);
        const __m128 vfresh = _mm_set1_ps(fresh);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 zero = _mm_setzero_ps();
        __m128 laneBest = _mm_set1_ps(-1000.0f);
        __m128i laneIndex = _mm_set1_epi32(-1);
        __m128i index = _mm_set_epi32(3, 2, 1, 0);
        const __m128i four = _mm_set1_epi32(4);
        for (; i + 4 <= count; i += 4) {
            const __m128i times = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kids.times + i));
            const __m128 pc = _mm_mul_ps(_mm_loadu_ps(kids.prob + i), vc);
            const __m128 unvisited = _mm_add_ps(zero, _mm_mul_ps(pc, vfresh));
            const __m128 isNew = _mm_castsi128_ps(_mm_cmpeq_epi32(times, _mm_setzero_si128()));
            __m128 v = unvisited;
            // Below the root most children are still unvisited: their four lanes need neither
            // the division nor the square root.
            if (_mm_movemask_ps(isNew) != 0xF) {
                const __m128 t = _mm_cvtepi32_ps(times);
                const __m128 mean = _mm_loadu_ps(kids.mean + i);
                const __m128 visited = _mm_add_ps(
                    mean, _mm_mul_ps(pc, _mm_sqrt_ps(_mm_div_ps(vln, _mm_add_ps(t, one)))));
                v = _mm_or_ps(_mm_and_ps(isNew, unvisited), _mm_andnot_ps(isNew, visited));
            }
            const __m128 better = _mm_cmpgt_ps(v, laneBest);
            laneBest = _mm_or_ps(_mm_and_ps(better, v), _mm_andnot_ps(better, laneBest));
            const __m128i b = _mm_castps_si128(better);
            laneIndex = _mm_or_si128(_mm_and_si128(b, index), _mm_andnot_si128(b, laneIndex));
            index = _mm_add_epi32(index, four);
        }
        alignas(16) float values[4];
        alignas(16) int indexes[4];
        _mm_store_ps(values, laneBest);
        _mm_store_si128(reinterpret_cast<__m128i*>(indexes), laneIndex);
        for (int lane = 0; lane < 4; ++lane) {
            if (indexes[lane] < 0) {
                continue;
            }
            if (values[lane] > bestValue || (values[lane] == bestValue && indexes[lane] < best)) {
                bestValue = values[lane];
                best = indexes[lane];
            }
        }
    }
#endif
    for (; i < count; ++i) {
        const float v = value(i);
        if (v > bestValue) {
            bestValue = v;
            best = static_cast<int>(i);
        }
    }
    return best;
}

}  // namespace

MCTSNode* MCTSNode::GetChildMaxUTC(bool pri) {
    if (childCount_ == 0) {
        Expand();
    }
    // The parent's logarithm is taken once; unvisited children share everything but their
    // prior, so their square root is taken once too.
    const float c = tree_->mcts_exp;
    const float lnP = std::log(static_cast<float>(simulate_times));
    const float fresh = std::sqrt(lnP / (0.0f + 1.0f));
    const auto kids = children();
    if (!pri) {
        const int best =
            BestSelection(StatsOf(firstChild_, childCount_), kids.size(), c, lnP, fresh);
        return best < 0 ? nullptr : &kids[static_cast<std::size_t>(best)];
    }
    MCTSNode* best = nullptr;
    float bestValue = -1000.0f;
    for (MCTSNode& child : kids) {
        const float value = SelectionValue(child, c, lnP, fresh);
        gm().Log(std::to_string(child.action_index) + ",uct=" + Num(value));
        if (value > bestValue) {
            bestValue = value;
            best = &child;
        }
    }
    return best;
}

namespace {

// Returns the child with the highest value, or nullptr without children. The comparison is strict,
// so a tie goes to the lowest cell.
template <class Value>
MCTSNode* MaxChild(MCTSNode& node, bool pri, Value value) {
    MCTSNode* best = nullptr;
    float bestValue = -1000.0f;
    for (MCTSNode& child : node.children()) {
        const float v = value(child);
        if (pri) {
            node.gm().Log(std::to_string(child.action_index) + ",v=" + Num(v));
        }
        if (v > bestValue) {
            bestValue = v;
            best = &child;
        }
    }
    return best;
}

}  // namespace

// Unvisited children count as 0 and therefore rank above a child with a negative average.
MCTSNode* MCTSNode::GetChildMaxWinPer(bool pri) {
    MCTSNode* best = MaxChild(*this, pri, [](const MCTSNode& n) { return n.GetWinPer(); });
    if (best) {
        gm().Log("getMaxWin% node=" + std::to_string(best->action_index) +
                 ",win%=" + Num(best->GetWinPer()));
    }
    return best;
}

// Weighs the average together with the share of visits: 0.2 with half the visits scores 0.7 and
// beats 0.4 with a tenth of them, which scores 0.5.
MCTSNode* MCTSNode::GetChildMaxAction(bool pri) {
    MCTSNode* best =
        MaxChild(*this, pri, [](const MCTSNode& n) { return n.GetWinPer() + n.GetP(); });
    if (best) {
        gm().Log("getMaxAction% node=" + std::to_string(best->action_index) +
                 ",win%=" + Num(best->GetWinPer() + best->GetP()));
    }
    return best;
}

MCTSNode* MCTSNode::GetMaxP() {
    MCTSNode* best = MaxChild(*this, false, [](const MCTSNode& n) { return n.GetP(); });
    if (best) {
        gm().Log("getMaxP node=" + std::to_string(best->action_index) + ",P=" + Num(best->GetP()));
    }
    return best;
}

// Entries follow the order of the children, not cell numbers: entry i belongs to the i-th empty
// cell. Entries beyond the last child are left untouched.
void MCTSNode::GetChilds_Data(std::span<float> list) const {
    const auto kids = children();
    for (std::size_t i = 0; i < kids.size() && i < list.size(); ++i) {
        list[i] = kids[i].GetP();
    }
}

int MCTSNode::SimulateAndUpdata() {
    if (simulate_times > 0) {
        Log::Error("err" + std::to_string(simulate_times));
    }
    SearchHost& host = gm();
    Warns warns;
    int r = Rebuild(warns);
    if (IsWin(r)) {
        if (layer == 1 && !tree_->train) {
            return action_index;
        }
    } else {
        if (layer == 1) {
            if (warns.white != -1) {
                return warns.white;
            }
            if (warns.black != -1) {
                return warns.black;
            }
        }
        const ChessBoard& board = host.GetBoard();
        int t = chessType;  // NOLINT(bugprone-signed-char-misuse): a stone code, -1 or 1
        do {
            t = ChessBoard::InverType(t);
            r = host.MathineChessIndex(t);
            if (board.warnIndexList.size() >= 2) {
                return host.LastMathineChess();
            }
        } while (r == chess_result::contiue);
    }
    UpdataInfo(r == chess_result::black_win ? ChessBoard::blackChess : ChessBoard::whiteChess,
               1.0f);
    return -1;
}

void MCTSNode::UpdataInfo(int win_type, float val) {
    // Colours alternate from layer to layer, so one black win adds 1 to a black node and takes 1
    // from its white parent, while both gain a visit.
    for (MCTSNode* n = this; n; n = n->parent) {
        n->UpdataInfo_(win_type, val);
    }
}

void MCTSNode::UpdataInfo_(int win_type, float val) {
    if (win_type == chessType) {
        winNo += val;
    } else {
        winNo -= val;
    }
    ++simulate_times;
    if (parent) {
        const FamilyStats stats = StatsOf(parent->firstChild_, parent->childCount_);
        const auto i = static_cast<std::size_t>(this - parent->firstChild_);
        stats.mean[i] = winNo / static_cast<float>(simulate_times);
        stats.times[i] = simulate_times;
    }
    if (tree_->logInfo) {
        gm().Log(std::to_string(action_index) + " updata:,winNo=" + Num(winNo) +
                 ",simulateTimes=" + std::to_string(simulate_times) + ",win%=" + Num(GetWinPer()));
    }
}

void MCTSNode::PriData() const {
    std::string text = "data:\n";
    for (const int v : data()) {
        text += std::to_string(v) + ",";
    }
    text += "\ndata over";
    Log::Info(text);
}

MCTSRUN::MCTSRUN(std::shared_ptr<MCTSNode> root_, SearchHost& host)
    : gm(&host), root(std::move(root_)) {}

// Always goes down at least one level, so the root itself is never returned. Visited nodes on the
// way get their children here; nullptr means the descent reached a full board.
MCTSNode* MCTSRUN::Select(MCTSNode* node) {
    do {
        node = node->GetChildMaxUTC(false);
        if (!node) {
            return nullptr;
        }
    } while (node->simulate_times > 0);
    return node;
}

int MCTSRUN::GetAction() {
    root->tree_->Refresh();
    const int budget = gm->Switches().MCTS_TIMES;
    for (int i = 1; i <= budget; ++i) {
        MCTSNode* leaf = Select(root.get());
        if (!leaf) {
            Log::Error("over child=" + std::to_string(i - 1));
            break;
        }
        const int a = leaf->SimulateAndUpdata();
        // An answer other than -1 is the move itself and skips the comparison of averages below.
        if (a != -1) {
            return a;
        }
    }
    // Also reached after an early break, choosing from the results gathered so far. A new root
    // with a budget of 0 has no children and gives -1.
    MCTSNode* best = root->GetChildMaxWinPer(false);
    return best ? best->action_index : -1;
}

}  // namespace tetrad
