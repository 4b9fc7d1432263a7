#include "platform/engine/Canvas.h"

#include "platform/engine/Components.h"

namespace tetrad {

CanvasMapping ComputeCanvasMapping(int screenWidth, int screenHeight, const Camera* camera,
                                   const ScreenFit* scaler) {
    const auto w = static_cast<float>(screenWidth);
    const auto h = static_cast<float>(screenHeight);
    CanvasMapping m;
    if (camera) {
        const Rect& v = camera->viewport;
        // The camera's y runs from the bottom; the window's from the top.
        m.viewport = {v.x * w, (1.0f - v.y - v.h) * h, v.w * w, v.h * h};
    } else {
        m.viewport = {0.0f, 0.0f, w, h};
    }
    m.scale = scaler ? scaler->ScaleFactor(m.viewport.w, m.viewport.h) : 1.0f;
    if (!(m.scale > 0.0f)) {
        m.scale = 1.0f;
    }
    m.canvasSize = {m.viewport.w / m.scale, m.viewport.h / m.scale};
    return m;
}

// With a 1280 by 720 viewport at the origin and scale 2, pixel (0, 0) becomes (-320, 180).
Vec2 CanvasMapping::ToCanvas(float px, float py) const {
    const Vec2 c = viewport.Centre();
    return {(px - c.x) / scale, (c.y - py) / scale};
}

Vec2 CanvasMapping::ToWindow(Vec2 canvas) const {
    const Vec2 c = viewport.Centre();
    return {c.x + canvas.x * scale, c.y - canvas.y * scale};
}

}  // namespace tetrad
