#pragma once
// Driver commands for online play: the device's reachability (`network off|on`), how many frames
// `until` runs per real frame (`speed N`), and the local player's move in an online game
// (`move CELL|random`).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/engine/Engine.h"

namespace tetrad {

inline constexpr int kMaxSpeed = 20;

// "off" or "on"; nothing for anything else.
std::optional<bool> ParseNetworkWord(std::string_view word);
// 1..kMaxSpeed; nothing for anything else.
std::optional<int> ParseSpeed(std::string_view text);
// A board index 0..120 or -1 for "random"; nothing for anything else.
std::optional<int> ParseMoveCell(std::string_view text);

// Taps the cell for the local player of the game screen when it may move now: `cell`, or for -1
// a random empty cell that a tap can reach (the opening cells while the forbidden-area sign is
// up). The answer's fields: "cell" (null when no move was made) and "why" when none was.
nlohmann::ordered_json TapMove(Engine& engine, int cell);

// Whether the online game of the game screen has ended: true when it was settled, false when it
// was abandoned (or the screen has gone); nothing while it goes on.
std::optional<bool> OnlineGameOver();

}  // namespace tetrad
