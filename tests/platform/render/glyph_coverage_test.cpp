// Every non-ASCII character the game can show has a glyph in the font, so no text of the game is
// drawn with missing-glyph boxes. The characters are gathered from the layouts (JSON strings) and
// from the string literals of the sources.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/render/TextRenderer.h"

namespace tetrad {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when malformed.
std::size_t Decode(const std::string& s, std::size_t i, char32_t& out) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) {
        return 0;
    }
    char32_t cp = n == 1 ? b : (b & (0x7F >> n));
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    out = cp;
    return n;
}

// Non-ASCII code points inside double-quoted strings, with where each was first seen.
void CollectQuoted(const std::string& text, const std::string& where,
                   std::map<char32_t, std::string>& found) {
    bool inString = false;
    int line = 1;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            inString = false;  // literals of ours never span lines
            ++i;
            continue;
        }
        if (c == '\\' && inString) {
            i += 2;
            continue;
        }
        if (c == '"') {
            inString = !inString;
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = Decode(text, i, cp);
        if (n == 0) {
            ++i;
            continue;
        }
        if (inString && cp >= 0x80) {
            found.emplace(cp, where + ":" + std::to_string(line));
        }
        i += n;
    }
}

std::map<char32_t, std::string> GameCharacters() {
    std::map<char32_t, std::string> found;
    const fs::path assets = TETRAD_TEST_ASSET_DIR;
    const fs::path src = fs::path(TETRAD_TEST_SOURCE_DIR).parent_path() / "src";
    for (const fs::path& root : {assets / "layouts", src}) {
        if (!fs::exists(root)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const auto ext = entry.path().extension();
            if (entry.is_regular_file() && (ext == ".json" || ext == ".cpp" || ext == ".h")) {
                CollectQuoted(ReadAll(entry.path()), entry.path().string(), found);
            }
        }
    }
    return found;
}

TEST(GlyphCoverage, TheGameFontHasEveryCharacterTheGameShows) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(surface);
    {
        TextRenderer text(sdl);
        ASSERT_TRUE(text.Ready()) << "no font";
        EXPECT_EQ(text.FontPath(), TextRenderer::kDefaultFont) << "not the game's own font";
        const auto chars = GameCharacters();
        // The collector itself must see the game's texts, or the check proves nothing.
        ASSERT_GT(chars.size(), 20u);
        for (const auto& [cp, where] : chars) {
            EXPECT_TRUE(text.Covers(cp))
                << "U+" << std::hex << static_cast<unsigned>(cp) << " first seen in " << where;
        }
        // The check can fail: a character outside every CJK font.
        EXPECT_FALSE(text.Covers(U'\U0001F600'));
    }
    SDL_DestroyRenderer(sdl);
    SDL_FreeSurface(surface);
}

// Bold thickens the strokes without filling a dense character in: the ink of a bold 输 at the
// result line's size stays well short of twice the plain one's (the font's own bold style, a
// tenth of the size added to every stroke, came to 1.68 and closed its counters), and
// still shows as bolder.
TEST(BoldText, ADenseCharacterStaysOpenInBold) {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, 200, 100, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer* sdl = SDL_CreateSoftwareRenderer(surface);
    {
        TextRenderer text(sdl);
        ASSERT_TRUE(text.Ready()) << "no font";
        const auto ink = [&](bool bold) {
            SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
            SDL_RenderClear(sdl);
            text.Draw("输赢", 56, bold, TextAlign::Center, PxBox{100.0f, 50.0f, 200.0f, 100.0f},
                      Color{1.0f, 1.0f, 1.0f, 1.0f});
            SDL_RenderPresent(sdl);
            double sum = 0.0;
            const auto* px = static_cast<const Uint32*>(surface->pixels);
            for (int i = 0; i < surface->w * surface->h; ++i) {
                sum += static_cast<double>(px[i] & 0xFF);  // blue: white ink on black
            }
            return sum;
        };
        const double plain = ink(false);
        const double bold = ink(true);
        ASSERT_GT(plain, 0.0);
        EXPECT_GT(bold / plain, 1.15);
        EXPECT_LT(bold / plain, 1.6);
    }
    SDL_DestroyRenderer(sdl);
    SDL_FreeSurface(surface);
}

}  // namespace
}  // namespace tetrad
