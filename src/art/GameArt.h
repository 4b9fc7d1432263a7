#pragma once
// The game's own look, registered with the renderer: its palette (paper, letterbox bars, ink) and
// how a board cell is drawn (the "stone" sprite: an intersection point, a black or white stone, or
// a tinted disc, read from the cell's colour).
#include <vector>

#include "platform/engine/Components.h"
#include "platform/render/Renderer.h"

namespace tetrad {

namespace gameArt {

inline constexpr Color kPaper{0.96f, 0.92f, 0.84f, 1.0f};
inline constexpr Color kBars{0.10f, 0.08f, 0.06f, 1.0f};
inline constexpr Color kInk{0.24f, 0.16f, 0.10f, 1.0f};
inline constexpr Color kGridLine{0.36f, 0.24f, 0.13f, 1.0f};

// The sprite of a board cell.
inline constexpr const char* kStone = "stone";

// What a board cell shows for its colour: the board's grey (0.5, 0.5, 0.5, 1) is an empty point,
// near black and near white are stones (a faint one for a random move), anything else a tint.
enum class CellLook { EmptyPoint, BlackStone, WhiteStone, TintedDisc };
CellLook ClassifyCell(const Color& tint);

// The drawer of the "stone" sprite.
void DrawCell(const SpriteCall& call, std::vector<DrawCommand>& out);

}  // namespace gameArt

// Sets the game's palette and registers its sprite drawers; before the first frame is drawn.
void RegisterGameArt();

}  // namespace tetrad
