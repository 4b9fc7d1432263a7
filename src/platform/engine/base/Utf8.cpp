/*
 * Walks UTF-8 text one character at a time without trusting it to be well formed. Utf8CharLength
 * decides how many bytes belong together, and the counting, validating, cutting and escaping
 * functions all step by its result. That result is at least 1 and never reaches past the end of
 * the text, so each walk ends and stays in bounds.
 */
#include "platform/engine/base/Utf8.h"

#include "platform/engine/base/Hex.h"

namespace tetrad {
namespace {

bool IsContinuation(unsigned char b) {
    return (b & 0xC0u) == 0x80u;
}

}  // namespace

// Needs pos < text.size(), since the lead byte is read unchecked.
std::size_t Utf8CharLength(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80u) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80u;  // bounds of the second byte exclude overlongs and surrogates
    unsigned char hi = 0xBFu;
    if (b0 >= 0xC2u && b0 <= 0xDFu) {
        need = 2;
    } else if (b0 >= 0xE0u && b0 <= 0xEFu) {
        need = 3;
        // E0 80 80 would spell U+0000 in three bytes, so the second byte must start at A0. ED A0
        // 80 would be the surrogate U+D800, so there it stops at 9F.
        if (b0 == 0xE0u) {
            lo = 0xA0u;
        } else if (b0 == 0xEDu) {
            hi = 0x9Fu;
        }
    } else if (b0 >= 0xF0u && b0 <= 0xF4u) {
        need = 4;
        if (b0 == 0xF0u) {
            lo = 0x90u;
        } else if (b0 == 0xF4u) {
            // F4 90 80 80 would be 0x110000, just past the last code point U+10FFFF.
            hi = 0x8Fu;
        }
    } else {
        return 1;
    }
    if (text.size() - pos < need) {
        return 1;
    }
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    if (b1 < lo || b1 > hi) {
        return 1;
    }
    for (std::size_t i = 2; i < need; ++i) {
        if (!IsContinuation(static_cast<unsigned char>(text[pos + i]))) {
            return 1;
        }
    }
    return need;
}

std::size_t Utf8Length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += Utf8CharLength(text, pos)) {
        ++count;
    }
    return count;
}

bool Utf8Valid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t len = Utf8CharLength(text, pos);
        // A length of 1 is well formed only for ASCII; with the high bit set it marks a malformed
        // byte.
        if (len == 1 && static_cast<unsigned char>(text[pos]) >= 0x80u) {
            return false;
        }
        pos += len;
    }
    return true;
}

std::string Utf8TruncateBytes(std::string_view text, std::size_t maxBytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t len = Utf8CharLength(text, end);
        // A character that does not fit whole is dropped: "a" followed by a two-byte character,
        // cut at 2 bytes, gives "a".
        if (end + len > maxBytes) {
            break;
        }
        end += len;
    }
    return std::string(text.substr(0, end));
}

std::string Utf8TruncateChars(std::string_view text, std::size_t maxChars) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < maxChars && end < text.size(); ++n) {
        end += Utf8CharLength(text, end);
    }
    return std::string(text.substr(0, end));
}

std::string EscapeForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](std::uint8_t b) {
        out += "\\x";
        out += ToHex(std::span(&b, 1));
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = Utf8CharLength(text, pos);
        const auto b0 = static_cast<unsigned char>(text[pos]);
        // U+0080 to U+009F are encoded as C2 80 to C2 9F, so they are valid two-byte characters
        // that need their own test; C2 A0 passes through.
        const bool c1 = n == 2 && b0 == 0xC2u && static_cast<unsigned char>(text[pos + 1]) < 0xA0u;
        if (b0 == '\\') {
            out += "\\\\";
        } else if ((n == 1 && (b0 < 0x20u || b0 >= 0x7Fu)) || c1) {
            for (std::size_t i = 0; i < n; ++i) {
                escape(static_cast<std::uint8_t>(text[pos + i]));
            }
        } else {
            out.append(text, pos, n);
        }
        pos += n;
    }
    return out;
}

}  // namespace tetrad
