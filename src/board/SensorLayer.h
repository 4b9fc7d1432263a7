#pragma once

namespace tetrad {

// Layers of the board's integer input planes, in plane order.
enum class SensorLayer : int { black = 0, white = 1 };

// How many values SensorLayer has; the board keeps one plane per value.
inline constexpr int SensorLayerCount = 2;

}  // namespace tetrad
