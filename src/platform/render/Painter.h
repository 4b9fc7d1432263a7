#pragma once
// Filled shapes on an SDL_Renderer, in output pixels (top-left origin, y down).
//
// Curved shapes are rasterised once per size into a texture and then blitted, tinted through the
// texture's colour: a blit is far cheaper than triangles on the software renderer, and a screen
// repeats the same few shapes many times. The rasteriser draws triangle meshes whose edges carry
// a feather (a ring fading to transparent), so edges are anti-aliased on every renderer.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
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

// A box in output pixels around its centre, `w` x `h` as drawn, turned by `angle` degrees
// (counter-clockwise as seen). sx and sy say how much it is squashed from its natural size (a card
// seen at an angle): shapes are made at the natural size and drawn squashed.
struct PxBox {
    float cx = 0.0f;
    float cy = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    float angle = 0.0f;
    float sx = 1.0f;
    float sy = 1.0f;
};

// Whether an angle in degrees turns what is drawn (whole turns do not).
inline bool Turned(float angle) {
    return std::fmod(std::fabs(angle), 360.0f) > 0.01f;
}

// Copies `texture` onto `dst` tinted by `mod`, turned by `angle` degrees about `pivot` (relative
// to dst; its centre when null).
void CopyTinted(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_FRect& dst, float angle,
                const RGBA8& mod, const SDL_FPoint* pivot = nullptr);

class Painter {
  public:
    explicit Painter(SDL_Renderer* renderer);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    SDL_Renderer* sdl() const { return renderer_; }

    void Clear(const Color& c);
    // Axis-aligned boxes are drawn crisp; turned ones as a shape.
    void FillBox(const PxBox& box, const Color& c);
    // radius in pixels, clamped to half the shorter side.
    void FillRoundedBox(const PxBox& box, float radius, const Color& c, float feather = 1.0f);
    // An ellipse filling the box.
    void FillEllipse(const PxBox& box, const Color& c, float feather = 1.0f);
    // A ring of `width` pixels along the inside of a rounded box (radius 0: a plain frame).
    void StrokeRoundedBox(const PxBox& box, float radius, float width, const Color& c);
    void StrokeEllipse(const PxBox& box, float width, const Color& c);
    // A lit ball filling most of `box`: a soft shadow below and to the right, the body shaded from
    // `centre` (lit from the upper left) to `rim`; `alpha` fades the whole of it.
    void DrawBall(const PxBox& box, const Color& centre, const Color& rim, float alpha);

    // Drops shapes not used for a while once there are many.
    void EndFrame();
    std::size_t CachedShapes() const { return shapes_.size(); }
    std::uint64_t ShapesMade() const { return made_; }

  private:
    struct Shape {
        SDL_Texture* texture = nullptr;
        int w = 0;  // texture size; the shape's natural box sits centred in it
        int h = 0;
        std::uint64_t lastUse = 0;
    };
    enum class Kind : std::uint8_t { RoundedBox, Ellipse, StrokeRounded, StrokeEllipse, Ball };
    struct Spec {
        Kind kind;
        float w;  // natural size in pixels
        float h;
        float radius = 0.0f;
        float feather = 1.0f;
        float width = 0.0f;
        RGBA8 centre{};  // Ball
        RGBA8 rim{};
    };
    const Shape* Get(const Spec& spec);
    void Make(const Spec& spec, SDL_Surface* surface);
    void Blit(const Shape& shape, const PxBox& box, const RGBA8& mod);
    // The natural box of a drawn one.
    static Spec Natural(Kind kind, const PxBox& box);

    // ---- the rasteriser: meshes on `target_`, coordinates relative to the box centre ----
    // The outline of a rounded box grown by `grow` pixels (negative shrinks).
    // n points per quarter turn, so outlines of one shape pair up point by point.
    void RoundedOutline(const PxBox& box, float radius, float grow, int n,
                        std::vector<SDL_FPoint>& out);
    void EllipseOutline(const PxBox& box, float grow, std::vector<SDL_FPoint>& out);
    // Fan from (fx, fy) over `inner` in `innerColour`, ring out to `outer` at alpha 0.
    void FillFeathered(float fx, float fy, const RGBA8& fanColour, const RGBA8& innerColour,
                       const std::vector<SDL_FPoint>& inner, const std::vector<SDL_FPoint>& outer);
    // Bands between consecutive outlines of equal length, each outline in its colour.
    void FillRings(int count, const RGBA8* colours);
    void Turn(const PxBox& box, std::vector<SDL_FPoint>& pts) const;
    void Submit();
    void MeshRoundedBox(const PxBox& box, float radius, const RGBA8& c, float feather);
    void MeshEllipse(const PxBox& box, const RGBA8& c, float feather);
    void MeshShadedDisc(const PxBox& box, float hx, float hy, const RGBA8& centre, const RGBA8& rim,
                        float feather);
    void MeshStroke(const PxBox& box, float radius, float width, const RGBA8& c, bool ellipse);

    SDL_Renderer* renderer_;
    SDL_Renderer* target_ = nullptr;
    std::unordered_map<std::string, Shape> shapes_;
    std::string key_;
    std::uint64_t frame_ = 0;
    std::uint64_t made_ = 0;
    std::vector<SDL_FPoint> inner_;
    std::vector<SDL_FPoint> outer_;
    std::vector<SDL_FPoint> rings_[4];
    std::vector<SDL_Vertex> vertices_;
    std::vector<int> indices_;
};

}  // namespace tetrad
