#include "game/NameFit.h"

#include <algorithm>
#include <cstdint>

#include "platform/engine/base/Utf8.h"

namespace tetrad {
namespace {

constexpr float kSmallest = 0.7f;  // of the layout's size
constexpr float kRoom = 0.96f;     // of the box: a size rounded to whole pixels must still fit
constexpr std::string_view kEllipsis = "…";

// Advances of the printable ASCII characters (space to '~') in hundredths of an em, those of the
// game's font rounded up: a name of wide letters (W, M, m) is half as wide again as one of
// digits, so one figure for all of Latin lets such a name run over its line.
constexpr std::uint8_t kAscii[95] = {
    28, 29, 42, 67, 57, 85, 72, 25, 32, 32, 57, 57, 27, 34, 29, 39, 57, 57, 57, 57, 57, 57, 57, 57,
    57, 57, 29, 29, 57, 57, 57, 45, 89, 63, 64, 62, 70, 55, 51, 71, 72, 36, 29, 60, 51, 89, 75, 76,
    60, 76, 61, 54, 54, 72, 59, 90, 57, 55, 56, 32, 39, 32, 55, 43, 60, 55, 61, 48, 61, 56, 35, 54,
    61, 28, 28, 52, 28, 92, 61, 60, 61, 61, 42, 47, 36, 61, 50, 77, 52, 51, 46, 37, 57, 37, 57};

// The width of the character at text[pos], in ems.
float Ems(std::string_view text, std::size_t pos, std::size_t len) {
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    if (len == 1 && lead >= 0x20 && lead < 0x7F) {
        return static_cast<float>(kAscii[lead - 0x20]) / 100.0f;
    }
    // Two-byte letters (accented Latin, Greek, Cyrillic) as the wider Latin capitals; three- and
    // four-byte sequences are the wide scripts and symbols of names in practice.
    return len >= 3 || lead >= 0xE0 ? 1.0f : 0.8f;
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
    boxWidth *= kRoom;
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
