#pragma once
// Plain value types of the UI tree. Canvas units are pixels of the 720 x 1280 reference canvas;
// y grows upwards and (0, 0) is the centre of the canvas.
namespace tetrad {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    friend bool operator==(const Vec3&, const Vec3&) = default;
};

// RGBA, each channel 0..1.
struct Color {
    float r = 1.0f;
    float g = 1.0f;
    float b = 1.0f;
    float a = 1.0f;
    friend bool operator==(const Color&, const Color&) = default;
};

// Axis-aligned rectangle: (x, y) is the minimum corner (left, bottom).
struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    friend bool operator==(const Rect&, const Rect&) = default;

    bool Contains(float px, float py) const {
        return px >= x && px <= x + w && py >= y && py <= y + h;
    }
    Vec2 Centre() const { return {x + w * 0.5f, y + h * 0.5f}; }
};

}  // namespace tetrad
