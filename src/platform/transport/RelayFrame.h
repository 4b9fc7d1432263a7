#pragma once
// The frame of every application record on a relay session:
//   u8 type | u16 connection number (big-endian) | payload (Data only)
// Data: host→relay, deliver to that client connection; relay→host, from it; between a client and
// the relay the number is 0, the host. Connected: relay→host, a client joined with that number.
// Disconnected: relay→host, that client left; relay→client with 0, the host left.
// Ping/Pong: keep-alive with no payload; either side may ping, the relay answers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tetrad::transport {

enum class RelayFrameType : std::uint8_t {
    Data = 1,
    Connected = 2,
    Disconnected = 3,
    Ping = 4,
    Pong = 5,
};

struct RelayFrame {
    static constexpr std::size_t kHeaderSize = 3;

    RelayFrameType type = RelayFrameType::Data;
    std::uint16_t connection = 0;
    std::span<const std::uint8_t> payload;  // points into the decoded record

    void EncodeTo(std::vector<std::uint8_t>& out) const;
    // Nothing for a short record, an unknown type, or a payload on a frame that carries none.
    static std::optional<RelayFrame> Decode(std::span<const std::uint8_t> record);
};

}  // namespace tetrad::transport
