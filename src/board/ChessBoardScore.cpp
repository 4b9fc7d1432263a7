// The square scan, the hand-tuned cell scores and the graded choice built on them.
#include <array>
#include <charconv>
#include <stdexcept>
#include <string>

#include "board/BoardSquares.h"
#include "board/ChessBoard.h"
#include "platform/engine/base/Log.h"
#include "platform/engine/base/Random.h"

namespace tetrad {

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
        auto rec = AcquireRec(index, own, sq.dis);
        rec->add(sq.opposite, Cell(sq.opposite));
        rec->add(sq.rowCorner, Cell(sq.rowCorner));
        rec->add(sq.colCorner, Cell(sq.colCorner));
        const std::size_t mine = rec->chessList.size();
        const std::size_t theirs = rec->vsChessList.size();
        if (theirs == 0) {
            freeRecInfo_AtIndex[mine].push_back(std::move(rec));
        } else if (mine == 0) {
            blockRecInfo_AtIndex[theirs].push_back(std::move(rec));
        } else {
            // Both colours on it: nobody can complete this square.
            recPool_.push_back(std::move(rec));
        }
    }
}

int ChessBoard::ScoreCell(int cell, int type, int op) const {
    const RecList& f0 = freeRecInfo_AtIndex[0];
    const RecList& f1 = freeRecInfo_AtIndex[1];
    const RecList& f2 = freeRecInfo_AtIndex[2];
    const RecList& b1 = blockRecInfo_AtIndex[1];
    const RecList& b2 = blockRecInfo_AtIndex[2];

    if (!freeRecInfo_AtIndex[3].empty()) {
        return 500;
    }
    if (!blockRecInfo_AtIndex[3].empty()) {
        return 400;
    }

    int s = 0;
    for (const auto& rec : f1) {
        const int d = rec->inv_dis;
        if (IsTen_(cell, type, d) || IsTen_(rec->chessList.front(), type, d)) {
            s = 30;
            break;
        }
    }
    for (const auto& rec : b1) {
        const int d = rec->inv_dis;
        if (IsTen_(cell, op, d) || IsTen_(rec->vsChessList.front(), op, d)) {
            s += 20;
            break;
        }
    }
    if (f1.size() >= 2) {
        const int a = IsThress(cell, type);
        if (a > 0) {
            s = f2.empty() ? s + 30 * a : 300;
        }
    }
    if (b1.size() >= 2) {
        const int a = IsThress(cell, op);
        if (a > 0) {
            s = b2.empty() ? s + 20 * a : 200;
        }
    }

    const int row = cell / COL;
    const int col = cell % COL;
    // An own (or opposing) two-corner square whose corner in the cell's row or column stands in
    // open field is nearly a forced completion.
    const auto lineThreat = [&](const RecList& list, bool ownStones) {
        for (const auto& rec : list) {
            const auto& stones = ownStones ? rec->chessList : rec->vsChessList;
            for (const int x : stones) {
                const bool inLine = x / COL == row || x % COL == col;
                if (inLine && (IsTen(x, rec->inv_dis) || IsTen_1(x, rec->inv_dis))) {
                    return true;
                }
            }
        }
        return false;
    };
    if (!f2.empty() && (isTowWin(f2) || lineThreat(f2, true))) {
        s = 300;
    }
    if (!b2.empty() && (isTowWin(b2) || lineThreat(b2, false))) {
        s = 200;
    }

    s += static_cast<int>(f0.size());
    for (const auto& rec : f1) {
        s += rec->inv_dis % 2 == 0 ? 7 : 5;
    }
    s += 30 * static_cast<int>(f2.size());
    for (const auto& rec : b1) {
        s += rec->inv_dis % 2 == 0 ? 4 : 2;
    }
    s += 20 * static_cast<int>(b2.size());
    return s;
}

void ChessBoard::FlushScore(int type) {
    const int op = type == blackChess ? whiteChess : blackChess;
    for (int cell = 0; cell < dataLenght; ++cell) {
        auto& slot = data[static_cast<std::size_t>(cell)];
        if (slot != noChess) {
            scores[static_cast<std::size_t>(cell)] = -1;
            continue;
        }
        // The pattern tests must see the board without the candidate stone.
        slot = type;
        FlushChessPt(cell);
        slot = noChess;
        scores[static_cast<std::size_t>(cell)] = ScoreCell(cell, type, op);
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
