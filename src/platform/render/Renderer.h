#pragma once
// Draws the engine's UI tree onto an SDL_Renderer. Objects are drawn in tree order (parents before
// children, later siblings on top), only those active in the hierarchy. The engine's screen is
// letterboxed into the output; inside it the canvas lands through the engine's canvas mapping
// (camera viewport and scaler), the same mapping that pointer events go back through.
//
// A frame is built first as a list of draw commands. Compared with the last frame's list it tells
// whether anything changed and where: an idle screen is not redrawn, and a small change (a blink,
// a countdown digit, a spinning decoration) redraws only its own part.
#include <SDL2/SDL.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/engine/Canvas.h"
#include "platform/engine/Components.h"
#include "platform/render/Painter.h"
#include "platform/render/TextRenderer.h"

namespace tetrad {

class Engine;

// From canvas coordinates to output pixels: the canvas mapping onto the engine's screen, then the
// screen scaled by k and moved by (ox, oy) into the output.
struct RenderView {
    CanvasMapping mapping;
    int screenWidth = 720;
    int screenHeight = 1280;
    float k = 1.0f;
    float ox = 0.0f;
    float oy = 0.0f;

    // Output pixels per canvas unit.
    float PixelsPerUnit() const { return mapping.scale * k; }
    SDL_FPoint ToOutput(Vec2 canvas) const;
    // An output pixel back to canvas coordinates (pointer events).
    Vec2 ToCanvas(float outX, float outY) const;
    // The engine's screen in output pixels.
    SDL_FRect ScreenRect() const;
    // The camera viewport in output pixels.
    SDL_FRect ViewportRect() const;
};

// Fits a screen of screenW x screenH into an output of outW x outH, centred, aspect kept.
RenderView LetterboxView(const CanvasMapping& mapping, int screenW, int screenH, int outW,
                         int outH);
// The view for the engine's current screen, camera and scaler on an output of that size.
RenderView EngineView(const Engine& engine, int outW, int outH);

// Image sprites the renderer draws itself.
namespace sprites {
inline constexpr const char* kGrid = "grid";  // "grid" (11 lines each way) or "grid:N"
}  // namespace sprites

// Lines each way of a grid sprite name; 0 when the name is not a grid.
int GridLines(std::string_view sprite);

struct RendererOptions {
    std::filesystem::path font;      // empty: the default CJK font
    std::filesystem::path assetDir;  // pictures named by Image::sprite under <assetDir>/images
};

struct DrawCommand {
    enum class Kind : std::uint8_t {
        Box,
        RoundedBox,
        Ellipse,
        Ball,
        StrokeRoundedBox,
        StrokeEllipse,
        Text,
        Picture,
    };
    Kind kind = Kind::Box;
    PxBox box;
    Color colour;         // Ball: the lit centre, and the alpha of the whole
    float radius = 0.0f;  // corner radius
    float feather = 1.0f;
    float width = 0.0f;  // strokes
    Color rim;           // Ball: the body's edge
    int pixelSize = 0;   // Text
    bool bold = false;
    TextAlign align = TextAlign::Center;
    std::string text;  // Text; Picture: sprite name
};

// The look of the screens: the background where no camera gives one, the letterbox bars, and the
// typed text of a field without a text element of its own. A game sets its own.
struct RenderPalette {
    Color paper{1.0f, 1.0f, 1.0f, 1.0f};
    Color bars{0.0f, 0.0f, 0.0f, 1.0f};
    Color ink{0.1f, 0.1f, 0.1f, 1.0f};
};

// An image whose sprite a game draws in its own way.
struct SpriteCall {
    PxBox box;             // the image in output pixels
    Color tint;            // the image's colour as set
    bool pressed = false;  // its button is held down
    float unit = 1.0f;     // output pixels per canvas unit
};
// Appends the commands that draw the sprite for `call`.
using SpriteDrawer = std::function<void(const SpriteCall& call, std::vector<DrawCommand>& out)>;

// What a game registers for the renderer to draw: its palette and its sprite drawers, by the
// sprite name its layouts give images. Filled at start-up, before anything is drawn; main thread.
class RenderArt {
  public:
    static void SetPalette(const RenderPalette& palette);
    static const RenderPalette& Palette();
    static void RegisterSprite(std::string name, SpriteDrawer drawer);
    // nullptr when no drawer has that name.
    static const SpriteDrawer* FindSprite(std::string_view name);
    // Back to the plain palette and no drawers (tests).
    static void Clear();
};

class Renderer {
  public:
    explicit Renderer(SDL_Renderer* renderer, RendererOptions options = {});
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    SDL_Renderer* sdl() const { return renderer_; }
    TextRenderer& text() { return text_; }
    Painter& painter() { return painter_; }

    // Builds the frame of these roots (in order) through `view` over `background`. Returns true
    // when it differs from the frame built last time; DirtyRect() is then what changed.
    bool Build(const std::vector<Object*>& roots, const RenderView& view, const Color& background);
    // Builds the engine's loaded scenes on the renderer's output, with the first camera's
    // background (paper without a camera).
    bool Build(const Engine& engine);
    // Draws the whole frame built last (does not present).
    void Render();
    // Draws only DirtyRect() of the frame built last over the previous frame, which must still be
    // on the output; the pixels come out as Render() would make them.
    void RenderDirty();
    // Build and Render in one.
    void Draw(const Engine& engine);

    // Output pixels that differ between the last two frames built: everything after Invalidate or
    // a change of the view.
    const SDL_Rect& DirtyRect() const { return dirty_; }
    bool WholeFrameDirty() const { return whole_; }

    const std::vector<DrawCommand>& Commands() const { return commands_; }
    std::uint64_t Signature() const { return signature_; }
    const RenderView& View() const { return view_; }

    // Seconds for the caret's blink; left at 0 (headless) the caret stays on.
    void SetTime(double seconds) { time_ = seconds; }
    // Text being composed by an input method, shown at the caret of the focused field.
    void SetComposition(std::string text) { composition_ = std::move(text); }

    // Forces the next Build to report a change (window exposed, resized, output lost).
    void Invalidate() {
        signature_ = 0;
        hashes_.clear();
        bounds_.clear();
    }

  private:
    // Turns about z and squashes from turns about x and y, from the ancestors down: maps a point
    // of the untransformed canvas to where it is drawn.
    struct Decoration {
        float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f;  // linear part, columns (a, c) and (b, d)
        float tx = 0.0f, ty = 0.0f;
        bool identity = true;
        Vec2 Apply(Vec2 p) const { return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty}; }
    };
    void Visit(const Object& obj, const Decoration& parent);
    PxBox BoxOf(const Object& obj, const Decoration& parent, Decoration* own = nullptr) const;
    void AddImage(const Object& obj, const Image& image, const PxBox& box, float unit);
    void AddGrid(const Color& colour, const PxBox& box, int lines);
    void AddSlider(const Slider& slider, const PxBox& box);
    void AddText(const Text& text, const PxBox& box, float unit);
    void AddField(const InputField& field, const PxBox& box, float unit);
    DrawCommand& Push(DrawCommand::Kind kind, const PxBox& box, const Color& colour);
    SDL_Texture* Picture(const std::string& name);
    std::uint64_t Hash();
    SDL_Rect Bounds(const DrawCommand& c);
    void Diff(const std::vector<std::uint64_t>& oldHashes, const std::vector<SDL_Rect>& oldBounds);
    void Execute(const DrawCommand& c);

    SDL_Renderer* renderer_;
    RendererOptions options_;
    Painter painter_;
    TextRenderer text_;
    RenderView view_;
    Color background_;
    std::vector<DrawCommand> commands_;
    std::uint64_t signature_ = 0;
    // Per command of the frame built last and the one before: hash and output bounds.
    std::vector<std::uint64_t> hashes_;
    std::vector<SDL_Rect> bounds_;
    std::vector<std::uint64_t> oldHashes_;
    std::vector<SDL_Rect> oldBounds_;
    SDL_Rect dirty_{0, 0, 0, 0};
    bool whole_ = true;
    std::uint64_t viewHash_ = 0;
    double time_ = 0.0;
    std::string composition_;
    std::unordered_map<std::string, SDL_Texture*> pictures_;
};

}  // namespace tetrad
