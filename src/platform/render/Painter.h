#pragma once
// Filled shapes on an SDL_Renderer, in output pixels (top-left origin, y down). Curved and rotated
// edges get a feather: a ring of triangles fading from the colour to transparent, which gives
// anti-aliased edges on every renderer, the software one included.
#include <SDL2/SDL.h>

#include <cstdint>
#include <vector>

#include "platform/engine/Geometry.h"

namespace tetrad {

struct RGBA8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    friend bool operator==(const RGBA8&, const RGBA8&) = default;
};

RGBA8 ToRGBA8(const Color& c);

// A box in output pixels around its centre, turned by `angle` degrees (counter-clockwise as seen).
struct PxBox {
    float cx = 0.0f;
    float cy = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    float angle = 0.0f;
};

class Painter {
  public:
    explicit Painter(SDL_Renderer* renderer);

    SDL_Renderer* sdl() const { return renderer_; }

    void Clear(const Color& c);
    // Axis-aligned boxes are drawn crisp; turned ones feathered.
    void FillBox(const PxBox& box, const Color& c);
    // radius in pixels, clamped to half the shorter side.
    void FillRoundedBox(const PxBox& box, float radius, const Color& c, float feather = 1.0f);
    // An ellipse filling the box.
    void FillEllipse(const PxBox& box, const Color& c, float feather = 1.0f);
    // A disc shaded from `centreColour` at the point (cx + hx, cy + hy) to `edgeColour` at its rim.
    void FillShadedDisc(float cx, float cy, float radius, float hx, float hy,
                        const Color& centreColour, const Color& edgeColour, float feather);
    // A ring of `width` pixels along the inside of a rounded box (radius 0: a plain frame).
    void StrokeRoundedBox(const PxBox& box, float radius, float width, const Color& c);
    void StrokeEllipse(const PxBox& box, float width, const Color& c);

  private:
    // The outline of a rounded box grown by `grow` pixels (negative shrinks), before turning.
    // n points per quarter turn, so outlines of one shape pair up point by point.
    void RoundedOutline(const PxBox& box, float radius, float grow, int n,
                        std::vector<SDL_FPoint>& out);
    void EllipseOutline(const PxBox& box, float grow, std::vector<SDL_FPoint>& out);
    int CornerSegments(float radius) const;
    // Fan from (fx, fy) over `inner` in `inner colour`, ring out to `outer` at alpha 0.
    void FillFeathered(float fx, float fy, const RGBA8& fanColour, const RGBA8& innerColour,
                       const std::vector<SDL_FPoint>& inner, const std::vector<SDL_FPoint>& outer);
    // Bands between consecutive outlines of equal length, each outline in its colour.
    void FillRings(int count, const RGBA8* colours);
    void Turn(const PxBox& box, std::vector<SDL_FPoint>& pts) const;
    void Submit();

    SDL_Renderer* renderer_;
    std::vector<SDL_FPoint> inner_;
    std::vector<SDL_FPoint> outer_;
    std::vector<SDL_FPoint> rings_[4];
    std::vector<SDL_Vertex> vertices_;
    std::vector<int> indices_;
};

}  // namespace tetrad
