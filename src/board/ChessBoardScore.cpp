// The square scan, the hand-tuned cell scores and the graded choice built on them.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

// TETRAD_PORTABLE_SCORER builds the plain code that processors without these instructions run.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(TETRAD_PORTABLE_SCORER)
#define TETRAD_SCORER_X86 1
#include <tmmintrin.h>
#else
// With 0 the SIMD entry points still exist but forward to the portable ones, so FlushScore needs
// no condition of its own.
#define TETRAD_SCORER_X86 0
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
    return data[static_cast<std::size_t>(r) * kSize + static_cast<std::size_t>(c)];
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
    // With own stones at (3, 5) and (7, 5) around (5, 5), an empty (5, 3) and a taken (5, 7) give
    // 1; both empty give 2.
    if (above == type && below == type) {
        if (left == ChessBoard::noChess) {
            return right == ChessBoard::noChess ? 2 : 1;
        }
        if (right == ChessBoard::noChess) {
            return 1;
        }
        // Both sides across the vertical line are taken; the horizontal line may still count.
    }
    // Reached when the vertical line fails or has no open side. Four own stones around the cell
    // give 0, since neither line then has an empty point across it.
    if (left == type && right == type) {
        if (above == ChessBoard::noChess) {
            return below == ChessBoard::noChess ? 2 : 1;
        }
        return below == ChessBoard::noChess ? 1 : 0;
    }
    return 0;
}

// The smallest distance with an answer wins, not the best one: 1 at distance 2 hides 2 at distance
// 4. Distances end at 5 because no cell of the board is farther than that from its nearest edge.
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

// The half-field test at (r, c) for the stone there: the eight points `dis` away are on the board,
// the four straight ones hold that stone's colour or nothing and exactly two of them its colour,
// and exactly three of the four diagonal ones are empty.
bool HalfField(const Cells& data, int r, int c, int dis) {
    if (Off(r - dis, c - dis) || Off(r + dis, c + dis)) {
        return false;
    }
    // On an empty cell `own` is 0: a stone on a straight point fails the test, and without one
    // `ownCount` stays 0, so the result is false.
    const int own = At(data, r, c);
    const int straight[4] = {At(data, r - dis, c), At(data, r + dis, c), At(data, r, c - dis),
                             At(data, r, c + dis)};
    int ownCount = 0;
    for (const int stone : straight) {
        if (stone == ChessBoard::noChess) {
            continue;
        }
        if (stone != own) {
            return false;
        }
        ++ownCount;
    }
    const int diagonal[4] = {At(data, r - dis, c - dis), At(data, r + dis, c - dis),
                             At(data, r + dis, c + dis), At(data, r - dis, c + dis)};
    int emptyCount = 0;
    for (const int stone : diagonal) {
        if (stone == ChessBoard::noChess) {
            ++emptyCount;
        }
    }
    return ownCount == 2 && emptyCount == 3;
}

}  // namespace

// Sorts the squares through a stone by who can still use them. Free list k holds squares with k
// more own corners and no opposing one; block list k holds those with k opposing corners and no
// further own one. Block list 0 stays empty, because such a square counts as free. On an empty
// cell the error is logged and the scan goes on with every stone counted as opposing.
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
        // The order opposite, row, column is also the order in which both classifiers look for the
        // empty corner of a square.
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

// The colour is that of the cell itself. On an empty cell it is 0, so all eight points must then
// be empty.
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
    return HalfField(data, r, c, dis);
}

// Two squares one stone short that lack different cells cannot both be stopped by one stone.
// Lacking 24 and 24 gives false, 24 and 60 true. Only each record's first empty cell is compared,
// so the list should hold squares with one empty corner.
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

// The 121 cells are padded to 128, eight blocks of sixteen. The open and half arrays hold one bit
// per side, set where the test passes at that side; the three arrays hold a count of 0, 1 or 2
// instead.
struct Patterns {
    std::array<std::uint8_t, 128> openBlack;
    std::array<std::uint8_t, 128> openWhite;
    std::array<std::uint8_t, 128> threeBlack;
    std::array<std::uint8_t, 128> threeWhite;
    std::array<std::uint8_t, 128> half;  // for the colour of the stone on each cell
};

// The sides 2..5 whose eight-point lattice fits around each cell: those up to its distance from
// the nearest edge.
constexpr std::array<std::uint8_t, 128> BuildFitSides() {
    std::array<std::uint8_t, 128> fit{};
    for (int index = 0; index < kCells; ++index) {
        const int r = index / kSize;
        const int c = index % kSize;
        // Cell 24 at (2, 2) has room 2 and gets side 2 only; cell 60 in the centre has room 5 and
        // gets sides 2 to 5. The two outer rings have room 0 or 1, so their byte stays 0.
        const int room = std::min(std::min(r, kSize - 1 - r), std::min(c, kSize - 1 - c));
        for (int d = 2; d <= room; ++d) {
            fit[static_cast<std::size_t>(index)] |= SideBit(d);
        }
    }
    return fit;
}
alignas(16) constexpr std::array<std::uint8_t, 128> kFitSides = BuildFitSides();

// The longest side that fits around some cell of each block of sixteen cells.
constexpr std::array<int, 8> BuildBlockSides() {
    std::array<int, 8> longest{};
    for (std::size_t i = 0; i < kFitSides.size(); ++i) {
        for (int d = 2; d <= 5; ++d) {
            if ((kFitSides[i] & SideBit(d)) != 0 && d > longest[i / 16]) {
                longest[i / 16] = d;
            }
        }
    }
    return longest;
}
[[maybe_unused]] constexpr std::array<int, 8> kBlockSides = BuildBlockSides();  // x86 path

// The open-field and straight-three tests for every cell and colour at once.
void FillPatterns(const std::array<int, kCells>& data, Patterns& out) {
    // At side 5 the diagonal points are 60 cells away, so reads for cells 0 to 127 run from -60 to
    // 187, inside the -64 to 191 that the margins allow. A longer side would need a wider margin.
    constexpr int kMargin = 64;  // past the farthest point, 12 cells a side for five sides
    // 1 for black, 2 for white, 3 for anything else but empty: the OR over the eight points says
    // which colours are among them.
    std::array<std::uint8_t, kMargin + 128 + kMargin> present{};
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The codes are bits, so the OR keeps the colours apart: points holding 0, 1 and 1 give 1,
        // open for black and closed for white. A 3 closes the field to both.
        const int v = data[i];
        present[kMargin + i] =
            v == ChessBoard::noChess
                ? 0
                : (v == ChessBoard::blackChess ? 1 : (v == ChessBoard::whiteChess ? 2 : 3));
    }
    // Points off the board wrap into other rows or the margin; the fit mask drops them.
    const std::uint8_t* p = present.data() + kMargin;
#if TETRAD_SCORER_X86 && defined(__SSE2__)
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
        // A matching vertical line wins outright, where StraightThree goes on to the horizontal
        // one if both sides are taken. The answers agree: a vertical match has stones above and
        // below, so the horizontal line could only give 0.
        const __m128i value =
            _mm_or_si128(_mm_and_si128(vertical, acrossVertical),
                         _mm_andnot_si128(vertical, _mm_and_si128(horizontal, acrossHorizontal)));
        return _mm_and_si128(value, fits);
    };
    // Each pass handles sixteen cells, and byte n of a vector belongs to cell x + n. Results
    // gather over the sides and are stored once at the end.
    for (int x = 0; x < 128; x += 16) {
        const __m128i fit = _mm_load_si128(reinterpret_cast<const __m128i*>(kFitSides.data() + x));
        __m128i openBlack = zero;
        __m128i openWhite = zero;
        __m128i threeBlack = zero;
        __m128i threeWhite = zero;
        __m128i half = zero;
        const __m128i stone = at(x);
        const __m128i isStone =
            _mm_or_si128(_mm_cmpeq_epi8(stone, blackCode), _mm_cmpeq_epi8(stone, whiteCode));
        // Only the sides that fit somewhere in this block of cells; none does near the edges.
        for (int d = 2; d <= kBlockSides[static_cast<std::size_t>(x / 16)]; ++d) {
            const __m128i bit = _mm_set1_epi8(static_cast<char>(SideBit(d)));
            const __m128i fits = _mm_cmpeq_epi8(_mm_and_si128(fit, bit), bit);
            // A row is 11 bytes, so one step up is -11, up-right -10 and up-left -12. For cell 60
            // at side 2 that reads 38, 40 and 36, which are (3, 5), (3, 7) and (3, 3).
            const __m128i above = at(x - 11 * d);
            const __m128i below = at(x + 11 * d);
            const __m128i left = at(x - d);
            const __m128i right = at(x + d);
            const __m128i upRight = at(x - 10 * d);
            const __m128i downLeft = at(x + 10 * d);
            const __m128i upLeft = at(x - 12 * d);
            const __m128i downRight = at(x + 12 * d);
            const __m128i seen = _mm_or_si128(
                _mm_or_si128(_mm_or_si128(above, below), _mm_or_si128(left, right)),
                _mm_or_si128(_mm_or_si128(upRight, downLeft), _mm_or_si128(upLeft, downRight)));
            // No white among the eight points means open for black, so `noWhite` feeds `openBlack`
            // and `noBlack` feeds `openWhite`.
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

            const auto same = [stone](__m128i v) { return _mm_cmpeq_epi8(v, stone); };
            const auto empty = [zero](__m128i v) { return _mm_cmpeq_epi8(v, zero); };
            const __m128i straightOk =
                _mm_and_si128(_mm_and_si128(_mm_or_si128(same(above), empty(above)),
                                            _mm_or_si128(same(below), empty(below))),
                              _mm_and_si128(_mm_or_si128(same(left), empty(left)),
                                            _mm_or_si128(same(right), empty(right))));
            // Counts by subtracting the all-ones compare results.
            const __m128i ownCount =
                _mm_sub_epi8(_mm_sub_epi8(_mm_sub_epi8(zero, same(above)), same(below)),
                             _mm_add_epi8(same(left), same(right)));
            const __m128i emptyDiagonal =
                _mm_sub_epi8(_mm_sub_epi8(_mm_sub_epi8(zero, empty(upLeft)), empty(downRight)),
                             _mm_add_epi8(empty(upRight), empty(downLeft)));
            const __m128i passes =
                _mm_and_si128(_mm_and_si128(straightOk, fits),
                              _mm_and_si128(_mm_cmpeq_epi8(ownCount, _mm_set1_epi8(2)),
                                            _mm_cmpeq_epi8(emptyDiagonal, _mm_set1_epi8(3))));
            half = _mm_or_si128(half, _mm_and_si128(passes, bit));
        }
        const auto store = [x](std::array<std::uint8_t, 128>& to, __m128i v) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to.data() + x), v);
        };
        // The open bits were gathered without regard to the edge, so `fit` removes the sides whose
        // points leave the board. The straight-three and half-field results were cut by `fits` at
        // each side already.
        store(out.openBlack, _mm_and_si128(openBlack, fit));
        store(out.openWhite, _mm_and_si128(openWhite, fit));
        store(out.threeBlack, threeBlack);
        store(out.threeWhite, threeWhite);
        store(out.half, _mm_and_si128(half, isStone));
    }
#else
    std::array<std::uint8_t, 128> black{};
    std::array<std::uint8_t, 128> white{};
    for (int d = 2; d <= 5; ++d) {
        const std::uint8_t bit = SideBit(d);
        for (int x = 0; x < 128; ++x) {
            // The same OR over the coded points as in the vector branch; the straight-three and
            // half-field tests below reuse the scalar functions instead.
            const unsigned seen = p[x - d] | p[x + d] | p[x - 10 * d] | p[x + 10 * d] |
                                  p[x - 11 * d] | p[x + 11 * d] | p[x - 12 * d] | p[x + 12 * d];
            const auto i = static_cast<std::size_t>(x);
            black[i] = static_cast<std::uint8_t>(black[i] | ((seen & 2u) == 0 ? bit : 0));
            white[i] = static_cast<std::uint8_t>(white[i] | ((seen & 1u) == 0 ? bit : 0));
        }
    }
    out.threeBlack.fill(0);
    out.threeWhite.fill(0);
    out.half.fill(0);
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
            const int v = data[i];
            for (int d = 2; d <= 5; ++d) {
                if ((v == ChessBoard::blackChess || v == ChessBoard::whiteChess) &&
                    HalfField(data, r, c, d)) {
                    out.half[i] = static_cast<std::uint8_t>(out.half[i] | SideBit(d));
                }
            }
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

// Prepares the board as `type` sees it, for both classifiers. Each stone becomes a byte: the low
// four bits say whose it is, 1 for own and 4 for opposing, and the bits above say at which sides
// its field is open. An empty cell is 0.
void ScanBoard::Build(const std::array<int, kCells>& data, int type) {
    const int op = type == ChessBoard::blackChess ? ChessBoard::whiteChess : ChessBoard::blackChess;
    lines.fill(0);
    halfLines.fill(0);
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
        // The stone goes into its row, its column and both diagonals, so a cell's corners can all
        // be read from the four lines through it. Half-field bits are asked for row and column
        // corners alone, so the diagonals go without.
        lines[at.row] = byte;
        lines[at.col] = byte;
        lines[at.fall] = byte;
        lines[at.rise] = byte;
        halfLines[at.row] = patterns.half[i];
        halfLines[at.col] = patterns.half[i];
    }
}

// Sorts the cell's squares one by one; bit i of a mask is square i of BoardSquares::Through. It
// has to agree with the SIMD path, since the processor decides which of them scores a position.
CellClass ClassifyPortable(const ScanBoard& scan, int cell) {
    const auto squares = BoardSquares::Through(cell);
    const CellLanes& lanes = kLaneTable[static_cast<std::size_t>(cell)];
    const auto ownAtCell = scan.openOwn[static_cast<std::size_t>(cell)];
    const auto oppAtCell = scan.openOpp[static_cast<std::size_t>(cell)];
    CellClass k;
    std::uint32_t ownHit = 0;
    std::uint32_t oppHit = 0;
    std::uint32_t ownLine = 0;
    std::uint32_t oppLine = 0;
    std::array<int, 16> lacking{};
    for (std::size_t i = 0; i < 16; ++i) {
        // A cell may have fewer than sixteen squares: corner cell 0 has nine. The lanes left over
        // take the padding code, which weighs nothing.
        std::uint8_t sum = kPadCode;
        if (i < squares.size()) {
            const BoardSquare& sq = squares[i];
            const std::uint8_t opposite = scan.Byte(sq.opposite);
            const std::uint8_t row = scan.Byte(sq.rowCorner);
            const std::uint8_t column = scan.Byte(sq.colCorner);
            // Own corners add 1 and opposing ones 4, so the low four bits name the mix: two own
            // and an empty one give 2, one of each 5, three opposing 12. As 12 is the largest sum,
            // it does not spill into the side bits.
            sum = static_cast<std::uint8_t>(opposite + row + column);
            // Meaningful only with two corners of one colour and one empty, the squares that f2
            // and b2 select.
            lacking[i] = opposite == 0 ? sq.opposite : (row == 0 ? sq.rowCorner : sq.colCorner);
            const bool rowField = ((row | scan.Half(sq.rowCorner)) & lanes.side[i]) != 0;
            const bool columnField = ((column | scan.Half(sq.colCorner)) & lanes.side[i]) != 0;
            const auto inLine = [&](unsigned code) {
                return ((row & 0x0Fu) == code && rowField) ||
                       ((column & 0x0Fu) == code && columnField);
            };
            ownLine |= inLine(1) ? 1u << i : 0;
            oppLine |= inLine(4) ? 1u << i : 0;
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
        // Adding corners can carry among the side bits, but the hits are used with f1 and b1
        // alone, where a single corner holds a stone and `sum` is its byte unchanged. The cell's
        // own bits count too, so open field at either end is enough.
        ownHit |= ((sum | ownAtCell) & lanes.side[i]) != 0 ? bit : 0;
        oppHit |= ((sum | oppAtCell) & lanes.side[i]) != 0 ? bit : 0;
    }
    k.ownOpen = (k.f1 & ownHit) != 0;
    k.oppOpen = (k.b1 & oppHit) != 0;
    // Compares each square of the list with the first one; `m &= m - 1` drops the lowest set bit
    // on each turn. This is the question isTowWin asks of a record list.
    const auto differentLack = [&lacking](std::uint32_t list) {
        if (list == 0) {
            return false;
        }
        const int first = lacking[static_cast<std::size_t>(std::countr_zero(list))];
        for (std::uint32_t m = list; m != 0; m &= m - 1) {
            if (lacking[static_cast<std::size_t>(std::countr_zero(m))] != first) {
                return true;
            }
        }
        return false;
    };
    // A threat needs two squares that lack different cells, or one two-corner square with a row or
    // column corner in open or half-open field.
    k.ownThreat = differentLack(k.f2) || (k.f2 & ownLine) != 0;
    k.oppThreat = differentLack(k.b2) || (k.b2 & oppLine) != 0;
    return k;
}

#if TETRAD_SCORER_X86
namespace {

std::uint32_t LanesEqual(__m128i bytes, int value) {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
}

// The address must be a multiple of 16; an unaligned one can fault.
__m128i Load(const void* p) {
    return _mm_load_si128(static_cast<const __m128i*>(p));
}

// The lanes of `list` that lack another corner than the list's first square does.
__attribute__((target("ssse3"), always_inline)) inline std::uint32_t OtherLack(__m128i lacking,
                                                                               std::uint32_t list) {
    // The added bit 15 keeps the index inside the vector when the list is empty. The result is
    // still 0 then, because it is masked by `list`.
    const auto first = static_cast<char>(std::countr_zero(list | 0x8000u));
    const __m128i firstLack = _mm_shuffle_epi8(lacking, _mm_set1_epi8(first));
    return list &
           ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lacking, firstLack)));
}

// Each lane's corner bytes from the four lines through the cell: in its row, its column, and on
// the falling and the rising diagonal (zero on lanes whose opposite corner is on the other one).
struct Corners {
    __m128i row;
    __m128i col;
    __m128i fall;
    __m128i rise;
};

__attribute__((target("ssse3"), always_inline)) inline Corners Gather(const ScanBoard& scan,
                                                                      const CellLanes& lanes) {
    const std::uint8_t* lines = scan.lines.data();
    return {_mm_shuffle_epi8(Load(lines + std::ptrdiff_t{16} * lanes.rowLine), Load(&lanes.row)),
            _mm_shuffle_epi8(Load(lines + std::ptrdiff_t{16} * lanes.colLine), Load(&lanes.col)),
            _mm_shuffle_epi8(Load(lines + std::ptrdiff_t{16} * lanes.fallLine), Load(&lanes.fall)),
            _mm_shuffle_epi8(Load(lines + std::ptrdiff_t{16} * lanes.riseLine), Load(&lanes.rise))};
}

// Does the work of ClassifyPortable except for the two threat flags, which are left to
// SimdThreats. The masks f2 and b2 tell the caller whether that second step is needed.
__attribute__((target("ssse3"), always_inline)) inline CellClass SimdSort(const ScanBoard& scan,
                                                                          int cell) {
    const CellLanes& lanes = kLaneTable[static_cast<std::size_t>(cell)];
    const auto [fromRow, fromCol, fromFall, fromRise] = Gather(scan, lanes);
    // At most one of the two diagonals gives a nonzero byte, so the four terms add up to three
    // corners. `pad` then marks the lanes without a square.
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
    // The code is an index into the sixteen-byte tables, so one shuffle fetches all the weights.
    // `even` lets the extra 2 through on even sides.
    const __m128i weights = _mm_add_epi8(
        _mm_shuffle_epi8(Load(kWeight.data()), code),
        _mm_and_si128(_mm_shuffle_epi8(Load(kEvenWeight.data()), code), Load(&lanes.even)));
    // The sum of absolute differences against zero adds up each half of eight bytes, and the
    // second total sits in 16-bit word 4. Cell 0 on an empty board has nine squares of weight 1,
    // so the totals are 8 and 1 and `counted` is 9.
    const __m128i halves = _mm_sad_epu8(weights, _mm_setzero_si128());
    k.counted = _mm_cvtsi128_si32(halves) + _mm_extract_epi16(halves, 4);
    const __m128i side = Load(&lanes.side);
    const auto ownAtCell = static_cast<char>(scan.openOwn[static_cast<std::size_t>(cell)]);
    const auto oppAtCell = static_cast<char>(scan.openOpp[static_cast<std::size_t>(cell)]);
    // Set where no side bit matches, the reverse of `ownHit` in ClassifyPortable, hence the `~`
    // further down.
    const std::uint32_t ownMiss =
        LanesEqual(_mm_and_si128(_mm_or_si128(sum, _mm_set1_epi8(ownAtCell)), side), 0);
    const std::uint32_t oppMiss =
        LanesEqual(_mm_and_si128(_mm_or_si128(sum, _mm_set1_epi8(oppAtCell)), side), 0);
    k.ownOpen = (k.f1 & ~ownMiss) != 0;
    k.oppOpen = (k.b1 & ~oppMiss) != 0;
    return k;
}

struct Threats {
    bool own;
    bool opp;
};

// The two-corner rules for the lists `f2` and `b2` of `cell`. Fewer cells need them, so they
// gather the corners again rather than burden every cell.
__attribute__((target("ssse3"), always_inline)) inline Threats SimdThreats(const ScanBoard& scan,
                                                                           int cell,
                                                                           std::uint32_t f2,
                                                                           std::uint32_t b2) {
    const CellLanes& lanes = kLaneTable[static_cast<std::size_t>(cell)];
    const auto [fromRow, fromCol, fromFall, fromRise] = Gather(scan, lanes);
    const __m128i side = Load(&lanes.side);

    // Which corner each square lacks: the first empty one of opposite, row and column.
    const __m128i zero = _mm_setzero_si128();
    const __m128i fromOpposite = _mm_add_epi8(fromFall, fromRise);
    const __m128i rowEmpty = _mm_cmpeq_epi8(fromRow, zero);
    const __m128i oppositeEmpty = _mm_cmpeq_epi8(fromOpposite, zero);
    const CellCorners& corners = kCornerTable[static_cast<std::size_t>(cell)];
    __m128i lacking = Load(&corners.col);
    lacking = _mm_or_si128(_mm_and_si128(rowEmpty, Load(&corners.row)),
                           _mm_andnot_si128(rowEmpty, lacking));
    lacking = _mm_or_si128(_mm_and_si128(oppositeEmpty, Load(&corners.opposite)),
                           _mm_andnot_si128(oppositeEmpty, lacking));
    // A corner in the cell's row or column in open or half-open field, by the colour on it.
    const __m128i rowHalf = _mm_shuffle_epi8(
        Load(scan.halfLines.data() + std::ptrdiff_t{16} * lanes.rowLine), Load(&lanes.row));
    const __m128i colHalf = _mm_shuffle_epi8(
        Load(scan.halfLines.data() + std::ptrdiff_t{16} * lanes.colLine), Load(&lanes.col));
    const __m128i rowField =
        _mm_cmpeq_epi8(_mm_and_si128(_mm_or_si128(fromRow, rowHalf), side), zero);
    const __m128i colField =
        _mm_cmpeq_epi8(_mm_and_si128(_mm_or_si128(fromCol, colHalf), side), zero);
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i rowCode = _mm_and_si128(fromRow, low);
    const __m128i colCode = _mm_and_si128(fromCol, low);
    const auto inLine = [&](int holder) {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(holder));
        const __m128i rowHit = _mm_andnot_si128(rowField, _mm_cmpeq_epi8(rowCode, wanted));
        const __m128i colHit = _mm_andnot_si128(colField, _mm_cmpeq_epi8(colCode, wanted));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(rowHit, colHit)));
    };
    return {(OtherLack(lacking, f2) | (f2 & inLine(1))) != 0,
            (OtherLack(lacking, b2) | (b2 & inLine(4))) != 0};
}

}  // namespace

// Uses SSSE3 instructions, so it may run only where SimdClassifier returns true.
__attribute__((target("ssse3"))) CellClass ClassifySimd(const ScanBoard& scan, int cell) {
    CellClass k = SimdSort(scan, cell);
    const Threats threats = SimdThreats(scan, cell, k.f2, k.b2);
    k.ownThreat = threats.own;
    k.oppThreat = threats.opp;
    return k;
}

bool SimdClassifier() {
    // The processor is asked once; initialising a local static is thread-safe, so games on several
    // threads may call this.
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
    const ScanBoard& scan;
    const std::uint8_t* cells;  // the empty cells, ascending
    int count;
    std::array<int, ChessBoard::dataLenght>& scores;
};

// Written to compile to selects: the outcomes differ from cell to cell, so branches would
// mispredict. The score before the two-corner rules.
[[gnu::always_inline]] inline int EarlyScore(const ScoreJob& job, int cell, const CellClass& k) {
    const auto at = static_cast<std::size_t>(cell);
    int s = (k.ownOpen ? 30 : 0) + (k.oppOpen ? 20 : 0);
    // Two or more one-corner squares and a line of three across the cell.
    const int ownThree = job.scan.threeOwn[at];
    // With `ownThree` 2 and a base of 30 this is 30 + 60 = 90. If a two-own square is present as
    // well, 300 replaces the sum.
    const int fromOwn = k.f2 == 0 ? s + 30 * ownThree : 300;
    // `f1 & (f1 - 1)` clears the lowest bit, so anything left means at least two squares.
    s = (k.f1 & (k.f1 - 1)) != 0 && ownThree > 0 ? fromOwn : s;
    const int oppThree = job.scan.threeOpp[at];
    // Builds on what the own rule left: from 90, an `oppThree` of 1 gives 110. Coming last, its
    // 200 replaces even an own 300.
    const int fromOpp = k.b2 == 0 ? s + 20 * oppThree : 200;
    return (k.b1 & (k.b1 - 1)) != 0 && oppThree > 0 ? fromOpp : s;
}

// The two-corner rules on top of `early`, then the per-square weights.
int LateScore(int early, bool ownThreat, bool oppThreat, int counted) {
    // Threats replace the early score, and the opposing one has the last word: early 50 with
    // weights of 46 gives 96, an own threat 346, an opposing threat or both 246.
    int s = ownThreat ? 300 : early;
    s = oppThreat ? 200 : s;
    return s + counted;
}

// Completing a square and blocking one decide the score alone.
int FinalScore(const CellClass& k, int rest) {
    // Completing outranks blocking, so a cell that does both gets 500. The weights are added to
    // neither value.
    const int s = k.blocks ? 400 : rest;
    return k.completes ? 500 : s;
}

void ScoreCellsPortable(const ScoreJob& job) {
    for (int n = 0; n < job.count; ++n) {
        const int cell = job.cells[n];
        const CellClass k = board_detail::ClassifyPortable(job.scan, cell);
        const int late = LateScore(EarlyScore(job, cell, k), k.ownThreat, k.oppThreat, k.counted);
        job.scores[static_cast<std::size_t>(cell)] = FinalScore(k, late);
    }
}

#if TETRAD_SCORER_X86
__attribute__((target("ssse3"))) void ScoreCellsSimd(const ScoreJob& job) {
    // Cells with two-corner squares and no deciding square, finished in a second pass.
    struct Pending {
        std::uint32_t f2;
        std::uint32_t b2;
        int early;
        int counted;
        int cell;
    };
    std::array<Pending, ChessBoard::dataLenght> pending;
    int waiting = 0;
    for (int n = 0; n < job.count; ++n) {
        const int cell = job.cells[n];
        const CellClass k = board_detail::SimdSort(job.scan, cell);
        const int early = EarlyScore(job, cell, k);
        job.scores[static_cast<std::size_t>(cell)] =
            FinalScore(k, LateScore(early, false, false, k.counted));
        // The entry is written for each cell, but `waiting` moves on only if it is needed, so the
        // next cell overwrites an unneeded one. `waiting` cannot pass `n`, which keeps the index
        // inside the array.
        pending[static_cast<std::size_t>(waiting)] = {k.f2, k.b2, early, k.counted, cell};
        waiting += (k.f2 | k.b2) != 0 && !k.completes && !k.blocks ? 1 : 0;
    }
    for (int n = 0; n < waiting; ++n) {
        const Pending& p = pending[static_cast<std::size_t>(n)];
        const auto threats = board_detail::SimdThreats(job.scan, p.cell, p.f2, p.b2);
        // FinalScore is not needed here, as no cell that completes or blocks a square was queued.
        job.scores[static_cast<std::size_t>(p.cell)] =
            LateScore(p.early, threats.own, threats.opp, p.counted);
    }
}
#else
void ScoreCellsSimd(const ScoreJob& job) {
    ScoreCellsPortable(job);
}
#endif

}  // namespace

// Scores each empty cell for `type` and marks taken ones with -1. With a single own stone on cell
// 36, cell 60 has one square of weight 5 + 2 for its even side and fifteen open ones of weight 1,
// together 22; open field adds 30, so it scores 52.
void ChessBoard::FlushScore(int type) {
    board_detail::ScanBoard scan;
    scan.Build(data, type);
    std::array<std::uint8_t, dataLenght> cells;
    int count = 0;
    for (int cell = 0; cell < dataLenght; ++cell) {
        scores[static_cast<std::size_t>(cell)] = -1;
        // Writes first and counts after, so a taken cell's entry is overwritten by the next one.
        // Only the first `count` entries are used.
        cells[static_cast<std::size_t>(count)] = static_cast<std::uint8_t>(cell);
        count += Cell(cell) == noChess ? 1 : 0;
    }
    // The candidate stone is never written: no square reads its own cell, and the pattern tests
    // must see the board without it.
    const ScoreJob job{scan, cells.data(), count, scores};
    if (board_detail::SimdClassifier()) {
        ScoreCellsSimd(job);
    } else {
        ScoreCellsPortable(job);
    }
    // Leave the scan lists as scanning every candidate in turn would have left them.
    if (count > 0) {
        // The last candidate is put on the board for one scan, because FlushChessPt sorts squares
        // by the colour of the stone it finds there, and is then taken off again, so `data` ends
        // as it began.
        const int last = cells[static_cast<std::size_t>(count - 1)];
        auto& slot = data[static_cast<std::size_t>(last)];
        slot = type;
        FlushChessPt(last);
        slot = noChess;
    }
}

std::shared_ptr<RecInfo> ChessBoard::GetBestChess(int type) const {
    return GetBestChess(type, Random::Source());
}

// Prefers squares with two more own corners, then one, then none, and picks at random within the
// first list that is not empty. It reads the lists of the latest FlushChessPt, whose stone decides
// the colour, so `type` is not used.
std::shared_ptr<RecInfo> ChessBoard::GetBestChess(int /*type*/, RandomSource& random) const {
    for (const std::size_t k : {std::size_t{2}, std::size_t{1}, std::size_t{0}}) {
        const RecList& list = freeRecInfo_AtIndex[k];
        if (!list.empty()) {
            const int pick = random.Range(0, static_cast<int>(list.size()));
            return list[static_cast<std::size_t>(pick)];
        }
    }
    return nullptr;
}

// Scans from each stone of `type` in playing order and keeps the record with the most stones; on a
// tie the earlier one stays. Holding `best` protects it from reuse by the next scan. Each stone
// with an open square costs a random draw even if its record loses, so a change to the loop
// changes seeded games.
std::shared_ptr<RecInfo> ChessBoard::MostAdvancedOpenSquare(int type, RandomSource& random) {
    std::shared_ptr<RecInfo> best;
    int bestCount = -1;
    for (const int index : chessedIndexs_list) {
        if (Cell(index) != type) {
            continue;
        }
        FlushChessPt(index);
        auto rec = GetBestChess(type, random);
        if (rec && static_cast<int>(rec->chessList.size()) > bestCount) {
            bestCount = static_cast<int>(rec->chessList.size());
            best = std::move(rec);
        }
    }
    return best;
}

std::shared_ptr<RecInfo> ChessBoard::FlushChess(int type) {
    return FlushChess(type, Random::Source());
}

std::shared_ptr<RecInfo> ChessBoard::FlushChess(int type, RandomSource& random) {
    if (chessedIndexs_list.empty()) {
        Log::Error("err");
        return nullptr;
    }
    return MostAdvancedOpenSquare(type, random);
}

std::shared_ptr<RecInfo> ChessBoard::FlushBlackChess() {
    return MostAdvancedOpenSquare(blackChess, Random::Source());
}

std::shared_ptr<RecInfo> ChessBoard::FlushWhiteChess() {
    return MostAdvancedOpenSquare(whiteChess, Random::Source());
}

// FlushChess and getNullIndex without the records: the same stones scanned, the same squares
// counted and the same draws, with the corners of the one square chosen read at the end.
int ChessBoard::SquareExtensionCell(int type, RandomSource& random) {
    if (chessedIndexs_list.empty()) {
        Log::Error("err");
        return GetRandomNullIndex(random);
    }
    // What each cell holds as seen from `type`: 1 its own stone, 4 any other stone, else 0, so
    // that a square's three other corners sum to its own count when no other stone is on it.
    std::array<std::uint8_t, dataLenght> code;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const int v = data[i];
        code[i] = static_cast<std::uint8_t>(IsStone(v) ? (v == type ? 1 : 4) : 0);
    }
    const auto sum = [&code](const BoardSquare& sq) {
        return code[sq.opposite] + code[sq.rowCorner] + code[sq.colCorner];
    };
    int bestStone = -1;
    int bestCount = -1;
    int bestPick = 0;
    for (const int index : chessedIndexs_list) {
        if (Cell(index) != type) {
            continue;
        }
        if (!InBoard(index)) {
            throw std::out_of_range("ChessBoard::SquareExtensionCell: cell " +
                                    std::to_string(index) + " is off the board");
        }
        if (type == noChess) {
            Log::Error("err");
        }
        // The sizes of free lists 0..2: squares whose other corners sum to 0, 1 or 2 (a sum of
        // 4 and up has another stone on it), counted in one byte each of `lists`.
        constexpr std::array<std::uint32_t, 13> kList = {1, 1 << 8, 1 << 16};
        std::uint32_t lists = 0;
        for (const BoardSquare& sq : BoardSquares::Through(index)) {
            lists += kList[static_cast<std::size_t>(sum(sq))];
        }
        const std::array<int, 3> free = {static_cast<int>(lists & 255),
                                         static_cast<int>((lists >> 8) & 255),
                                         static_cast<int>(lists >> 16)};
        // GetBestChess: free lists 2, 1 and 0 in that order.
        const int k = free[2] > 0 ? 2 : (free[1] > 0 ? 1 : (free[0] > 0 ? 0 : -1));
        if (k < 0) {
            continue;
        }
        const int pick = random.Range(0, free[static_cast<std::size_t>(k)]);
        if (k > bestCount) {
            bestCount = k;
            bestStone = index;
            bestPick = pick;
        }
    }
    int cell = -1;
    if (bestStone >= 0) {
        int seen = 0;
        for (const BoardSquare& sq : BoardSquares::Through(bestStone)) {
            if (sum(sq) != bestCount || seen++ != bestPick) {
                continue;
            }
            std::array<int, 3> empty{};
            int n = 0;
            for (const int corner : {sq.opposite, sq.rowCorner, sq.colCorner}) {
                if (Cell(corner) == noChess) {
                    empty[static_cast<std::size_t>(n++)] = corner;
                }
            }
            if (n > 0) {
                cell = empty[static_cast<std::size_t>(random.Range(0, n))];
            }
            break;
        }
    }
    if (cell < 0) {
        cell = GetRandomNullIndex(random);
    }
    return cell;
}

// Without `flush` it reads `scores` as they stand, which lets GetBestIndex find the next maximum
// after zeroing a band. -1 means there is no empty cell.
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
    return GetBestIndex(type, grade, Random::Source());
}

// Splits the cells into three bands by score, draws one cell from each, then draws which band to
// play. Scores 90, 89, 60 and 40 give the bands {90, 89}, {60} and {40}; grade 1 plays from the
// first, grade 3 from any of them. `scores` is changed on the way.
int ChessBoard::GetBestIndex(int type, int grade, RandomSource& random) {
    struct Band {
        std::array<int, dataLenght> cells{};
        int count = 0;
        void Add(int cell) { cells[static_cast<std::size_t>(count++)] = cell; }
        int Draw(RandomSource& from) const {
            return cells[static_cast<std::size_t>(from.Range(0, count))];
        }
    };

    const int m = GetMaxScore(type, true);
    if (m < 0) {
        return -1;  // no empty cell to choose from
    }
    // A grade outside 1..3 would index past the three bands.
    int used = grade < 1 ? 1 : (grade > 3 ? 3 : grade);
    // A threat scores over 200, blocking 400 and completing 500, so with such a cell on the board
    // even grade 3 plays from the first band.
    if (m > 200) {
        used = 1;
    }

    Band bands[3];
    for (int cell = 0; cell < dataLenght; ++cell) {
        auto& score = scores[static_cast<std::size_t>(cell)];
        // The first band takes the top two values. The test for an empty cell matters when the
        // maximum is 0: taken cells hold -1, which is then `m - 1`.
        if (Cell(cell) == noChess && score >= m - 1) {
            bands[0].Add(cell);
            // Zero rather than -1 keeps the cell selectable: if nothing better is left, the next
            // maximum is 0 and the later bands take these cells again. So no band is empty, which
            // Draw needs for its range.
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

    // All three draws happen whatever the grade, so the grade does not change how many random
    // numbers a move uses.
    const int drawn[3] = {bands[0].Draw(random), bands[1].Draw(random), bands[2].Draw(random)};
    const int r = random.Range(0, used);

    // Built in place: the choice runs every computer move and must not allocate.
    char msg[32] = "range nob=";
    constexpr std::size_t prefix = sizeof("range nob=") - 1;
    // to_chars adds no terminating zero, so the length comes from the returned end.
    const auto end = std::to_chars(msg + prefix, msg + sizeof(msg), r).ptr;
    Log::Info(std::string_view(msg, static_cast<std::size_t>(end - msg)));
    return drawn[r];
}

// Scores for white and chooses among the two outer rings. Taken cells hold -1 and cannot beat the
// starting `best`, so -1 comes back when the rings are full. On a tie the lowest index wins,
// because the list is ascending.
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
