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

int RecInfo::getNullIndex() const {
    return getNullIndex(Random::Source());
}

int RecInfo::getNullIndex(RandomSource& random) const {
    if (nullList.empty()) {
        return -1;
    }
    return nullList[static_cast<std::size_t>(random.Range(0, static_cast<int>(nullList.size())))];
}

}  // namespace tetrad
