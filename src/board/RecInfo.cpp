#include "board/RecInfo.h"

#include "platform/engine/base/Random.h"

namespace tetrad {

RecInfo::RecInfo(int index, int type) : ori_index(index), chessType(type) {
    // A square has three other corners; reserving them keeps refills free of allocation.
    nullList.reserve(3);
    chessList.reserve(3);
    vsChessList.reserve(3);
}

void RecInfo::init() {
    nullList.clear();
    chessList.clear();
    vsChessList.clear();
}

void RecInfo::add(int index, int chess) {
    if (chess == 0) {
        nullList.push_back(index);
    } else if (chess == -1 || chess == 1) {
        if (chess == chessType) {
            chessList.push_back(index);
        } else {
            vsChessList.push_back(index);
        }
    }
}

int RecInfo::getNullIndex() const {
    if (nullList.empty()) {
        return -1;
    }
    return nullList[static_cast<std::size_t>(Random::Range(0, static_cast<int>(nullList.size())))];
}

}  // namespace tetrad
