#pragma once
// The 16-bit fields of the relay's and the channel's frames, in network byte order.
#include <cstdint>
#include <vector>

namespace tetrad::transport {

inline void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace tetrad::transport
