#pragma once
#include <vector>

namespace tetrad {

class RandomSource;

// One square through a cell as seen from that cell: its side, the cell and its colour, and the
// other three corners sorted by what they hold.
class RecInfo {
  public:
    RecInfo(int index, int type);

    int inv_dis = 0;
    int ori_index = 0;
    int chessType = 0;
    std::vector<int> nullList;
    std::vector<int> chessList;
    std::vector<int> vsChessList;

    void init();
    void add(int index, int chess) {
        if (chess == 0) {
            nullList.push_back(index);
        } else if (chess == -1 || chess == 1) {
            (chess == chessType ? chessList : vsChessList).push_back(index);
        }
    }
    // A random empty corner, or -1 when there is none.
    int getNullIndex() const;
    int getNullIndex(RandomSource& random) const;
};

}  // namespace tetrad
