#pragma once
// Where the canvas lands in the window: the camera's viewport (letterbox) and the scaler's factor.
// The renderer draws through this and maps pointer events back through it, so drawing and
// hit-testing always agree.
#include "platform/engine/Geometry.h"

namespace tetrad {

class Camera;
class ScreenFit;

struct CanvasMapping {
    // The viewport in window pixels; (x, y) is its top-left corner, y grows downwards.
    Rect viewport;
    float scale = 1.0f;  // window pixels per canvas unit
    Vec2 canvasSize;     // canvas units covering the viewport

    // Window pixel (top-left origin, y down) to canvas coordinates (centre origin, y up).
    Vec2 ToCanvas(float px, float py) const;
    Vec2 ToWindow(Vec2 canvas) const;
};

// Without a camera the viewport is the whole screen; without a scaler one canvas unit is a pixel.
CanvasMapping ComputeCanvasMapping(int screenWidth, int screenHeight, const Camera* camera,
                                   const ScreenFit* scaler);

}  // namespace tetrad
