#pragma once
// `--replay FILE[:N]`: the game screen showing game N of an arena record file.
#include <string>

#include "platform/engine/Engine.h"

namespace tetrad {

// Loads the game screen with the recorded game laid out; what went wrong, or nothing.
std::string StartReplay(Engine& engine, const std::string& spec);

}  // namespace tetrad
