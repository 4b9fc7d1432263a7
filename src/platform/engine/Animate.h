#pragma once
// Tween helpers for UI objects. Every tween targets the owning Object*, so destroying the object
// (or Tweens::Kill(obj)) stops it.
#include "platform/engine/Components.h"
#include "platform/engine/Object.h"

namespace tetrad {

class Tween;

// Opacity from its value when the tween starts to `alpha`.
Tween& Fade(Image& image, float alpha, float duration);
Tween& Fade(Text& text, float alpha, float duration);
// Relative move of the local position, measured from where the object is when the tween starts.
Tween& MoveBy(Object& obj, float dx, float dy, float duration);

}  // namespace tetrad
