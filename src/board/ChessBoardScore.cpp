// The square scan, the hand-tuned cell scores and the graded choice built on them.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "board/BoardSquares.h"
#include "board/ChessBoard.h"
#include "board/ScoreLanes.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"

namespace tetrad {

namespace {

constexpr int kSize = ChessBoard::COL;
using Cells = std::array<int, ChessBoard::dataLenght>;

bool IsStone(int v) {
    return v == -1 || v == 1;
}

int At(const Cells& data, int r, int c) {
    return data[static_cast<std::size_t>(r * kSize + c)];
}

bool Off(int r, int c) {
    return ChessBoard::OutBound(r, c);
}

// The straight-three test at (r, c): the number of open points across a line of two `type`
// stones `dis` away, the vertical line tried first.
int StraightThree(const Cells& data, int r, int c, int type, int dis) {
    if (Off(r - dis, c) || Off(r + dis, c) || Off(r, c - dis) || Off(r, c + dis)) {
        return 0;
    }
    const int above = At(data, r - dis, c);
    const int below = At(data, r + dis, c);
    const int left = At(data, r, c - dis);
    const int right = At(data, r, c + dis);
    if (above == type && below == type) {
        if (left == ChessBoard::noChess) {
            return right == ChessBoard::noChess ? 2 : 1;
        }
        if (right == ChessBoard::noChess) {
            return 1;
        }
        // Both sides across the vertical line are taken; the horizontal line may still count.
    }
    if (left == type && right == type) {
        if (above == ChessBoard::noChess) {
            return below == ChessBoard::noChess ? 2 : 1;
        }
        return below == ChessBoard::noChess ? 1 : 0;
    }
    return 0;
}

int FirstStraightThree(const Cells& data, int r, int c, int type) {
    for (int dis = 2; dis <= 5; ++dis) {
        const int found = StraightThree(data, r, c, type, dis);
        if (found > 0) {
            return found;
        }
    }
    return 0;
}

// The open-field test at (r, c): the eight points `dis` away are on the board and none holds a
// stone other than `type`.
bool OpenAround(const Cells& data, int r, int c, int type, int dis) {
    // The eight points span a 3 x 3 lattice; it is on the board when its far corners are.
    if (Off(r - dis, c - dis) || Off(r + dis, c + dis)) {
        return false;
    }
    const int points[8] = {At(data, r - dis, c),       At(data, r + dis, c),
                           At(data, r, c - dis),       At(data, r, c + dis),
                           At(data, r - dis, c - dis), At(data, r + dis, c - dis),
                           At(data, r + dis, c + dis), At(data, r - dis, c + dis)};
    bool open = true;
    for (const int stone : points) {
        open = open && (stone == ChessBoard::noChess || stone == type);
    }
    return open;
}

}  // namespace

void ChessBoard::FlushChessPt(int index) {
    if (!InBoard(index)) {
        throw std::out_of_range("ChessBoard::FlushChessPt: cell " + std::to_string(index) +
                                " is off the board");
    }
    const int own = Cell(index);
    if (own == noChess) {
        Log::Error("err");
    }
    ReleaseScanLists();
    for (const BoardSquare& sq : BoardSquares::Through(index)) {
        const int corners[3] = {Cell(sq.opposite), Cell(sq.rowCorner), Cell(sq.colCorner)};
        std::size_t mine = 0;
        std::size_t theirs = 0;
        for (const int v : corners) {
            mine += IsStone(v) && v == own ? 1 : 0;
            theirs += IsStone(v) && v != own ? 1 : 0;
        }
        if (mine > 0 && theirs > 0) {
            continue;  // both colours on it: nobody can complete this square
        }
        auto rec = AcquireRec(index, own, sq.dis);
        rec->add(sq.opposite, corners[0]);
        rec->add(sq.rowCorner, corners[1]);
        rec->add(sq.colCorner, corners[2]);
        if (theirs == 0) {
            freeRecInfo_AtIndex[mine].push_back(std::move(rec));
        } else {
            blockRecInfo_AtIndex[theirs].push_back(std::move(rec));
        }
    }
}

// The shape tests live beside the scorer, their only user, so that its loops can inline them.
int ChessBoard::IsThress_(int index, int type, int dis) const {
    const auto [r, c] = GetRC(index);
    return StraightThree(data, r, c, type, dis);
}

int ChessBoard::IsThress(int index, int type) const {
    const auto [r, c] = GetRC(index);
    return FirstStraightThree(data, r, c, type);
}

bool ChessBoard::IsTen_(int index, int type, int dis) const {
    const auto [r, c] = GetRC(index);
    return OpenAround(data, r, c, type, dis);
}

bool ChessBoard::IsTen(int index, int dis) const {
    if (!InBoard(index)) {
        return false;
    }
    return IsTen_(index, Cell(index), dis);
}

bool ChessBoard::IsTen_1(int index, int dis) const {
    if (!InBoard(index)) {
        return false;
    }
    const auto [r, c] = GetRC(index);
    if (OutBound(r - dis, c - dis) || OutBound(r + dis, c + dis)) {
        return false;
    }
    const int own = Cell(index);
    const int straight[4] = {At(r - dis, c), At(r + dis, c), At(r, c - dis), At(r, c + dis)};
    int ownCount = 0;
    for (const int stone : straight) {
        if (stone == noChess) {
            continue;
        }
        if (stone != own) {
            return false;
        }
        ++ownCount;
    }
    const int diagonal[4] = {At(r - dis, c - dis), At(r + dis, c - dis), At(r + dis, c + dis),
                             At(r - dis, c + dis)};
    int emptyCount = 0;
    for (const int stone : diagonal) {
        if (stone == noChess) {
            ++emptyCount;
        }
    }
    return ownCount == 2 && emptyCount == 3;
}
bool ChessBoard::isTowWin(const RecList& list) {
    if (list.size() < 2) {
        return false;
    }
    int first = -1;
    for (const auto& rec : list) {
        if (rec->nullList.empty()) {
            continue;
        }
        const int cell = rec->nullList.front();
        if (first < 0) {
            first = cell;
        } else if (cell != first) {
            return true;
        }
    }
    return false;
}

namespace board_detail {
namespace {

struct Patterns {
    std::array<std::uint8_t, 128> openBlack;
    std::array<std::uint8_t, 128> openWhite;
    std::array<std::uint8_t, 128> threeBlack;
    std::array<std::uint8_t, 128> threeWhite;
};

// The sides 2..5 whose eight-point lattice fits around each cell: those up to its distance from
// the nearest edge.
constexpr std::array<std::uint8_t, 128> BuildFitSides() {
    std::array<std::uint8_t, 128> fit{};
    for (int index = 0; index < kCells; ++index) {
        const int r = index / kSize;
        const int c = index % kSize;
        const int room = std::min(std::min(r, kSize - 1 - r), std::min(c, kSize - 1 - c));
        for (int d = 2; d <= room; ++d) {
            fit[static_cast<std::size_t>(index)] |= SideBit(d);
        }
    }
    return fit;
}
alignas(16) constexpr std::array<std::uint8_t, 128> kFitSides = BuildFitSides();

// The open-field and straight-three tests for every cell and colour at once.
void FillPatterns(const std::array<int, kCells>& data, Patterns& out) {
    constexpr int kMargin = 64;  // past the farthest point, 12 cells a side for five sides
    // 1 for black, 2 for white, 3 for anything else but empty: the OR over the eight points says
    // which colours are among them.
    std::array<std::uint8_t, kMargin + 128 + kMargin> present{};
    for (std::size_t i = 0; i < data.size(); ++i) {
        const int v = data[i];
        present[kMargin + i] =
            v == ChessBoard::noChess
                ? 0
                : (v == ChessBoard::blackChess ? 1 : (v == ChessBoard::whiteChess ? 2 : 3));
    }
    // Points off the board wrap into other rows or the margin; the fit mask drops them.
    const std::uint8_t* p = present.data() + kMargin;
#if defined(__SSE2__)
    const auto at = [p](int x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)); };
    const __m128i zero = _mm_setzero_si128();
    const __m128i blackCode = _mm_set1_epi8(1);
    const __m128i whiteCode = _mm_set1_epi8(2);
    // The straight-three value for one colour at one side, 0 where the points do not fit.
    const auto three = [zero](__m128i colour, __m128i above, __m128i below, __m128i left,
                              __m128i right, __m128i fits) {
        const __m128i vertical =
            _mm_and_si128(_mm_cmpeq_epi8(above, colour), _mm_cmpeq_epi8(below, colour));
        const __m128i horizontal =
            _mm_and_si128(_mm_cmpeq_epi8(left, colour), _mm_cmpeq_epi8(right, colour));
        // Empty points counted by subtracting the all-ones compare results.
        const __m128i acrossVertical = _mm_sub_epi8(_mm_sub_epi8(zero, _mm_cmpeq_epi8(left, zero)),
                                                    _mm_cmpeq_epi8(right, zero));
        const __m128i acrossHorizontal = _mm_sub_epi8(
            _mm_sub_epi8(zero, _mm_cmpeq_epi8(above, zero)), _mm_cmpeq_epi8(below, zero));
        const __m128i value =
            _mm_or_si128(_mm_and_si128(vertical, acrossVertical),
                         _mm_andnot_si128(vertical, _mm_and_si128(horizontal, acrossHorizontal)));
        return _mm_and_si128(value, fits);
    };
    for (int x = 0; x < 128; x += 16) {
        const __m128i fit = _mm_load_si128(reinterpret_cast<const __m128i*>(kFitSides.data() + x));
        __m128i openBlack = zero;
        __m128i openWhite = zero;
        __m128i threeBlack = zero;
        __m128i threeWhite = zero;
        for (int d = 2; d <= 5; ++d) {
            const __m128i bit = _mm_set1_epi8(static_cast<char>(SideBit(d)));
            const __m128i fits = _mm_cmpeq_epi8(_mm_and_si128(fit, bit), bit);
            const __m128i above = at(x - 11 * d);
            const __m128i below = at(x + 11 * d);
            const __m128i left = at(x - d);
            const __m128i right = at(x + d);
            const __m128i seen =
                _mm_or_si128(_mm_or_si128(_mm_or_si128(above, below), _mm_or_si128(left, right)),
                             _mm_or_si128(_mm_or_si128(at(x - 10 * d), at(x + 10 * d)),
                                          _mm_or_si128(at(x - 12 * d), at(x + 12 * d))));
            const __m128i noWhite = _mm_cmpeq_epi8(_mm_and_si128(seen, whiteCode), zero);
            const __m128i noBlack = _mm_cmpeq_epi8(_mm_and_si128(seen, blackCode), zero);
            openBlack = _mm_or_si128(openBlack, _mm_and_si128(noWhite, bit));
            openWhite = _mm_or_si128(openWhite, _mm_and_si128(noBlack, bit));
            // The first side with a positive value wins.
            const __m128i forBlack = three(blackCode, above, below, left, right, fits);
            const __m128i forWhite = three(whiteCode, above, below, left, right, fits);
            threeBlack =
                _mm_or_si128(threeBlack, _mm_and_si128(forBlack, _mm_cmpeq_epi8(threeBlack, zero)));
            threeWhite =
                _mm_or_si128(threeWhite, _mm_and_si128(forWhite, _mm_cmpeq_epi8(threeWhite, zero)));
        }
        const auto store = [x](std::array<std::uint8_t, 128>& to, __m128i v) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to.data() + x), v);
        };
        store(out.openBlack, _mm_and_si128(openBlack, fit));
        store(out.openWhite, _mm_and_si128(openWhite, fit));
        store(out.threeBlack, threeBlack);
        store(out.threeWhite, threeWhite);
    }
#else
    std::array<std::uint8_t, 128> black{};
    std::array<std::uint8_t, 128> white{};
    for (int d = 2; d <= 5; ++d) {
        const std::uint8_t bit = SideBit(d);
        for (int x = 0; x < 128; ++x) {
            const unsigned seen = p[x - d] | p[x + d] | p[x - 10 * d] | p[x + 10 * d] |
                                  p[x - 11 * d] | p[x + 11 * d] | p[x - 12 * d] | p[x + 12 * d];
            const auto i = static_cast<std::size_t>(x);
            black[i] = static_cast<std::uint8_t>(black[i] | ((seen & 2u) == 0 ? bit : 0));
            white[i] = static_cast<std::uint8_t>(white[i] | ((seen & 1u) == 0 ? bit : 0));
        }
    }
    out.threeBlack.fill(0);
    out.threeWhite.fill(0);
    for (std::size_t i = 0; i < 128; ++i) {
        out.openBlack[i] = black[i] & kFitSides[i];
        out.openWhite[i] = white[i] & kFitSides[i];
        if (i < data.size()) {
            const int r = static_cast<int>(i) / kSize;
            const int c = static_cast<int>(i) % kSize;
            out.threeBlack[i] =
                static_cast<std::uint8_t>(FirstStraightThree(data, r, c, ChessBoard::blackChess));
            out.threeWhite[i] =
                static_cast<std::uint8_t>(FirstStraightThree(data, r, c, ChessBoard::whiteChess));
        }
    }
#endif
}

// Per-square weights by code: open 1, one own corner 5, two own 30, one opposing 2, two opposing
// 20; both colours, three of a kind and padding 0.
alignas(16) constexpr std::array<std::uint8_t, 16> kWeight = {1,  5, 30, 0, 2, 0, 0, 0,
                                                              20, 0, 0,  0, 0, 0, 0, 0};
// One own or one opposing corner on an even side adds 2 more.
alignas(16) constexpr std::array<std::uint8_t, 16> kEvenWeight = {0, 2, 0, 0, 2, 0, 0, 0,
                                                                  0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

void ScanBoard::Build(const std::array<int, kCells>& data, int type) {
    const int op = type == ChessBoard::blackChess ? ChessBoard::whiteChess : ChessBoard::blackChess;
    lines.fill(0);
    bool stones = false;
    for (const int v : data) {
        stones = stones || v != ChessBoard::noChess;
    }
    if (!stones) {
        // No square holds a stone, so no open-field answer is ever asked for, and no line of
        // three exists.
        openOwn.fill(0);
        openOpp.fill(0);
        threeOwn.fill(0);
        threeOpp.fill(0);
        return;
    }
    Patterns patterns;
    FillPatterns(data, patterns);
    openOwn = type > 0 ? patterns.openWhite : patterns.openBlack;
    openOpp = op > 0 ? patterns.openWhite : patterns.openBlack;
    threeOwn = type > 0 ? patterns.threeWhite : patterns.threeBlack;
    threeOpp = op > 0 ? patterns.threeWhite : patterns.threeBlack;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const int v = data[i];
        if (v != ChessBoard::blackChess && v != ChessBoard::whiteChess) {
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(v == type ? 1 | openOwn[i] : 4 | openOpp[i]);
        const LineSlots& at = kLineSlots[i];
        lines[at.row] = byte;
        lines[at.col] = byte;
        lines[at.fall] = byte;
        lines[at.rise] = byte;
    }
}

CellClass ClassifyPortable(const ScanBoard& scan, int cell) {
    const auto squares = BoardSquares::Through(cell);
    const CellLanes& lanes = kLaneTable[static_cast<std::size_t>(cell)];
    const auto ownAtCell = scan.openOwn[static_cast<std::size_t>(cell)];
    const auto oppAtCell = scan.openOpp[static_cast<std::size_t>(cell)];
    CellClass k;
    std::uint32_t ownHit = 0;
    std::uint32_t oppHit = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        std::uint8_t sum = kPadCode;
        if (i < squares.size()) {
            const BoardSquare& sq = squares[i];
            sum = static_cast<std::uint8_t>(scan.Byte(sq.opposite) + scan.Byte(sq.rowCorner) +
                                            scan.Byte(sq.colCorner));
        }
        const unsigned code = sum & 0x0Fu;
        const std::uint32_t bit = 1u << i;
        k.f1 |= code == 1 ? bit : 0;
        k.f2 |= code == 2 ? bit : 0;
        k.b1 |= code == 4 ? bit : 0;
        k.b2 |= code == 8 ? bit : 0;
        k.completes = k.completes || code == 3;
        k.blocks = k.blocks || code == 12;
        k.counted += kWeight[code] + (lanes.even[i] & kEvenWeight[code]);
        ownHit |= ((sum | ownAtCell) & lanes.side[i]) != 0 ? bit : 0;
        oppHit |= ((sum | oppAtCell) & lanes.side[i]) != 0 ? bit : 0;
    }
    k.ownOpen = (k.f1 & ownHit) != 0;
    k.oppOpen = (k.b1 & oppHit) != 0;
    return k;
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

std::uint32_t LanesEqual(__m128i bytes, int value) {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
}

__m128i Load(const void* p) {
    return _mm_load_si128(static_cast<const __m128i*>(p));
}

__attribute__((target("ssse3"), always_inline)) inline CellClass SimdSort(const ScanBoard& scan,
                                                                          int cell) {
    const CellLanes& lanes = kLaneTable[static_cast<std::size_t>(cell)];
    const std::uint8_t* lines = scan.lines.data();
    const __m128i fromRow = _mm_shuffle_epi8(Load(lines + 16 * lanes.rowLine), Load(&lanes.row));
    const __m128i fromCol = _mm_shuffle_epi8(Load(lines + 16 * lanes.colLine), Load(&lanes.col));
    const __m128i fromFall = _mm_shuffle_epi8(Load(lines + 16 * lanes.fallLine), Load(&lanes.fall));
    const __m128i fromRise = _mm_shuffle_epi8(Load(lines + 16 * lanes.riseLine), Load(&lanes.rise));
    const __m128i sum =
        _mm_add_epi8(_mm_add_epi8(_mm_add_epi8(fromRow, fromCol), _mm_add_epi8(fromFall, fromRise)),
                     Load(&lanes.pad));
    const __m128i code = _mm_and_si128(sum, _mm_set1_epi8(0x0F));

    CellClass k;
    k.f1 = LanesEqual(code, 1);
    k.f2 = LanesEqual(code, 2);
    k.b1 = LanesEqual(code, 4);
    k.b2 = LanesEqual(code, 8);
    k.completes = LanesEqual(code, 3) != 0;
    k.blocks = LanesEqual(code, 12) != 0;
    const __m128i weights = _mm_add_epi8(
        _mm_shuffle_epi8(Load(kWeight.data()), code),
        _mm_and_si128(_mm_shuffle_epi8(Load(kEvenWeight.data()), code), Load(&lanes.even)));
    const __m128i halves = _mm_sad_epu8(weights, _mm_setzero_si128());
    k.counted = _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4);
    const __m128i side = Load(&lanes.side);
    const auto ownAtCell = static_cast<char>(scan.openOwn[static_cast<std::size_t>(cell)]);
    const auto oppAtCell = static_cast<char>(scan.openOpp[static_cast<std::size_t>(cell)]);
    const std::uint32_t ownMiss =
        LanesEqual(_mm_and_si128(_mm_or_si128(sum, _mm_set1_epi8(ownAtCell)), side), 0);
    const std::uint32_t oppMiss =
        LanesEqual(_mm_and_si128(_mm_or_si128(sum, _mm_set1_epi8(oppAtCell)), side), 0);
    k.ownOpen = (k.f1 & ~ownMiss) != 0;
    k.oppOpen = (k.b1 & ~oppMiss) != 0;
    return k;
}

}  // namespace

__attribute__((target("ssse3"))) CellClass ClassifySimd(const ScanBoard& scan, int cell) {
    return SimdSort(scan, cell);
}

bool SimdClassifier() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#else
CellClass ClassifySimd(const ScanBoard& scan, int cell) {
    return ClassifyPortable(scan, cell);
}

bool SimdClassifier() {
    return false;
}
#endif

}  // namespace board_detail

namespace {

using board_detail::CellClass;
using board_detail::ScanBoard;

struct ScoreJob {
    const ChessBoard& board;
    const ScanBoard& scan;
    int type;
    int op;
    const std::uint8_t* cells;  // the empty cells, ascending
    int count;
    std::array<int, ChessBoard::dataLenght>& scores;
};

int Stone(const ChessBoard& board, int cell) {
    return board.data[static_cast<std::size_t>(cell)];
}

// Two or more squares that each lack one corner, and those corners differ; or a square whose
// corner in the cell's row or column stands in open or half-open field, nearly a forced
// completion. `open` holds the open-field answers for `v`.
bool TwoCornerThreat(const ScoreJob& job, int cell, std::uint32_t list, int v,
                     const std::array<std::uint8_t, 128>& open) {
    const auto squares = BoardSquares::Through(cell);
    int first = -1;
    for (std::uint32_t m = list; m != 0; m &= m - 1) {
        const BoardSquare& sq = squares[static_cast<std::size_t>(std::countr_zero(m))];
        // The first empty one of the opposite, row and column corners.
        int empty = sq.colCorner;
        empty = Stone(job.board, sq.rowCorner) == ChessBoard::noChess ? sq.rowCorner : empty;
        empty = Stone(job.board, sq.opposite) == ChessBoard::noChess ? sq.opposite : empty;
        if (first < 0) {
            first = empty;
        } else if (empty != first) {
            return true;
        }
    }
    for (std::uint32_t m = list; m != 0; m &= m - 1) {
        const BoardSquare& sq = squares[static_cast<std::size_t>(std::countr_zero(m))];
        // The opposite corner shares neither the cell's row nor its column.
        for (const int x : {static_cast<int>(sq.rowCorner), static_cast<int>(sq.colCorner)}) {
            if (Stone(job.board, x) == v &&
                ((open[static_cast<std::size_t>(x)] & board_detail::SideBit(sq.dis)) != 0 ||
                 job.board.IsTen_1(x, sq.dis))) {
                return true;
            }
        }
    }
    return false;
}

// The rules that set the score outright on two-corner squares; rare enough to stay out of the
// main loop.
[[gnu::noinline]] int TwoCornerRules(const ScoreJob& job, int cell, const CellClass& k, int s) {
    if (k.f2 != 0 && TwoCornerThreat(job, cell, k.f2, job.type, job.scan.openOwn)) {
        s = 300;
    }
    if (k.b2 != 0 && TwoCornerThreat(job, cell, k.b2, job.op, job.scan.openOpp)) {
        s = 200;
    }
    return s;
}

// Written to compile to selects: the outcomes differ from cell to cell, so branches would
// mispredict.
[[gnu::always_inline]] inline int CellScore(const ScoreJob& job, int cell, const CellClass& k) {
    const auto at = static_cast<std::size_t>(cell);
    int s = (k.ownOpen ? 30 : 0) + (k.oppOpen ? 20 : 0);
    // Two or more one-corner squares and a line of three across the cell.
    const int ownThree = job.scan.threeOwn[at];
    const int fromOwn = k.f2 == 0 ? s + 30 * ownThree : 300;
    s = (k.f1 & (k.f1 - 1)) != 0 && ownThree > 0 ? fromOwn : s;
    const int oppThree = job.scan.threeOpp[at];
    const int fromOpp = k.b2 == 0 ? s + 20 * oppThree : 200;
    s = (k.b1 & (k.b1 - 1)) != 0 && oppThree > 0 ? fromOpp : s;
    if ((k.f2 | k.b2) != 0) {
        s = TwoCornerRules(job, cell, k, s);
    }
    s += k.counted;
    s = k.blocks ? 400 : s;
    return k.completes ? 500 : s;
}

void ScoreCellsPortable(const ScoreJob& job) {
    for (int n = 0; n < job.count; ++n) {
        const int cell = job.cells[n];
        const CellClass k = board_detail::ClassifyPortable(job.scan, cell);
        job.scores[static_cast<std::size_t>(cell)] = CellScore(job, cell, k);
    }
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void ScoreCellsSimd(const ScoreJob& job) {
    for (int n = 0; n < job.count; ++n) {
        const int cell = job.cells[n];
        const CellClass k = board_detail::SimdSort(job.scan, cell);
        job.scores[static_cast<std::size_t>(cell)] = CellScore(job, cell, k);
    }
}
#else
void ScoreCellsSimd(const ScoreJob& job) {
    ScoreCellsPortable(job);
}
#endif

}  // namespace

void ChessBoard::FlushScore(int type) {
    const int op = type == blackChess ? whiteChess : blackChess;
    board_detail::ScanBoard scan;
    scan.Build(data, type);
    std::array<std::uint8_t, dataLenght> cells;
    int count = 0;
    for (int cell = 0; cell < dataLenght; ++cell) {
        scores[static_cast<std::size_t>(cell)] = -1;
        cells[static_cast<std::size_t>(count)] = static_cast<std::uint8_t>(cell);
        count += Cell(cell) == noChess ? 1 : 0;
    }
    // The candidate stone is never written: no square reads its own cell, and the pattern tests
    // must see the board without it.
    const ScoreJob job{*this, scan, type, op, cells.data(), count, scores};
    if (board_detail::SimdClassifier()) {
        ScoreCellsSimd(job);
    } else {
        ScoreCellsPortable(job);
    }
    // Leave the scan lists as scanning every candidate in turn would have left them.
    if (count > 0) {
        const int last = cells[static_cast<std::size_t>(count - 1)];
        auto& slot = data[static_cast<std::size_t>(last)];
        slot = type;
        FlushChessPt(last);
        slot = noChess;
    }
}

std::shared_ptr<RecInfo> ChessBoard::GetBestChess(int /*type*/) const {
    for (const std::size_t k : {std::size_t{2}, std::size_t{1}, std::size_t{0}}) {
        const RecList& list = freeRecInfo_AtIndex[k];
        if (!list.empty()) {
            const int pick = Random::Range(0, static_cast<int>(list.size()));
            return list[static_cast<std::size_t>(pick)];
        }
    }
    return nullptr;
}

std::shared_ptr<RecInfo> ChessBoard::MostAdvancedOpenSquare(int type) {
    std::shared_ptr<RecInfo> best;
    int bestCount = -1;
    for (const int index : chessedIndexs_list) {
        if (Cell(index) != type) {
            continue;
        }
        FlushChessPt(index);
        auto rec = GetBestChess(type);
        if (rec && static_cast<int>(rec->chessList.size()) > bestCount) {
            bestCount = static_cast<int>(rec->chessList.size());
            best = std::move(rec);
        }
    }
    return best;
}

std::shared_ptr<RecInfo> ChessBoard::FlushChess(int type) {
    if (chessedIndexs_list.empty()) {
        Log::Error("err");
        return nullptr;
    }
    return MostAdvancedOpenSquare(type);
}

std::shared_ptr<RecInfo> ChessBoard::FlushBlackChess() {
    return MostAdvancedOpenSquare(blackChess);
}

std::shared_ptr<RecInfo> ChessBoard::FlushWhiteChess() {
    return MostAdvancedOpenSquare(whiteChess);
}

int ChessBoard::GetMaxScore(int type, bool flush) {
    if (flush) {
        FlushScore(type);
    }
    int best = -1;
    for (const int score : scores) {
        if (score > best) {
            best = score;
        }
    }
    return best;
}

int ChessBoard::GetBestIndex(int type, int grade) {
    struct Band {
        std::array<int, dataLenght> cells{};
        int count = 0;
        void Add(int cell) { cells[static_cast<std::size_t>(count++)] = cell; }
        int Draw() const { return cells[static_cast<std::size_t>(Random::Range(0, count))]; }
    };

    const int m = GetMaxScore(type, true);
    if (m < 0) {
        return -1;  // no empty cell to choose from
    }
    // A grade outside 1..3 would index past the three bands.
    int used = grade < 1 ? 1 : (grade > 3 ? 3 : grade);
    if (m > 200) {
        used = 1;
    }

    Band bands[3];
    for (int cell = 0; cell < dataLenght; ++cell) {
        auto& score = scores[static_cast<std::size_t>(cell)];
        if (Cell(cell) == noChess && score >= m - 1) {
            bands[0].Add(cell);
            score = 0;
        }
    }
    const int m2 = GetMaxScore(type, false);
    for (int cell = 0; cell < dataLenght; ++cell) {
        auto& score = scores[static_cast<std::size_t>(cell)];
        if (score >= 0 && score == m2) {
            bands[1].Add(cell);
            score = 0;
        }
    }
    const int m3 = GetMaxScore(type, false);
    for (int cell = 0; cell < dataLenght; ++cell) {
        const int score = scores[static_cast<std::size_t>(cell)];
        if (score >= 0 && score == m3) {
            bands[2].Add(cell);
        }
    }

    const int drawn[3] = {bands[0].Draw(), bands[1].Draw(), bands[2].Draw()};
    const int r = Random::Range(0, used);

    // Built in place: the choice runs every computer move and must not allocate.
    char msg[32] = "range nob=";
    constexpr std::size_t prefix = sizeof("range nob=") - 1;
    const auto end = std::to_chars(msg + prefix, msg + sizeof(msg), r).ptr;
    Log::Info(std::string_view(msg, static_cast<std::size_t>(end - msg)));
    return drawn[r];
}

int ChessBoard::GetBestIndex_forbit() {
    FlushScore(whiteChess);
    int best = -1;
    int result = -1;
    for (const int cell : freeIndex_forbit) {
        const int score = scores[static_cast<std::size_t>(cell)];
        if (score > best) {
            best = score;
            result = cell;
        }
    }
    return result;
}

}  // namespace tetrad
