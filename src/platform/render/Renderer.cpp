/*
 * Turns a tree of UI objects into a flat list of draw commands in output pixels, then plays that
 * list back through a painter and a text renderer. Build walks the roots, hashes and bounds each
 * command, and compares the result with the previous frame to find one dirty rectangle. Render or
 * RenderDirty then executes the stored list, so a Build has to come first. A view fits the
 * engine's screen into the output and also maps output points back to the canvas. Sprite drawers
 * and the palette sit in one process-wide registry that the building and drawing steps read.
 */
#include "platform/render/Renderer.h"

#include <SDL2/SDL_image.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

#include "platform/engine/Engine.h"
#include "platform/engine/base/Log.h"

namespace tetrad {

namespace {

constexpr float kPressedShade = 0.82f;

// Scales the colour channels and leaves alpha alone, so a pressed image gets darker without
// getting more transparent: at 0.82 a white channel of 1.0 becomes 0.82.
Color Shade(Color c, float f) {
    c.r *= f;
    c.g *= f;
    c.b *= f;
    return c;
}

// The viewport as a clip rectangle in whole output pixels.
SDL_Rect ClipRect(const SDL_FRect& r) {
    return {static_cast<int>(std::floor(r.x)), static_cast<int>(std::floor(r.y)),
            static_cast<int>(std::ceil(r.w)), static_cast<int>(std::ceil(r.h))};
}

float Radians(float degrees) {
    return degrees * std::numbers::pi_v<float> / 180.0f;
}

// FNV-1a over the bytes of plain values.
struct Hasher {
    std::uint64_t h = 1469598103934665603ull;
    void Bytes(const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < n; ++i) {
            h = (h ^ b[i]) * 1099511628211ull;
        }
    }
    // Hashes the bit pattern, not the numeric value: 0.0 and -0.0 count as different, which costs
    // at most a needless redraw.
    void F(float v) { Bytes(&v, sizeof v); }
    void I(int v) { Bytes(&v, sizeof v); }
    void C(const Color& c) {
        F(c.r);
        F(c.g);
        F(c.b);
        F(c.a);
    }
    // Goes field by field so that padding bytes can't enter the hash. A field of the box left out
    // here could change without the frame being seen as changed.
    void B(const PxBox& b) {
        F(b.cx);
        F(b.cy);
        F(b.w);
        F(b.h);
        F(b.angle);
        F(b.sx);
        F(b.sy);
    }
};

}  // namespace

// ---------------------------------------------------------------- view

SDL_FPoint RenderView::ToOutput(Vec2 canvas) const {
    // The mapping takes the canvas point to the engine's screen; k and the offset then take it
    // into the output. ToCanvas undoes the two steps in reverse order, so a change to one needs
    // the matching change in the other.
    const Vec2 w = mapping.ToWindow(canvas);
    return {ox + w.x * k, oy + w.y * k};
}

Vec2 RenderView::ToCanvas(float outX, float outY) const {
    // A view with no positive scale would divide by zero here; it is treated as unscaled instead.
    const float kk = k > 0.0f ? k : 1.0f;
    return mapping.ToCanvas((outX - ox) / kk, (outY - oy) / kk);
}

SDL_FRect RenderView::ScreenRect() const {
    return {ox, oy, static_cast<float>(screenWidth) * k, static_cast<float>(screenHeight) * k};
}

SDL_FRect RenderView::ViewportRect() const {
    const Rect& v = mapping.viewport;
    return {ox + v.x * k, oy + v.y * k, v.w * k, v.h * k};
}

// Takes the smaller of the two axis ratios so that the whole screen fits. A 720 x 1280 screen in a
// 1920 x 1080 output gives k = min(2.667, 0.84375) = 0.84375; the picture is 607.5 wide, so ox =
// floor(656.25) = 656 and oy = 0. Sizes below 1 are raised to 1, which keeps the divisions valid
// for an empty screen or output.
RenderView LetterboxView(const CanvasMapping& mapping, int screenW, int screenH, int outW,
                         int outH) {
    RenderView v;
    v.mapping = mapping;
    v.screenWidth = std::max(screenW, 1);
    v.screenHeight = std::max(screenH, 1);
    const float sw = static_cast<float>(v.screenWidth);
    const float sh = static_cast<float>(v.screenHeight);
    const float ow = static_cast<float>(std::max(outW, 1));
    const float oh = static_cast<float>(std::max(outH, 1));
    v.k = std::min(ow / sw, oh / sh);
    // Whole pixels for the bars, so the edges of the picture stay sharp.
    v.ox = std::floor((ow - sw * v.k) * 0.5f);
    v.oy = std::floor((oh - sh * v.k) * 0.5f);
    return v;
}

RenderView EngineView(const Engine& engine, int outW, int outH) {
    return LetterboxView(engine.Mapping(), engine.ScreenWidth(), engine.ScreenHeight(), outW, outH);
}

// ---------------------------------------------------------------- sprites

namespace {

struct Art {
    RenderPalette palette;
    std::unordered_map<std::string, SpriteDrawer> drawers;
};

Art& TheArt() {
    // Being local to the function, the registry is constructed on first use, so it can be filled
    // from any point of start-up without depending on initialisation order.
    static Art art;
    return art;
}

}  // namespace

void RenderArt::SetPalette(const RenderPalette& palette) {
    TheArt().palette = palette;
}

const RenderPalette& RenderArt::Palette() {
    return TheArt().palette;
}

// Registering a name again replaces its earlier drawer.
void RenderArt::RegisterSprite(std::string name, SpriteDrawer drawer) {
    TheArt().drawers[std::move(name)] = std::move(drawer);
}

// The pointer refers to the entry inside the map. It survives later registrations, since an
// unordered_map keeps its elements in place when it grows, but not Clear. An empty name is
// answered before the lookup, so images without a sprite skip building a string.
const SpriteDrawer* RenderArt::FindSprite(std::string_view name) {
    if (name.empty()) {
        return nullptr;
    }
    const auto& drawers = TheArt().drawers;
    const auto it = drawers.find(std::string(name));
    return it == drawers.end() ? nullptr : &it->second;
}

void RenderArt::Clear() {
    TheArt() = Art{};
}

// "grid" gives 11 and "grid:9" gives 9. "gridlock", "grid:", "grid:9x", "grid:0" and "grid:65" all
// give 0, because the text after the colon must be a whole number from 1 to 64 with nothing left
// over.
int GridLines(std::string_view sprite) {
    const std::string_view base = sprites::kGrid;
    if (sprite.substr(0, base.size()) != base) {
        return 0;
    }
    const std::string_view rest = sprite.substr(base.size());
    if (rest.empty()) {
        return 11;
    }
    if (rest.front() != ':') {
        return 0;
    }
    int n = 0;
    const auto* first = rest.data() + 1;
    const auto* last = rest.data() + rest.size();
    const auto [ptr, ec] = std::from_chars(first, last, n);
    // The check on ptr rejects trailing characters, which from_chars itself accepts by stopping
    // early.
    if (ec != std::errc() || ptr != last || n < 1 || n > 64) {
        return 0;
    }
    return n;
}

// ---------------------------------------------------------------- renderer

Renderer::Renderer(SDL_Renderer* renderer, RendererOptions options)
    : renderer_(renderer),
      options_(std::move(options)),
      painter_(renderer),
      text_(renderer, options_.font),
      background_(RenderArt::Palette().paper) {}

// Null entries stand for pictures that failed to load. The SDL_Renderer must still exist at this
// point, because destroying it also frees the textures made from it.
Renderer::~Renderer() {
    for (auto& [name, texture] : pictures_) {
        if (texture) {
            SDL_DestroyTexture(texture);
        }
    }
}

bool Renderer::Build(const Engine& engine) {
    int w = 0;
    int h = 0;
    // If the output size can't be read, the engine's own screen size is used, which makes the view
    // one to one with no bars.
    if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0) {
        w = engine.ScreenWidth();
        h = engine.ScreenHeight();
    }
    const Camera* camera = engine.scenes().FindComponent<Camera>();
    return Build(engine.scenes().Roots(), EngineView(engine, w, h),
                 camera ? camera->background : RenderArt::Palette().paper);
}

void Renderer::Draw(const Engine& engine) {
    // The result is ignored on purpose of a full redraw: Render paints the whole list whether or
    // not anything changed.
    Build(engine);
    Render();
}

bool Renderer::Build(const std::vector<Object*>& roots, const RenderView& view,
                     const Color& background) {
    view_ = view;
    background_ = background;
    commands_.clear();
    for (const Object* root : roots) {
        if (root) {
            Visit(*root, Decoration{});
        }
    }
    // The last frame's hashes and bounds move to the old lists before Hash clears and refills the
    // current ones. Swapping keeps the storage of both for reuse.
    oldHashes_.swap(hashes_);
    oldBounds_.swap(bounds_);
    const std::uint64_t oldView = viewHash_;
    // The signature is 0 before the first Build and after Invalidate. Hash doesn't return 0, so in
    // both cases the frame is reported as changed and marked whole. This has to be read before
    // signature_ is overwritten.
    const bool first = signature_ == 0;
    const std::uint64_t h = Hash();
    const bool changed = h != signature_;
    signature_ = h;
    // A moved or resized view, or a new background colour, touches pixels outside the bounds of
    // the commands, so comparing commands wouldn't be enough.
    whole_ = first || viewHash_ != oldView;
    if (whole_) {
        int w = 0;
        int h2 = 0;
        SDL_GetRendererOutputSize(renderer_, &w, &h2);
        dirty_ = {0, 0, w, h2};
    } else {
        Diff(oldHashes_, oldBounds_);
    }
    return changed;
}

// Hashes the view and each command separately, then chains the command hashes onto the view's to
// form the signature. Chaining makes the order of commands count. Any new field of DrawCommand
// that affects the picture must be added here, or a change in it alone will not cause a redraw.
std::uint64_t Renderer::Hash() {
    Hasher view;
    const SDL_FRect s = view_.ScreenRect();
    const SDL_FRect v = view_.ViewportRect();
    view.Bytes(&s, sizeof s);
    view.Bytes(&v, sizeof v);
    view.C(background_);
    viewHash_ = view.h;
    Hasher all = view;
    hashes_.clear();
    bounds_.clear();
    for (const DrawCommand& c : commands_) {
        Hasher h;
        h.I(static_cast<int>(c.kind));
        h.B(c.box);
        h.C(c.colour);
        h.F(c.radius);
        h.F(c.feather);
        h.F(c.width);
        h.C(c.rim);
        h.I(c.pixelSize);
        h.I(c.bold ? 1 : 0);
        h.I(static_cast<int>(c.align));
        h.I(static_cast<int>(c.text.size()));
        h.Bytes(c.text.data(), c.text.size());
        // hashes_ and bounds_ stay parallel to commands_: Diff and RenderDirty use the same index
        // in them.
        hashes_.push_back(h.h);
        bounds_.push_back(Bounds(c));
        all.Bytes(&h.h, sizeof h.h);
    }
    // 0 is kept for "never built".
    return all.h == 0 ? 1 : all.h;
}

// Gives the whole-pixel rectangle that Diff marks and RenderDirty tests. Too large costs some
// redrawing; too small would leave stale pixels behind. An unturned box centred at x = 50, 20
// wide, with feather 1 spans 40 to 60; the margin of 3 makes that 37 to 63, so the width is 26.
SDL_Rect Renderer::Bounds(const DrawCommand& c) {
    float left = c.box.cx - c.box.w * 0.5f;
    float right = c.box.cx + c.box.w * 0.5f;
    float top = c.box.cy - c.box.h * 0.5f;
    float bottom = c.box.cy + c.box.h * 0.5f;
    if (c.kind == DrawCommand::Kind::Text) {
        // Text may spill out of its box, sideways when aligned, both ways when it wraps.
        const float natural = c.box.sx > 0.01f ? c.box.w / c.box.sx : c.box.w;
        const SDL_Point e = text_.Extent(c.text, c.pixelSize, c.bold, c.align, natural);
        const auto ew = static_cast<float>(e.x) * c.box.sx;
        const auto eh = static_cast<float>(e.y) * c.box.sy;
        float x = c.box.cx - ew * 0.5f;
        if (c.align == TextAlign::Left) {
            x = left;
        } else if (c.align == TextAlign::Right) {
            x = right - ew;
        }
        left = std::min(left, std::round(x));
        right = std::max(right, std::round(x) + ew);
        top = std::min(top, std::round(c.box.cy - eh * 0.5f));
        bottom = std::max(bottom, std::round(c.box.cy - eh * 0.5f) + eh);
    }
    if (Turned(c.box.angle)) {
        // Anything turned about the centre stays inside the circle through its corners.
        const float r = std::hypot(std::max(c.box.cx - left, right - c.box.cx),
                                   std::max(c.box.cy - top, bottom - c.box.cy));
        left = c.box.cx - r;
        right = c.box.cx + r;
        top = c.box.cy - r;
        bottom = c.box.cy + r;
    }
    // Feathered edges reach a little past the shape.
    const float margin = 2.0f + std::max(c.feather, 0.0f);
    const int x0 = static_cast<int>(std::floor(left - margin));
    const int y0 = static_cast<int>(std::floor(top - margin));
    const int x1 = static_cast<int>(std::ceil(right + margin));
    const int y1 = static_cast<int>(std::ceil(bottom + margin));
    return {x0, y0, x1 - x0, y1 - y0};
}

// Walks both lists together and grows dirty_ to cover what appears on one side only. With old A B
// C and new A X B C, the walk stops at B against X, finds B one step ahead in the new list, marks
// X and goes on matching. A changed command with no match nearby marks both its old and its new
// place, so that the old pixels are cleared as well.
void Renderer::Diff(const std::vector<std::uint64_t>& oldHashes,
                    const std::vector<SDL_Rect>& oldBounds) {
    dirty_ = {0, 0, 0, 0};
    // One rectangle collects everything, so two small changes in opposite corners also make the
    // area between them dirty. The first mark replaces the empty rectangle instead of being joined
    // to it.
    const auto mark = [this](const SDL_Rect& r) {
        if (dirty_.w <= 0 || dirty_.h <= 0) {
            dirty_ = r;
        } else {
            SDL_UnionRect(&dirty_, &r, &dirty_);
        }
    };
    // Commands come in tree order, so an object that appears or goes shifts the rest: match the
    // two lists in order and resynchronise over a short window.
    constexpr std::size_t kWindow = 64;
    const std::size_t no = oldHashes.size();
    const std::size_t nn = hashes_.size();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < no && j < nn) {
        if (oldHashes[i] == hashes_[j]) {
            ++i;
            ++j;
            continue;
        }
        std::size_t skipNew = 0;  // commands new in this frame
        for (std::size_t k = 1; k <= kWindow && j + k < nn; ++k) {
            if (hashes_[j + k] == oldHashes[i]) {
                skipNew = k;
                break;
            }
        }
        std::size_t skipOld = 0;  // commands gone since the last frame
        for (std::size_t k = 1; k <= kWindow && i + k < no; ++k) {
            if (oldHashes[i + k] == hashes_[j]) {
                skipOld = k;
                break;
            }
        }
        // The shorter skip wins, and a tie counts as an insertion. When A B becomes B A, B is
        // marked at its new place and again at its old one as a leftover. A isn't marked, but
        // where the two overlap, the pixels lie within B's bounds.
        if (skipNew > 0 && (skipOld == 0 || skipNew <= skipOld)) {
            for (std::size_t k = 0; k < skipNew; ++k) {
                mark(bounds_[j + k]);
            }
            j += skipNew;
        } else if (skipOld > 0) {
            for (std::size_t k = 0; k < skipOld; ++k) {
                mark(oldBounds[i + k]);
            }
            i += skipOld;
        } else {
            mark(oldBounds[i++]);
            mark(bounds_[j++]);
        }
    }
    for (; i < no; ++i) {
        mark(oldBounds[i]);
    }
    for (; j < nn; ++j) {
        mark(bounds_[j]);
    }
    int w = 0;
    int h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    const SDL_Rect output{0, 0, w, h};
    // Trims the area to the output; a change entirely off the output leaves nothing to draw.
    if (dirty_.w > 0 && dirty_.h > 0 && !SDL_IntersectRect(&dirty_, &output, &dirty_)) {
        dirty_ = {0, 0, 0, 0};
    }
}

// Turns an object's rectangle into an output box and, through own, hands down the transform its
// children inherit. Without any turn here or above, the matrix work is skipped. Once an ancestor
// is turned, identity stays false for the whole subtree.
PxBox Renderer::BoxOf(const Object& obj, const Decoration& parent, Decoration* own) const {
    const Rect r = obj.WorldRect();
    const Vec2 centre = r.Centre();
    const float ppu = view_.PixelsPerUnit();
    const Vec3& e = obj.euler;
    if (parent.identity && e.x == 0.0f && e.y == 0.0f && e.z == 0.0f) {
        if (own) {
            *own = parent;
        }
        const SDL_FPoint c = view_.ToOutput(centre);
        return {c.x, c.y, r.w * ppu, r.h * ppu};
    }
    // This object's own turn about its centre: rotation about z after the squash of x and y.
    const float cz = std::cos(Radians(e.z));
    const float sz = std::sin(Radians(e.z));
    // A turn about y narrows the width and a turn about x lowers the height: 60 degrees about y
    // gives cos 60 = 0.5, half the width. The absolute value keeps sizes positive, so an object
    // turned by 180 degrees shows at full size, not mirrored.
    const float sx = std::fabs(std::cos(Radians(e.y)));
    const float sy = std::fabs(std::cos(Radians(e.x)));
    const float ma = cz * sx, mb = -sz * sy, mc = sz * sx, md = cz * sy;
    Decoration d;
    d.identity = false;
    d.a = parent.a * ma + parent.b * mc;
    d.b = parent.a * mb + parent.b * md;
    d.c = parent.c * ma + parent.d * mc;
    d.d = parent.c * mb + parent.d * md;
    // Children turn about this centre: p -> parent(centre + M (p - centre)).
    const Vec2 fixedPart{centre.x - (ma * centre.x + mb * centre.y),
                         centre.y - (mc * centre.x + md * centre.y)};
    d.tx = parent.a * fixedPart.x + parent.b * fixedPart.y + parent.tx;
    d.ty = parent.c * fixedPart.x + parent.d * fixedPart.y + parent.ty;
    if (own) {
        *own = d;
    }
    // The parent's transform is enough for the centre, since the object's own turn leaves it where
    // it is.
    const SDL_FPoint c = view_.ToOutput(parent.Apply(centre));
    const float angle = std::atan2(d.c, d.a) * 180.0f / std::numbers::pi_v<float>;
    // The columns of the combined matrix are the images of the x and y axes, so their lengths are
    // the scales, and the direction of the first one is the angle.
    const float scaleX = std::hypot(d.a, d.c);
    const float scaleY = std::hypot(d.b, d.d);
    return {c.x, c.y, r.w * ppu * scaleX, r.h * ppu * scaleY, angle, scaleX, scaleY};
}

// The reference points into commands_ and is good only until the next command is added, which may
// move the vector's storage. Callers finish filling one command before pushing another.
DrawCommand& Renderer::Push(DrawCommand::Kind kind, const PxBox& box, const Color& colour) {
    DrawCommand& c = commands_.emplace_back();
    c.kind = kind;
    c.box = box;
    c.colour = colour;
    return c;
}

// A hidden object drops out with its whole subtree. The order of the steps is the stacking order:
// image, slider, text and field of one object, then its children over them.
void Renderer::Visit(const Object& obj, const Decoration& parent) {
    if (!obj.IsShown()) {
        return;
    }
    Decoration own;
    const PxBox box = BoxOf(obj, parent, &own);
    const Vec2 ws = obj.WorldScale();
    // Lengths such as corner radii and line widths follow the smaller axis scale, so they don't
    // outgrow an object stretched one way. Text goes by the vertical scale instead.
    const float unit = view_.PixelsPerUnit() * std::min(std::fabs(ws.x), std::fabs(ws.y));

    if (const Image* image = obj.Get<Image>()) {
        AddImage(obj, *image, box, unit);
    }
    if (const Slider* slider = obj.Get<Slider>()) {
        AddSlider(*slider, box);
    }
    if (const Text* text = obj.Get<Text>()) {
        AddText(*text, box, view_.PixelsPerUnit() * std::fabs(ws.y));
    }
    if (const InputField* field = obj.Get<InputField>()) {
        AddField(*field, box, unit);
    }
    for (const auto& child : obj.Children()) {
        Visit(*child, own);
    }
}

// Picks the first that applies: a registered drawer, a grid, a loaded picture, then the plain
// shape. Drawers and grids return early, so the outline below isn't added to them.
void Renderer::AddImage(const Object& obj, const Image& image, const PxBox& box, float unit) {
    const Button* button = obj.Get<Button>();
    const bool pressed = button && button->pressed && button->clickable;
    Color c = image.color;
    if (const SpriteDrawer* drawer = RenderArt::FindSprite(image.sprite)) {
        (*drawer)(SpriteCall{box, c, pressed, unit}, commands_);
        return;
    }
    if (pressed) {
        c = Shade(c, kPressedShade);
    }
    if (const int lines = GridLines(image.sprite); lines > 0) {
        AddGrid(c, box, lines);
        return;
    }
    if (!image.sprite.empty() && Picture(image.sprite)) {
        Push(DrawCommand::Kind::Picture, box, c).text = image.sprite;
    } else {
        switch (image.shape) {
            case ImageShape::Rect:
                Push(DrawCommand::Kind::Box, box, c);
                break;
            case ImageShape::RoundedRect:
                Push(DrawCommand::Kind::RoundedBox, box, c).radius = image.radius * unit;
                break;
            case ImageShape::Circle:
                Push(DrawCommand::Kind::Ellipse, box, c).feather = 1.2f;
                break;
        }
    }
    if (image.outline) {
        const bool round = image.shape == ImageShape::Circle;
        // A plain rectangle is stroked as a rounded one of radius 0. The width doesn't go below
        // one pixel, so a thin outline stays visible on a small output.
        auto& s =
            Push(round ? DrawCommand::Kind::StrokeEllipse : DrawCommand::Kind::StrokeRoundedBox,
                 box, image.outline->color);
        s.width = std::max(1.0f, image.outline->width * unit);
        s.radius = image.shape == ImageShape::RoundedRect ? image.radius * unit : 0.0f;
    }
}

// Lines run through the middle of equal cells, not along the edges of the box. In a box 330 wide,
// 11 lines make cells of 30: the first line is 15 from the left edge and the span from first to
// last is 300.
void Renderer::AddGrid(const Color& colour, const PxBox& box, int lines) {
    const float cw = box.w / static_cast<float>(lines);
    const float ch = box.h / static_cast<float>(lines);
    if (cw <= 0.0f || ch <= 0.0f) {
        return;
    }
    const float width = std::max(1.0f, std::round(0.04f * std::min(cw, ch)));
    const float left = box.cx - box.w * 0.5f + cw * 0.5f;
    const float top = box.cy - box.h * 0.5f + ch * 0.5f;
    const float spanX = cw * static_cast<float>(lines - 1);
    const float spanY = ch * static_cast<float>(lines - 1);
    // Lines on whole pixels stay one crisp colour.
    const auto snap = [width](float v) { return std::round(v - width * 0.5f) + width * 0.5f; };
    for (int i = 0; i < lines; ++i) {
        const float x = snap(left + cw * static_cast<float>(i));
        const float y = snap(top + ch * static_cast<float>(i));
        // The extra width in the length carries each line to the outer side of the border lines,
        // which closes the corners of the grid.
        Push(DrawCommand::Kind::Box, {x, top + spanY * 0.5f, width, spanY + width, 0}, colour);
        Push(DrawCommand::Kind::Box, {left + spanX * 0.5f, y, spanX + width, width, 0}, colour);
    }
    const float star = std::max(2.0f, 0.12f * std::min(cw, ch));
    // The dot marks the middle of the box. With an odd number of lines that is a crossing; with an
    // even number it lies between lines.
    DrawCommand& d = Push(DrawCommand::Kind::Ellipse,
                          {left + spanX * 0.5f, top + spanY * 0.5f, 2 * star, 2 * star, 0}, colour);
    d.feather = 1.0f;
}

void Renderer::AddSlider(const Slider& slider, const PxBox& box) {
    const float radius = std::min(box.w, box.h) * 0.5f;
    Push(DrawCommand::Kind::RoundedBox, box, slider.background).radius = radius;
    const float v = std::clamp(slider.Value(), 0.0f, 1.0f);
    if (v <= 0.0f) {
        return;
    }
    // The fill grows from the left edge, turned with the track.
    const float fw = box.w * v;
    // Keeps the left edges together. For a track of 200 at value 0.25 the fill is 50 wide and its
    // centre moves by (50 - 200) / 2 = -75, so it covers -100 to -50 from the track's centre.
    const float shift = (fw - box.w) * 0.5f;
    const float rad = Radians(box.angle);
    PxBox fill = box;
    fill.w = fw;
    fill.cx = box.cx + shift * std::cos(rad);
    fill.cy = box.cy - shift * std::sin(rad);
    Push(DrawCommand::Kind::RoundedBox, fill, slider.fill).radius = radius;
}

void Renderer::AddText(const Text& text, const PxBox& box, float unit) {
    if (text.text.empty()) {
        return;
    }
    const int px = static_cast<int>(std::lround(text.fontSize * unit));
    // Text that rounds to less than one pixel is dropped: size 30 at a unit of 0.01 gives 0.
    if (px < 1) {
        return;
    }
    DrawCommand& c = Push(DrawCommand::Kind::Text, box, text.color);
    c.text = text.text;
    c.pixelSize = px;
    c.bold = text.bold;
    c.align = text.align;
}

// Adds the typed text when the field has no active text element, and then, if the field has focus,
// the text being composed and the caret. The element's size, alignment and colour are taken over
// so that the caret lines up with the text it shows.
void Renderer::AddField(const InputField& field, const PxBox& box, float unit) {
    const Text* view = field.TextView();
    const Object* viewObj = view ? view->owner() : nullptr;
    // Where the typed text shows: its own text element, else the field itself with a margin.
    PxBox area = box;
    float size = 30.0f;
    TextAlign align = TextAlign::Left;
    Color colour = RenderArt::Palette().ink;
    bool bold = false;
    float textUnit = unit;
    if (viewObj && viewObj->ActiveInHierarchy()) {
        area = BoxOf(*viewObj, Decoration{});
        size = view->fontSize;
        align = view->align;
        colour = view->color;
        bold = view->bold;
        textUnit = view_.PixelsPerUnit() * std::fabs(viewObj->WorldScale().y);
    } else {
        const float margin = 10.0f * unit;
        area.w = std::max(0.0f, box.w - 2 * margin);
        if (!field.GetText().empty()) {
            DrawCommand& c = Push(DrawCommand::Kind::Text, area, colour);
            c.text = field.GetText();
            c.pixelSize = static_cast<int>(std::lround(size * unit));
            c.align = align;
        }
    }
    if (!field.Focused()) {
        return;
    }
    const int px = std::max(1, static_cast<int>(std::lround(size * textUnit)));
    const float typed = static_cast<float>(text_.Measure(field.GetText(), px, bold).x);
    // The caret stands at the end of the typed text: the left edge plus its width when
    // left-aligned, the middle plus half its width when centred, and the right edge itself when
    // right-aligned.
    float x = area.cx - area.w * 0.5f + typed;
    if (align == TextAlign::Center) {
        x = area.cx + typed * 0.5f;
    } else if (align == TextAlign::Right) {
        x = area.cx + area.w * 0.5f;
    }
    const float lineH = static_cast<float>(px) * 1.15f;
    if (!composition_.empty()) {
        const float cw = static_cast<float>(text_.Measure(composition_, px, bold).x);
        DrawCommand& c =
            Push(DrawCommand::Kind::Text, {x + cw * 0.5f, area.cy, cw + 2, lineH, 0}, colour);
        c.text = composition_;
        c.pixelSize = px;
        c.bold = bold;
        Push(DrawCommand::Kind::Box,
             {x + cw * 0.5f, area.cy + lineH * 0.5f, cw, std::max(1.0f, unit * 2.0f), 0}, colour);
        // Moves the caret behind the composed text, which has been drawn from the old caret
        // position with a line under it.
        x += cw;
    }
    // On for the first 0.6 of each second: at 12.3 the caret shows, at 12.7 it doesn't. As it is a
    // command of its own, a blink changes the list by one entry, and Diff marks just the caret's
    // place.
    const bool caretOn = time_ <= 0.0 || std::fmod(time_, 1.0) < 0.6;
    if (caretOn) {
        const float w = std::max(1.0f, std::round(2.0f * unit));
        Push(DrawCommand::Kind::Box, {x + w * 0.5f + 1.0f, area.cy, w, lineH, 0}, colour);
    }
}

// Loads a picture on first use and keeps the result for the renderer's lifetime. A failure is
// stored as null too, so a missing file is looked for and logged once per name, not on each Build.
SDL_Texture* Renderer::Picture(const std::string& name) {
    if (auto it = pictures_.find(name); it != pictures_.end()) {
        return it->second;
    }
    SDL_Texture* texture = nullptr;
    // A name with a slash or ".." is refused, so a sprite name can't lead out of the images
    // folder.
    const bool plain = name.find('/') == std::string::npos && name.find("..") == std::string::npos;
    if (plain && !options_.assetDir.empty()) {
        const auto file = options_.assetDir / "images" / (name + ".png");
        texture = IMG_LoadTexture(renderer_, file.c_str());
        if (texture) {
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        } else {
            Log::Warning("render: no picture " + file.string() + "; drawn as a plain shape");
        }
    } else {
        Log::Warning("render: no picture \"" + name + "\"; drawn as a plain shape");
    }
    pictures_.emplace(name, texture);
    return texture;
}

// Draws one command without regard to clipping, which the callers set beforehand. A rounded box
// without a radius goes the plain way, where feather plays no part.
void Renderer::Execute(const DrawCommand& c) {
    switch (c.kind) {
        case DrawCommand::Kind::Box:
            painter_.FillBox(c.box, c.colour);
            break;
        case DrawCommand::Kind::RoundedBox:
            if (c.radius <= 0.0f) {
                painter_.FillBox(c.box, c.colour);
            } else {
                painter_.FillRoundedBox(c.box, c.radius, c.colour, c.feather);
            }
            break;
        case DrawCommand::Kind::Ellipse:
            painter_.FillEllipse(c.box, c.colour, c.feather);
            break;
        case DrawCommand::Kind::Ball:
            painter_.DrawBall(c.box, c.colour, c.rim, c.colour.a);
            break;
        case DrawCommand::Kind::StrokeRoundedBox:
            painter_.StrokeRoundedBox(c.box, c.radius, c.width, c.colour);
            break;
        case DrawCommand::Kind::StrokeEllipse:
            painter_.StrokeEllipse(c.box, c.width, c.colour);
            break;
        case DrawCommand::Kind::Text:
            text_.Draw(c.text, c.pixelSize, c.bold, c.align, c.box, c.colour);
            break;
        case DrawCommand::Kind::Picture:
            // Commands added by a sprite drawer may name a picture that hasn't been asked for yet;
            // it is loaded here then. Without a texture nothing is drawn.
            if (SDL_Texture* t = Picture(c.text)) {
                const SDL_FRect dst{c.box.cx - c.box.w * 0.5f, c.box.cy - c.box.h * 0.5f, c.box.w,
                                    c.box.h};
                CopyTinted(renderer_, t, dst, c.box.angle, ToRGBA8(c.colour));
            }
            break;
    }
}

void Renderer::Render() {
    SDL_RenderSetClipRect(renderer_, nullptr);
    painter_.Clear(RenderArt::Palette().bars);
    const SDL_FRect vp = view_.ViewportRect();
    painter_.FillBox({vp.x + vp.w * 0.5f, vp.y + vp.h * 0.5f, vp.w, vp.h, 0.0f}, background_);
    const SDL_Rect clip = ClipRect(vp);
    // Set after the bars and the background are down, so objects that reach past the viewport
    // don't paint over the bars. It is lifted again at the end, so later drawing on the same
    // SDL_Renderer isn't cut off.
    SDL_RenderSetClipRect(renderer_, &clip);
    for (const DrawCommand& c : commands_) {
        Execute(c);
    }
    SDL_RenderSetClipRect(renderer_, nullptr);
    text_.EndFrame();
    painter_.EndFrame();
}

// Falls back to a full Render when the whole frame is dirty, as on the first frame. Otherwise it
// repaints the dirty area alone, relying on the rest of the previous frame still being there.
void Renderer::RenderDirty() {
    if (whole_) {
        Render();
        return;
    }
    const SDL_Rect viewport = ClipRect(view_.ViewportRect());
    SDL_Rect clip;
    if (dirty_.w > 0 && dirty_.h > 0 && SDL_IntersectRect(&dirty_, &viewport, &clip)) {
        SDL_RenderSetClipRect(renderer_, &clip);
        const auto cx = static_cast<float>(clip.x) + static_cast<float>(clip.w) * 0.5f;
        const auto cy = static_cast<float>(clip.y) + static_cast<float>(clip.h) * 0.5f;
        // The same layers as a whole frame: bars, then the background over them.
        const PxBox area{cx, cy, static_cast<float>(clip.w), static_cast<float>(clip.h), 0.0f};
        // Both layers matter when the background is partly transparent: without the bars beneath,
        // it would blend with the old pixels.
        painter_.FillBox(area, RenderArt::Palette().bars);
        painter_.FillBox(area, background_);
        for (std::size_t k = 0; k < commands_.size(); ++k) {
            // Unchanged commands that touch the area are drawn again too, and in list order,
            // because the fills above have wiped them there.
            if (SDL_HasIntersection(&bounds_[k], &clip)) {
                Execute(commands_[k]);
            }
        }
        SDL_RenderSetClipRect(renderer_, nullptr);
    }
    // Runs even when nothing was dirty, so the text renderer and the painter get their end of
    // frame on this path just as in Render.
    text_.EndFrame();
    painter_.EndFrame();
}

}  // namespace tetrad
