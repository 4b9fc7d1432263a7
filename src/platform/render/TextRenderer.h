#pragma once
// Text with SDL2_ttf and one CJK font. A string is rasterised once per (text, pixel size, bold,
// alignment, wrap width) in white and kept as a texture; colour and opacity are applied when it is
// drawn, so fades and tints reuse the same texture.
#include <SDL2/SDL.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/engine/Components.h"
#include "platform/render/Painter.h"

// SDL_ttf's own declaration, so that this header needs not include it.
typedef struct _TTF_Font TTF_Font;  // NOLINT(bugprone-reserved-identifier)

namespace tetrad {

class TextRenderer {
  public:
    // The font the game is drawn with (Debian package fonts-wqy-microhei).
    static constexpr const char* kDefaultFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

    // An empty path takes the default font, then other CJK fonts found on the system. A font
    // that cannot be opened is logged once; texts are then not drawn.
    explicit TextRenderer(SDL_Renderer* renderer, std::filesystem::path font = {});
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    bool Ready() const { return !fontPath_.empty(); }
    const std::filesystem::path& FontPath() const { return fontPath_; }

    // Draws `text` inside `box` (output pixels): aligned horizontally, centred vertically, wrapped
    // at the box width when one line does not fit; turned with the box.
    void Draw(std::string_view text, int pixelSize, bool bold, TextAlign align, const PxBox& box,
              const Color& colour);
    // Size in pixels of the picture Draw makes of the text in a box `boxWidth` pixels wide.
    SDL_Point Extent(std::string_view text, int pixelSize, bool bold, TextAlign align,
                     float boxWidth);
    // Size in pixels of the text set on one line (lines split at '\n': the widest).
    SDL_Point Measure(std::string_view text, int pixelSize, bool bold);
    int LineHeight(int pixelSize, bool bold);
    // Whether the font has a glyph for the code point.
    bool Covers(char32_t codePoint);

    // Drops textures not used for a while once the cache is large.
    void EndFrame();
    std::size_t CachedTextures() const { return cache_.size(); }
    // Textures rasterised so far (cache misses).
    std::uint64_t Rasterised() const { return rasterised_; }

  private:
    struct Entry {
        SDL_Texture* texture = nullptr;
        int w = 0;
        int h = 0;
        std::uint64_t lastUse = 0;
    };
    TTF_Font* Font(int pixelSize, bool bold);
    // How many pixels sideways a bold text's strokes are widened at this size.
    static int BoldSpread(int pixelSize);
    // The text's white picture with its strokes widened; takes `plain` and returns the new one.
    static SDL_Surface* Embolden(SDL_Surface* plain, int spread);
    Entry* Rasterise(std::string_view text, int pixelSize, bool bold, TextAlign align, int wrap);
    // The texture for a box of this width: one line when it fits, else wrapped at the width.
    Entry* Fit(std::string_view text, int pixelSize, bool bold, TextAlign align, float boxWidth);

    SDL_Renderer* renderer_;
    std::filesystem::path fontPath_;
    std::map<std::pair<int, bool>, TTF_Font*> fonts_;
    std::unordered_map<std::string, Entry> cache_;
    std::string key_;
    std::uint64_t frame_ = 0;
    std::uint64_t rasterised_ = 0;
    bool ttfReady_ = false;
};

}  // namespace tetrad
