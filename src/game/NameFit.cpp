#include "game/NameFit.h"

#include <cstdint>

#include "platform/engine/base/Utf8.h"

namespace tetrad {
namespace {

constexpr float kNarrow = 0.55f;
constexpr float kSmallest = 0.7f;  // of the layout's size
constexpr std::string_view kEllipsis = "…";

// The width of the character at text[pos], in ems.
float Ems(std::string_view text, std::size_t pos, std::size_t len) {
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    // Three- and four-byte sequences are the wide scripts and symbols of names in practice.
    return len >= 3 || lead >= 0xE0 ? 1.0f : kNarrow;
}

float Width(std::string_view text) {
    float ems = 0.0f;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = std::max<std::size_t>(1, Utf8CharLength(text, pos));
        ems += Ems(text, pos, len);
        pos += len;
    }
    return ems;
}

}  // namespace

FittedName FitName(std::string_view name, float boxWidth, float fontSize) {
    const float ems = Width(name);
    if (ems * fontSize <= boxWidth || ems <= 0.0f) {
        return {std::string(name), fontSize};
    }
    const float smallest = fontSize * kSmallest;
    const float fits = boxWidth / ems;
    if (fits >= smallest) {
        return {std::string(name), fits};
    }
    // At the smallest size, as many whole characters as leave room for the ellipsis.
    const float room = boxWidth / smallest - Width(kEllipsis);
    float used = 0.0f;
    std::size_t cut = 0;
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t len = std::max<std::size_t>(1, Utf8CharLength(name, pos));
        const float w = Ems(name, pos, len);
        if (used + w > room) {
            break;
        }
        used += w;
        pos += len;
        cut = pos;
    }
    return {std::string(name.substr(0, cut)) + std::string(kEllipsis), smallest};
}

}  // namespace tetrad
