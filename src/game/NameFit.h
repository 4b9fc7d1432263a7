#pragma once
// A name on one line of a panel: a long one is drawn smaller, down to a floor, and past that cut
// with an ellipsis, so it never runs over what stands beside it.
#include <string>
#include <string_view>

namespace tetrad {

struct FittedName {
    std::string text;
    float fontSize;
};

// Widths are estimated per character: a wide (CJK) character one em, ASCII as the game's font sets
// it, other letters a little wider than most Latin ones.
FittedName FitName(std::string_view name, float boxWidth, float fontSize);

}  // namespace tetrad
