/*
 * Turns strings into white textures with SDL_ttf and draws them tinted into boxes. Draw and Extent
 * go through Fit, which chooses between one line and a wrapped layout, and Rasterise, which finds
 * or makes the texture in cache_. Font keeps one open handle per size and weight; an empty
 * fontPath_ means no usable font, and sizes then come out as zero. EndFrame advances the counter
 * that dates the cache entries, so it belongs once in each frame, after the drawing. Entry
 * pointers hold until it drops their entry.
 */
#include "platform/render/TextRenderer.h"

#include <SDL2/SDL_ttf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include "platform/engine/base/Log.h"

namespace tetrad {

namespace {

// Tried in turn when no font is named: every one of them covers the game's Chinese texts.
constexpr std::array<const char*, 4> kFallbackFonts = {
    TextRenderer::kDefaultFont,
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/truetype/arphic/uming.ttc",
};

// Up to this many entries nothing is dropped. Above it only idle ones go, so the cache may stay
// larger while its texts are in use.
constexpr std::size_t kCacheSoftLimit = 256;
constexpr std::uint64_t kKeepFrames = 120;

int ToTtfAlign(TextAlign align) {
    switch (align) {
        case TextAlign::Left:
            return TTF_WRAPPED_ALIGN_LEFT;
        case TextAlign::Right:
            return TTF_WRAPPED_ALIGN_RIGHT;
        case TextAlign::Center:
            break;
    }
    return TTF_WRAPPED_ALIGN_CENTER;
}

bool Readable(const std::filesystem::path& p) {
    std::error_code ec;
    // The error_code form makes an unreachable path count as false instead of throwing.
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

TextRenderer::TextRenderer(SDL_Renderer* renderer, std::filesystem::path font)
    : renderer_(renderer) {
    if (TTF_Init() != 0) {
        Log::Error(std::string("text: SDL_ttf failed to start: ") + TTF_GetError());
        return;
    }
    ttfReady_ = true;
    if (!font.empty()) {
        // A named font that is missing leaves fontPath_ empty; the fallbacks are not tried in its
        // place.
        if (Readable(font)) {
            fontPath_ = std::move(font);
        }
    } else {
        for (const char* candidate : kFallbackFonts) {
            if (Readable(candidate)) {
                fontPath_ = candidate;
                break;
            }
        }
    }
    if (fontPath_.empty()) {
        Log::Error("text: no CJK font found (install fonts-wqy-microhei); texts are not drawn");
    } else if (!Font(16, false)) {
        fontPath_.clear();
    }
}

TextRenderer::~TextRenderer() {
    // Textures belong to renderer_, so the SDL renderer must outlive this object. Fonts have to be
    // closed before TTF_Quit.
    for (auto& [key, entry] : cache_) {
        SDL_DestroyTexture(entry.texture);
    }
    for (auto& [key, f] : fonts_) {
        TTF_CloseFont(f);
    }
    if (ttfReady_) {
        TTF_Quit();
    }
}

TTF_Font* TextRenderer::Font(int pixelSize, bool bold) {
    if (fontPath_.empty()) {
        return nullptr;
    }
    pixelSize = std::clamp(pixelSize, 1, 1024);
    const auto key = std::make_pair(pixelSize, bold);
    if (auto it = fonts_.find(key); it != fonts_.end()) {
        return it->second;
    }
    // Index 0 is the first face of a .ttc collection. A failed open is not stored, so the next
    // request for this size tries again.
    TTF_Font* f = TTF_OpenFontIndex(fontPath_.c_str(), pixelSize, 0);
    if (!f) {
        Log::Error("text: cannot open font " + fontPath_.string() + ": " + TTF_GetError());
        return nullptr;
    }
    TTF_SetFontHinting(f, TTF_HINTING_LIGHT);
    // Bold is drawn by Embolden, not the font's style: SDL_ttf thickens every stroke by a tenth
    // of the size, which fills the dense Chinese characters (输, 赢) into blots.
    (void)bold;
    fonts_.emplace(key, f);
    return f;
}

bool TextRenderer::Covers(char32_t codePoint) {
    TTF_Font* f = Font(16, false);
    // Coverage does not depend on size, so this reuses the handle the constructor opened as its
    // test.
    return f && TTF_GlyphIsProvided32(f, static_cast<Uint32>(codePoint)) != 0;
}

int TextRenderer::LineHeight(int pixelSize, bool bold) {
    TTF_Font* f = Font(pixelSize, bold);
    return f ? TTF_FontLineSkip(f) : 0;
}

int TextRenderer::BoldSpread(int pixelSize) {
    // Size 16 gives 0.88, rounded to 1; size 64 gives 3.52, rounded to 4. Tiny sizes still get one
    // pixel.
    return std::max(1, static_cast<int>(std::lround(pixelSize * 0.055)));
}

SDL_Surface* TextRenderer::Embolden(SDL_Surface* plain, int spread) {
    SDL_Surface* wide = SDL_CreateRGBSurfaceWithFormat(0, plain->w + spread, plain->h, 32,
                                                       SDL_PIXELFORMAT_ARGB8888);
    if (!wide) {
        // On failure the caller gets its own surface back, unbolded, so there is one surface to
        // free either way.
        return plain;
    }
    // Transparent white, not black: blending onto black would leave grey in the soft glyph edges,
    // and tinting would then darken them.
    SDL_FillRect(wide, nullptr, SDL_MapRGBA(wide->format, 255, 255, 255, 0));
    SDL_SetSurfaceBlendMode(plain, SDL_BLENDMODE_BLEND);
    // The white glyphs laid over themselves a pixel apart: the strokes widen by `spread` pixels
    // sideways, the counters stay open.
    for (int dx = 0; dx <= spread; ++dx) {
        // A spread of 2 lays three copies at 0, 1 and 2; the last one ends exactly at the right
        // edge of `wide`.
        SDL_Rect at{dx, 0, plain->w, plain->h};
        SDL_BlitSurface(plain, nullptr, wide, &at);
    }
    SDL_FreeSurface(plain);
    return wide;
}

SDL_Point TextRenderer::Measure(std::string_view text, int pixelSize, bool bold) {
    TTF_Font* f = Font(pixelSize, bold);
    if (!f || text.empty()) {
        return {0, 0};
    }
    int widest = 0;
    int lines = 0;
    std::size_t start = 0;
    std::string line;
    // The <= counts the empty line after a final newline: "ab\n" makes two lines, the second of no
    // width.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        line.assign(text.substr(start, end - start));
        int w = 0;
        int h = 0;
        if (!line.empty() && TTF_SizeUTF8(f, line.c_str(), &w, &h) == 0) {
            widest = std::max(widest, w);
        }
        ++lines;
        start = end + 1;
    }
    // Embolden widens the whole picture once, not each glyph, so the spread is added once.
    if (bold && widest > 0) {
        widest += BoldSpread(pixelSize);
    }
    return {widest, lines == 1 ? TTF_FontHeight(f) : TTF_FontLineSkip(f) * lines};
}

TextRenderer::Entry* TextRenderer::Rasterise(std::string_view text, int pixelSize, bool bold,
                                             TextAlign align, int wrap) {
    key_.assign(text);
    // The zero byte ends the text. Without it "a1" at size 2 and "a" at size 12 would share a key.
    key_.push_back('\0');
    key_ += std::to_string(pixelSize);
    key_.push_back(bold ? 'b' : 'r');
    key_.push_back(static_cast<char>('0' + static_cast<int>(align)));
    key_ += std::to_string(wrap);
    if (auto it = cache_.find(key_); it != cache_.end()) {
        it->second.lastUse = frame_;
        return &it->second;
    }
    TTF_Font* f = Font(pixelSize, bold);
    if (!f) {
        return nullptr;
    }
    const std::string copy(text);  // SDL_ttf wants a terminated string
    // The alignment is a state of the font handle, shared by the texts of this size and weight, so
    // it is set before each rendering.
    TTF_SetFontWrappedAlign(f, ToTtfAlign(align));
    SDL_Surface* surface = TTF_RenderUTF8_Blended_Wrapped(
        f, copy.c_str(), SDL_Color{255, 255, 255, 255}, static_cast<Uint32>(std::max(wrap, 0)));
    if (!surface) {
        Log::Warning(std::string("text: cannot render \"") + copy + "\": " + TTF_GetError());
        return nullptr;
    }
    if (bold) {
        surface = Embolden(surface, BoldSpread(pixelSize));
    }
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer_, surface);
    Entry entry{texture, surface->w, surface->h, frame_};
    SDL_FreeSurface(surface);
    if (!texture) {
        Log::Warning(std::string("text: cannot make a texture: ") + SDL_GetError());
        return nullptr;
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    ++rasterised_;
    // An unordered_map does not move its elements when it grows, so this pointer survives later
    // insertions.
    return &cache_.emplace(key_, entry).first->second;
}

TextRenderer::Entry* TextRenderer::Fit(std::string_view text, int pixelSize, bool bold,
                                       TextAlign align, float boxWidth) {
    // Wrap only what does not fit, so a label in a tight box never breaks for a pixel.
    Entry* e = Rasterise(text, pixelSize, bold, align, 0);
    const int width = static_cast<int>(std::floor(boxWidth));
    // A box 100.7 wide counts as 100: a line of 100 pixels stays whole, one of 101 is wrapped. A
    // width under 1 means no wrapping. The single-line entry is looked up first each time, so it
    // stays fresh in the cache too.
    if (e && width > 0 && e->w > width) {
        e = Rasterise(text, pixelSize, bold, align, width);
    }
    return e;
}

SDL_Point TextRenderer::Extent(std::string_view text, int pixelSize, bool bold, TextAlign align,
                               float boxWidth) {
    if (text.empty() || pixelSize <= 0 || !Ready()) {
        return {0, 0};
    }
    const Entry* e = Fit(text, pixelSize, bold, align, boxWidth);
    return e ? SDL_Point{e->w, e->h} : SDL_Point{0, 0};
}

void TextRenderer::Draw(std::string_view text, int pixelSize, bool bold, TextAlign align,
                        const PxBox& box, const Color& colour) {
    const RGBA8 c = ToRGBA8(colour);
    // Fully transparent text returns before it costs a texture.
    if (text.empty() || c.a == 0 || pixelSize <= 0 || !Ready()) {
        return;
    }
    // A squashed box (a card seen at an angle) squashes the text set at its natural width.
    const float sx = box.sx > 0.01f ? box.sx : 1.0f;
    // A box 100 wide at sx 0.5 is laid out at 200, and the picture is then drawn at half width,
    // which fits the 100 again.
    Entry* e = Fit(text, pixelSize, bold, align, box.w / sx);
    if (!e) {
        return;
    }
    const float w = static_cast<float>(e->w) * box.sx;
    const float h = static_cast<float>(e->h) * box.sy;
    float x = box.cx - w * 0.5f;
    if (align == TextAlign::Left) {
        x = box.cx - box.w * 0.5f;
    } else if (align == TextAlign::Right) {
        x = box.cx + box.w * 0.5f - w;
    }
    const float y = box.cy - h * 0.5f;
    const SDL_FRect dst{std::round(x), std::round(y), box.sx == 1.0f ? static_cast<float>(e->w) : w,
                        box.sy == 1.0f ? static_cast<float>(e->h) : h};
    // Turned about the box's centre, wherever the alignment puts the text in it.
    const SDL_FPoint pivot{box.cx - dst.x, box.cy - dst.y};
    CopyTinted(renderer_, e->texture, dst, box.angle, c, &pivot);
}

void TextRenderer::EndFrame() {
    ++frame_;
    if (cache_.size() <= kCacheSoftLimit) {
        return;
    }
    for (auto it = cache_.begin(); it != cache_.end();) {
        // An entry last used in frame 10 goes once frame_ is 131. Adding on the left avoids the
        // unsigned wrap that frame_ - kKeepFrames would have in the first frames.
        if (it->second.lastUse + kKeepFrames < frame_) {
            SDL_DestroyTexture(it->second.texture);
            it = cache_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tetrad
