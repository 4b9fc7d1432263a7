#pragma once
// Monte Carlo tree search over positions of the square game. A node is a move, a prior and its
// statistics; its position is the root's position plus the moves on the path down to it, and
// is rebuilt from them when asked for. A tree's nodes live in blocks owned by the tree, which
// lives as long as someone holds its root.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ai/SearchHost.h"
#include "board/ChessBoard.h"

namespace tetrad {

class SearchTree;

class MCTSNode {
  public:
    // A root for `chessType`, the colour that made the last move of the real game; the tree
    // searches for the other colour. Holding the root keeps the whole tree alive.
    static std::shared_ptr<MCTSNode> NewRoot(SearchHost& gm, int chessType);

    MCTSNode() = default;
    // A node belongs to its tree and its family of children: it is never copied out of them.
    MCTSNode(const MCTSNode&) = delete;
    MCTSNode& operator=(const MCTSNode&) = delete;

    MCTSNode* parent = nullptr;

  private:
    // Declared here so that a node packs into 40 bytes.
    SearchTree* tree_ = nullptr;
    MCTSNode* firstChild_ = nullptr;

  public:
    // Written by the search alone (Expand, UpdataInfo_): selection reads a copy of winNo,
    // simulate_times and act_prob kept beside each family of children.
    float winNo = 0.0f;      // playout results counted for chessType
    int simulate_times = 0;  // playouts through this node; a root starts at 1
    float act_prob = 1.0f;   // prior of the move that led here
    std::int8_t action_index = -1;
    std::int8_t chessType = 0;  // colour of the stone that led here
    std::uint8_t layer = 0;

  private:
    std::uint8_t childCount_ = 0;

  public:
    // The side the tree searches for (the colour other than the root's).
    int action_chessType() const;
    SearchHost& gm() const;

    // Root only: the real position and its cells in placing order.
    void CopyData(std::span<const int, ChessBoard::dataLenght> data1,
                  std::span<const int> chessedList);
    std::array<int, ChessBoard::dataLenght> data() const;
    std::vector<int> chessedIndexList() const;
    int GetLastIndex() const;

    std::span<MCTSNode> children() { return {firstChild_, childCount_}; }
    std::span<const MCTSNode> children() const { return {firstChild_, childCount_}; }

    int InitBoardStates();
    void Expand();
    float GetUCT() const;
    float GetWinPer() const;
    float GetP() const;
    bool IsSimulated() const { return simulate_times > 0; }
    MCTSNode* GetChildMaxUTC(bool pri);
    MCTSNode* GetChildMaxWinPer(bool pri);
    MCTSNode* GetChildMaxAction(bool pri);
    MCTSNode* GetMaxP();
    void GetChilds_Data(std::span<float> list) const;
    // One evaluation of this new node: a cell when the search must stop and play it, else -1.
    int SimulateAndUpdata();
    void UpdataInfo(int win_type, float val);
    void UpdataInfo_(int win_type, float val);
    void PriData() const;

  private:
    friend class SearchTree;
    friend class MCTSRUN;

    struct Warns {
        int black = -1;  // first threat left by the other side's placement
        int white = -1;  // the same for the searching side
    };
    // The position replayed on the host's board; at layer 1 also notes the threats.
    int Rebuild(Warns& warns);

    // Cells from the root down to this node, in order; returns how many.
    int Path(std::array<std::int8_t, ChessBoard::dataLenght>& cells) const;
};

class MCTSRUN {
  public:
    MCTSRUN(std::shared_ptr<MCTSNode> root, SearchHost& gm);

    // The cell to play for the root's other colour; -1 when the root has no empty cell.
    int GetAction();
    MCTSNode* Select(MCTSNode* node);

    SearchHost* gm;
    std::shared_ptr<MCTSNode> root;
};

}  // namespace tetrad
