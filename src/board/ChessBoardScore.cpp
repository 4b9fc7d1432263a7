// The square scan, the hand-tuned cell scores and the graded choice built on them.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "board/BoardSquares.h"
#include "board/ChessBoard.h"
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

// The squares through one candidate cell, each with a code = own corners + 4 x opposing corners:
// codes 0..3 are free lists 0..3, codes 4, 8 and 12 block lists 1..3, the rest hold both colours.
struct ChessBoard::SquareScan {
    std::span<const BoardSquare> squares;
    // One byte per square, shifted in from the top of the 16 bytes (high, low): square i ends at
    // byte 16 - n + i. Kept in registers: reading bytes just written one by one back as a vector
    // would stall.
    std::uint64_t codesLow = 0;
    std::uint64_t codesHigh = 0;
    std::uint64_t counts = 0;  // squares per list, five bits each (see CountShift)

    // Open-field answers for the whole (unchanged) board, by colour and cell: bit d set when the
    // open-field test holds at side d. The same stone is asked about from many candidate cells,
    // so they are worked out once, when first asked for.
    bool openFieldReady = false;
    std::array<std::array<std::uint16_t, dataLenght>, 2> openField;

    // Bit i set when square i has `bin` as its code: one list, in visiting order.
    std::uint32_t List(std::uint8_t bin) const {
        std::uint32_t mask = 0;
#if defined(__SSE2__)
        const __m128i codes =
            _mm_set_epi64x(static_cast<long long>(codesHigh), static_cast<long long>(codesLow));
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(bin));
        mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(codes, wanted)));
#else
        for (unsigned byte = 0; byte < 16; ++byte) {
            const std::uint64_t word = byte < 8 ? codesLow : codesHigh;
            mask |= (((word >> (8 * (byte % 8))) & 0xffu) == bin ? 1u : 0u) << byte;
        }
#endif
        // The bytes below the first square are zero, a code no walked list has.
        return mask >> (16 - squares.size());
    }
};

namespace {

constexpr std::uint8_t kF0 = 0, kF1 = 1, kF2 = 2, kF3 = 3, kB1 = 4, kB2 = 8, kB3 = 12;
// Even-side squares of free list 1 and block list 1 are counted again in fields of their own.
constexpr std::uint8_t kF1Even = 16, kB1Even = 17;

// Where each code is counted in SquareScan::counts; squares holding both colours share a spare
// field. Counting in one register keeps per-list bookkeeping out of the scan.
constexpr unsigned CountShift(std::size_t bin) {
    switch (bin) {
        case kF0:
            return 0;
        case kF1:
            return 5;
        case kF2:
            return 10;
        case kF3:
            return 15;
        case kB1:
            return 20;
        case kB2:
            return 25;
        case kB3:
            return 30;
        case kF1Even:
            return 40;
        case kB1Even:
            return 45;
        default:
            return 35;
    }
}

// Indexed by code + 16 for an even side.
constexpr std::array<std::uint64_t, 32> MakeCountOnes() {
    std::array<std::uint64_t, 32> ones{};
    for (std::size_t code = 0; code < 16; ++code) {
        ones[code] = std::uint64_t{1} << CountShift(code);
        ones[code + 16] = ones[code];
    }
    ones[kF1 + 16] += std::uint64_t{1} << CountShift(kF1Even);
    ones[kB1 + 16] += std::uint64_t{1} << CountShift(kB1Even);
    return ones;
}
constexpr std::array<std::uint64_t, 32> kCountOne = MakeCountOnes();

int CountOf(std::uint64_t counts, std::uint8_t bin) {
    return static_cast<int>((counts >> CountShift(bin)) & 31u);
}

}  // namespace

bool ChessBoard::OpenField(int index, int colour, int dis, SquareScan& scan) const {
    if (!scan.openFieldReady) {
        FillOpenField(scan);
        scan.openFieldReady = true;
    }
    const auto& open = scan.openField[colour > 0 ? 1 : 0];
    return ((open[static_cast<std::size_t>(index)] >> dis) & 1u) != 0;
}

void ChessBoard::FillOpenField(SquareScan& scan) const {
    // 1 for black, 2 for white: the OR over the eight points says which colours are among them.
    std::array<std::uint8_t, dataLenght> present;
    for (std::size_t i = 0; i < present.size(); ++i) {
        const int v = data[i];
        // Anything but a stone code or empty counts against both colours.
        present[i] = v == noChess ? 0 : (v == blackChess ? 1 : (v == whiteChess ? 2 : 3));
    }
    for (auto& open : scan.openField) {
        open.fill(0);
    }
    // The lattice of spacing d around (r, c) is on the board only for d <= 5.
    for (int r = start_dis; r < RAW - start_dis; ++r) {
        for (int c = start_dis; c < COL - start_dis; ++c) {
            const int fit = std::min(std::min(r, RAW - 1 - r), std::min(c, COL - 1 - c));
            std::uint16_t forBlack = 0;
            std::uint16_t forWhite = 0;
            for (int d = start_dis; d <= fit; ++d) {
                const auto at = [&](int pr, int pc) {
                    return present[static_cast<std::size_t>(pr * COL + pc)];
                };
                const unsigned seen = at(r - d, c) | at(r + d, c) | at(r, c - d) | at(r, c + d) |
                                      at(r - d, c - d) | at(r + d, c - d) | at(r + d, c + d) |
                                      at(r - d, c + d);
                const auto bit = static_cast<std::uint16_t>(1u << d);
                forBlack = static_cast<std::uint16_t>(forBlack | ((seen & 2u) == 0 ? bit : 0));
                forWhite = static_cast<std::uint16_t>(forWhite | ((seen & 1u) == 0 ? bit : 0));
            }
            scan.openField[0][static_cast<std::size_t>(r * COL + c)] = forBlack;
            scan.openField[1][static_cast<std::size_t>(r * COL + c)] = forWhite;
        }
    }
}

// The scorer looks at every square of every empty cell, so it sorts them without records: with
// `codes` giving 1 for a stone of the scored side, 4 for the other side's and 0 otherwise, a
// square's code is the sum over its three other corners.
void ChessBoard::ScanSquares(int cell, const ScanCodes& codes, SquareScan& scan) {
    scan.squares = BoardSquares::Through(cell);
    std::uint64_t counts = 0;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (const BoardSquare& sq : scan.squares) {
        const unsigned code = codes[sq.opposite] + codes[sq.rowCorner] + codes[sq.colCorner];
        low = (low >> 8) | (high << 56);
        high = (high >> 8) | (std::uint64_t{code} << 56);
        counts += kCountOne[code + (sq.dis % 2 == 0 ? 16u : 0u)];
    }
    scan.codesLow = low;
    scan.codesHigh = high;
    scan.counts = counts;
}

int ChessBoard::ScoreCell(int cell, int type, int op, SquareScan& scan) const {
    const std::uint64_t counts = scan.counts;
    if (CountOf(counts, kF3) > 0) {
        return 500;
    }
    if (CountOf(counts, kB3) > 0) {
        return 400;
    }
    const int nf1 = CountOf(counts, kF1);
    const int nf2 = CountOf(counts, kF2);
    const int nb1 = CountOf(counts, kB1);
    const int nb2 = CountOf(counts, kB2);
    // Visits the squares of one list in order until `fn` returns true.
    const auto anyIn = [&scan](int n, std::uint8_t bin, const auto& fn) {
        if (n == 0) {
            return false;
        }
        for (std::uint32_t list = scan.List(bin); list != 0; list &= list - 1) {
            if (fn(scan.squares[static_cast<std::size_t>(std::countr_zero(list))])) {
                return true;
            }
        }
        return false;
    };
    // The first of the other corners (opposite, row, column) that holds `v`.
    const auto firstHolding = [this](const BoardSquare& sq, int v) {
        int first = sq.colCorner;
        first = Cell(sq.rowCorner) == v ? sq.rowCorner : first;
        first = Cell(sq.opposite) == v ? sq.opposite : first;
        return first;
    };
    const int row = cell / COL;
    const int col = cell % COL;

    int s = 0;
    if (anyIn(nf1, kF1, [&](const BoardSquare& sq) {
            return OpenField(cell, type, sq.dis, scan) ||
                   OpenField(firstHolding(sq, type), type, sq.dis, scan);
        })) {
        s = 30;
    }
    if (anyIn(nb1, kB1, [&](const BoardSquare& sq) {
            return OpenField(cell, op, sq.dis, scan) ||
                   OpenField(firstHolding(sq, op), op, sq.dis, scan);
        })) {
        s += 20;
    }
    if (nf1 >= 2) {
        const int a = FirstStraightThree(data, row, col, type);
        if (a > 0) {
            s = nf2 == 0 ? s + 30 * a : 300;
        }
    }
    if (nb1 >= 2) {
        const int a = FirstStraightThree(data, row, col, op);
        if (a > 0) {
            s = nb2 == 0 ? s + 20 * a : 200;
        }
    }

    // Two or more squares that each lack one corner, and those corners differ.
    const auto twoCompletions = [&](int n, std::uint8_t bin) {
        int first = -1;
        return anyIn(n, bin, [&](const BoardSquare& sq) {
            const int empty = firstHolding(sq, noChess);
            if (first < 0) {
                first = empty;
                return false;
            }
            return empty != first;
        });
    };
    // A two-corner square whose corner in the cell's row or column stands in open field is
    // nearly a forced completion.
    const auto lineThreat = [&](int n, std::uint8_t bin, int v) {
        return anyIn(n, bin, [&](const BoardSquare& sq) {
            for (const int x : {static_cast<int>(sq.opposite), static_cast<int>(sq.rowCorner),
                                static_cast<int>(sq.colCorner)}) {
                const bool inLine = x / COL == row || x % COL == col;
                if (Cell(x) == v && inLine &&
                    (OpenField(x, v, sq.dis, scan) || IsTen_1(x, sq.dis))) {
                    return true;
                }
            }
            return false;
        });
    };
    if (nf2 > 0 && (twoCompletions(nf2, kF2) || lineThreat(nf2, kF2, type))) {
        s = 300;
    }
    if (nb2 > 0 && (twoCompletions(nb2, kB2) || lineThreat(nb2, kB2, op))) {
        s = 200;
    }

    s += CountOf(counts, kF0) + 5 * nf1 + 2 * CountOf(counts, kF1Even) + 30 * nf2 + 2 * nb1 +
         2 * CountOf(counts, kB1Even) + 20 * nb2;
    return s;
}

void ChessBoard::FlushScore(int type) {
    const int op = type == blackChess ? whiteChess : blackChess;
    ScanCodes codes;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const int v = data[i];
        codes[i] = !IsStone(v) ? 0 : (v == type ? 1 : 4);
    }
    SquareScan scan;
    int last = -1;
    for (int cell = 0; cell < dataLenght; ++cell) {
        if (Cell(cell) != noChess) {
            scores[static_cast<std::size_t>(cell)] = -1;
            continue;
        }
        // The candidate stone is not written: no square reads its own cell, and the pattern
        // tests must see the board without it.
        ScanSquares(cell, codes, scan);
        scores[static_cast<std::size_t>(cell)] = ScoreCell(cell, type, op, scan);
        last = cell;
    }
    // Leave the scan lists as scanning every candidate in turn would have left them.
    if (last >= 0) {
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
