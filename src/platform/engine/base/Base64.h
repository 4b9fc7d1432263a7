#pragma once
// Base64 (RFC 4648) in both alphabets. Byte fields of the backend's API travel in the standard one
// with padding; sign-in tokens in the URL-safe one without, so they sit in a header or a path
// untouched. Decoders accept exactly one text per byte string.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tetrad {

std::string EncodeBase64(std::span<const std::uint8_t> bytes);
// Nothing for a wrong character, wrong padding or a length that is not a multiple of 4.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

std::string EncodeBase64Url(std::span<const std::uint8_t> bytes);
// Unpadded URL-safe text only; nothing for anything else (padding, '+', '/', stray bits).
std::optional<std::vector<std::uint8_t>> DecodeBase64Url(std::string_view text);

}  // namespace tetrad
