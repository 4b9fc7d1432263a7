/*
 * Turns bytes into Base64 text and back with one encoder and one decoder shared by both alphabets.
 * The public functions choose the alphabet and settle the padding, while DecodeUnpadded checks
 * characters and leftover bits. Each public decoder builds its reverse table on its first call and
 * only reads it afterwards.
 */
#include "platform/engine/base/Base64.h"

#include <array>

namespace tetrad {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8. Unpadded output may end
    // up shorter.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, cut into four 6-bit indexes: 77, 97, 110 become 19, 22, 5, 46,
        // or "TWFu".
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The missing low bits are zero, as the decoder demands: the single byte 77 gives 19 and
        // 16, "TQ".
        const std::uint32_t n = bytes[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (pad)
            out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        if (pad)
            out += '=';
    }
    return out;
}

std::array<int, 256> Table(std::string_view alphabet) {
    std::array<int, 256> table{};
    // Zero is the value of 'A', so unknown characters need a negative mark.
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return table;
}

// Decodes unpadded text; a final group of 1 character, or leftover bits that are not zero, is
// refused so that every byte string has exactly one accepted text.
std::optional<std::vector<std::uint8_t>> DecodeUnpadded(std::string_view text,
                                                        const std::array<int, 256>& table) {
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = table[static_cast<unsigned char>(c)];
        if (v < 0) {
            return std::nullopt;
        }
        // Old bits fall off the top of the unsigned accumulator harmlessly, since at most 12 are
        // pending at once.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // "TQ" leaves four zero bits and passes; "TR" leaves 0001 and is refused, though both would
    // yield the byte 77.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    return Encode(bytes, kStandard, true);
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    static const std::array<int, 256> table = Table(kStandard);
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    // Strips at most two '='; a third stays in the text and fails the table lookup.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    return DecodeUnpadded(text.substr(0, text.size() - padding), table);
}

std::string EncodeBase64Url(std::span<const std::uint8_t> bytes) {
    return Encode(bytes, kUrl, false);
}

std::optional<std::vector<std::uint8_t>> DecodeBase64Url(std::string_view text) {
    static const std::array<int, 256> table = Table(kUrl);
    return DecodeUnpadded(text, table);
}

}  // namespace tetrad
