/*
 * Runs a Monte Carlo tree search on an 11 by 11 board and picks a cell. Run walks down by UCT
 * score to an unvisited node; that node replays its stones on the host's board, plays the game out
 * there and adds the result to itself and its ancestors. A cell other than -1 coming back from
 * this step ends the search at once. The host's board is scratch space that every step resets, so
 * the starting position has to be copied into the root beforehand.
 */
#pragma once
// The search written out step by step, the plain way: every node carries its own position and
// move list, children are owned one by one. Slow and simple; the fast search must agree with it.
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ai/SearchHost.h"
#include "board/ChessBoard.h"
#include "platform/engine/base/Log.h"

namespace tetrad::reference {

// Gives the shortest text that reads back as the same float: 1.0f is "1". Traces are compared as
// strings, so this format matters.
inline std::string F(float v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, res.ptr);
}

class Node {
  public:
    // The colour being searched for, one value for all trees. Constructing a root sets it, so
    // build a root right before its own search.
    inline static int action_chessType = 0;

    Node* parent = nullptr;
    int chessType = 0;
    int layer = 0;
    std::array<int, 121> data{};
    std::vector<int> chessedIndexList;
    float winNo = 0.0f;
    int simulate_times = 0;
    float act_prob = 1.0f;
    int action_index = -1;
    std::vector<std::unique_ptr<Node>> children;
    SearchHost* gm = nullptr;
    // These two go by side, not by colour: blackWarn_index is the open corner of an opponent's
    // square, whiteWarn_index that of the searching side.
    int blackWarn_index = -1;
    int whiteWarn_index = -1;

    Node(SearchHost& gameMenu, Node* parent_, int chessType_)
        : parent(parent_), chessType(chessType_), gm(&gameMenu) {
        if (parent) {
            CopyData(parent->data, parent->chessedIndexList);
        } else {
            // Starting at 1 keeps the logarithm in GetUCT from going below 0. At ln 1 = 0 every
            // child scores 0, so the first iteration takes the lowest empty cell.
            simulate_times = 1;
            action_chessType = ChessBoard::InverType(chessType);
        }
    }

    void CopyData(const std::array<int, 121>& data1, const std::vector<int>& chessedList) {
        data = data1;
        chessedIndexList = chessedList;
    }

    void SetData(int index, int chess_type) {
        data[static_cast<std::size_t>(index)] = chess_type;
        chessedIndexList.push_back(index);
    }

    int GetLastIndex() const { return chessedIndexList.empty() ? -1 : chessedIndexList.back(); }

    int InitBoardStates() {
        gm->GetBoard().Reset();
        blackWarn_index = -1;
        whiteWarn_index = -1;
        for (const int x : chessedIndexList) {
            const int r = gm->Chess(x, data[static_cast<std::size_t>(x)], true);
            // Only the root's children look for a corner to take or block. It must still be empty
            // in the node's full position, since a later stone of the replay may have filled it.
            if (layer == 1) {
                const auto& warn = gm->GetBoard().warnIndexList;
                if (!warn.empty()) {
                    const int b = warn[0];
                    if (data[static_cast<std::size_t>(b)] == 0) {
                        if (data[static_cast<std::size_t>(x)] == action_chessType) {
                            whiteWarn_index = b;
                        } else {
                            blackWarn_index = b;
                        }
                    }
                }
            }
            if (r == 1 || r == 2) {
                return r;
            }
        }
        return 0;
    }

    void Expand() {
        std::array<float, 484> input;
        ChessBoard::ChangeInputData(data, GetLastIndex(), chessType, input);
        std::array<float, 121> out;
        gm->GetPolicy().Evaluate(input, out);
        const int other = ChessBoard::InverType(chessType);
        for (int cell = 0; cell < 121; ++cell) {
            if (data[static_cast<std::size_t>(cell)] != 0) {
                continue;
            }
            auto child = std::make_unique<Node>(*gm, this, other);
            child->action_index = cell;
            // Maps a policy value from -1..1 to a prior from 0..1: 0.5 becomes 0.75.
            child->act_prob = (out[static_cast<std::size_t>(cell)] + 1.0f) * 0.5f;
            child->SetData(cell, other);
            child->layer = layer + 1;
            children.push_back(std::move(child));
        }
    }

    float GetWinPer() const {
        return simulate_times == 0 ? 0.0f : winNo / static_cast<float>(simulate_times);
    }

    // The + 1 allows scoring an unvisited child without dividing by zero. With prior 0.5, mcts_exp
    // 1.4 and 2 parent visits, an unvisited child gets 0.7 * sqrt(0.693) = 0.58, and one that lost
    // its only playout gets -1 + 0.41 = -0.59. The root has no parent and must not be asked.
    float GetUCT() const {
        const float q = GetWinPer();
        const float c = gm->Switches().mcts_exp;
        return q + act_prob * c *
                       std::sqrt(std::log(static_cast<float>(parent->simulate_times)) /
                                 (static_cast<float>(simulate_times) + 1.0f));
    }

    Node* GetChildMaxUTC() {
        if (children.empty()) {
            Expand();
        }
        Node* best = nullptr;
        float max = -1000.0f;
        for (auto& child : children) {
            const float v = child->GetUCT();
            if (v > max) {
                max = v;
                best = child.get();
            }
        }
        return best;
    }

    // Unvisited children count as 0 here, so they beat children with more losses than wins.
    Node* GetChildMaxWinPer() {
        Node* best = nullptr;
        float max = -1000.0f;
        for (auto& child : children) {
            if (child->GetWinPer() > max) {
                max = child->GetWinPer();
                best = child.get();
            }
        }
        if (best) {
            gm->Log("getMaxWin% node=" + std::to_string(best->action_index) + ",win%=" + F(max));
        }
        return best;
    }

    // Returns -1 once a result is counted, or a cell that ends the search and leaves the
    // statistics unchanged.
    int SimulateAndUpdata() {
        if (simulate_times > 0) {
            Log::Error("err" + std::to_string(simulate_times));
        }
        int r = InitBoardStates();
        if (r == 1 || r == 2) {
            if (layer == 1 && !gm->Switches().train) {
                return action_index;
            }
        } else {
            if (layer == 1) {
                // Completing an own square goes before blocking the other side's, so this check
                // stays first.
                if (whiteWarn_index != -1) {
                    return whiteWarn_index;
                }
                if (blackWarn_index != -1) {
                    return blackWarn_index;
                }
            }
            int t = chessType;
            while (true) {
                t = ChessBoard::InverType(t);
                r = gm->MathineChessIndex(t);
                // Two open corners after a playout stone end the whole search with that stone's
                // cell, whichever side placed it.
                if (gm->GetBoard().warnIndexList.size() >= 2) {
                    return gm->LastMathineChess();
                }
                if (r != 4) {
                    break;
                }
            }
        }
        // Every result other than 1 is credited to white, a full board included.
        UpdataInfo(r == 1 ? -1 : 1, 1.0f);
        return -1;
    }

    void UpdataInfo(int win_type, float val) {
        Node* n = this;
        while (n) {
            n->UpdataInfo_(win_type, val);
            n = n->parent;
        }
    }

    void UpdataInfo_(int win_type, float val) {
        // Colours alternate up the path, so a result that adds to one node subtracts from its
        // parent.
        if (win_type == chessType) {
            winNo += val;
        } else {
            winNo -= val;
        }
        simulate_times += 1;
        gm->Log(std::to_string(action_index) + " updata:,winNo=" + F(winNo) +
                ",simulateTimes=" + std::to_string(simulate_times) + ",win%=" + F(GetWinPer()));
    }
};

class Run {
  public:
    Run(Node& root_, SearchHost& gm_) : root(&root_), gm(&gm_) {}

    Node* Select(Node* node) {
        while (true) {
            node = node->GetChildMaxUTC();
            if (!node) {
                return nullptr;
            }
            if (node->simulate_times == 0) {
                return node;
            }
        }
    }

    int GetAction() {
        const int times = gm->Switches().MCTS_TIMES;
        for (int i = 1; i <= times; ++i) {
            Node* leaf = Select(root);
            if (!leaf) {
                Log::Error("over child=" + std::to_string(i - 1));
                break;
            }
            const int a = leaf->SimulateAndUpdata();
            if (a != -1) {
                return a;
            }
        }
        Node* best = root->GetChildMaxWinPer();
        return best ? best->action_index : -1;
    }

    Node* root;
    SearchHost* gm;
};

}  // namespace tetrad::reference
