// Opening restriction and the small geometric tests the scorer uses.
#include "board/ChessBoard.h"
#include "platform/engine/base/Random.h"

namespace tetrad {

// Draws one cell from freeIndex_forbit. The list must not be empty: there is no fallback value
// here, unlike RecInfo::getNullIndex, which returns -1.
int ChessBoard::GetRandomIndex_forbit() const {
    const int pick = Random::Range(0, static_cast<int>(freeIndex_forbit.size()));
    return freeIndex_forbit[static_cast<std::size_t>(pick)];
}

// Rates a line centred on index with a stone of type at distance dis on both ends, by how many of
// the two cells across it are empty. With type above and below, an empty left and a taken right
// give 1, both empty give 2. The cell at index is not read, so a move can be rated before it is
// made.
int ChessBoard::IsThress_(int index, int type, int dis) const {
    const auto [r, c] = GetRC(index);
    if (OutBound(r - dis, c) || OutBound(r + dis, c) || OutBound(r, c - dis) ||
        OutBound(r, c + dis)) {
        return 0;
    }
    const int above = At(r - dis, c);
    const int below = At(r + dis, c);
    const int left = At(r, c - dis);
    const int right = At(r, c + dis);

    if (above == type && below == type) {
        if (left == noChess) {
            return right == noChess ? 2 : 1;
        }
        if (right == noChess) {
            return 1;
        }
        // Both sides across the vertical line are taken; the horizontal line may still count.
    }
    if (left == type && right == type) {
        if (above == noChess) {
            return below == noChess ? 2 : 1;
        }
        return below == noChess ? 1 : 0;
    }
    return 0;
}

// The nearest distance wins: a 1 found at distance 2 is returned even where distance 3 would give
// 2.
int ChessBoard::IsThress(int index, int type) const {
    for (int dis = 2; dis <= 5; ++dis) {
        const int found = IsThress_(index, type, dis);
        if (found > 0) {
            return found;
        }
    }
    return 0;
}

bool ChessBoard::IsTen_(int index, int type, int dis) const {
    const auto [r, c] = GetRC(index);
    // The eight points span a 3 x 3 lattice; it is on the board when its outer rows and columns
    // are.
    if (OutBound(r - dis, c - dis) || OutBound(r + dis, c + dis)) {
        return false;
    }
    const int points[8] = {At(r - dis, c),       At(r + dis, c),       At(r, c - dis),
                           At(r, c + dis),       At(r - dis, c - dis), At(r + dis, c - dis),
                           At(r + dis, c + dis), At(r - dis, c + dis)};
    for (const int stone : points) {
        if (stone != noChess && stone != type) {
            return false;
        }
    }
    return true;
}

// The colour tested is the one at index. On an empty cell that is noChess, so only eight empty
// points pass.
bool ChessBoard::IsTen(int index, int dis) const {
    if (!InBoard(index)) {
        return false;
    }
    return IsTen_(index, Cell(index), dis);
}

// Needs exactly two own stones and no opposing one on the straight points, and exactly three empty
// diagonal points; the fourth may hold either colour. An empty cell fails, since no stone matches
// it.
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

// Compares only the first empty corner of each entry and skips entries without one. First corners
// 12, 12, 40 give true at the third; 12, 12 give false, since one stone fills both.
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

}  // namespace tetrad
