#pragma once
// Hexadecimal text of bytes: lower case out, either case in.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tetrad {

std::string ToHex(std::span<const std::uint8_t> bytes);
// Nothing for an odd length or a character that is no hex digit.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text);
// The value of one hex digit of either case, or -1.
int HexDigit(char c);

}  // namespace tetrad
