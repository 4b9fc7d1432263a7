/*
 * Turns a position into one value per cell without a network. Parse reads the tier settings, and
 * Evaluate then takes one of three routes: the threats target when threatView is above 0,
 * otherwise a curve over the board's scores when scale is above 0, otherwise fixed tiers. Wins and
 * blocks keep their fixed tiers on the second route as well. Priors are worked out in 0..1 and
 * written as 2p - 1, so 0.5 comes out as 0.
 */
#include "training/HandPrior.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/BoardSquares.h"
#include "board/ChessBoard.h"
#include "training/TrainingRun.h"

namespace tetrad::training {

// Cuts the text at commas and each item at its first '='. Empty text gives the defaults, a
// repeated key keeps its last value, and an empty item, as after a trailing comma, throws because
// it has no '='.
HandPriorTiers HandPriorTiers::Parse(std::string_view text) {
    HandPriorTiers t;
    bool more = !text.empty();
    while (more) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        more = comma != std::string_view::npos;
        text = more ? text.substr(comma + 1) : std::string_view{};
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            throw std::invalid_argument("hand prior: \"" + std::string(item) +
                                        "\" is not KEY=VALUE");
        }
        const std::string_view key = item.substr(0, eq);
        const std::string_view value = item.substr(eq + 1);
        float v = 0;
        const auto res = std::from_chars(value.data(), value.data() + value.size(), v);
        // The number must use up the whole value, so "0.5x" is refused. Negative values are
        // refused too, so guard can be off only by being left out. Only scale may exceed 1.
        if (res.ec != std::errc{} || res.ptr != value.data() + value.size() || v < 0 ||
            (v > 1 && key != "scale")) {
            throw std::invalid_argument("hand prior: " + std::string(key) + " needs a prior 0..1");
        }
        float* slot = key == "win"          ? &t.win
                      : key == "block"      ? &t.block
                      : key == "fork"       ? &t.fork
                      : key == "guard"      ? &t.guard
                      : key == "make"       ? &t.make
                      : key == "stop"       ? &t.stop
                      : key == "stopEach"   ? &t.stopEach
                      : key == "rest"       ? &t.rest
                      : key == "scale"      ? &t.scale
                      : key == "low"        ? &t.low
                      : key == "high"       ? &t.high
                      : key == "makeCap"    ? &t.makeCap
                      : key == "threatView" ? &t.threatView
                                            : nullptr;
        // The key is looked up after its value has passed, so an unknown key with a bad value is
        // reported for the value.
        if (!slot) {
            throw std::invalid_argument("hand prior: no tier \"" + std::string(key) + "\"");
        }
        *slot = v;
    }
    return t;
}

namespace {

struct Stones {
    std::array<int, ChessBoard::dataLenght> data{};  // noChess where empty
    std::vector<int> placed;                         // in cell order: the input keeps no other
};

// Rebuilds the board from the first two planes, black then white, taking anything above 0.5 as a
// stone.
Stones StonesOf(std::span<const float, kPolicyInput> input) {
    constexpr int kCells = ChessBoard::dataLenght;
    Stones s;
    for (int c = 0; c < kCells; ++c) {
        const bool black = input[static_cast<size_t>(c)] > 0.5f;
        if (black || input[size_t{kCells} + static_cast<size_t>(c)] > 0.5f) {
            s.data[static_cast<size_t>(c)] =
                black ? ChessBoard::blackChess : ChessBoard::whiteChess;
            s.placed.push_back(c);
        }
    }
    return s;
}

}  // namespace

void HandPrior::Evaluate(std::span<const float, kPolicyInput> input,
                         std::span<float, kPolicyOutput> out) {
    constexpr int kCells = ChessBoard::dataLenght;
    // The input's planes: black stones, white stones, last move, black to move.
    const bool blackToMove = input[3 * size_t{kCells}] > 0.5f;
    // From here on the stones are seen as the mover's and the opponent's, so the tiers below need
    // no case for colour.
    const float* own = input.data() + (blackToMove ? 0 : kCells);
    const float* other = input.data() + (blackToMove ? kCells : 0);
    const int toMove = blackToMove ? ChessBoard::blackChess : ChessBoard::whiteChess;
    // Any value above 0 takes this route, and the other settings then play no part.
    if (tiers_.threatView > 0) {
        const Stones stones = StonesOf(input);
        const auto t = PositionTargets(Target::threats, stones.data, stones.placed, toMove);
        for (int c = 0; c < kCells; ++c) {
            out[static_cast<size_t>(c)] = 2.0f * t[static_cast<size_t>(c)] - 1.0f;
        }
        return;
    }
    std::array<int, kCells> scores{};
    // Stays at the minimum only on a full board, where the loop below skips every cell and never
    // subtracts it.
    int best = std::numeric_limits<int>::min();
    if (tiers_.scale > 0) {
        const Stones stones = StonesOf(input);
        ChessBoard board;
        for (const int c : stones.placed) {
            board.SetData_(c, stones.data[static_cast<size_t>(c)]);
        }
        // The score is worked out for the side to move once all stones are set, and copied after
        // that.
        board.FlushScore(toMove);
        scores = board.scores;
        for (int c = 0; c < kCells; ++c) {
            if (stones.data[static_cast<size_t>(c)] == ChessBoard::noChess) {
                // Winning and blocking cells count towards the best score too, although their own
                // priors do not come from it.
                best = std::max(best, scores[static_cast<size_t>(c)]);
            }
        }
    }
    for (int m = 0; m < kCells; ++m) {
        if (own[m] > 0.5f || other[m] > 0.5f) {
            // An occupied cell gets the neutral 0, the same as a prior of 0.5.
            out[static_cast<size_t>(m)] = 0.0f;
            continue;
        }
        bool win = false, block = false;
        int makes = 0, stops = 0;
        for (const BoardSquare& sq : BoardSquares::Through(m)) {
            int mine = 0, theirs = 0;
            // Counts the three other corners of each square through this cell. A square holding
            // stones of both sides can be completed by neither, so it adds nothing: two of mine
            // and one of theirs is no make.
            for (const int c : {sq.opposite, sq.rowCorner, sq.colCorner}) {
                mine += own[c] > 0.5f ? 1 : 0;
                theirs += other[c] > 0.5f ? 1 : 0;
            }
            if (theirs == 0) {
                win = win || mine == 3;
                makes += mine == 2 ? 1 : 0;
            }
            if (mine == 0) {
                block = block || theirs == 3;
                stops += theirs == 2 ? 1 : 0;
            }
        }
        if (tiers_.scale > 0 && !win && !block) {
            // The difference is at most 0, so exp stays within 0..1 and the best cell gets exactly
            // high. With low 0, high 1 and scale 10, a cell 10 points behind gets about 0.37,
            // written as -0.26.
            const float rel = static_cast<float>(scores[static_cast<size_t>(m)] - best);
            float p = tiers_.low + (tiers_.high - tiers_.low) * std::exp(rel / tiers_.scale);
            if (makes > 0) {
                p = std::min(p, tiers_.makeCap);
            }
            out[static_cast<size_t>(m)] = 2.0f * p - 1.0f;
            continue;
        }
        // The order of the cases is the ranking: a cell that makes one square and stops two takes
        // guard, not make, when guard is on. With guard off, stop 0.5, stopEach 0.1 and nothing
        // made, three stopped squares give 0.5 + 0.1 * 2 = 0.7.
        const float p = win                               ? tiers_.win
                        : block                           ? tiers_.block
                        : makes >= 2                      ? tiers_.fork
                        : stops >= 2 && tiers_.guard >= 0 ? tiers_.guard
                        : makes == 1                      ? tiers_.make
                        : stops > 0 ? tiers_.stop + tiers_.stopEach * static_cast<float>(stops - 1)
                                    : tiers_.rest;
        // stopEach can carry the sum past 1, so it is capped to keep the output within 1.
        out[static_cast<size_t>(m)] = 2.0f * std::min(p, 1.0f) - 1.0f;
    }
}

}  // namespace tetrad::training
