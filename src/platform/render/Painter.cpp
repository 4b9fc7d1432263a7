/*
 * Draws flat and curved shapes onto an SDL renderer, keeping each curved shape as a texture. A
 * public draw call turns its box into a Spec, Get looks up the texture or has Make rasterise it,
 * and Blit copies it tinted, squashed and turned. Make points target_ at a temporary software
 * renderer, where the Mesh methods build outlines in shared scratch vectors and Submit sends the
 * triangles. EndFrame advances the frame count that dates each use, so it belongs once after each
 * frame's drawing.
 */
#include "platform/render/Painter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tetrad {

namespace {

// Passing this size only starts the sweep in EndFrame. Shapes used within the last kKeepFrames
// frames stay, so the cache can grow beyond it.
constexpr std::size_t kShapeSoftLimit = 256;
constexpr std::uint64_t kKeepFrames = 120;

std::uint8_t Channel(float v) {
    const float clamped = std::clamp(v, 0.0f, 1.0f);
    return static_cast<std::uint8_t>(std::lround(clamped * 255.0f));
}

SDL_Color ToSdl(const RGBA8& c) {
    return SDL_Color{c.r, c.g, c.b, c.a};
}

// Keeps the colour and drops only the alpha, so a fade towards it changes coverage without
// darkening the edge, as a fade to transparent black would with straight alpha.
RGBA8 Transparent(RGBA8 c) {
    c.a = 0;
    return c;
}

// Segments per quarter turn that keep the chord within a quarter pixel of the arc.
int QuarterSegments(float radius) {
    if (radius <= 0.5f) {
        return 1;
    }
    // A chord spanning the angle step lies radius * (1 - cos(step / 2)) inside its arc; setting
    // that to 0.25 gives this step. For radius 10 it is 2 * acos(0.975), about 0.448, and a
    // quarter turn of 1.571 divided by that is 3.5, so 4 segments.
    const float step = 2.0f * std::acos(std::max(0.0f, 1.0f - 0.25f / radius));
    const int n = static_cast<int>(std::ceil((std::numbers::pi_v<float> * 0.5f) / step));
    return std::clamp(n, 2, 24);
}

// Rounds to the nearest quarter pixel, so sizes that differ by less than can be seen share one
// texture: 10.1 becomes 10.0.
float Quarter(float v) {
    return std::round(v * 4.0f) / 4.0f;
}

void Fill(SDL_Surface* s, const RGBA8& c) {
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a));
}

// `top` over `bottom`, both ARGB8888 of one size, with straight (not premultiplied) alpha.
void Over(const SDL_Surface* top, SDL_Surface* bottom) {
    for (int y = 0; y < bottom->h; ++y) {
        const auto* src =
            reinterpret_cast<const Uint32*>(static_cast<const std::uint8_t*>(top->pixels) +
                                            static_cast<std::ptrdiff_t>(y) * top->pitch);
        auto* dst = reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(bottom->pixels) +
                                              static_cast<std::ptrdiff_t>(y) * bottom->pitch);
        for (int x = 0; x < bottom->w; ++x) {
            const Uint32 s = src[x];
            const Uint32 d = dst[x];
            const float sa = static_cast<float>(s >> 24) / 255.0f;
            // Besides saving work, this keeps oa above zero for the division in mix.
            if (sa <= 0.0f) {
                continue;
            }
            const float da = static_cast<float>(d >> 24) / 255.0f;
            // The top covers sa and the bottom shows through the rest. Alpha 128 over 77 gives
            // 0.502 + 0.302 * 0.498 = 0.652, stored as 166.
            const float oa = sa + da * (1.0f - sa);
            const auto mix = [&](int shift) {
                const float sc = static_cast<float>((s >> shift) & 0xFF);
                const float dc = static_cast<float>((d >> shift) & 0xFF);
                const float c = (sc * sa + dc * da * (1.0f - sa)) / oa;
                return static_cast<Uint32>(std::clamp(std::lround(c), 0L, 255L)) << shift;
            };
            dst[x] =
                (static_cast<Uint32>(std::lround(oa * 255.0f)) << 24) | mix(16) | mix(8) | mix(0);
        }
    }
}

}  // namespace

RGBA8 ToRGBA8(const Color& c) {
    return {Channel(c.r), Channel(c.g), Channel(c.b), Channel(c.a)};
}

Painter::Painter(SDL_Renderer* renderer) : renderer_(renderer) {
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
}

Painter::~Painter() {
    // SDL frees a renderer's textures along with it, so the painter must be destroyed before its
    // renderer.
    for (auto& [key, shape] : shapes_) {
        SDL_DestroyTexture(shape.texture);
    }
}

void Painter::Clear(const Color& c) {
    const RGBA8 p = ToRGBA8(c);
    // The background is written opaque, whatever alpha the colour has.
    SDL_SetRenderDrawColor(renderer_, p.r, p.g, p.b, 255);
    SDL_RenderClear(renderer_);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
}

void Painter::FillBox(const PxBox& box, const Color& c) {
    const RGBA8 p = ToRGBA8(c);
    if (p.a == 0 || box.w <= 0.0f || box.h <= 0.0f) {
        return;
    }
    // SDL's rectangle fill cannot rotate, so a turned box goes through the texture path with
    // square corners and a one pixel feather.
    if (Turned(box.angle)) {
        FillRoundedBox(box, 0.0f, c, 1.0f);
        return;
    }
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer_, p.r, p.g, p.b, p.a);
    const SDL_FRect r{box.cx - box.w * 0.5f, box.cy - box.h * 0.5f, box.w, box.h};
    SDL_RenderFillRectF(renderer_, &r);
}

// ---------------------------------------------------------------- shapes as textures

Painter::Spec Painter::Natural(Kind kind, const PxBox& box) {
    // Undoes the squash, so a card that is turning keeps one cached shape instead of making one
    // per width: 50 pixels drawn at sx 0.5 give a natural width of 100. At a factor of 0.01 or
    // less the drawn size is kept, which avoids dividing by almost nothing.
    Spec s{kind, box.w, box.h};
    if (box.sx > 0.01f) {
        s.w = box.w / box.sx;
    }
    if (box.sy > 0.01f) {
        s.h = box.h / box.sy;
    }
    return s;
}

// Returns the cached texture for a spec, making it on first use. The pointer stays good while
// other shapes are added, since unordered_map does not move its elements, but EndFrame may drop
// the shape. Null means that there is nothing to draw, and callers then skip the blit.
const Painter::Shape* Painter::Get(const Spec& in) {
    Spec spec = in;
    spec.w = Quarter(spec.w);
    spec.h = Quarter(spec.h);
    spec.radius = Quarter(spec.radius);
    spec.feather = Quarter(spec.feather);
    spec.width = Quarter(spec.width);
    // Checked after rounding, so a side that rounds to zero is refused here too.
    if (spec.w < 0.25f || spec.h < 0.25f || spec.w > 8192.0f || spec.h > 8192.0f) {
        return nullptr;
    }
    // The quantised spec's bytes: no number formatting on every draw.
    const auto quarters = [](float v) { return static_cast<int>(v * 4.0f); };
    // Alpha is left out of the key because Make draws both ball colours opaque, and the other
    // kinds do not use them.
    const auto packed = [](RGBA8 c) {
        return static_cast<int>((static_cast<unsigned>(c.r) << 16) |
                                (static_cast<unsigned>(c.g) << 8) | c.b);
    };
    // Each field that Make reads has to be in this list, otherwise two different shapes would
    // share a texture. The sizes are whole quarters by now, so the conversion to int loses
    // nothing.
    const int parts[] = {static_cast<int>(spec.kind), quarters(spec.w),       quarters(spec.h),
                         quarters(spec.radius),       quarters(spec.feather), quarters(spec.width),
                         packed(spec.centre),         packed(spec.rim)};
    // Reusing the member string keeps its buffer, so a lookup that hits need not allocate.
    key_.assign(reinterpret_cast<const char*>(parts), sizeof parts);
    if (auto it = shapes_.find(key_); it != shapes_.end()) {
        it->second.lastUse = frame_;
        return &it->second;
    }
    // Room for the feather, and for a ball's shadow below and to the right.
    const float reach = spec.kind == Kind::Ball ? 0.2f * std::min(spec.w, spec.h) : spec.feather;
    // The padding goes on both sides: a box 20 wide with feather 1 gets a pad of 3 and a texture
    // 26 wide.
    const int pad = static_cast<int>(std::ceil(reach)) + 2;
    const int w = static_cast<int>(std::ceil(spec.w)) + 2 * pad;
    const int h = static_cast<int>(std::ceil(spec.h)) + 2 * pad;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) {
        return nullptr;
    }
    Make(spec, surface);
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface);
    SDL_FreeSurface(surface);
    if (!texture) {
        return nullptr;
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    ++made_;
    return &shapes_.emplace(key_, Shape{texture, w, h, frame_}).first->second;
}

// Rasterises the natural box, unturned and centred in the surface. All kinds but the ball are
// drawn in white, so that the tint given at the blit becomes their colour and one texture serves
// every colour.
void Painter::Make(const Spec& spec, SDL_Surface* surface) {
    const PxBox box{static_cast<float>(surface->w) * 0.5f, static_cast<float>(surface->h) * 0.5f,
                    spec.w, spec.h};
    const auto draw = [this](SDL_Surface* into, auto&& mesh) {
        SDL_Renderer* sw = SDL_CreateSoftwareRenderer(into);
        if (!sw) {
            return;
        }
        // Colours and coverage are written as they are; layers are put together below.
        SDL_SetRenderDrawBlendMode(sw, SDL_BLENDMODE_NONE);
        // Submit draws to target_, which is set only while a mesh is being built.
        target_ = sw;
        mesh();
        // The software renderer queues its work, so it has to be flushed before the surface is
        // read.
        SDL_RenderPresent(sw);
        SDL_DestroyRenderer(sw);
        target_ = nullptr;
    };
    const RGBA8 white{255, 255, 255, 255};
    switch (spec.kind) {
        case Kind::RoundedBox:
            Fill(surface, Transparent(white));
            draw(surface, [&] { MeshRoundedBox(box, spec.radius, white, spec.feather); });
            return;
        case Kind::Ellipse:
            Fill(surface, Transparent(white));
            draw(surface, [&] { MeshEllipse(box, white, spec.feather); });
            return;
        case Kind::StrokeRounded:
        case Kind::StrokeEllipse:
            Fill(surface, Transparent(white));
            draw(surface, [&] {
                MeshStroke(box, spec.radius, spec.width, white, spec.kind == Kind::StrokeEllipse);
            });
            return;
        case Kind::Ball:
            break;
    }
    // A ball: the shadow, then the body over it.
    const float s = std::min(spec.w, spec.h);
    // For a ball box of 50 the body has radius 22, and the shadow lies 2 pixels right and 3 down
    // with a fade 6 pixels wide.
    const float r = 0.44f * s;
    const RGBA8 shadow{0, 0, 0, 77};
    Fill(surface, Transparent(shadow));
    draw(surface, [&] {
        MeshEllipse({box.cx + 0.04f * s, box.cy + 0.06f * s, 2 * r, 2 * r}, shadow,
                    std::max(2.0f, 0.12f * s));
    });
    // The body gets its own surface because meshes are written without blending: drawn directly,
    // its faded rim would replace the shadow beneath instead of covering it.
    SDL_Surface* body =
        SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_ARGB8888);
    // The surface already holds the shadow, which is then all that the shape shows.
    if (!body) {
        return;
    }
    const RGBA8 centre{spec.centre.r, spec.centre.g, spec.centre.b, 255};
    const RGBA8 rim{spec.rim.r, spec.rim.g, spec.rim.b, 255};
    Fill(body, Transparent(rim));
    draw(body, [&] {
        MeshShadedDisc({box.cx, box.cy, 2 * r, 2 * r}, -0.38f * r, -0.38f * r, centre, rim,
                       std::max(1.2f, 0.04f * s));
    });
    Over(body, surface);
    SDL_FreeSurface(body);
}

// Scales the whole texture, padding included, so that the natural box inside it lands on the drawn
// one. A texture of 106 for a box of 100 at sx 0.5 is drawn 53 wide, with the box taking 50 of it.
void Painter::Blit(const Shape& shape, const PxBox& box, const RGBA8& mod) {
    const float w = static_cast<float>(shape.w) * box.sx;
    const float h = static_cast<float>(shape.h) * box.sy;
    // Whole pixels, so an unsquashed shape is copied one to one.
    const SDL_FRect dst{std::round(box.cx - w * 0.5f), std::round(box.cy - h * 0.5f),
                        box.sx == 1.0f ? static_cast<float>(shape.w) : w,
                        box.sy == 1.0f ? static_cast<float>(shape.h) : h};
    CopyTinted(renderer_, shape.texture, dst, box.angle, mod);
}

void CopyTinted(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_FRect& dst, float angle,
                const RGBA8& mod, const SDL_FPoint* pivot) {
    // Tint and alpha stay on the texture after a copy, so both are set each time, even for white.
    SDL_SetTextureColorMod(texture, mod.r, mod.g, mod.b);
    SDL_SetTextureAlphaMod(texture, mod.a);
    if (Turned(angle)) {
        // SDL turns clockwise for positive angles, while angles here run counter-clockwise, hence
        // the sign.
        SDL_RenderCopyExF(renderer, texture, nullptr, &dst, -angle, pivot, SDL_FLIP_NONE);
    } else {
        SDL_RenderCopyF(renderer, texture, nullptr, &dst);
    }
}

void Painter::FillRoundedBox(const PxBox& box, float radius, const Color& c, float feather) {
    const RGBA8 p = ToRGBA8(c);
    if (p.a == 0 || box.w <= 0.0f || box.h <= 0.0f) {
        return;
    }
    // Radius and feather are taken in natural pixels, so they are squashed together with the box.
    Spec spec = Natural(Kind::RoundedBox, box);
    spec.radius = radius;
    spec.feather = feather;
    if (const Shape* shape = Get(spec)) {
        Blit(*shape, box, p);
    }
}

void Painter::FillEllipse(const PxBox& box, const Color& c, float feather) {
    const RGBA8 p = ToRGBA8(c);
    if (p.a == 0 || box.w <= 0.0f || box.h <= 0.0f) {
        return;
    }
    Spec spec = Natural(Kind::Ellipse, box);
    spec.feather = feather;
    if (const Shape* shape = Get(spec)) {
        Blit(*shape, box, p);
    }
}

void Painter::StrokeRoundedBox(const PxBox& box, float radius, float width, const Color& c) {
    const RGBA8 p = ToRGBA8(c);
    if (p.a == 0 || width <= 0.0f || box.w <= 0.0f || box.h <= 0.0f) {
        return;
    }
    Spec spec = Natural(Kind::StrokeRounded, box);
    spec.radius = radius;
    spec.width = width;
    if (const Shape* shape = Get(spec)) {
        Blit(*shape, box, p);
    }
}

void Painter::StrokeEllipse(const PxBox& box, float width, const Color& c) {
    const RGBA8 p = ToRGBA8(c);
    if (p.a == 0 || width <= 0.0f || box.w <= 0.0f || box.h <= 0.0f) {
        return;
    }
    Spec spec = Natural(Kind::StrokeEllipse, box);
    spec.width = width;
    if (const Shape* shape = Get(spec)) {
        Blit(*shape, box, p);
    }
}

void Painter::DrawBall(const PxBox& box, const Color& centre, const Color& rim, float alpha) {
    const std::uint8_t a = Channel(alpha);
    if (a == 0 || box.w <= 0.0f || box.h <= 0.0f) {
        return;
    }
    Spec spec = Natural(Kind::Ball, box);
    spec.centre = ToRGBA8(centre);
    spec.rim = ToRGBA8(rim);
    if (const Shape* shape = Get(spec)) {
        // The colours are already in the texture, so the tint is white and only the alpha varies.
        // Fading a ball therefore needs no new texture.
        Blit(*shape, box, {255, 255, 255, a});
    }
}

void Painter::EndFrame() {
    ++frame_;
    if (shapes_.size() <= kShapeSoftLimit) {
        return;
    }
    for (auto it = shapes_.begin(); it != shapes_.end();) {
        // A shape last used in frame 10 is kept up to frame 130 and dropped when the count reaches
        // 131.
        if (it->second.lastUse + kKeepFrames < frame_) {
            SDL_DestroyTexture(it->second.texture);
            it = shapes_.erase(it);
        } else {
            ++it;
        }
    }
}

// ---------------------------------------------------------------- the rasteriser

void Painter::RoundedOutline(const PxBox& box, float radius, float grow, int n,
                             std::vector<SDL_FPoint>& out) {
    out.clear();
    const float hw = box.w * 0.5f;
    const float hh = box.h * 0.5f;
    const float r0 = std::clamp(radius, 0.0f, std::min(hw, hh));
    // An offset outline: the corner centres stay put while the radius lasts, then the core shrinks.
    const float r = std::max(0.0f, r0 + grow);
    const float core = std::min(0.0f, r0 + grow);
    // With half width 20, radius 4 and grow -6, the radius ends at 0 and core is -2, so ex is 20 -
    // 4 - 2 = 14, exactly 6 inside the original edge. Both extents stop at zero, so a large shrink
    // collapses to the centre instead of turning inside out.
    const float ex = std::max(0.0f, hw - r0 + core);
    const float ey = std::max(0.0f, hh - r0 + core);
    static constexpr float kSx[4] = {1.0f, -1.0f, -1.0f, 1.0f};
    static constexpr float kSy[4] = {1.0f, 1.0f, -1.0f, -1.0f};
    const float quarter = std::numbers::pi_v<float> * 0.5f;
    for (int q = 0; q < 4; ++q) {
        // Both ends of each arc are included, which gives 4 * (n + 1) points, and the straight
        // sides are the gaps between one arc's last point and the next arc's first. Points may
        // coincide when the radius is 0, but the count stays the same, as the pairing of outlines
        // needs.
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
    // The count comes from the box and not from the grown radii, so all outlines of one ellipse
    // have equally many points.
    const int n = 4 * QuarterSegments(std::max(box.w, box.h) * 0.5f);
    const float full = 2.0f * std::numbers::pi_v<float>;
    for (int i = 0; i < n; ++i) {
        const float phi = full * static_cast<float>(i) / static_cast<float>(n);
        out.push_back({rx * std::cos(phi), ry * std::sin(phi)});
    }
    Turn(box, out);
}

// Turns points given relative to the centre and moves them into place. At 90 degrees the point (1,
// 0) becomes (0, -1), which is straight up on screen.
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
    // Fewer than three points enclose no area, and the ring needs a partner for each inner point.
    if (n < 3 || outer.size() != inner.size()) {
        return;
    }
    const SDL_Color fan = ToSdl(fanColour);
    const SDL_Color in = ToSdl(innerColour);
    const SDL_Color out = ToSdl(Transparent(innerColour));
    // Vertex 0 is the hub, 1 to n are the inner outline and n + 1 to 2n the outer one, so a + n is
    // the outer partner of a.
    vertices_.push_back({{fx, fy}, fan, {0.0f, 0.0f}});
    for (const SDL_FPoint& p : inner) {
        vertices_.push_back({p, in, {0.0f, 0.0f}});
    }
    for (const SDL_FPoint& p : outer) {
        vertices_.push_back({p, out, {0.0f, 0.0f}});
    }
    for (int i = 0; i < n; ++i) {
        const int a = 1 + i;
        // The modulo closes the loop: with n = 4 the last step pairs vertex 4 with vertex 1.
        const int b = 1 + (i + 1) % n;
        indices_.insert(indices_.end(), {0, a, b});
        indices_.insert(indices_.end(), {a, a + n, b + n, a, b + n, b});
    }
    Submit();
}

// Expects the caller to have filled the first count entries of rings_. Ring k takes vertices k * n
// to k * n + n - 1, and each band joins equal positions on two neighbouring rings with two
// triangles per step. A ring of another length stops the method before anything is submitted.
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
    if (!target_ || vertices_.empty() || indices_.empty()) {
        return;
    }
    SDL_RenderGeometry(target_, nullptr, vertices_.data(), static_cast<int>(vertices_.size()),
                       indices_.data(), static_cast<int>(indices_.size()));
}

void Painter::MeshRoundedBox(const PxBox& box, float radius, const RGBA8& c, float feather) {
    // Half the feather lies inside the nominal edge and half outside, so coverage passes one half
    // right on the edge and the shape keeps its apparent size.
    const float f = std::max(feather, 0.0f) * 0.5f;
    // Even with radius 0 the outer outline has corners rounded by f, so f counts towards the
    // segments as well.
    const int n = QuarterSegments(std::max(radius, f));
    RoundedOutline(box, radius, -f, n, inner_);
    RoundedOutline(box, radius, f, n, outer_);
    FillFeathered(box.cx, box.cy, c, c, inner_, outer_);
}

void Painter::MeshEllipse(const PxBox& box, const RGBA8& c, float feather) {
    const float f = std::max(feather, 0.0f) * 0.5f;
    EllipseOutline(box, -f, inner_);
    EllipseOutline(box, f, outer_);
    FillFeathered(box.cx, box.cy, c, c, inner_, outer_);
}

void Painter::MeshShadedDisc(const PxBox& box, float hx, float hy, const RGBA8& centre,
                             const RGBA8& rim, float feather) {
    const float f = std::max(feather, 0.0f) * 0.5f;
    EllipseOutline(box, -f, inner_);
    EllipseOutline(box, f, outer_);
    // The hub is shifted while the outlines stay centred, so the blend from centre to rim is
    // lopsided. DrawBall's shapes pass a negative shift on both axes, which puts the light at the
    // upper left.
    FillFeathered(box.cx + hx, box.cy + hy, centre, rim, inner_, outer_);
}

void Painter::MeshStroke(const PxBox& box, float radius, float width, const RGBA8& c,
                         bool ellipse) {
    // Fades of half a pixel on both edges keep a curved frame smooth.
    const float w = std::min(width, std::min(box.w, box.h) * 0.5f);
    const float f = std::min(0.5f, w * 0.5f);
    const float grows[4] = {f, -f, -(w - f), -(w + f)};
    // One count for all four rounded outlines, since FillRings needs equal lengths; EllipseOutline
    // works out its own from the box.
    const int n = QuarterSegments(std::max(radius, w));
    for (int k = 0; k < 4; ++k) {
        if (ellipse) {
            EllipseOutline(box, grows[k], rings_[k]);
        } else {
            RoundedOutline(box, radius, grows[k], n, rings_[k]);
        }
    }
    // The outer and inner rings are transparent, which makes the first and last bands the fades.
    const RGBA8 colours[4] = {Transparent(c), c, c, Transparent(c)};
    FillRings(4, colours);
}

}  // namespace tetrad
