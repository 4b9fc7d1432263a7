/*
 * Turns a board cell's colour into draw commands and gives the renderer its palette and this
 * drawer. DrawCell asks ClassifyCell what the tint stands for, then appends to `out`: one or two
 * discs for an empty point, one disc for a tint, a ball for a stone. Sizes derive from the cell's
 * natural box, so the scale is applied to the discs only at the end.
 */
#include "art/GameArt.h"

#include <algorithm>

namespace tetrad {
namespace gameArt {
namespace {

// How much darker a held cell is; the same as the renderer's other pressed buttons.
constexpr float kPressedShade = 0.82f;

Color WithAlpha(Color c, float a) {
    c.a = a;
    return c;
}

Color Shaded(Color c, float f) {
    c.r *= f;
    c.g *= f;
    c.b *= f;
    return c;
}

// A stone's body, from its lit centre to its rim.
constexpr Color kWhiteCentre{1.0f, 1.0f, 1.0f, 1.0f};
constexpr Color kWhiteRim{212 / 255.0f, 209 / 255.0f, 199 / 255.0f, 1.0f};
constexpr Color kBlackCentre{97 / 255.0f, 97 / 255.0f, 102 / 255.0f, 1.0f};
constexpr Color kBlackRim{13 / 255.0f, 13 / 255.0f, 15 / 255.0f, 1.0f};

}  // namespace

// Only the empty point demands full alpha. Stones ignore it, so (1, 1, 1, 0.4) is still a white
// stone, while a half-transparent mid grey is a tint.
CellLook ClassifyCell(const Color& t) {
    const float hi = std::max({t.r, t.g, t.b});
    const float lo = std::min({t.r, t.g, t.b});
    const bool neutral = hi - lo < 0.02f;
    if (neutral && lo >= 0.45f && hi <= 0.55f && t.a >= 0.999f) {
        return CellLook::EmptyPoint;
    }
    if (neutral && hi <= 0.15f) {
        return CellLook::BlackStone;
    }
    if (neutral && lo >= 0.85f) {
        return CellLook::WhiteStone;
    }
    return CellLook::TintedDisc;
}

void DrawCell(const SpriteCall& call, std::vector<DrawCommand>& out) {
    const PxBox& box = call.box;
    // Sizes come from the cell's natural box; a squashed cell squashes what it shows.
    const float nw = box.sx > 0.01f ? box.w / box.sx : box.w;
    // A cell 20 high at scale 0.5 has a natural height of 40. At a scale of 0.01 or less the drawn
    // size is used as it is, which avoids dividing by nearly zero.
    const float nh = box.sy > 0.01f ? box.h / box.sy : box.h;
    const float s = std::min(nw, nh);
    if (s <= 0.0f) {
        return;
    }
    const auto push = [&out](DrawCommand::Kind kind, const PxBox& b, const Color& c) -> auto& {
        DrawCommand& command = out.emplace_back();
        command.kind = kind;
        command.box = b;
        command.colour = c;
        return command;
    };
    const auto disc = [&](float radius, const Color& c, float feather) {
        const PxBox d{box.cx, box.cy, 2 * radius * box.sx, 2 * radius * box.sy, box.angle,
                      box.sx, box.sy};
        push(DrawCommand::Kind::Ellipse, d, c).feather = feather;
    };
    const CellLook look = ClassifyCell(call.tint);
    switch (look) {
        case CellLook::EmptyPoint:
            if (call.pressed) {
                disc(0.40f * s, Color{0.0f, 0.0f, 0.0f, 0.14f}, 1.5f);
            }
            // Below about 21 pixels a side the 1.5 minimum takes over and keeps the point visible.
            disc(std::max(1.5f, 0.07f * s), WithAlpha(kGridLine, 0.9f), 1.0f);
            return;
        case CellLook::TintedDisc:
            disc(0.42f * s, WithAlpha(call.tint, std::clamp(call.tint.a, 0.0f, 1.0f) * 0.6f), 1.5f);
            return;
        case CellLook::BlackStone:
        case CellLook::WhiteStone:
            break;
    }
    const bool white = look == CellLook::WhiteStone;
    const float shade = call.pressed ? kPressedShade : 1.0f;
    const Color centre = Shaded(white ? kWhiteCentre : kBlackCentre, shade);
    // The reference from push is used before another command is added, since growing `out` may
    // move it.
    push(DrawCommand::Kind::Ball, box, WithAlpha(centre, call.tint.a)).rim =
        Shaded(white ? kWhiteRim : kBlackRim, shade);
}

}  // namespace gameArt

void RegisterGameArt() {
    RenderArt::SetPalette({gameArt::kPaper, gameArt::kBars, gameArt::kInk});
    RenderArt::RegisterSprite(gameArt::kStone, gameArt::DrawCell);
}

}  // namespace tetrad
