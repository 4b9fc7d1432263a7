#include "platform/render/Painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tetrad {

namespace {

std::uint8_t Channel(float v) {
    const float clamped = std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
}

SDL_Color ToSdl(const RGBA8& c) {
    return SDL_Color{c.r, c.g, c.b, c.a};
}

RGBA8 Transparent(RGBA8 c) {
    c.a = 0;
    return c;
}

// Segments per quarter turn that keep the chord within a quarter pixel of the arc.
int QuarterSegments(float radius) {
    if (radius <= 0.5f) {
        return 1;
    }
    const float step = 2.0f * std::acos(std::max(0.0f, 1.0f - 0.25f / radius));
    const int n = static_cast<int>(std::ceil((std::numbers::pi_v<float> * 0.5f) / step));
    return std::clamp(n, 2, 24);
}

}  // namespace

RGBA8 ToRGBA8(const Color& c) {
    return {Channel(c.r), Channel(c.g), Channel(c.b), Channel(c.a)};
}

Painter::Painter(SDL_Renderer* renderer) : renderer_(renderer) {
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
}

void Painter::Clear(const Color& c) {
    const RGBA8 p = ToRGBA8(c);
    SDL_SetRenderDrawColor(renderer_, p.r, p.g, p.b, 255);
    SDL_RenderClear(renderer_);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
}

void Painter::FillBox(const PxBox& box, const Color& c) {
    const RGBA8 p = ToRGBA8(c);
    if (p.a == 0 || box.w <= 0.0f || box.h <= 0.0f) {
        return;
    }
    if (std::fmod(std::fabs(box.angle), 360.0f) > 0.01f) {
        FillRoundedBox(box, 0.0f, c, 1.0f);
        return;
    }
    SDL_SetRenderDrawColor(renderer_, p.r, p.g, p.b, p.a);
    const SDL_FRect r{box.cx - box.w * 0.5f, box.cy - box.h * 0.5f, box.w, box.h};
    SDL_RenderFillRectF(renderer_, &r);
}

int Painter::CornerSegments(float radius) const {
    return QuarterSegments(radius);
}

void Painter::RoundedOutline(const PxBox& box, float radius, float grow, int n,
                             std::vector<SDL_FPoint>& out) {
    out.clear();
    const float hw = box.w * 0.5f;
    const float hh = box.h * 0.5f;
    const float r0 = std::clamp(radius, 0.0f, std::min(hw, hh));
    // An offset outline: the corner centres stay put while the radius lasts, then the core shrinks.
    const float r = std::max(0.0f, r0 + grow);
    const float core = std::min(0.0f, r0 + grow);
    const float ex = std::max(0.0f, hw - r0 + core);
    const float ey = std::max(0.0f, hh - r0 + core);
    static constexpr float kSx[4] = {1.0f, -1.0f, -1.0f, 1.0f};
    static constexpr float kSy[4] = {1.0f, 1.0f, -1.0f, -1.0f};
    const float quarter = std::numbers::pi_v<float> * 0.5f;
    for (int q = 0; q < 4; ++q) {
        for (int i = 0; i <= n; ++i) {
            const float phi =
                quarter * (static_cast<float>(q) + static_cast<float>(i) / static_cast<float>(n));
            out.push_back({kSx[q] * ex + r * std::cos(phi), kSy[q] * ey + r * std::sin(phi)});
        }
    }
    Turn(box, out);
}

void Painter::EllipseOutline(const PxBox& box, float grow, std::vector<SDL_FPoint>& out) {
    out.clear();
    const float rx = std::max(0.0f, box.w * 0.5f + grow);
    const float ry = std::max(0.0f, box.h * 0.5f + grow);
    const int n = 4 * QuarterSegments(std::max(box.w, box.h) * 0.5f);
    const float full = 2.0f * std::numbers::pi_v<float>;
    for (int i = 0; i < n; ++i) {
        const float phi = full * static_cast<float>(i) / static_cast<float>(n);
        out.push_back({rx * std::cos(phi), ry * std::sin(phi)});
    }
    Turn(box, out);
}

void Painter::Turn(const PxBox& box, std::vector<SDL_FPoint>& pts) const {
    const float rad = box.angle * std::numbers::pi_v<float> / 180.0f;
    const float c = std::cos(rad);
    const float s = std::sin(rad);
    for (SDL_FPoint& p : pts) {
        // Counter-clockwise on screen, where y grows downwards.
        const float x = p.x * c + p.y * s;
        const float y = -p.x * s + p.y * c;
        p = {box.cx + x, box.cy + y};
    }
}

void Painter::FillFeathered(float fx, float fy, const RGBA8& fanColour, const RGBA8& innerColour,
                            const std::vector<SDL_FPoint>& inner,
                            const std::vector<SDL_FPoint>& outer) {
    vertices_.clear();
    indices_.clear();
    const int n = static_cast<int>(inner.size());
    if (n < 3 || outer.size() != inner.size()) {
        return;
    }
    const SDL_Color fan = ToSdl(fanColour);
    const SDL_Color in = ToSdl(innerColour);
    const SDL_Color out = ToSdl(Transparent(innerColour));
    vertices_.push_back({{fx, fy}, fan, {0.0f, 0.0f}});
    for (const SDL_FPoint& p : inner) {
        vertices_.push_back({p, in, {0.0f, 0.0f}});
    }
    for (const SDL_FPoint& p : outer) {
        vertices_.push_back({p, out, {0.0f, 0.0f}});
    }
    for (int i = 0; i < n; ++i) {
        const int a = 1 + i;
        const int b = 1 + (i + 1) % n;
        indices_.insert(indices_.end(), {0, a, b});
        indices_.insert(indices_.end(), {a, a + n, b + n, a, b + n, b});
    }
    Submit();
}

void Painter::FillRings(int count, const RGBA8* colours) {
    vertices_.clear();
    indices_.clear();
    const int n = static_cast<int>(rings_[0].size());
    if (n < 3) {
        return;
    }
    for (int k = 0; k < count; ++k) {
        if (static_cast<int>(rings_[k].size()) != n) {
            return;
        }
        for (const SDL_FPoint& p : rings_[k]) {
            vertices_.push_back({p, ToSdl(colours[k]), {0.0f, 0.0f}});
        }
    }
    for (int k = 0; k + 1 < count; ++k) {
        const int a = k * n;
        const int b = (k + 1) * n;
        for (int i = 0; i < n; ++i) {
            const int j = (i + 1) % n;
            indices_.insert(indices_.end(), {a + i, b + i, b + j, a + i, b + j, a + j});
        }
    }
    Submit();
}

void Painter::Submit() {
    if (vertices_.empty() || indices_.empty()) {
        return;
    }
    SDL_RenderGeometry(renderer_, nullptr, vertices_.data(), static_cast<int>(vertices_.size()),
                       indices_.data(), static_cast<int>(indices_.size()));
}

void Painter::FillRoundedBox(const PxBox& box, float radius, const Color& c, float feather) {
    const RGBA8 p = ToRGBA8(c);
    if (p.a == 0 || box.w <= 0.0f || box.h <= 0.0f) {
        return;
    }
    const float f = std::max(feather, 0.0f) * 0.5f;
    const int n = CornerSegments(std::max(radius, f));
    RoundedOutline(box, radius, -f, n, inner_);
    RoundedOutline(box, radius, f, n, outer_);
    FillFeathered(box.cx, box.cy, p, p, inner_, outer_);
}

void Painter::FillEllipse(const PxBox& box, const Color& c, float feather) {
    const RGBA8 p = ToRGBA8(c);
    if (p.a == 0 || box.w <= 0.0f || box.h <= 0.0f) {
        return;
    }
    const float f = std::max(feather, 0.0f) * 0.5f;
    EllipseOutline(box, -f, inner_);
    EllipseOutline(box, f, outer_);
    FillFeathered(box.cx, box.cy, p, p, inner_, outer_);
}

void Painter::FillShadedDisc(float cx, float cy, float radius, float hx, float hy,
                             const Color& centreColour, const Color& edgeColour, float feather) {
    if (radius <= 0.0f) {
        return;
    }
    const PxBox box{cx, cy, radius * 2.0f, radius * 2.0f, 0.0f};
    const float f = std::max(feather, 0.0f) * 0.5f;
    EllipseOutline(box, -f, inner_);
    EllipseOutline(box, f, outer_);
    FillFeathered(cx + hx, cy + hy, ToRGBA8(centreColour), ToRGBA8(edgeColour), inner_, outer_);
}

void Painter::StrokeRoundedBox(const PxBox& box, float radius, float width, const Color& c) {
    const RGBA8 p = ToRGBA8(c);
    if (p.a == 0 || width <= 0.0f || box.w <= 0.0f || box.h <= 0.0f) {
        return;
    }
    // Fades of half a pixel on both edges keep a curved frame smooth.
    const float w = std::min(width, std::min(box.w, box.h) * 0.5f);
    const float f = std::min(0.5f, w * 0.5f);
    const int n = CornerSegments(std::max(radius, w));
    RoundedOutline(box, radius, f, n, rings_[0]);
    RoundedOutline(box, radius, -f, n, rings_[1]);
    RoundedOutline(box, radius, -(w - f), n, rings_[2]);
    RoundedOutline(box, radius, -(w + f), n, rings_[3]);
    RGBA8 clear = p;
    clear.a = 0;
    const RGBA8 colours[4] = {clear, p, p, clear};
    FillRings(4, colours);
}

void Painter::StrokeEllipse(const PxBox& box, float width, const Color& c) {
    const RGBA8 p = ToRGBA8(c);
    if (p.a == 0 || width <= 0.0f || box.w <= 0.0f || box.h <= 0.0f) {
        return;
    }
    const float w = std::min(width, std::min(box.w, box.h) * 0.5f);
    const float f = std::min(0.5f, w * 0.5f);
    EllipseOutline(box, f, rings_[0]);
    EllipseOutline(box, -f, rings_[1]);
    EllipseOutline(box, -(w - f), rings_[2]);
    EllipseOutline(box, -(w + f), rings_[3]);
    RGBA8 clear = p;
    clear.a = 0;
    const RGBA8 colours[4] = {clear, p, p, clear};
    FillRings(4, colours);
}

}  // namespace tetrad
