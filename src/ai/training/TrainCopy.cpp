/*
 * Fills a training scene by cloning this object's first child in a row when the object is created,
 * provided copyPlatform is set.
 */
#include "ai/training/TrainCopy.h"

#include <string>

#include "platform/engine/Object.h"
#include "platform/engine/base/Log.h"

namespace tetrad {

void TrainCopy::Bind(FieldBinder& b) {
    b.Field("copyPlatform", copyPlatform);
    b.Field("copyCount", copyCount);
}

void TrainCopy::OnCreate() {
    if (!copyPlatform) {
        return;
    }
    Object* board = object().Child(0);
    if (!board) {
        Log::Error("TrainCopy on \"" + object().Path() + "\": no training board to copy");
        return;
    }
    // The original counts as the first board, so copyCount 10 makes nine clones, at 650 to 5850.
    for (int i = 1; i < copyCount; ++i) {
        Object* copy = board->Clone(&object());
        copy->SetName(std::to_string(i));
        copy->position = {kSpacing * static_cast<float>(i), 0.0f};
    }
}

}  // namespace tetrad
